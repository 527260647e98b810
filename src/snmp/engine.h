// The SNMP engine of the process: every request to every agent goes through a few UDP sockets
// that it shares, on an event loop run by a fixed small number of threads.
//
// An exchange is one request with its retries. Each attempt carries an ID of its own; a reply is
// offered to the exchange only when it comes from the agent's address and port and carries the
// ID of one of the exchange's attempts (a late reply to an earlier attempt still counts). The
// exchange's own `accept` then judges it (a wrong PDU type, a bad digest): a datagram it refuses
// is dropped like any other stray one. Duplicates and replies after the end of the exchange
// match nothing and are dropped.
//
// At most `inFlight` exchanges run at once, and at most `inFlightPerAgent` to one agent; the rest
// wait in arrival order. The timeout of an attempt runs from its send, not from the wait.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "base/error.h"

namespace xelb::snmp {

struct EngineLimits {
  size_t inFlight = 1000;        // exchanges in flight in total
  size_t inFlightPerAgent = 8;   // exchanges in flight to one agent (address and port)
  int threads = 2;               // threads of the event loop; fixed when the engine is made
  int socketsPerFamily = 2;      // UDP sockets per address family; fixed when the engine is made
};

// One attempt of an exchange: the datagram to send and the ID its reply must carry.
struct Attempt {
  std::vector<uint8_t> datagram;
  int32_t id = 0;
};

struct Exchange {
  boost::asio::ip::udp::endpoint agent;
  std::chrono::milliseconds timeout{2000};  // per attempt
  int retries = 3;                          // re-sends after the first attempt
  // Makes the next attempt with a fresh ID. Called on the thread that starts the exchange or on
  // an engine thread, never two at once for one exchange.
  std::function<base::Expected<Attempt>()> nextAttempt;
  // Judges a datagram from the agent that carries one of the exchange's IDs: true takes it as the
  // reply and ends the exchange. May change the bytes. Never two calls at once for one exchange.
  std::function<bool(std::span<uint8_t> datagram)> accept;
};

struct Outcome {
  enum class Kind {
    Answered,     // accept took a reply
    TimedOut,     // no attempt was answered in time
    Unreachable,  // the first send failed: no route, or an address that may not be sent to
    Failed,       // nextAttempt failed, or the engine stopped; see error
  };
  Kind kind = Kind::Failed;
  int attempts = 0;  // datagrams sent
  base::Error error;
};

class Engine {
 public:
  explicit Engine(EngineLimits limits = {});
  // Ends every exchange still waiting or in flight with Failed ("SNMP engine stopped"), then
  // stops and joins the threads.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Starts (or queues) the exchange; `done` is called exactly once, on an engine thread or on
  // this one, when it ends.
  void Start(Exchange exchange, std::function<void(Outcome)> done);
  // Starts the exchange and waits for its end. Never call it on an engine thread.
  Outcome Run(Exchange exchange);

  // Changes the limits of exchanges in flight; the thread and socket counts stay.
  void SetLimits(size_t inFlight, size_t inFlightPerAgent);

  struct Stats {
    size_t inFlight = 0;
    size_t queued = 0;
    size_t peakInFlight = 0;
    size_t peakInFlightPerAgent = 0;
    uint64_t dropped = 0;  // datagrams that completed nothing
  };
  Stats stats() const;

  // The engine that every Session uses unless its options name another. Made on first use with
  // the limits last given to ConfigureShared; lives until the process ends.
  static Engine& Shared();
  // The limits of the shared engine: before its first use, all of them; afterwards only the
  // in-flight limits take effect.
  static void ConfigureShared(EngineLimits limits);

 private:
  struct Pending;
  struct Socket;
  using Key = std::pair<boost::asio::ip::udp::endpoint, int32_t>;

  // The socket an exchange to `agent` goes through, opened on first need; nullptr with `cause`
  // when the family has none.
  Socket* socketFor(const boost::asio::ip::udp::endpoint& agent, std::string& cause);
  void receiveNext(Socket& socket);
  void onDatagram(Socket& socket, size_t size);
  // Sends the next attempt of `pending` and arms its timer; with pending->mu held.
  void sendAttempt(const std::shared_ptr<Pending>& pending, std::unique_lock<std::mutex>& held);
  void onTimeout(const std::shared_ptr<Pending>& pending);
  // Ends the exchange: releases `held` (pending->mu), unregisters its IDs, lets waiting
  // exchanges in and calls done.
  void finish(const std::shared_ptr<Pending>& pending, std::unique_lock<std::mutex>& held, Outcome outcome);
  // Moves exchanges from the queue into flight while the limits allow; with mu_ held.
  std::vector<std::shared_ptr<Pending>> admitLocked();
  void launch(const std::shared_ptr<Pending>& pending);

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  const EngineLimits fixed_;

  mutable std::mutex mu_;
  bool stopped_ = false;                                            // guarded by mu_
  size_t inFlightLimit_;                                            // guarded by mu_
  size_t perAgentLimit_;                                            // guarded by mu_
  std::vector<std::unique_ptr<Socket>> sockets_;                    // guarded by mu_; never shrinks
  size_t nextSocket_ = 0;                                           // guarded by mu_
  std::map<Key, std::shared_ptr<Pending>> waiting_;                 // guarded by mu_: IDs of attempts
  std::deque<std::shared_ptr<Pending>> queue_;                      // guarded by mu_
  std::set<std::shared_ptr<Pending>> running_;                      // guarded by mu_
  std::map<boost::asio::ip::udp::endpoint, size_t> perAgent_;       // guarded by mu_
  Stats stats_;                                                     // guarded by mu_
  std::atomic<uint64_t> dropped_{0};

  std::vector<std::thread> threads_;
};

}  // namespace xelb::snmp
