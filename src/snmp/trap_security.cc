/*
 * Turns one SNMPv3 datagram into a verdict: a notification to handle, a reply to send, both, or a
 * drop reason. Process decodes the message, answers discovery probes, and otherwise checks user,
 * engine, digest, security level, time window and PDU type in that order, so that nothing is
 * decrypted or delivered before its digest has been verified. Keys are localized for each message
 * from the user's raw keys and the engine ID it names, and an inform's response reuses them. The
 * report counter and the salt change without a lock, so calls must not overlap.
 */
#include "snmp/trap_security.h"

#include <algorithm>
#include <random>

#include <openssl/crypto.h>

namespace xelb::snmp {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kUsmStatsUnknownEngineIds = ".1.3.6.1.6.3.15.1.1.4.0";
// How far the boots and time of an inform may be from ours (the USM's time window).
constexpr int32_t kTimeWindow = 150;

// The result points into `users`, so the vector must outlive it and stay unchanged.
const TrapUserKeys* findUser(const std::vector<TrapUserKeys>& users, const std::string& name) {
  auto found = std::ranges::find(users, name, &TrapUserKeys::user);
  return found == users.end() ? nullptr : &*found;
}

// The sender computed the digest with the digest field filled with zeros, so the same bytes are
// zeroed in a copy before hashing. The caller must have checked the length of `received` first.
// CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not show how much of
// a digest was right.
bool digestMatches(AuthProtocol protocol, const std::string& localizedKey, std::span<const uint8_t> datagram,
                   size_t authOffset, const std::string& received) {
  std::vector<uint8_t> zeroed(datagram.begin(), datagram.end());
  std::fill_n(zeroed.begin() + static_cast<std::ptrdiff_t>(authOffset), received.size(), 0);
  std::string expected = MessageDigest(protocol, localizedKey, zeroed);
  return expected.size() == received.size() &&
         CRYPTO_memcmp(expected.data(), received.data(), expected.size()) == 0;
}

V3Outcome dropped(V3Drop why, std::string user = {}) {
  V3Outcome outcome;
  outcome.dropped = why;
  outcome.user = std::move(user);
  return outcome;
}

}  // namespace

std::string_view V3DropName(V3Drop drop) {
  switch (drop) {
    case V3Drop::None: return "none";
    case V3Drop::Malformed: return "malformed";
    case V3Drop::Unauthenticated: return "unauthenticated";
    case V3Drop::UnknownUser: return "unknown_user";
    case V3Drop::UnknownEngine: return "unknown_engine";
    case V3Drop::WrongDigest: return "wrong_digest";
    case V3Drop::DecryptionError: return "decryption_error";
    case V3Drop::NotInTimeWindow: return "not_in_time_window";
    case V3Drop::UnexpectedPdu: return "unexpected_pdu";
  }
  return "unknown";
}

std::string GenerateEngineId() {
  std::random_device random;
  // Built from single characters because a string literal would end at the first zero byte. With
  // the 12 random bytes the ID is 17 long, within the allowed 5 to 32.
  std::string id = {'\x80', '\0', '\0', '\0', '\x05'};
  for (int i = 0; i < 12; ++i) id.push_back(static_cast<char>(random() & 0xFF));
  return id;
}

V3TrapSecurity::V3TrapSecurity(std::string engineId, int32_t boots, UsersFunc users)
    : engineId_(std::move(engineId)),
      boots_(std::clamp<int32_t>(boots, 1, INT32_MAX - 1)),
      started_(Clock::now()),
      users_(std::move(users)),
      salt_((uint64_t{std::random_device{}()} << 32) | std::random_device{}()) {}

int32_t V3TrapSecurity::Time() const {
  // The steady clock keeps engine time from jumping when the system clock is set.
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started_).count();
  return static_cast<int32_t>(std::min<int64_t>(seconds, INT32_MAX));
}

V3Outcome V3TrapSecurity::Process(std::span<const uint8_t> datagram) {
  size_t authOffset = 0;
  auto decoded = DecodeV3Message(datagram, &authOffset);
  if (!decoded) return dropped(V3Drop::Malformed);
  V3Message& message = *decoded;
  const std::string& name = message.usm.userName;

  if (!(message.flags & kFlagAuth)) {
    // The one unauthenticated message answered: a sender of informs asking for our engine ID.
    if ((message.flags & kFlagReportable) && message.usm.engineId != engineId_) {
      V3Outcome outcome;
      outcome.reply = discoveryReport(message);
      return outcome;
    }
    return dropped(V3Drop::Unauthenticated, name);
  }

  // This local copy keeps `user` valid until the end of Process, even if the configuration changes
  // meanwhile.
  std::vector<TrapUserKeys> users = users_ ? users_() : std::vector<TrapUserKeys>{};
  const TrapUserKeys* user = findUser(users, name);
  // A user without an authentication protocol has no key to check a digest with, so it is treated
  // as unknown.
  if (!user || user->auth == AuthProtocol::None) return dropped(V3Drop::UnknownUser, name);
  // An inform is sent under our engine ID; a trap under the sender's, which the user may fix.
  const bool authoritative = message.usm.engineId == engineId_;
  // An engine ID fixed for a user limits only traps: with "A" configured, a trap from "B" is
  // dropped, while an inform under our own ID passes.
  if (message.usm.engineId.empty() || (!authoritative && !user->engineId.empty() && user->engineId != message.usm.engineId)) {
    return dropped(V3Drop::UnknownEngine, name);
  }
  if (message.usm.authParams.size() != DigestLength(user->auth)) return dropped(V3Drop::WrongDigest, name);
  const std::string authKey = LocalizeKey(user->auth, user->authKey, message.usm.engineId);
  if (!digestMatches(user->auth, authKey, datagram, authOffset, message.usm.authParams)) {
    return dropped(V3Drop::WrongDigest, name);
  }

  // The security level must be the user's: a user with privacy never sends in clear.
  const bool encrypted = message.flags & kFlagPriv;
  // Works in both directions: clear text from a user with privacy and encryption from a user
  // without it are both dropped.
  if (encrypted != (user->priv != PrivProtocol::None)) return dropped(V3Drop::DecryptionError, name);
  std::string privKey;
  if (encrypted) {
    // USM localizes the privacy key with the hash of the authentication protocol, hence user->auth
    // here.
    privKey = LocalizeKey(user->auth, user->privKey, message.usm.engineId);
    auto plaintext = Decrypt(user->priv, privKey, message.usm.engineBoots, message.usm.engineTime,
                             message.usm.privParams, message.encryptedPdu);
    if (!plaintext) return dropped(V3Drop::DecryptionError, name);
    // Fills in the scoped part of `message`, so the code below reads message.pdu the same way for
    // encrypted and clear messages.
    auto scoped = DecodeScopedPdu(
        std::span(reinterpret_cast<const uint8_t*>(plaintext->data()), plaintext->size()), message);
    if (!scoped) return dropped(V3Drop::DecryptionError, name);
    message.encryptedPdu.clear();
  }

  if (authoritative) {
    const int32_t now = Time();
    // Only an inform sender takes boots and time from our report, so only then can they be
    // compared with ours. Boots must be equal; with now at 1000, times from 850 to 1150 pass and
    // 849 or 1151 is dropped.
    if (message.usm.engineBoots != boots_ || message.usm.engineTime > now + kTimeWindow ||
        message.usm.engineTime < now - kTimeWindow) {
      return dropped(V3Drop::NotInTimeWindow, name);
    }
  }

  V3Outcome outcome;
  outcome.user = name;
  if (message.pdu.pduType == PduType::InformRequest) {
    // An inform must name our engine ID, because the response is sent as the authoritative engine
    // under keys localized to that ID.
    if (!authoritative) return dropped(V3Drop::UnknownEngine, name);
    // The reply is empty if encoding fails; the notification is still delivered.
    outcome.reply = informResponse(message, *user, authKey, privKey);
  } else if (message.pdu.pduType != PduType::SNMPv2Trap) {
    return dropped(V3Drop::UnexpectedPdu, name);
  }
  Message notification = message.pdu;
  // The handler gets the same form as for a v2c trap, with an empty community because v3 has none.
  notification.version = Version::V2c;
  notification.community.clear();
  // An inform carries the bindings of a trap and is handled as one.
  notification.pduType = PduType::SNMPv2Trap;
  outcome.notification = std::move(notification);
  return outcome;
}

std::vector<uint8_t> V3TrapSecurity::discoveryReport(const V3Message& probe) {
  V3Message report;
  report.msgId = probe.msgId;
  // No flags: the sender does not know our engine ID yet and so could not verify a digest. The
  // copied message and request IDs let it match the report to its probe.
  report.flags = 0;
  report.usm.engineId = engineId_;
  report.usm.engineBoots = boots_;
  report.usm.engineTime = Time();
  report.usm.userName = probe.usm.userName;
  report.contextEngineId = engineId_;
  report.pdu.pduType = PduType::Report;
  report.pdu.requestId = probe.pdu.requestId;
  // The counter is raised first, so the first report carries 1; it wraps to 0 after 4294967295.
  report.pdu.variables.push_back(
      UnsignedVariable(std::string(kUsmStatsUnknownEngineIds), Asn1Type::Counter32, ++unknownEngineIds_));
  auto encoded = EncodeV3Message(report);
  return encoded ? std::move(*encoded) : std::vector<uint8_t>{};
}

std::vector<uint8_t> V3TrapSecurity::informResponse(const V3Message& inform, const TrapUserKeys& user,
                                                    const std::string& authKey, const std::string& privKey) {
  V3Message response;
  response.msgId = inform.msgId;
  // Answers at the inform's own security level, but without the reportable flag, since a response
  // asks for no report.
  response.flags = inform.flags & (kFlagAuth | kFlagPriv);
  response.usm.engineId = engineId_;
  response.usm.engineBoots = boots_;
  response.usm.engineTime = Time();
  response.usm.userName = user.user;
  // Reserves the digest field with zeros at its final length, so the digest can later be written
  // in place without moving any encoded byte.
  response.usm.authParams.assign(DigestLength(user.auth), '\0');
  response.contextEngineId = inform.contextEngineId;
  response.contextName = inform.contextName;
  // Copying the PDU keeps the request ID and the bindings, which the sender expects back in the
  // response.
  response.pdu = inform.pdu;
  response.pdu.pduType = PduType::GetResponse;
  response.pdu.errorStatus = 0;
  response.pdu.errorIndex = 0;
  if (response.flags & kFlagPriv) {
    auto plaintext = EncodeScopedPdu(response);
    if (!plaintext) return {};
    // Encryption comes before the digest because the digest covers the ciphertext. It uses the
    // boots and time already set in the header, as the receiver decrypts with those, and a new
    // salt each time.
    response.encryptedPdu = Encrypt(user.priv, privKey, response.usm.engineBoots, response.usm.engineTime, salt_++,
                                    *plaintext, response.usm.privParams);
  }
  size_t authOffset = 0;
  auto datagram = EncodeV3Message(response, &authOffset);
  if (!datagram) return {};
  // Hashes the whole encoded message while its digest field is still zero, then copies the result
  // over that field.
  std::string digest = MessageDigest(user.auth, authKey, *datagram);
  std::copy(digest.begin(), digest.end(), datagram->begin() + static_cast<std::ptrdiff_t>(authOffset));
  return std::move(*datagram);
}

}  // namespace xelb::snmp
