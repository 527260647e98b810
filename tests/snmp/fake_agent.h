// A scripted SNMP agent on a loopback UDP port, for the retry, matching and walk behaviour that
// a real agent cannot be made to show (silence, stale or foreign replies, repeated OIDs).
//
// It runs one thread that decodes every request, records it, and sends back whatever the
// responder returns (nothing, one or several datagrams). Stopped and joined on destruction.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>

#include "snmp/ber.h"

namespace xelb::snmp::test {

class FakeAgent {
 public:
  // Datagrams to send to the requester; `from_other_port` sends them from a second socket.
  struct Answer {
    std::vector<std::vector<uint8_t>> datagrams;
    bool fromOtherPort = false;
  };
  using Responder = std::function<Answer(const Message& request)>;

  explicit FakeAgent(Responder responder);
  ~FakeAgent();
  FakeAgent(const FakeAgent&) = delete;
  FakeAgent& operator=(const FakeAgent&) = delete;

  uint16_t port() const { return port_; }
  std::string portText() const { return std::to_string(port_); }
  // Every request received so far, in order of arrival.
  std::vector<Message> requests() const;

 private:
  void serve();

  Responder responder_;
  int socket_ = -1;
  int otherSocket_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::vector<Message> requests_;  // guarded by mu_
  std::thread thread_;
};

// The reply a well-behaved agent gives: the request's ID, the bindings given.
std::vector<uint8_t> EncodeReply(const Message& request, std::vector<Variable> bindings, int32_t errorStatus = 0);

// A responder that serves Get and GetBulk from a MIB of OID -> value like an agent: Get gives
// the value or noSuchObject, GetBulk gives the next max-repetitions objects in OID order and
// endOfMibView past the last.
FakeAgent::Responder MibResponder(std::map<std::string, Variable> mib);

}  // namespace xelb::snmp::test
