/*
 * Runs a UDP receive loop on the thread that calls Start and keeps a process-wide map from address
 * to receiver. Start enters the map, binds, publishes its state under mu_ and then loops. A
 * datagram goes to DecodeMessage or, when it says version 3 and a security model is set, to
 * receiveV3, and from there to a handler, a counter or a reply. Close reaches the loop through an
 * eventfd polled beside the socket, then waits on changed_. The loop reads the security model
 * without a lock, so it must be set before Start.
 */
#include "snmp/trap_receiver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>

#include <fmt/format.h>

#include "base/log.h"

namespace xelb::snmp {
namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, TrapReciver*> recivers;  // guarded by mu
};

Registry& registry() {
  static Registry instance;
  return instance;
}

// A second receiver started on the same address replaces the first one's entry.
void enter(const std::string& address, TrapReciver* reciver) {
  std::lock_guard lock(registry().mu);
  registry().recivers[address] = reciver;
}

// Erases the entry only while it still points to this receiver: if B has replaced A under one
// address, A's Close leaves B registered. That also makes a repeated call harmless.
void leave(const std::string& address, TrapReciver* reciver) {
  std::lock_guard lock(registry().mu);
  auto found = registry().recivers.find(address);
  if (found != registry().recivers.end() && found->second == reciver) registry().recivers.erase(found);
}

// Splits "host:port" at its last colon; "[v6]:port" loses its brackets.
bool splitHostPort(const std::string& address, std::string& host, std::string& port) {
  // The last colon is the separator because an IPv6 host has colons of its own: "[::1]:1162" gives
  // "::1" and "1162". ":1162" gives an empty host, which bindUdp turns into the wildcard address.
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) return false;
  host = address.substr(0, colon);
  port = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return true;
}

// Traps come in bursts (a switch reboot, a flapping uplink) and the handler takes them one at a
// time, so a burst has to wait in the socket rather than be dropped: ask for a receive buffer of
// kTrapSocketBuffer. SO_RCVBUFFORCE passes the system's rmem_max limit when the process may
// administer the network (as root); otherwise SO_RCVBUF gets what that limit allows.
void enlargeReceiveBuffer(int fd) {
  const int size = static_cast<int>(kTrapSocketBuffer);
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) == 0) return;
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

// A UDP socket bound to the address, or -1.
int bindUdp(const std::string& address) {
  std::string host, port;
  if (!splitHostPort(address, host, port)) return -1;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  // AI_PASSIVE makes a null host mean every local address; AI_NUMERICSERV accepts the port only as
  // digits, so no service name is looked up.
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
  int bound = -1;
  // The first resolved address that binds wins, and the later ones are not tried.
  for (addrinfo* entry = found; entry && bound < 0; entry = entry->ai_next) {
    int fd = ::socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol);
    if (fd < 0) continue;
    // No SO_REUSEADDR/SO_REUSEPORT: a port that another process holds must fail here.
    if (::bind(fd, entry->ai_addr, entry->ai_addrlen) == 0) {
      enlargeReceiveBuffer(fd);
      bound = fd;
    } else {
      ::close(fd);
    }
  }
  ::freeaddrinfo(found);
  return bound;
}

// Asks the kernel rather than parsing the address, since with port 0 the number exists only after
// bind.
uint16_t localPort(int fd) {
  sockaddr_storage local{};
  socklen_t size = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) return 0;
  if (local.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
}

UdpAddress senderOf(const sockaddr_storage& from) {
  char text[INET6_ADDRSTRLEN] = "";
  UdpAddress sender;
  if (from.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(from);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    sender.Port = ntohs(v6.sin6_port);
  } else {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(from);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    sender.Port = ntohs(v4.sin_port);
  }
  sender.IP = text;
  return sender;
}

}  // namespace

std::string UdpAddress::String() const {
  if (IP.find(':') != std::string::npos) return fmt::format("[{}]:{}", IP, Port);
  return fmt::format("{}:{}", IP, Port);
}

TrapReciver::TrapReciver(std::string address, TrapHandlerFunc handler, base::Metrics* metrics)
    : Address(std::move(address)),
      TrapHandler(std::move(handler)),
      wakeFd_(::eventfd(0, EFD_CLOEXEC)),
      metrics_(metrics) {}

TrapReciver::~TrapReciver() {
  Close();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void TrapReciver::Start() {
  enter(Address, this);
  base::Log("Trap Receiver " + Address + " running ...");
  // Resolving and binding can take time, so they run without mu_. A Close in that time finds the
  // state Idle and returns without waiting, which is why closing_ is checked again under the lock
  // below.
  int socket = bindUdp(Address);
  {
    std::lock_guard lock(mu_);
    if (socket < 0 || closing_ || wakeFd_ < 0) {
      state_ = State::Ended;
      changed_.notify_all();
      // Takes the registry's mutex while mu_ is held. Code that holds the registry's mutex must
      // therefore not take mu_, or the two could deadlock.
      if (socket >= 0) ::close(socket);
      // Closed while starting: Close may have left the registry before this Start entered it.
      if (closing_) leave(Address, this);
      return;
    }
    bound_ = true;
    boundPort_ = localPort(socket);
    // Set in the same locked section that tested closing_: a concurrent Close either came first
    // and ends this Start, or sees Listening and waits for the loop.
    state_ = State::Listening;
    changed_.notify_all();
  }
  receiveLoop(socket);
  ::close(socket);
  // The socket is closed before Ended is announced, so a Close that waited for the loop returns
  // with the port already released.
  std::lock_guard lock(mu_);
  state_ = State::Ended;
  changed_.notify_all();
}

void TrapReciver::receiveLoop(int socket) {
  std::vector<uint8_t> buffer(kTrapBufferSize);
  pollfd watched[2] = {{.fd = socket, .events = POLLIN, .revents = 0}, {.fd = wakeFd_, .events = POLLIN, .revents = 0}};
  while (true) {
    watched[0].revents = watched[1].revents = 0;
    if (::poll(watched, 2, -1) < 0) continue;  // EINTR; nothing else can fail here
    // The eventfd is checked before the socket, so Close takes effect even while datagrams are
    // still queued. Its counter is not read back, so a signal sent before the first poll is not
    // lost.
    if (watched[1].revents) return;
    if (!watched[0].revents) continue;
    sockaddr_storage from{};
    socklen_t fromSize = sizeof from;
    // MSG_DONTWAIT matters although poll reported data: the kernel may discard a datagram with a
    // bad checksum after that, and a blocking read would then not notice Close.
    ssize_t size = ::recvfrom(socket, buffer.data(), buffer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                              &fromSize);
    if (size < 0) continue;  // read errors are ignored
    if (metrics_) metrics_->trapsReceived.Inc();
    std::span<const uint8_t> datagram(buffer.data(), static_cast<size_t>(size));
    if (security_) {
      // A datagram whose version cannot be read falls through to DecodeMessage, which decides
      // whether it is malformed.
      if (auto version = PeekVersion(datagram); version && *version == 3) {
        receiveV3(socket, datagram, from, fromSize);
        continue;
      }
    }
    auto message = DecodeMessage(std::span(buffer.data(), static_cast<size_t>(size)));
    if (!message) {
      if (metrics_) metrics_->trapsMalformed.Inc();
      continue;  // dropped without a word, and never answered
    }
    if (TrapHandler) TrapHandler(*message, senderOf(from));
  }
}

void TrapReciver::SetV3Security(V3TrapSecurity* security, V3DropFunc onDrop) {
  security_ = security;
  onV3Drop_ = std::move(onDrop);
}

void TrapReciver::receiveV3(int socket, std::span<const uint8_t> datagram, const sockaddr_storage& from,
                            socklen_t fromSize) {
  V3Outcome outcome = security_->Process(datagram);
  // The reply leaves before the handler runs, so a slow handler does not delay the answer to an
  // inform. It goes out from the trap socket, and a failed send is ignored.
  if (!outcome.reply.empty()) {
    (void)::sendto(socket, outcome.reply.data(), outcome.reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                   reinterpret_cast<const sockaddr*>(&from), fromSize);
  }
  if (outcome.dropped != V3Drop::None) {
    countDrop(outcome.dropped);
    // Malformed datagrams are only counted, as in the v1/v2c path. For the other drops the user is
    // the name the datagram claims, which may not have been verified.
    if (outcome.dropped != V3Drop::Malformed && onV3Drop_) onV3Drop_(outcome.dropped, outcome.user, senderOf(from));
    return;
  }
  // An answered discovery probe has neither a drop nor a notification, so nothing more happens for
  // it here.
  if (outcome.notification && TrapHandler) TrapHandler(*outcome.notification, senderOf(from));
}

void TrapReciver::countDrop(V3Drop why) {
  if (!metrics_) return;
  base::Metrics::TrapsV3Dropped& dropped = metrics_->trapsV3Dropped;
  switch (why) {
    case V3Drop::None: break;
    case V3Drop::Malformed: metrics_->trapsMalformed.Inc(); break;
    case V3Drop::Unauthenticated: dropped.unauthenticated.Inc(); break;
    case V3Drop::UnknownUser: dropped.unknownUser.Inc(); break;
    case V3Drop::UnknownEngine: dropped.unknownEngine.Inc(); break;
    case V3Drop::WrongDigest: dropped.wrongDigest.Inc(); break;
    case V3Drop::DecryptionError: dropped.decryptionError.Inc(); break;
    case V3Drop::NotInTimeWindow: dropped.notInTimeWindow.Inc(); break;
    case V3Drop::UnexpectedPdu: dropped.unexpectedPdu.Inc(); break;
  }
}

void TrapReciver::Close() {
  {
    std::unique_lock lock(mu_);
    // The eventfd is written once, by the first Close; later calls only wait and leave the
    // registry.
    if (!closing_) {
      closing_ = true;
      uint64_t one = 1;
      if (wakeFd_ >= 0) (void)!::write(wakeFd_, &one, sizeof one);
    }
    // Idle passes as well as Ended, so a Close before Start does not block. The lock is released
    // before leave is called.
    changed_.wait(lock, [this] { return state_ != State::Listening; });
  }
  leave(Address, this);
}

bool TrapReciver::WaitUntilReady() {
  std::unique_lock lock(mu_);
  // bound_ stays true after the loop ends, so a late caller still learns that the bind succeeded.
  changed_.wait(lock, [this] { return bound_ || state_ == State::Ended; });
  return bound_;
}

uint16_t TrapReciver::BoundPort() const {
  std::lock_guard lock(mu_);
  return boundPort_;
}

// The lock covers only the lookup. The caller must make sure that the receiver outlives its use of
// the pointer.
TrapReciver* RegisteredReciver(const std::string& address) {
  std::lock_guard lock(registry().mu);
  auto found = registry().recivers.find(address);
  return found == registry().recivers.end() ? nullptr : found->second;
}

}  // namespace xelb::snmp
