/*
 * Carries SNMPv1, v2c and v3 requests to one agent through the engine and turns the outcome into a
 * decoded message or an error text. A blocking request enters at exchange, which takes the plain
 * path (sendAndAwait) or the v3 path (exchangeV3); both end in runExchange, which gives the engine
 * one callback to encode an attempt and one to judge a reply. The v3 path first needs the agent's
 * engine ID, boots and time, from a process-wide cache or a discovery probe, and keys localised to
 * that engine. Connect must have resolved the address before an exchange is built, because the
 * exchange copies it. AsyncGet builds its exchange on shared state instead, since the session may
 * be gone when the reply arrives.
 */
#include "snmp/session.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <random>
#include <utility>

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "snmp/engine.h"

#include <map>
#include <mutex>

namespace xelb::snmp {
namespace {

using Clock = std::chrono::steady_clock;

// The random start makes it unlikely that a restarted process reuses the IDs of its last run. The
// counter is unsigned, so wrapping past its maximum is well defined.
std::atomic<uint32_t>& requestCounter() {
  static std::atomic<uint32_t> counter{std::random_device{}()};
  return counter;
}

std::string connectError(std::string_view cause) {
  return fmt::format("error establishing connection to host: {}", cause);
}

// ---- SNMPv3 engines ----

// The largest message this manager accepts, announced in every v3 request.
constexpr int32_t kMaxMessageSize = 65507;
// Past this many entries a cache starts afresh: it only saves work, and must stay bounded.
constexpr size_t kMaxCached = 4096;

// What an agent last said of its clock: time is its engine time at the moment syncedAt of our
// steady clock, so the present value has to be computed from both (AgentEngine::timeNow).
struct EngineState {
  std::string id;
  int32_t boots = 0;
  int32_t time = 0;
  Clock::time_point syncedAt;
};

// The engines of the agents, by target address, and keys localised to them. Deriving a key
// hashes a megabyte, far more than a request costs, so keys are derived once per engine.
class EngineCache {
 public:
  // Copies the entry out under the lock, so the caller's state stays valid when another thread
  // replaces or clears the cache.
  bool find(const std::string& target, EngineState& state) {
    std::lock_guard lock(mutex_);
    auto found = engines_.find(target);
    if (found == engines_.end()) return false;
    state = found->second;
    return true;
  }
  void store(const std::string& target, const EngineState& state) {
    std::lock_guard lock(mutex_);
    // Replacing a known target does not grow the map and so never clears it. With 4096 entries, a
    // new target empties the map and becomes its single entry; the agents dropped are discovered
    // again at their next request.
    if (engines_.size() >= kMaxCached && !engines_.contains(target)) engines_.clear();
    engines_[target] = state;
  }
  void forget(const std::string& target) {
    std::lock_guard lock(mutex_);
    // The localised keys stay: their names contain the engine ID, so an agent that comes back with
    // another ID simply does not match the old ones.
    engines_.erase(target);
  }
  void clear() {
    std::lock_guard lock(mutex_);
    engines_.clear();
    keys_.clear();
  }
  base::Expected<std::string> localizedKey(AuthProtocol protocol, const std::string& passPhrase,
                                           const std::string& engineId) {
    // All the inputs of the key are part of its name, so a changed pass phrase, protocol or engine
    // ID leads to a new derivation and not to a stale key.
    std::string name = fmt::format("{}\n{}\n{}", AuthProtocolName(protocol), engineId, passPhrase);
    {
      std::lock_guard lock(mutex_);
      if (auto found = keys_.find(name); found != keys_.end()) return found->second;
    }
    // Derived with the lock released, so that the slow hashing does not hold up other sessions.
    // Two threads may derive the same key at once; both then store the same value. A failure is
    // returned without being cached.
    auto key = PasswordToKey(protocol, passPhrase);
    if (!key) return key;
    std::string localized = LocalizeKey(protocol, *key, engineId);
    std::lock_guard lock(mutex_);
    if (keys_.size() >= kMaxCached) keys_.clear();
    keys_[name] = localized;
    return localized;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, EngineState> engines_;
  std::map<std::string, std::string> keys_;
};

EngineCache& engineCache() {
  static EngineCache cache;
  return cache;
}

// The key of a pass phrase localised to an engine; a stored key (no pass phrase) only needs the
// localisation.
base::Expected<std::string> localizedKeyOf(AuthProtocol protocol, const std::string& passPhrase,
                                           const std::string& key, const std::string& engineId) {
  // A pass phrase takes precedence over a stored key. This branch bypasses the cache because
  // localising skips the expensive derivation.
  if (passPhrase.empty() && !key.empty()) return LocalizeKey(protocol, key, engineId);
  return engineCache().localizedKey(protocol, passPhrase, engineId);
}

// Salts of the privacy protocols: never repeated under one key by this process.
uint64_t nextSalt() {
  // Two 32-bit draws form the high and low half of a 64-bit random start. Relaxed order is enough,
  // as callers need distinct values and no ordering of other memory.
  static std::atomic<uint64_t> salt{(uint64_t{std::random_device{}()} << 32) | std::random_device{}()};
  return salt.fetch_add(1, std::memory_order_relaxed);
}

// Without authentication the privacy protocol is not looked at: exchangeV3 refuses that
// combination before it asks for the level.
const char* securityLevel(AuthProtocol auth, PrivProtocol priv) {
  if (auth == AuthProtocol::None) return "noAuthNoPriv";
  return priv == PrivProtocol::None ? "authNoPriv" : "authPriv";
}

constexpr std::string_view kUsmStats = ".1.3.6.1.6.3.15.1.1.";
// The error status of an agent whose access rules refuse the request. It arrives in an ordinary
// response, not in a report, so exchangeV3 tests it apart from the counters below.
constexpr int32_t kAuthorizationError = 16;

// The usmStats counter that a report names (1 unsupportedSecLevels ... 6 decryptionErrors), or 0.
int usmStatsOf(const Message& report) {
  if (report.variables.empty()) return 0;
  std::string_view oid = report.variables.front().oid;
  if (!oid.starts_with(kUsmStats)) return 0;
  oid.remove_prefix(kUsmStats.size());
  // Accepts exactly one digit from 1 to 6 followed by ".0". For .1.3.6.1.6.3.15.1.1.4.0 the rest
  // after the prefix is "4.0", which gives 4; "12.0" has four characters and gives 0.
  if (oid.size() != 3 || oid.substr(1) != ".0" || oid[0] < '1' || oid[0] > '6') return 0;
  return oid[0] - '0';
}

constexpr int kUnsupportedSecLevels = 1;
constexpr int kNotInTimeWindows = 2;
constexpr int kUnknownUserNames = 3;
constexpr int kUnknownEngineIds = 4;
constexpr int kWrongDigests = 5;
constexpr int kDecryptionErrors = 6;

// The result of an ended exchange, in the texts of a Session; `timedOut` is set when no attempt
// was answered.
base::Expected<void> resultOf(const Outcome& outcome, int retries, bool& timedOut) {
  // timedOut is set but never reset here, so the caller has to start it as false. The retry count
  // in the text is the configured one, not the number of attempts made.
  switch (outcome.kind) {
    case Outcome::Kind::Answered:
      return {};
    case Outcome::Kind::TimedOut:
      timedOut = true;
      return base::Fail(fmt::format("Request timeout (after {} retries)", retries));
    case Outcome::Kind::Unreachable:
      return base::Fail(connectError(outcome.error.text));
    case Outcome::Kind::Failed:
      break;
  }
  return std::unexpected(outcome.error);
}

// Called once per operation, not per attempt. Timeouts and errors exclude each other, and a reply
// with an error status counts as an error although the caller receives it as a successful result.
void countRequest(base::Metrics* metrics, bool timedOut, const base::Expected<Message>& reply) {
  if (metrics == nullptr) return;
  metrics->snmpRequests.Inc();
  if (timedOut) metrics->snmpTimeouts.Inc();
  else if (!reply || reply->errorStatus != 0) metrics->snmpErrors.Inc();
}

// The GetRequest of `oids` in the session's version and community.
Message getRequest(Version version, const std::string& community, const std::vector<std::string>& oids) {
  Message request;
  request.version = version;
  request.community = community;
  request.pduType = PduType::GetRequest;
  request.variables.reserve(oids.size());
  // The request ID is left unset here: the encoder of each attempt writes a fresh one.
  for (const std::string& oid : oids) request.variables.push_back(NullVariable(oid));
  return request;
}

}  // namespace

// A private copy of the cached engine for one round, plus its keys. A key stays empty when its
// protocol is None, and acceptV3Reply reads an empty key as "not in use".
struct Session::AgentEngine {
  EngineState state;
  std::string authKey;
  std::string privKey;

  int32_t timeNow() const {
    auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - state.syncedAt).count();
    // An engine time of 1000 learned 30 seconds ago gives 1030. The sum is formed in the wider
    // type of the elapsed seconds and capped, so it cannot overflow into a negative time.
    return static_cast<int32_t>(std::min<int64_t>(state.time + elapsed, INT32_MAX));
  }
};

// Drops the localised keys too, so the next v3 request with a pass phrase pays for the derivation
// again.
void ForgetEngines() { engineCache().clear(); }

void RememberEngine(const std::string& target, const std::string& engineId, int32_t boots, int32_t time) {
  engineCache().store(target, EngineState{engineId, boots, time, Clock::now()});
}

// The mask clears the sign bit: a counter of 0x80000005 gives the ID 5.
int32_t NextRequestId() {
  // Positive 31-bit IDs: some agents mishandle negative ones.
  return static_cast<int32_t>(requestCounter().fetch_add(1, std::memory_order_relaxed) & 0x7FFFFFFF);
}

uint16_t AgentPort(std::string_view portText) {
  uint16_t port = 0;
  auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  // The whole text must be one number that fits 16 bits. "1161" gives 1161, while "161x" (trailing
  // text), "70000" (out of range) and "-1" all fall back to 161; "0" is kept as 0.
  if (portText.empty() || error != std::errc{} || end != portText.data() + portText.size()) return 161;
  return port;
}

// The brackets keep the colons of the address apart from the one before the port. The result is
// also the key of the engine cache, so sessions to the same address text and port share one entry.
std::string TargetAddress(std::string_view ip, uint16_t port) {
  if (ip.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", ip, port);
  return fmt::format("{}:{}", ip, port);
}

// Never reports bad parameters itself: a v3 problem is noted in usm_.invalid and returned by the
// first request. target_ is built from ip_ and port_, so those must stay declared before it. For
// v3, version_ is V2c, which makes GetBulk choose a real bulk request.
Session::Session(std::string ip, const SNMPParam& param, SessionOptions options)
    : ip_(std::move(ip)),
      community_(param.Community),
      version_(param.Ver == "1" ? Version::V1 : Version::V2c),
      v3_(param.Ver == "3"),
      port_(AgentPort(param.Port)),
      target_(TargetAddress(ip_, port_)),
      options_(options) {
  if (!v3_) return;
  usm_.user = param.User;
  usm_.authPass = param.AuthPass;
  usm_.privPass = param.PrivPass;
  usm_.authKey = param.AuthKey;
  usm_.privKey = param.PrivKey;
  usm_.context = param.Context;
  auto auth = ParseAuthProtocol(param.AuthProto);
  auto priv = ParsePrivProtocol(param.PrivProto);
  // The first problem found is the one reported. The later tests dereference auth and priv and
  // therefore have to follow the two parse checks.
  if (!auth) usm_.invalid = auth.error().text;
  else if (!priv) usm_.invalid = priv.error().text;
  else if (*auth == AuthProtocol::None && *priv != PrivProtocol::None) usm_.invalid = "privacy needs authentication";
  else if (usm_.user.empty()) usm_.invalid = "no user name";
  else if (usm_.user.size() > 32) usm_.invalid = "user name longer than 32 bytes";
  else if (usm_.context.size() > 32) usm_.invalid = "context name longer than 32 bytes";
  if (auth) usm_.auth = *auth;
  if (priv) usm_.priv = *priv;
}

Session::~Session() = default;

base::Expected<void> Session::Connect() {
  // A non-zero length means resolved, so the session stays with its first address for all
  // requests. A failed lookup leaves 0, and the next call tries again.
  if (agentLength_ > 0) return {};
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
  // With AI_NUMERICHOST this error says that the text is no literal address, so it may be a host
  // name and is looked up again without the flag. Other errors are reported at once.
  if (rc == EAI_NONAME) {
    hints.ai_flags = AI_NUMERICSERV;
    rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  }
  // EAI_SYSTEM means that the real cause is in errno; the other codes have texts of their own.
  // There is no list to free on this path.
  if (rc != 0) return base::Fail(connectError(rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc)));
  for (addrinfo* entry = found; entry; entry = entry->ai_next) {
    // Takes the first IPv4 or IPv6 entry. The length test keeps the copy below within agent_.
    if ((entry->ai_family != AF_INET && entry->ai_family != AF_INET6) || entry->ai_addrlen > sizeof agent_) continue;
    std::memcpy(&agent_, entry->ai_addr, entry->ai_addrlen);
    agentLength_ = entry->ai_addrlen;
    break;
  }
  ::freeaddrinfo(found);
  if (agentLength_ == 0) return base::Fail(connectError("no address"));
  return {};
}

base::Expected<Message> Session::Get(const std::vector<std::string>& oids) {
  // Exactly maxOids is allowed: with 60, a request of 60 goes out and one of 61 fails. The failure
  // comes before exchange, so it does not show in the metrics.
  if (oids.size() > options_.maxOids) {
    return base::Fail(fmt::format("oid count ({}) is greater than MaxOids ({})", oids.size(), options_.maxOids));
  }
  return exchange(getRequest(version_, community_, oids));
}

void Session::AsyncGet(const std::vector<std::string>& oids, Completion<Message> done) {
  // These cases end on the calling thread through the blocking Get, which does its own counting
  // where a request is made.
  if (v3_ || oids.size() > options_.maxOids) {
    done(Get(oids));
    return;
  }
  if (auto opened = Connect(); !opened) {
    base::Expected<Message> failed = std::unexpected(opened.error());
    // This path does not pass through exchange, so the failed connect is counted here.
    countRequest(options_.metrics, false, failed);
    done(std::move(failed));
    return;
  }
  // What the attempts and the reply share; the engine keeps it until the exchange ends.
  struct Shared {
    Message request;
    Message reply;
  };
  // The callbacks below run after this function has returned, so they hold this block and copies
  // of the options, and none of them captures the session.
  auto shared = std::make_shared<Shared>();
  shared->request = getRequest(version_, community_, oids);
  Exchange exchange;
  exchange.agent.resize(agentLength_);
  std::memcpy(exchange.agent.data(), &agent_, agentLength_);
  exchange.timeout = options_.timeout;
  exchange.retries = options_.retries;
  exchange.nextAttempt = [shared]() -> base::Expected<Attempt> {
    const int32_t id = NextRequestId();
    shared->request.requestId = id;
    auto datagram = EncodeMessage(shared->request);
    if (!datagram) return std::unexpected(datagram.error());
    return Attempt{std::move(*datagram), id};
  };
  exchange.accept = [shared](std::span<uint8_t> datagram) {
    auto decoded = DecodeMessage(datagram);
    // Returning false leaves the exchange waiting, as if the datagram had not come. A response
    // with an error status is accepted: it is the agent's answer, and the caller judges it.
    if (!decoded || decoded->pduType != PduType::GetResponse) return false;
    shared->reply = std::move(*decoded);
    return true;
  };
  Engine& engine = options_.engine != nullptr ? *options_.engine : Engine::Shared();
  // The metrics pointer is copied, not the object, so the metrics must outlive the exchange even
  // though the session need not.
  engine.Start(std::move(exchange), [shared, retries = options_.retries, metrics = options_.metrics,
                                     done = std::move(done)](Outcome outcome) {
    bool timedOut = false;
    base::Expected<Message> reply = std::move(shared->reply);
    if (auto answered = resultOf(outcome, retries, timedOut); !answered) reply = std::unexpected(answered.error());
    countRequest(metrics, timedOut, reply);
    done(std::move(reply));
  });
}

base::Expected<Message> Session::GetBulk(const std::string& oid, int32_t nonRepeaters, int32_t maxRepetitions) {
  Message request;
  request.version = version_;
  request.community = community_;
  // SNMPv1 takes this branch without using nonRepeaters or maxRepetitions.
  if (version_ == Version::V1) {
    request.pduType = PduType::GetNextRequest;
  } else {
    request.pduType = PduType::GetBulkRequest;
    // A GetBulkRequest has the same layout as other PDUs, with non-repeaters and max-repetitions
    // in the places of error status and error index, hence these two fields.
    request.errorStatus = nonRepeaters;
    request.errorIndex = maxRepetitions;
  }
  request.variables.push_back(NullVariable(oid));
  return exchange(std::move(request));
}

// The one place where blocking requests are counted: a v3 request counts once here, however many
// discovery, repeat and probe exchanges it took.
base::Expected<Message> Session::exchange(Message request) {
  bool timedOut = false;
  base::Expected<Message> reply =
      v3_ ? exchangeV3(std::move(request), timedOut) : sendAndAwait(std::move(request), timedOut);
  countRequest(options_.metrics, timedOut, reply);
  return reply;
}

// Connect must have succeeded, since the address is copied from agent_. The callbacks may refer to
// locals of the callers because Run returns only when the exchange has ended.
base::Expected<void> Session::runExchange(
    const std::function<base::Expected<std::vector<uint8_t>>(int32_t id)>& encode,
    const std::function<bool(std::span<uint8_t>)>& accept, bool& timedOut) {
  Exchange exchange;
  exchange.agent.resize(agentLength_);
  std::memcpy(exchange.agent.data(), &agent_, agentLength_);
  exchange.timeout = options_.timeout;
  exchange.retries = options_.retries;
  // Every attempt carries an ID of its own; a late reply to an earlier attempt of this same
  // request still counts (the engine keeps the IDs of all of them), a reply to anything else
  // is ignored.
  exchange.nextAttempt = [&encode]() -> base::Expected<Attempt> {
    const int32_t id = NextRequestId();
    auto datagram = encode(id);
    if (!datagram) return std::unexpected(datagram.error());
    return Attempt{std::move(*datagram), id};
  };
  exchange.accept = accept;
  Engine& engine = options_.engine != nullptr ? *options_.engine : Engine::Shared();
  Outcome outcome = engine.Run(std::move(exchange));
  // Added before the outcome is judged, so the attempts of failed exchanges count as well.
  attempts_ += outcome.attempts;
  return resultOf(outcome, options_.retries, timedOut);
}

base::Expected<Message> Session::sendAndAwait(Message request, bool& timedOut) {
  if (auto opened = Connect(); !opened) return std::unexpected(opened.error());
  Message reply;
  auto encode = [&request](int32_t id) {
    request.requestId = id;
    return EncodeMessage(request);
  };
  auto accept = [&reply](std::span<uint8_t> datagram) {
    auto decoded = DecodeMessage(datagram);
    if (!decoded || decoded->pduType != PduType::GetResponse) return false;
    reply = std::move(*decoded);
    return true;
  };
  if (auto answered = runExchange(encode, accept, timedOut); !answered) return std::unexpected(answered.error());
  return reply;
}

// ---- SNMPv3 ----

base::Expected<Message> Session::exchangeV3(Message request, bool& timedOut) {
  // Checked before connecting, so unusable parameters cause neither a lookup nor a datagram.
  if (!usm_.invalid.empty()) return base::Fail(fmt::format("SNMPv3 parameters: {}", usm_.invalid));
  if (auto opened = Connect(); !opened) return std::unexpected(opened.error());
  const char* level = securityLevel(usm_.auth, usm_.priv);
  // Two rounds: a report of an unknown engine or of the time window updates the cache and the
  // request goes once more; the same report again is an error.
  for (int round = 0; round < 2; ++round) {
    // Asked again in the second round to pick up what the first changed: a forgotten engine is
    // discovered anew, and a clock updated by acceptV3Reply is read from the cache.
    auto engine = discoverEngine(timedOut);
    if (!engine) return std::unexpected(engine.error());
    V3Message message;
    message.flags = kFlagReportable | (usm_.auth != AuthProtocol::None ? kFlagAuth : 0) |
                    (usm_.priv != PrivProtocol::None ? kFlagPriv : 0);
    message.usm.engineId = engine->state.id;
    message.usm.userName = usm_.user;
    message.contextEngineId = engine->state.id;
    message.contextName = usm_.context;
    // Copied, not moved, because the second round needs the request again.
    message.pdu = request;
    auto reply = roundTripV3(std::move(message), *engine, timedOut);
    // The extra probe is made only after a timeout with privacy on. timedOut stays true, so the
    // metrics still count a timeout although the text names decryption.
    if (!reply && timedOut && usm_.priv != PrivProtocol::None && answersWithoutPrivacy(*engine)) {
      return base::Fail(fmt::format(
          "SNMPv3 decryption error: wrong privacy pass phrase or protocol ({}) for user \"{}\" (the agent answers "
          "it without privacy but not with)",
          PrivProtocolName(usm_.priv), usm_.user));
    }
    if (!reply) return std::unexpected(reply.error());
    if (reply->pdu.pduType != PduType::Report) {
      if (reply->pdu.errorStatus == kAuthorizationError) {
        return base::Fail(fmt::format(
            "SNMPv3 authorization error: user \"{}\" may not read this with security level {}{}", usm_.user, level,
            usm_.context.empty() ? "" : fmt::format(" in context \"{}\"", usm_.context)));
      }
      return std::move(reply->pdu);
    }
    switch (usmStatsOf(reply->pdu)) {
      case kUnknownEngineIds:
        // Without the entry, discoverEngine in round 1 has to ask the agent. The continue below
        // leaves the switch and goes on with the loop.
        engineCache().forget(target_);
        if (round == 0) continue;
        return base::Fail("SNMPv3 unknown engine ID: the agent refused its own engine ID after rediscovery");
      case kNotInTimeWindows:
        if (round == 0) continue;  // the reply has updated the cache (awaitV3Reply)
        return base::Fail("SNMPv3 not in time window: the agent's clock moved again after synchronisation");
      case kUnknownUserNames:
        return base::Fail(fmt::format("SNMPv3 unknown user name \"{}\": the agent has no such user", usm_.user));
      case kWrongDigests:
        return base::Fail(fmt::format(
            "SNMPv3 wrong digest: wrong authentication pass phrase or protocol ({}) for user \"{}\"",
            AuthProtocolName(usm_.auth), usm_.user));
      case kDecryptionErrors:
        return base::Fail(fmt::format(
            "SNMPv3 decryption error: wrong privacy pass phrase or protocol ({}) for user \"{}\"",
            PrivProtocolName(usm_.priv), usm_.user));
      case kUnsupportedSecLevels:
        return base::Fail(fmt::format("SNMPv3 unsupported security level: user \"{}\" is not set up for {}",
                                      usm_.user, level));
      default:
        return base::Fail(fmt::format("SNMPv3 report {}",
                                      reply->pdu.variables.empty() ? "without bindings" : reply->pdu.variables[0].oid));
    }
  }
  return base::Fail("SNMPv3: no answer after resynchronisation");
}

// Sends an authenticated but unencrypted request for sysName.0. Any accepted reply, a report
// included, counts as an answer; its content is not looked at.
bool Session::answersWithoutPrivacy(const AgentEngine& engine) {
  V3Message probe;
  probe.flags = kFlagReportable | kFlagAuth;
  probe.usm.engineId = engine.state.id;
  probe.usm.userName = usm_.user;
  probe.contextEngineId = engine.state.id;
  probe.contextName = usm_.context;
  probe.pdu.pduType = PduType::GetRequest;
  probe.pdu.variables.push_back(NullVariable(".1.3.6.1.2.1.1.5.0"));
  // A single attempt keeps the added wait to one timeout. The session's own retry count has to be
  // put back afterwards, as later requests read the same options.
  int retries = std::exchange(options_.retries, 0);
  bool timedOut = false;
  auto reply = roundTripV3(std::move(probe), engine, timedOut);
  options_.retries = retries;
  return reply.has_value();
}

// Gives the caller a copy of the engine with its keys. The engine state must be known first,
// because the keys are localised to the engine ID.
base::Expected<Session::AgentEngine> Session::discoverEngine(bool& timedOut) {
  AgentEngine engine;
  if (!engineCache().find(target_, engine.state)) {
    // An unauthenticated request with no engine ID and no user: the agent answers with a
    // report carrying its engine ID, boots and time.
    V3Message probe;
    probe.flags = kFlagReportable;
    probe.pdu.pduType = PduType::GetRequest;
    // The engine is still empty here. Its empty authKey lets acceptV3Reply take the
    // unauthenticated report, and without the auth and privacy flags the encoder needs no keys.
    auto report = roundTripV3(std::move(probe), engine, timedOut);
    if (!report) return std::unexpected(report.error());
    if (report->usm.engineId.empty()) return base::Fail("SNMPv3 engine discovery: the agent reported no engine ID");
    engine.state = EngineState{report->usm.engineId, report->usm.engineBoots, report->usm.engineTime, Clock::now()};
    engineCache().store(target_, engine.state);
  }
  if (usm_.auth != AuthProtocol::None) {
    auto authKey = localizedKeyOf(usm_.auth, usm_.authPass, usm_.authKey, engine.state.id);
    if (!authKey) return base::Fail(fmt::format("SNMPv3 authentication pass phrase: {}", authKey.error().text));
    engine.authKey = std::move(*authKey);
  }
  if (usm_.priv != PrivProtocol::None) {
    // The privacy key is derived with the hash of the authentication protocol, hence usm_.auth and
    // not usm_.priv.
    auto privKey = localizedKeyOf(usm_.auth, usm_.privPass, usm_.privKey, engine.state.id);
    if (!privKey) return base::Fail(fmt::format("SNMPv3 privacy pass phrase: {}", privKey.error().text));
    engine.privKey = std::move(*privKey);
  }
  return engine;
}

base::Expected<V3Message> Session::roundTripV3(V3Message request, const AgentEngine& engine, bool& timedOut) {
  auto encode = [this, &request, &engine](int32_t id) -> base::Expected<std::vector<uint8_t>> {
    // The message ID and the request ID are the same number, fresh for each attempt. The request
    // ID lies inside the encrypted part, so a retry must encrypt again and cannot resend the old
    // datagram.
    request.msgId = id;
    request.pdu.requestId = id;
    bool authenticated = request.flags & kFlagAuth;
    if (authenticated) {
      request.usm.engineBoots = engine.state.boots;
      // Computed per attempt, so a retry after a 2-second timeout carries a time about 2 seconds
      // later and stays within the agent's window.
      request.usm.engineTime = engine.timeNow();
      // The digest is defined over the message with this field zeroed. Filling it to its full
      // length also fixes the size of the datagram, so the digest can later be written in place.
      request.usm.authParams.assign(DigestLength(usm_.auth), '\0');
    }
    if (request.flags & kFlagPriv) {
      auto plaintext = EncodeScopedPdu(request);
      if (!plaintext) return std::unexpected(plaintext.error());
      request.encryptedPdu = Encrypt(usm_.priv, engine.privKey, request.usm.engineBoots, request.usm.engineTime,
                                     nextSalt(), *plaintext, request.usm.privParams);
    }
    size_t authOffset = 0;
    auto datagram = EncodeV3Message(request, &authOffset);
    if (!datagram) return std::unexpected(datagram.error());
    if (authenticated) {
      // Has to be the last step: the digest covers the whole datagram, encrypted part included,
      // and a later change would invalidate it.
      std::string digest = MessageDigest(usm_.auth, engine.authKey, *datagram);
      std::copy(digest.begin(), digest.end(), datagram->begin() + static_cast<std::ptrdiff_t>(authOffset));
    }
    return datagram;
  };
  V3Message reply;
  auto accept = [this, &engine, &reply](std::span<uint8_t> datagram) { return acceptV3Reply(datagram, engine, reply); };
  if (auto answered = runExchange(encode, accept, timedOut); !answered) return std::unexpected(answered.error());
  return reply;
}

bool Session::acceptV3Reply(std::span<uint8_t> datagram, const AgentEngine& engine, V3Message& reply) {
  size_t authOffset = 0;
  auto decoded = DecodeV3Message(datagram, &authOffset);
  if (!decoded) return false;
  if (decoded->flags & kFlagAuth) {
    // Only a reply of the engine and user asked, with a digest under our key, is taken.
    if (engine.authKey.empty() || decoded->usm.engineId != engine.state.id || decoded->usm.userName != usm_.user ||
        decoded->usm.authParams.size() != DigestLength(usm_.auth)) {
      return false;
    }
    std::string received = decoded->usm.authParams;
    // The agent hashed its message with the digest field zeroed, so the field is blanked in the
    // datagram itself before hashing. The received digest was copied out first.
    std::fill_n(datagram.begin() + static_cast<std::ptrdiff_t>(authOffset), received.size(), 0);
    std::string expected = MessageDigest(usm_.auth, engine.authKey, datagram);
    // The received length was matched to the protocol above. CRYPTO_memcmp takes the same time
    // wherever the first difference lies.
    if (CRYPTO_memcmp(expected.data(), received.data(), expected.size()) != 0) return false;
    // An authenticated reply carries the agent's own clock: keep the cache in step with it.
    engineCache().store(target_, EngineState{engine.state.id, decoded->usm.engineBoots, decoded->usm.engineTime,
                                             Clock::now()});
  } else if (!engine.authKey.empty() && decoded->pdu.pduType != PduType::Report) {
    // Only reports (of errors) come unauthenticated to an authenticated request.
    return false;
  }
  // Follows the digest check, so an authenticated message is verified before it is decrypted.
  // Decoding the plaintext fills in the PDU, and the type test below depends on it.
  if (decoded->flags & kFlagPriv) {
    if (engine.privKey.empty()) return false;
    auto plaintext = Decrypt(usm_.priv, engine.privKey, decoded->usm.engineBoots, decoded->usm.engineTime,
                             decoded->usm.privParams, decoded->encryptedPdu);
    if (!plaintext) return false;
    auto scoped = DecodeScopedPdu(std::span(reinterpret_cast<const uint8_t*>(plaintext->data()), plaintext->size()),
                                  *decoded);
    if (!scoped) return false;
    decoded->encryptedPdu.clear();
  }
  if (decoded->pdu.pduType != PduType::GetResponse && decoded->pdu.pduType != PduType::Report) return false;
  // Written only after all checks have passed, so a rejected datagram leaves reply untouched for
  // the next one.
  reply = std::move(*decoded);
  return true;
}

}  // namespace xelb::snmp
