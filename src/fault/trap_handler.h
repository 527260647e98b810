// Trap handling: turns the five standard traps (coldStart, warmStart, linkDown, linkUp,
// authenticationFailure) from devices of the inventory into operations on the alarm registry;
// every other trap is only logged. AlarmProcessService owns the trap receiver that feeds it.
//
// Threads: the handler runs on the receiver's thread, one trap at a time, and keeps no state
// between traps besides the log limiter that the service gives it. The registry and the store it calls are safe against other threads.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "base/error.h"
#include "fault/alarm_cache.h"
#include "fault/trap_log_limit.h"
#include "snmp/ber.h"
#include "snmp/trap_receiver.h"
#include "store/store.h"

namespace xelb::fault {

inline constexpr std::string_view kSnmpTrapOID = ".1.3.6.1.6.3.1.1.4.1.0";
inline constexpr std::string_view kColdStartOID = ".1.3.6.1.6.3.1.1.5.1";
inline constexpr std::string_view kWarmStartOID = ".1.3.6.1.6.3.1.1.5.2";
inline constexpr std::string_view kLinkDownOID = ".1.3.6.1.6.3.1.1.5.3";
inline constexpr std::string_view kLinkUpOID = ".1.3.6.1.6.3.1.1.5.4";
inline constexpr std::string_view kAuthFailureOID = ".1.3.6.1.6.3.1.1.5.5";
inline constexpr std::string_view kIfIndexColumnOID = ".1.3.6.1.2.1.2.2.1.1";

// The address the system's trap receiver listens on.
inline constexpr std::string_view kTrapSocketAddr = "0.0.0.0:1162";

// The longest binding map an unknown-trap line shows; a longer one is cut (see trap_handler.cc).
inline constexpr size_t kMaxLoggedBindingMap = 1024;

// Handles one decoded trap from `sender`. Never throws: a store that cannot be opened while the
// alarm is written is logged, and the receiver goes on with the next trap. Traps from unknown
// senders and with unknown trap OIDs are counted into `metrics` when it is given, every one of
// them. The unknown-trap lines of a device pass through `logLimiter` when it is given (keyed by
// the device's address, which the inventory bounds), and so do the standard-output lines of
// unknown senders (keyed by the sender); without it every such trap is written.
void registDeviceTrapHandler(const store::Store& store, AlarmCache& registry, const snmp::Message& message,
                             const snmp::UdpAddress& sender, base::Metrics* metrics = nullptr,
                             TrapLogLimiter* logLimiter = nullptr);

// The trap processing service: one TrapReciver on TrapSocketAddr whose handler is
// registDeviceTrapHandler, run on a thread of its own. SNMPv3 traps and informs are taken from
// the trap users of the store (read for every v3 datagram, so changes count at once), under the
// engine of LoadTrapEngine (trap_engine.h) kept beside the database.
class AlarmProcessService {
 public:
  // `store`, `registry` and `metrics` (nullptr: nothing counted) must outlive the service.
  AlarmProcessService(std::string trapSocketAddr, const store::Store& store, AlarmCache& registry,
                      base::Metrics* metrics = nullptr);
  // Closes the receiver and joins its thread (the server never gets here; tests do).
  ~AlarmProcessService();

  AlarmProcessService(const AlarmProcessService&) = delete;
  AlarmProcessService& operator=(const AlarmProcessService&) = delete;

  const std::string TrapSocketAddr;

  // Creates the receiver, runs its Start on a new thread, logs "Start Alarm processing service
  // running ..." and succeeds without waiting for the socket. A second call does nothing.
  base::Expected<void> Start();
  // Does nothing; nothing in the system stops the service.
  base::Expected<void> Stop() { return {}; }

  // The receiver once Start has run, else nullptr (tests wait on it and read its bound port).
  snmp::TrapReciver* Receiver() const { return receiver_.get(); }
  // The SNMPv3 engine of the trap port once Start has run, else nullptr.
  const snmp::V3TrapSecurity* V3Security() const { return security_.get(); }

 private:
  const store::Store& store_;
  AlarmCache& registry_;
  base::Metrics* const metrics_;
  TrapLogLimiter logLimiter_;  // the unknown-trap lines of each device, across traps
  std::unique_ptr<snmp::V3TrapSecurity> security_;
  std::unique_ptr<snmp::TrapReciver> receiver_;
  std::thread listener_;
};

}  // namespace xelb::fault
