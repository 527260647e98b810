// SNMPv3 on the trap port: the User-based Security Model of a notification receiver.
//
// A v3 trap is authenticated by the sender's own engine (its msgAuthoritativeEngineID): the key
// of the trap user is localised to that engine ID, the digest verified, the scoped PDU
// decrypted. A v3 inform makes this receiver the authoritative engine instead: the sender first
// discovers our engine ID (a probe answered with a usmStatsUnknownEngineIDs report carrying our
// engine ID, boots and time), then sends the inform under keys localised to our engine ID and
// waits for a Response made under the same keys.
//
// Threads: Process may be called from one thread at a time (the receive loop); the users
// function is called from there.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "snmp/ber.h"
#include "snmp/usm.h"

namespace xelb::snmp {

// A configured trap user with its keys (raw bytes, not localised).
struct TrapUserKeys {
  std::string user;
  AuthProtocol auth = AuthProtocol::None;
  PrivProtocol priv = PrivProtocol::None;
  std::string authKey;
  std::string privKey;
  std::string engineId;  // raw bytes of the engine a trap must come from; empty: any engine
};

// Why a v3 datagram was dropped.
enum class V3Drop {
  None,
  Malformed,         // no valid SNMPv3 message
  Unauthenticated,   // no digest (noAuthNoPriv) and no discovery probe
  UnknownUser,       // no trap user of that name
  UnknownEngine,     // the user's traps must come from another engine, or an inform to another engine
  WrongDigest,       // the digest does not verify under the user's key
  DecryptionError,   // the scoped PDU does not decrypt, or the security level differs from the user's
  NotInTimeWindow,   // an inform whose boots or time are not ours
  UnexpectedPdu,     // an authenticated PDU that is neither a trap nor an inform
};
std::string_view V3DropName(V3Drop drop);

// What to do with one v3 datagram.
struct V3Outcome {
  std::optional<Message> notification;  // the trap or inform to handle, as a v2c-style message
  std::vector<uint8_t> reply;            // a datagram to send back to the sender (report, response)
  V3Drop dropped = V3Drop::None;
  std::string user;                      // the user the datagram names (for log lines)
};

// An engine ID for a receiver: 0x80, a zero enterprise number, format 5 (octets), and 12 random
// bytes.
std::string GenerateEngineId();

class V3TrapSecurity {
 public:
  using UsersFunc = std::function<std::vector<TrapUserKeys>()>;
  // `engineId` is our engine ID (raw bytes, 5 to 32 of them); `boots` our engine boots; `users`
  // gives the configured trap users, read for every authenticated datagram, so that changes
  // take effect at once.
  V3TrapSecurity(std::string engineId, int32_t boots, UsersFunc users);

  const std::string& EngineId() const { return engineId_; }
  int32_t Boots() const { return boots_; }
  int32_t Time() const;  // seconds since this engine started

  V3Outcome Process(std::span<const uint8_t> datagram);

 private:
  std::vector<uint8_t> discoveryReport(const V3Message& probe);
  std::vector<uint8_t> informResponse(const V3Message& inform, const TrapUserKeys& user, const std::string& authKey,
                                      const std::string& privKey);

  const std::string engineId_;
  const int32_t boots_;
  const std::chrono::steady_clock::time_point started_;
  UsersFunc users_;
  uint32_t unknownEngineIds_ = 0;  // the usmStatsUnknownEngineIDs counter that reports carry
  uint64_t salt_;
};

}  // namespace xelb::snmp
