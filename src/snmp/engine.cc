/*
 * Runs many SNMP exchanges at once over a few shared UDP sockets. Start queues a request,
 * admitLocked moves it to running_ when the limits allow, and sendAttempt sends it and arms its
 * timer. A reply is matched through waiting_ by agent and ID; a reply, a timeout or a failure ends
 * in finish, which reports the outcome and admits the next requests. mu_ guards the shared tables
 * and each Pending has its own mutex. Where both are held, the Pending's is taken first, so
 * nothing may lock a Pending while holding mu_.
 */
#include "snmp/engine.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <optional>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>

#include "snmp/ber.h"

namespace xelb::snmp {
namespace {

using boost::asio::ip::udp;

// Replies are single datagrams; this holds the largest one UDP can carry.
constexpr size_t kMaxDatagram = 65536;
// Room for a burst of replies while both threads are busy.
constexpr int kReceiveBufferBytes = 4 << 20;
// A fresh ID that collides with one still waiting is drawn again this many times at most.
constexpr int kIdDraws = 4;

// Guards the shared limits and the shared engine pointer below. As function statics, the three are
// ready whenever they are first used, also during static initialisation.
std::mutex& sharedMutex() {
  static std::mutex mutex;
  return mutex;
}
EngineLimits& sharedLimits() {
  static EngineLimits limits;
  return limits;
}
Engine*& sharedEngine() {
  static Engine* engine = nullptr;
  return engine;
}

}  // namespace

// One UDP socket with its receive loop. There is a single buffer, so the next receive may start
// only after the datagram in it has been handled.
struct Engine::Socket {
  Socket(boost::asio::io_context& io, udp family) : socket(io), family(family), buffer(kMaxDatagram) {}
  udp::socket socket;
  const udp family;
  udp::endpoint sender;  // of the datagram being received; only the receive loop touches it
  std::vector<uint8_t> buffer;
};

// One request from Start to its outcome. The tables and the timer handler share ownership, so it
// outlives whichever lets go first. `finished` goes from false to true once, and whoever holds mu
// must check it before acting.
struct Engine::Pending {
  Pending(boost::asio::io_context& io, Exchange spec, std::function<void(Outcome)> done)
      : exchange(std::move(spec)), done(std::move(done)), timer(io) {}
  Exchange exchange;
  std::function<void(Outcome)> done;
  Socket* socket = nullptr;  // set before launch, then fixed

  std::mutex mu;
  boost::asio::steady_timer timer;  // guarded by mu
  std::vector<int32_t> ids;         // guarded by mu
  int attempts = 0;                 // guarded by mu
  bool finished = false;            // guarded by mu
};

// Limits of 0 are raised to 1, since otherwise no request would ever be admitted. The work guard
// keeps io_.run() from returning while there is nothing to do.
Engine::Engine(EngineLimits limits)
    : work_(boost::asio::make_work_guard(io_)),
      fixed_(limits),
      inFlightLimit_(std::max<size_t>(limits.inFlight, 1)),
      perAgentLimit_(std::max<size_t>(limits.inFlightPerAgent, 1)) {
  const int threads = std::max(limits.threads, 1);
  threads_.reserve(static_cast<size_t>(threads));
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

// Ends the open requests with an error before stopping the threads, so that no caller is left
// waiting. Must not run on an engine thread, which cannot join itself.
Engine::~Engine() {
  std::vector<std::shared_ptr<Pending>> open;
  {
    std::lock_guard lock(mu_);
    // From here on Start refuses requests and finish admits none.
    stopped_ = true;
    open.assign(running_.begin(), running_.end());
    open.insert(open.end(), queue_.begin(), queue_.end());
    queue_.clear();
  }
  // mu_ is released by now, as the lock order demands. A request may have ended on another thread
  // since the copy was made, hence the check of `finished`.
  for (const auto& pending : open) {
    std::unique_lock held(pending->mu);
    if (pending->finished) continue;
    finish(pending, held, Outcome{Outcome::Kind::Failed, pending->attempts, base::Error{"SNMP engine stopped"}});
  }
  // The sockets close with the members, once no thread runs a handler any more.
  work_.reset();
  io_.stop();
  for (std::thread& thread : threads_) thread.join();
}

Engine& Engine::Shared() {
  std::lock_guard lock(sharedMutex());
  // Made once and never destroyed: requests may still be going on while the process exits.
  if (sharedEngine() == nullptr) sharedEngine() = new Engine(sharedLimits());
  return *sharedEngine();
}

void Engine::ConfigureShared(EngineLimits limits) {
  std::lock_guard lock(sharedMutex());
  sharedLimits() = limits;
  // An engine that already exists takes only the two in-flight limits; its threads and sockets per
  // family stay as they were built.
  if (sharedEngine() != nullptr) sharedEngine()->SetLimits(limits.inFlight, limits.inFlightPerAgent);
}

void Engine::SetLimits(size_t inFlight, size_t inFlightPerAgent) {
  std::vector<std::shared_ptr<Pending>> admitted;
  {
    std::lock_guard lock(mu_);
    inFlightLimit_ = std::max<size_t>(inFlight, 1);
    perAgentLimit_ = std::max<size_t>(inFlightPerAgent, 1);
    // Raised limits may let queued requests go at once. Lowered ones stop nothing that is running;
    // they only hold back new admissions.
    admitted = admitLocked();
  }
  for (const auto& pending : admitted) launch(pending);
}

Engine::Stats Engine::stats() const {
  std::lock_guard lock(mu_);
  Stats stats = stats_;
  stats.inFlight = running_.size();
  stats.queued = queue_.size();
  // Counted in an atomic, because datagrams are dropped without mu_ held.
  stats.dropped = dropped_.load();
  return stats;
}

// Called with mu_ held, since it changes sockets_ and nextSocket_. The first request to an address
// family opens its sockets; later ones find them and skip the loop.
Engine::Socket* Engine::socketFor(const udp::endpoint& agent, std::string& cause) {
  const udp protocol = agent.protocol();
  const size_t perFamily = static_cast<size_t>(std::max(fixed_.socketsPerFamily, 1));
  std::vector<Socket*> family;
  for (auto& socket : sockets_) {
    if (socket->family == protocol) family.push_back(socket.get());
  }
  while (family.size() < perFamily) {
    auto socket = std::make_unique<Socket>(io_, protocol);
    boost::system::error_code error;
    socket->socket.open(protocol, error);
    if (!error) socket->socket.bind(udp::endpoint(protocol, 0), error);
    if (error) {
      // Fewer sockets than wanted will do, and the next request tries again to open the rest. Only
      // having none at all fails the request.
      if (!family.empty()) break;
      cause = error.message();
      return nullptr;
    }
    boost::system::error_code ignored;
    socket->socket.set_option(boost::asio::socket_base::receive_buffer_size(kReceiveBufferBytes), ignored);
    // Sends never wait: a full send buffer only fails that attempt.
    socket->socket.non_blocking(true, ignored);
    family.push_back(socket.get());
    sockets_.push_back(std::move(socket));
    // The loop keeps a reference to the Socket, which stays valid as sockets_ grows because each
    // one is held by pointer.
    receiveNext(*sockets_.back());
  }
  // Takes the sockets in turn: with 4 of them, counts 5, 6, 7 and 8 give 1, 2, 3 and 0.
  return family[nextSocket_++ % family.size()];
}

void Engine::Start(Exchange exchange, std::function<void(Outcome)> done) {
  auto pending = std::make_shared<Pending>(io_, std::move(exchange), std::move(done));
  std::vector<std::shared_ptr<Pending>> admitted;
  std::optional<Outcome> refused;
  {
    std::lock_guard lock(mu_);
    std::string cause;
    if (stopped_) {
      refused = Outcome{Outcome::Kind::Failed, 0, base::Error{"SNMP engine stopped"}};
    } else if ((pending->socket = socketFor(pending->exchange.agent, cause)) == nullptr) {
      refused = Outcome{Outcome::Kind::Unreachable, 0, base::Error{cause}};
    } else {
      queue_.push_back(pending);
      admitted = admitLocked();
    }
  }
  // The callback and the launches wait until mu_ is released: `done` may call Start again, and
  // launch locks a Pending first.
  if (refused) {
    pending->done(std::move(*refused));
    return;
  }
  for (const auto& next : admitted) launch(next);
}

// Blocks until the outcome is there. Calling it from a callback on an engine thread holds up that
// thread, and with a single thread the reply could never be read.
Outcome Engine::Run(Exchange exchange) {
  std::promise<Outcome> ended;
  std::future<Outcome> outcome = ended.get_future();
  Start(std::move(exchange), [&ended](Outcome result) { ended.set_value(std::move(result)); });
  return outcome.get();
}

// Moves requests from the queue to running_ in order of arrival, as far as both limits allow.
// Needs mu_ held; the caller must launch the returned requests after releasing it.
std::vector<std::shared_ptr<Engine::Pending>> Engine::admitLocked() {
  std::vector<std::shared_ptr<Pending>> admitted;
  for (auto it = queue_.begin(); it != queue_.end() && running_.size() < inFlightLimit_;) {
    size_t& toAgent = perAgent_[(*it)->exchange.agent];
    // A request to an agent at its limit is passed over and keeps its place, so a slow agent does
    // not hold up the others.
    if (toAgent >= perAgentLimit_) {
      ++it;
      continue;
    }
    ++toAgent;
    stats_.peakInFlightPerAgent = std::max(stats_.peakInFlightPerAgent, toAgent);
    running_.insert(*it);
    admitted.push_back(*it);
    it = queue_.erase(it);
  }
  // Agents with nothing in flight are forgotten, so that the map stays as small as the traffic.
  std::erase_if(perAgent_, [](const auto& entry) { return entry.second == 0; });
  stats_.peakInFlight = std::max(stats_.peakInFlight, running_.size());
  return admitted;
}

void Engine::launch(const std::shared_ptr<Pending>& pending) {
  std::unique_lock held(pending->mu);
  // The request may have been ended between its admission and this call, for example by the
  // destructor.
  if (pending->finished) return;
  sendAttempt(pending, held);
}

// Sends one attempt and arms its timer, or finishes the request. Expects pending->mu locked
// through `held`; after finish the lock is released.
void Engine::sendAttempt(const std::shared_ptr<Pending>& pending, std::unique_lock<std::mutex>& held) {
  base::Expected<Attempt> attempt = base::Fail("no attempt");
  for (int draw = 0; draw < kIdDraws; ++draw) {
    attempt = pending->exchange.nextAttempt();
    if (!attempt) {
      finish(pending, held, Outcome{Outcome::Kind::Failed, pending->attempts, attempt.error()});
      return;
    }
    std::lock_guard lock(mu_);
    // Registered before sending, so that even an immediate reply finds its request. The key
    // includes the agent, so equal IDs collide only for the same agent.
    if (waiting_.try_emplace(Key{pending->exchange.agent, attempt->id}, pending).second) break;
    attempt = base::Fail("request ID in use");
  }
  if (!attempt) {
    finish(pending, held, Outcome{Outcome::Kind::Failed, pending->attempts, attempt.error()});
    return;
  }
  // Earlier IDs stay registered, so a late reply to a previous attempt still counts. Noted before
  // the send, so that finish also removes the ID when sending fails.
  pending->ids.push_back(attempt->id);
  const udp::endpoint& agent = pending->exchange.agent;
  ssize_t sent = ::sendto(pending->socket->socket.native_handle(), attempt->datagram.data(), attempt->datagram.size(),
                          MSG_DONTWAIT | MSG_NOSIGNAL, agent.data(), static_cast<socklen_t>(agent.size()));
  if (sent < 0 && pending->attempts == 0 && errno != EAGAIN && errno != ENOBUFS && errno != EINTR) {
    // The address cannot be sent to at all (no route, broadcast): nothing went out.
    finish(pending, held, Outcome{Outcome::Kind::Unreachable, 0, base::Error{std::strerror(errno)}});
    return;
  }
  // A send that failed later on counts as an unanswered attempt.
  ++pending->attempts;
  pending->timer.expires_after(pending->exchange.timeout);
  pending->timer.async_wait([this, pending](const boost::system::error_code& error) {
    if (!error) onTimeout(pending);
  });
}

void Engine::onTimeout(const std::shared_ptr<Pending>& pending) {
  std::unique_lock held(pending->mu);
  if (pending->finished) return;
  // The first attempt is not a retry: with retries = 2, attempts 1 and 2 are followed by another
  // and the third timeout ends the request.
  if (pending->attempts <= pending->exchange.retries) {
    sendAttempt(pending, held);
    return;
  }
  finish(pending, held, Outcome{Outcome::Kind::TimedOut, pending->attempts, {}});
}

// The single way a launched request ends. The caller holds pending->mu and has seen `finished`
// false; setting it under that lock is what makes `done` run once.
void Engine::finish(const std::shared_ptr<Pending>& pending, std::unique_lock<std::mutex>& held, Outcome outcome) {
  pending->finished = true;
  // A timer handler already queued can still run after this; onTimeout then sees `finished` and
  // returns.
  pending->timer.cancel();
  const std::vector<int32_t> ids = pending->ids;
  held.unlock();
  std::vector<std::shared_ptr<Pending>> admitted;
  {
    std::lock_guard lock(mu_);
    for (int32_t id : ids) waiting_.erase(Key{pending->exchange.agent, id});
    // Frees the agent's place before admitLocked runs, so that a waiting request to the same agent
    // can take it.
    if (running_.erase(pending) > 0) {
      auto agent = perAgent_.find(pending->exchange.agent);
      if (agent != perAgent_.end() && agent->second > 0) --agent->second;
    } else {
      std::erase(queue_, pending);
    }
    if (!stopped_) admitted = admitLocked();
  }
  // Runs with neither mutex held, so the callback may start another request.
  pending->done(std::move(outcome));
  for (const auto& next : admitted) launch(next);
}

void Engine::receiveNext(Socket& socket) {
  socket.socket.async_receive_from(boost::asio::buffer(socket.buffer), socket.sender,
                                   [this, &socket](const boost::system::error_code& error, size_t size) {
                                     // Reported when the socket is closed or its receive
                                     // cancelled, which ends the loop. After other errors the loop
                                     // goes on, as one failed receive must not silence the socket.
                                     if (error == boost::asio::error::operation_aborted) return;
                                     if (!error) onDatagram(socket, size);
                                     receiveNext(socket);
                                   });
}

// Hands a datagram to the request it answers. The sender's address and port must equal the
// agent's, so a reply from another address is dropped even if its ID matches.
void Engine::onDatagram(Socket& socket, size_t size) {
  std::span<uint8_t> datagram(socket.buffer.data(), size);
  auto id = PeekMatchingId(datagram);
  std::shared_ptr<Pending> pending;
  if (id) {
    std::lock_guard lock(mu_);
    // The copied shared_ptr keeps the request alive after mu_ is released and before its own mutex
    // is taken.
    if (auto found = waiting_.find(Key{socket.sender, *id}); found != waiting_.end()) pending = found->second;
  }
  if (!pending) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  std::unique_lock held(pending->mu);
  // A datagram that accept turns down is only counted: the request keeps waiting for a better one
  // until its timer fires.
  if (pending->finished || !pending->exchange.accept(datagram)) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  finish(pending, held, Outcome{Outcome::Kind::Answered, pending->attempts, {}});
}

}  // namespace xelb::snmp
