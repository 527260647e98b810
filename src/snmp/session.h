// The request context of one SNMP operation towards one agent: SNMPv2c (or SNMPv3 with the
// User-based Security Model when the parameters say so), a timeout per attempt, retries, and
// replies matched to the request that was sent. The datagrams go through the SNMP engine
// (engine.h), whose sockets every session shares; a Session itself holds no socket.
//
// A Session belongs to the operation that made it and to its thread; it is not shared or kept.
// Its calls block until the engine has ended the exchange: never call them on an engine thread.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <cstdint>
#include <optional>

#include <sys/socket.h>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/metrics.h"
#include "snmp/ber.h"
#include "snmp/usm.h"

namespace xelb::snmp {

class Engine;

// Where an asynchronous operation hands its result: called exactly once, on an engine thread or
// on the thread that started the operation (when it ends before anything is sent).
template <typename T>
using Completion = std::function<void(base::Expected<T>)>;

// Starts an asynchronous operation and waits for its result: the blocking form of it. Never call
// it on an engine thread.
template <typename T>
base::Expected<T> AwaitResult(const std::function<void(Completion<T>)>& start) {
  std::promise<base::Expected<T>> ended;
  auto result = ended.get_future();
  start([&ended](base::Expected<T> value) { ended.set_value(std::move(value)); });
  return result.get();
}

// The SNMP parameters of a device, passed by value to every operation.
struct SNMPParam {
  std::string Community;
  std::string Port;  // decimal UDP port of the agent; empty or invalid means 161
  std::string Ver;   // "3" selects SNMPv3 with the fields below, "1" SNMPv1; anything else is SNMPv2c
  // SNMPv3: the security level follows from the protocols (no auth protocol: noAuthNoPriv;
  // auth only: authNoPriv; both: authPriv). Protocol names as ParseAuthProtocol and
  // ParsePrivProtocol (usm.h) take them.
  std::string User;
  std::string AuthProto;
  std::string AuthPass;
  std::string PrivProto;
  std::string PrivPass;
  std::string Context;
  // The keys of the pass phrases (PasswordToKey, usm.h), used when the pass phrase is empty: what
  // a stored device keeps instead of its pass phrases.
  std::string AuthKey;
  std::string PrivKey;
};

// The most that one table walk (GetTable) keeps before it fails: far above any real device, so
// that only an agent that never stops answering new rows, or ever larger values, meets them.
struct WalkLimits {
  size_t maxRows = 100'000;     // rows of the table
  size_t maxBytes = 64u << 20;  // memory the table takes (KeptBytes of its bindings, walk.h)
};

struct SessionOptions {
  std::chrono::milliseconds timeout{2000};  // per attempt
  int retries = 3;                          // re-sends after the first attempt
  size_t maxOids = 60;                      // most OIDs in one request
  base::Metrics* metrics = nullptr;         // counts requests, timeouts and errors; not owned
  WalkLimits walkLimits;                    // caps of every table walk made with these options
  Engine* engine = nullptr;                 // the engine of the requests; nullptr: Engine::Shared()
};

inline constexpr int32_t kNonRepeaters = 0;
inline constexpr int32_t kMaxRepetitions = 50;

// The agent port that a port text names: a decimal number from 0 to 65535, else 161.
uint16_t AgentPort(std::string_view portText);

// "address:port", with an address that contains a colon (IPv6) put in square brackets.
std::string TargetAddress(std::string_view ip, uint16_t port);

class Session {
 public:
  // Configures a context for `ip` (an address or host name) without opening anything yet.
  Session(std::string ip, const SNMPParam& param, SessionOptions options = {});
  ~Session();
  Session(Session&& other) noexcept = default;
  Session& operator=(Session&&) = delete;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::string& target() const { return target_; }

  // Resolves the address. Fails with "error establishing connection to host: <cause>"; nothing
  // is sent then. The same error comes from a request whose first send the system refuses (no
  // route, a broadcast address).
  base::Expected<void> Connect();

  // Sends a GetRequest for the OIDs and returns the agent's reply. Fails with
  // "oid count (N) is greater than MaxOids (60)" before sending, or with
  // "Request timeout (after 3 retries)" when no attempt was answered.
  //
  // SNMPv3: the agent's engine ID, boots and time come from the engine cache of the process,
  // or from a discovery exchange first. A report that the engine ID is unknown or the time out
  // of the window updates the cache and the request is sent once more. Other reports, and an
  // authorizationError reply, fail with a text that starts with "SNMPv3" and names the cause:
  // unknown user name, wrong digest (authentication pass phrase or protocol), decryption error
  // (privacy pass phrase or protocol), unsupported security level. A reply that fails its
  // digest or does not decrypt is ignored like a stray datagram. Agents answer nothing to a
  // request they cannot decrypt: when an authPriv request goes unanswered but the same user
  // is answered without privacy, the failure names the privacy pass phrase or protocol.
  base::Expected<Message> Get(const std::vector<std::string>& oids);

  // Get without waiting for the agent: the same request, retries, reply and error texts, handed
  // to `done` exactly once, on an engine thread, or on this one when the request ends before
  // anything is sent. Needs nothing of the session afterwards: it may go at once. SNMPv3
  // requests (discovery and resynchronisation rounds) still wait, on this thread, before `done`
  // is called on it. Not counted in attempts().
  void AsyncGet(const std::vector<std::string>& oids, Completion<Message> done);

  // Sends a GetBulkRequest for one OID; failures as for Get. SNMPv1 has no GetBulkRequest: a
  // GetNextRequest is sent instead, whose one binding a walk takes as a short bulk reply.
  base::Expected<Message> GetBulk(const std::string& oid, int32_t nonRepeaters, int32_t maxRepetitions);

  // Attempts made so far by this session (each send counts once); for tests and benchmarks.
  int attempts() const { return attempts_; }

 private:
  // The SNMPv3 parameters of this session, read from SNMPParam.
  struct Usm {
    std::string user;
    AuthProtocol auth = AuthProtocol::None;
    PrivProtocol priv = PrivProtocol::None;
    std::string authPass;
    std::string privPass;
    std::string authKey;
    std::string privKey;
    std::string context;
    std::string invalid;  // why the parameters cannot be used; empty when they can
  };
  // The agent's engine as the cache knows it, with the keys localised to it.
  struct AgentEngine;

  // One request with its retries, counted into options_.metrics.
  base::Expected<Message> exchange(Message request);
  base::Expected<Message> exchangeV3(Message request, bool& timedOut);
  base::Expected<AgentEngine> discoverEngine(bool& timedOut);
  // After an authPriv request went unanswered: true when the agent answers the same user
  // without privacy.
  bool answersWithoutPrivacy(const AgentEngine& engine);
  // Sends `request` (msgID and request-id set per attempt) and waits for a verified reply.
  base::Expected<V3Message> roundTripV3(V3Message request, const AgentEngine& engine, bool& timedOut);
  // True when `datagram` is a verified reply to a v3 request (digest, engine, user; decrypted
  // into `reply`); anything else is ignored like a stray datagram.
  bool acceptV3Reply(std::span<uint8_t> datagram, const AgentEngine& engine, V3Message& reply);
  // `timedOut` is set when no attempt was answered.
  base::Expected<Message> sendAndAwait(Message request, bool& timedOut);
  // Runs one exchange on the engine: `encode` makes the datagram of an attempt with the given
  // ID, `accept` judges a reply carrying one of the attempts' IDs.
  base::Expected<void> runExchange(const std::function<base::Expected<std::vector<uint8_t>>(int32_t id)>& encode,
                                   const std::function<bool(std::span<uint8_t>)>& accept, bool& timedOut);

  std::string ip_;
  std::string community_;
  Version version_ = Version::V2c;  // of SNMPv1/v2c requests
  bool v3_ = false;
  Usm usm_;
  uint16_t port_;
  std::string target_;
  SessionOptions options_;
  sockaddr_storage agent_{};  // the resolved address; agentLength_ 0 until Connect
  socklen_t agentLength_ = 0;
  int attempts_ = 0;
};

// A request context for `ip` with the parameters, configured but not yet opened (the same as
// constructing a Session).
inline Session NewSNMP(std::string ip, const SNMPParam& param, SessionOptions options = {}) {
  return Session(std::move(ip), param, options);
}

// A fresh request ID: positive, different from the previous ones of this process (until it
// wraps after 2^31), unpredictable at start. Safe from any thread.
int32_t NextRequestId();

// Forgets every cached SNMPv3 engine (the next request to each agent discovers it again).
void ForgetEngines();

// Puts an engine into the cache for `target` (as TargetAddress writes it) as if discovered
// just now; for tests of resynchronisation.
void RememberEngine(const std::string& target, const std::string& engineId, int32_t boots, int32_t time);

}  // namespace xelb::snmp
