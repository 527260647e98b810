/*
 * Runs a UDP agent on loopback whose answers a test scripts. One thread takes datagrams in turn,
 * decodes and records each request, runs the responder and sends what it returns before it reads
 * again, so a responder that blocks holds up later requests. The request list is shared with the
 * test's threads under a mutex, and an atomic flag ends the loop.
 */
#include "snmp/fake_agent.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace xelb::snmp::test {
namespace {

int loopbackSocket(uint16_t* port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("fake agent: cannot bind a loopback socket");
  }
  // The bind asked for port 0, so the kernel picked a free port; it has to be read back before a
  // test can address the agent.
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  if (port) *port = ntohs(address.sin_port);
  return fd;
}

// Orders MIB keys as an agent orders OIDs.
struct OidLess {
  // Plain string order would put .1.10 before .1.9 and make a walk visit objects out of turn.
  bool operator()(const std::string& a, const std::string& b) const { return CompareOids(a, b) < 0; }
};

}  // namespace

FakeAgent::FakeAgent(Responder responder) : responder_(std::move(responder)) {
  socket_ = loopbackSocket(&port_);
  otherSocket_ = loopbackSocket(nullptr);
  // Started last, because serve() uses both sockets at once.
  thread_ = std::thread([this] { serve(); });
}

FakeAgent::~FakeAgent() {
  // The thread must be joined before the sockets close, since it may still be polling or sending
  // on them.
  stop_ = true;
  thread_.join();
  ::close(socket_);
  ::close(otherSocket_);
}

std::vector<Message> FakeAgent::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void FakeAgent::serve() {
  std::vector<uint8_t> buffer(65536);
  while (!stop_) {
    pollfd ready{.fd = socket_, .events = POLLIN, .revents = 0};
    // The 20 ms timeout lets an idle loop notice stop_; without it the destructor's join could
    // wait forever.
    if (::poll(&ready, 1, 20) <= 0) continue;
    sockaddr_in from{};
    socklen_t fromSize = sizeof from;
    ssize_t size = ::recvfrom(socket_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
    if (size < 0) continue;
    auto request = DecodeMessage(std::span(buffer.data(), static_cast<size_t>(size)));
    if (!request) continue;
    {
      std::lock_guard lock(mu_);
      // Recorded before the responder runs, so requests() also shows requests left unanswered. The
      // lock ends here, keeping requests() usable while a responder blocks.
      requests_.push_back(*request);
    }
    Answer answer = responder_(*request);
    int out = answer.fromOtherPort ? otherSocket_ : socket_;
    for (const auto& datagram : answer.datagrams) {
      ::sendto(out, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&from), fromSize);
    }
  }
}

std::vector<uint8_t> EncodeReply(const Message& request, std::vector<Variable> bindings, int32_t errorStatus) {
  Message reply;
  reply.version = request.version;
  reply.community = request.community;
  reply.pduType = PduType::GetResponse;
  reply.requestId = request.requestId;
  reply.errorStatus = errorStatus;
  reply.variables = std::move(bindings);
  auto bytes = EncodeMessage(reply);
  if (!bytes) throw std::runtime_error("fake agent: " + bytes.error().text);
  return *bytes;
}

FakeAgent::Responder MibResponder(std::map<std::string, Variable> mib) {
  std::map<std::string, Variable, OidLess> sorted;
  for (auto& [oid, value] : mib) {
    // The map key overrides whatever OID the value carried.
    value.oid = oid;
    sorted.emplace(oid, value);
  }
  return [sorted = std::move(sorted)](const Message& request) {
    std::vector<Variable> out;
    if (request.pduType == PduType::GetBulkRequest) {
      // upper_bound skips the OID asked for, so a walk can continue from the last OID it received.
      auto next = sorted.upper_bound(request.variables.at(0).oid);
      // GetBulk carries max-repetitions in the PDU position of error-index. With 5 asked and 2
      // objects left, the reply holds those 2 and one endOfMibView.
      for (int i = 0; i < request.errorIndex; ++i) {
        if (next == sorted.end()) {
          out.push_back(Variable{.oid = request.variables[0].oid, .type = Asn1Type::EndOfMibView});
          break;
        }
        out.push_back((next++)->second);
      }
    } else {
      for (const Variable& asked : request.variables) {
        auto found = sorted.find(asked.oid);
        out.push_back(found != sorted.end() ? found->second
                                            : Variable{.oid = asked.oid, .type = Asn1Type::NoSuchObject});
      }
    }
    return FakeAgent::Answer{{EncodeReply(request, std::move(out))}};
  };
}

}  // namespace xelb::snmp::test
