#include "snmp/session.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <random>
#include <utility>

#include <fmt/format.h>

namespace xelb::snmp {
namespace {

using Clock = std::chrono::steady_clock;

// Replies are single datagrams; this holds the largest one UDP can carry.
constexpr size_t kMaxDatagram = 65536;

std::atomic<uint32_t>& requestCounter() {
  static std::atomic<uint32_t> counter{std::random_device{}()};
  return counter;
}

std::string connectError(std::string_view cause) {
  return fmt::format("error establishing connection to host: {}", cause);
}

}  // namespace

int32_t NextRequestId() {
  // Positive 31-bit IDs: some agents mishandle negative ones.
  return static_cast<int32_t>(requestCounter().fetch_add(1, std::memory_order_relaxed) & 0x7FFFFFFF);
}

uint16_t AgentPort(std::string_view portText) {
  uint16_t port = 0;
  auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (portText.empty() || error != std::errc{} || end != portText.data() + portText.size()) return 161;
  return port;
}

std::string TargetAddress(std::string_view ip, uint16_t port) {
  if (ip.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", ip, port);
  return fmt::format("{}:{}", ip, port);
}

Session::Session(std::string ip, const SNMPParam& param, SessionOptions options)
    : ip_(std::move(ip)),
      community_(param.Community),
      port_(AgentPort(param.Port)),
      target_(TargetAddress(ip_, port_)),
      options_(options) {}

Session::~Session() {
  if (socket_ >= 0) ::close(socket_);
}

Session::Session(Session&& other) noexcept
    : ip_(std::move(other.ip_)),
      community_(std::move(other.community_)),
      port_(other.port_),
      target_(std::move(other.target_)),
      options_(other.options_),
      socket_(std::exchange(other.socket_, -1)),
      attempts_(other.attempts_),
      buffer_(std::move(other.buffer_)) {}

base::Expected<void> Session::Connect() {
  if (socket_ >= 0) return {};
  // An address given in brackets is looked up without them.
  std::string host = ip_;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  // Devices are nearly always given by address: try that first, without consulting NSS.
  hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port_);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc == EAI_NONAME) {
    hints.ai_flags = AI_NUMERICSERV;
    rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  }
  if (rc != 0) return base::Fail(connectError(rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc)));
  std::string cause = "no address";
  for (addrinfo* entry = found; entry; entry = entry->ai_next) {
    int fd = ::socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol);
    if (fd < 0) {
      cause = std::strerror(errno);
      continue;
    }
    // A connected socket receives only from the agent's address and port.
    if (::connect(fd, entry->ai_addr, entry->ai_addrlen) != 0) {
      cause = std::strerror(errno);
      ::close(fd);
      continue;
    }
    socket_ = fd;
    break;
  }
  ::freeaddrinfo(found);
  if (socket_ < 0) return base::Fail(connectError(cause));
  buffer_.resize(kMaxDatagram);
  return {};
}

base::Expected<Message> Session::Get(const std::vector<std::string>& oids) {
  if (oids.size() > options_.maxOids) {
    return base::Fail(fmt::format("oid count ({}) is greater than MaxOids ({})", oids.size(), options_.maxOids));
  }
  Message request;
  request.community = community_;
  request.pduType = PduType::GetRequest;
  request.variables.reserve(oids.size());
  for (const std::string& oid : oids) request.variables.push_back(NullVariable(oid));
  return exchange(std::move(request));
}

base::Expected<Message> Session::GetBulk(const std::string& oid, int32_t nonRepeaters, int32_t maxRepetitions) {
  Message request;
  request.community = community_;
  request.pduType = PduType::GetBulkRequest;
  request.errorStatus = nonRepeaters;
  request.errorIndex = maxRepetitions;
  request.variables.push_back(NullVariable(oid));
  return exchange(std::move(request));
}

base::Expected<Message> Session::exchange(Message request) {
  bool timedOut = false;
  base::Expected<Message> reply = sendAndAwait(std::move(request), timedOut);
  if (base::Metrics* metrics = options_.metrics) {
    metrics->snmpRequests.Inc();
    if (timedOut) metrics->snmpTimeouts.Inc();
    else if (!reply || reply->errorStatus != 0) metrics->snmpErrors.Inc();
  }
  return reply;
}

base::Expected<Message> Session::sendAndAwait(Message request, bool& timedOut) {
  if (auto opened = Connect(); !opened) return std::unexpected(opened.error());
  // Every attempt carries an ID of its own; a late reply to an earlier attempt of this same
  // request still counts, a reply to anything else is ignored.
  std::vector<int32_t> ids;
  for (int attempt = 0; attempt <= options_.retries; ++attempt) {
    request.requestId = NextRequestId();
    ids.push_back(request.requestId);
    auto datagram = EncodeMessage(request);
    if (!datagram) return std::unexpected(datagram.error());
    ++attempts_;
    // A failed send (e.g. an ICMP error reported on this socket) counts as an unanswered attempt.
    (void)::send(socket_, datagram->data(), datagram->size(), MSG_NOSIGNAL);
    Message reply;
    if (awaitReply(Clock::now() + options_.timeout, ids, reply)) return reply;
  }
  timedOut = true;
  return base::Fail(fmt::format("Request timeout (after {} retries)", options_.retries));
}

bool Session::awaitReply(Clock::time_point deadline, const std::vector<int32_t>& ids, Message& reply) {
  while (true) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{.fd = socket_, .events = POLLIN, .revents = 0};
    int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno != EINTR) return false;
    if (polled <= 0) continue;
    ssize_t size = ::recv(socket_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
    if (size < 0) {
      // An ICMP error for an earlier send is reported once; a reply may still come in time.
      if (errno == ECONNREFUSED || errno == EAGAIN || errno == EINTR || errno == EHOSTUNREACH ||
          errno == ENETUNREACH) {
        continue;
      }
      return false;
    }
    auto decoded = DecodeMessage(std::span(buffer_.data(), static_cast<size_t>(size)));
    if (!decoded || decoded->pduType != PduType::GetResponse) continue;
    if (std::find(ids.begin(), ids.end(), decoded->requestId) == ids.end()) continue;
    reply = std::move(*decoded);
    return true;
  }
}

}  // namespace xelb::snmp
