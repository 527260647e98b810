// The trap receiver: listens on a UDP address for SNMP notifications (v1 Trap, v2c Trap,
// InformRequest, and any other v1/v2c PDU) and hands each decoded message with its sender to a
// handler. Nothing v1/v2c is ever answered, not even an InformRequest.
//
// With an SNMPv3 security model (SetV3Security), v3 datagrams pass through it: verified and
// decrypted traps and informs go to the same handler; engine discovery probes and v3 informs
// are answered (a report, a Response); every other v3 datagram is dropped, counted and given to
// the drop handler.
//
// Threads: Start runs the receive loop on the calling thread and calls the handler there, one
// message at a time. Close, WaitUntilReady and BoundPort may be called from any other thread.
// The handler must not call Close (Close waits for the loop that runs the handler).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <sys/socket.h>

#include "base/metrics.h"
#include "snmp/ber.h"
#include "snmp/trap_security.h"

namespace xelb::snmp {

// Where a datagram came from.
struct UdpAddress {
  std::string IP;
  uint16_t Port = 0;
  std::string String() const;  // "10.0.0.1:1234", "[::1]:1234"
};

using TrapHandlerFunc = std::function<void(const Message& message, const UdpAddress& sender)>;
// Called for a v3 datagram that the security model dropped, on the receiver's thread.
using V3DropFunc = std::function<void(V3Drop why, const std::string& user, const UdpAddress& sender)>;

class TrapReciver {
 public:
  // `address` is "host:port" ("0.0.0.0:1162"; port 0 picks a free port, see BoundPort).
  // `metrics` (not owned, may be nullptr) counts the datagrams read and those that do not decode.
  TrapReciver(std::string address, TrapHandlerFunc handler, base::Metrics* metrics = nullptr);
  // Calls Close. The thread that ran Start must have returned from it before destruction.
  ~TrapReciver();
  TrapReciver(const TrapReciver&) = delete;
  TrapReciver& operator=(const TrapReciver&) = delete;

  const std::string Address;
  const TrapHandlerFunc TrapHandler;

  // Registers this receiver in `recivers`, logs "Trap Receiver <Address> running ...", binds
  // the address and receives until Close. Returns at once, silently, when the address cannot
  // be resolved or bound (the receiver stays registered until Close). Call once.
  void Start();

  // Stops the loop, waits until it has ended and removes the receiver from `recivers`. A second
  // call, or a call before Start, only does what is left to do.
  void Close();

  // Gives v3 datagrams to `security` (not owned; it must outlive the receiver) and drops to
  // `onDrop`. Call before Start; without it a v3 datagram counts as malformed.
  void SetV3Security(V3TrapSecurity* security, V3DropFunc onDrop);

  // Blocks until Start has bound its socket (true) or has given up binding (false).
  bool WaitUntilReady();
  // The UDP port bound; 0 before binding or after a failed bind.
  uint16_t BoundPort() const;

 private:
  void receiveLoop(int socket);
  // Handles one SNMPv3 datagram through security_.
  void countDrop(V3Drop why);
  void receiveV3(int socket, std::span<const uint8_t> datagram, const sockaddr_storage& from, socklen_t fromSize);

  enum class State { Idle, Listening, Ended };
  mutable std::mutex mu_;
  std::condition_variable changed_;
  State state_ = State::Idle;  // guarded by mu_
  bool bound_ = false;         // guarded by mu_
  bool closing_ = false;       // guarded by mu_
  uint16_t boundPort_ = 0;     // guarded by mu_
  int wakeFd_ = -1;            // an eventfd that Close signals; owned
  base::Metrics* const metrics_;
  V3TrapSecurity* security_ = nullptr;
  V3DropFunc onV3Drop_;
};

// The registry of started receivers (`recivers`): the receiver registered under an address, or
// nullptr. Safe from any thread.
TrapReciver* RegisteredReciver(const std::string& address);

// The largest datagram read whole; longer ones are cut to this size and then fail to decode.
inline constexpr size_t kTrapBufferSize = 4096;

// The receive buffer asked for on the trap socket (the kernel doubles it for its bookkeeping).
// A small trap takes about 1 KiB of it, so 16 MiB holds a burst of over 10,000 traps while the
// handler catches up. The memory is the kernel's and is used only while traps wait.
inline constexpr size_t kTrapSocketBuffer = 16 << 20;

}  // namespace xelb::snmp
