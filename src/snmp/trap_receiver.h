// The trap receiver: listens on a UDP address for SNMP notifications (v1 Trap, v2c Trap,
// InformRequest, and any other v1/v2c PDU) and hands each decoded message with its sender to a
// handler. Nothing is ever answered, not even an InformRequest.
//
// Threads: Start runs the receive loop on the calling thread and calls the handler there, one
// message at a time. Close, WaitUntilReady and BoundPort may be called from any other thread.
// The handler must not call Close (Close waits for the loop that runs the handler).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/metrics.h"
#include "snmp/ber.h"

namespace xelb::snmp {

// Where a datagram came from.
struct UdpAddress {
  std::string IP;
  uint16_t Port = 0;
  std::string String() const;  // "10.0.0.1:1234", "[::1]:1234"
};

using TrapHandlerFunc = std::function<void(const Message& message, const UdpAddress& sender)>;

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

  // Blocks until Start has bound its socket (true) or has given up binding (false).
  bool WaitUntilReady();
  // The UDP port bound; 0 before binding or after a failed bind.
  uint16_t BoundPort() const;

 private:
  void receiveLoop(int socket);

  enum class State { Idle, Listening, Ended };
  mutable std::mutex mu_;
  std::condition_variable changed_;
  State state_ = State::Idle;  // guarded by mu_
  bool bound_ = false;         // guarded by mu_
  bool closing_ = false;       // guarded by mu_
  uint16_t boundPort_ = 0;     // guarded by mu_
  int wakeFd_ = -1;            // an eventfd that Close signals; owned
  base::Metrics* const metrics_;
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
