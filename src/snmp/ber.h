// The SNMP message codec (v1/v2c messages, and the SNMPv3 message with its USM security
// parameters): bytes in, message out, and back. Pure: no sockets, clock,
// logging or globals, so it is safe from any thread and is the one place that reads raw bytes
// from the network (it has a fuzz target).
//
// Decoding is total: every input either gives a Message or an Error whose text names what is
// wrong ("truncated ...", "indefinite length", "integer too long", ...). No input makes it read
// past the span it was given, recurse, or allocate more than a small multiple of the input.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace xelb::snmp {

// Type tags of a binding's value.
enum class Asn1Type : uint8_t {
  Integer = 0x02,
  OctetString = 0x04,
  Null = 0x05,
  ObjectIdentifier = 0x06,
  IpAddress = 0x40,
  Counter32 = 0x41,
  Gauge32 = 0x42,
  TimeTicks = 0x43,
  Opaque = 0x44,
  Counter64 = 0x46,
  Uinteger32 = 0x47,
  NoSuchObject = 0x80,
  NoSuchInstance = 0x81,
  EndOfMibView = 0x82,
};

enum class PduType : uint8_t {
  GetRequest = 0xA0,
  GetNextRequest = 0xA1,
  GetResponse = 0xA2,
  SetRequest = 0xA3,
  Trap = 0xA4,  // the SNMPv1 Trap-PDU, with its own layout
  GetBulkRequest = 0xA5,
  InformRequest = 0xA6,
  SNMPv2Trap = 0xA7,
  Report = 0xA8,
};

enum class Version : uint8_t { V1 = 0, V2c = 1 };

// One variable binding. Which member holds the value depends on `type`:
//   Integer                                   -> integer
//   Counter32, Gauge32, TimeTicks, Uinteger32,
//   Counter64                                 -> number
//   OctetString, Opaque                       -> bytes (raw, no character set)
//   ObjectIdentifier                          -> bytes (dotted text with leading dot)
//   IpAddress                                 -> bytes (dotted quad)
//   Null, NoSuchObject, NoSuchInstance,
//   EndOfMibView                              -> nothing: the value is absent
//
// A value that an agent sends in a form this list does not cover is kept as received rather
// than failing the whole message: `raw` is set, `type` holds its tag as it came (which may be
// no enumerator at all, e.g. 0x45 NsapAddress), `bytes` its contents, and integer and number
// stay 0. That is a tag outside the list, or contents that do not fit their tag: an INTEGER
// beyond 64 bits, a Counter32 beyond 32, an IpAddress not of 4 bytes, an OID value that breaks
// the SMI's limits (an arc over 32 bits, more than 128 arcs), a Null with contents. The
// readers (values.h) take a raw value as they take a type they do not accept.
struct Variable {
  std::string oid;  // dotted text with a leading dot, e.g. ".1.3.6.1.2.1.1.5.0"
  Asn1Type type = Asn1Type::Null;
  int64_t integer = 0;
  uint64_t number = 0;
  std::string bytes;
  bool raw = false;

  bool operator==(const Variable&) const = default;
};

// True for the values that carry nothing: Null and the three exceptions, also when they came
// with contents (kept raw).
bool IsAbsent(const Variable& variable);

// Value constructors, mostly for requests and tests.
Variable NullVariable(std::string oid);
Variable IntegerVariable(std::string oid, int64_t value);
Variable UnsignedVariable(std::string oid, Asn1Type type, uint64_t value);
Variable BytesVariable(std::string oid, Asn1Type type, std::string bytes);
// A value kept as received: tag and contents (see Variable).
Variable RawVariable(std::string oid, uint8_t tag, std::string contents);

// One SNMP message. For GetBulkRequest, errorStatus carries non-repeaters and errorIndex
// max-repetitions (the two fields share their place on the wire). The SNMPv1 trap fields are
// used only when pduType is Trap; requestId, errorStatus and errorIndex are unused there.
struct Message {
  Version version = Version::V2c;
  std::string community;
  PduType pduType = PduType::GetRequest;
  int32_t requestId = 0;
  int32_t errorStatus = 0;
  int32_t errorIndex = 0;

  std::string enterprise;    // OID text
  std::string agentAddress;  // dotted quad
  int32_t genericTrap = 0;
  int32_t specificTrap = 0;
  uint32_t timeStamp = 0;

  std::vector<Variable> variables;

  bool operator==(const Message&) const = default;
};

// The error-status of a reply that means "no such name" (SNMPv1 agents answer missing objects so).
inline constexpr int32_t kNoSuchName = 2;

// Decodes one datagram. The datagram must be exactly one message: a SEQUENCE whose length ends
// where the datagram ends. SNMPv3 and other versions, PDU types outside 0xA0-0xA8, indefinite
// lengths, lengths past the data, multi-byte tags, header fields that do not fit their type and
// binding names that are no valid OID (an arc over 32 bits, more than 128 arcs) give an Error.
// A binding's value only needs to be one element whose length fits: whatever its tag and
// contents, it never fails the message (an unreadable one is kept raw, see Variable). Integers
// with redundant leading bytes are read by their value.
base::Expected<Message> DecodeMessage(std::span<const uint8_t> datagram);

// Encodes a message; a raw value goes out as its tag and contents. Fails only when an OID text
// (a binding's name or value, or the enterprise) is not a valid dotted OID, or an agent address
// or IpAddress value is not a dotted quad.
base::Expected<std::vector<uint8_t>> EncodeMessage(const Message& message);

// ---- SNMPv3 ----
//
//   V3Message    = SEQUENCE { version INTEGER (3),
//                             SEQUENCE { msgID INTEGER, msgMaxSize INTEGER,
//                                        msgFlags OCTET STRING (1 byte), msgSecurityModel INTEGER (3) },
//                             msgSecurityParameters OCTET STRING (holding UsmParameters),
//                             ScopedPdu | encryptedPDU OCTET STRING }
//   UsmParameters = SEQUENCE { engineID, boots INTEGER, time INTEGER, userName,
//                              authenticationParameters, privacyParameters }  (all OCTET STRINGs but two)
//   ScopedPdu    = SEQUENCE { contextEngineID OCTET STRING, contextName OCTET STRING, Pdu }
//
// Limits beside those of v1/v2c: msgID, boots and time from 0 to 2^31-1; msgMaxSize from 484;
// msgFlags exactly one byte, privacy never without authentication; the security model USM (3);
// an engine ID, user name, context engine ID and context name of at most 32 bytes; the
// authentication parameters at most 48 bytes and the privacy parameters at most 8.

inline constexpr uint8_t kFlagAuth = 0x01;
inline constexpr uint8_t kFlagPriv = 0x02;
inline constexpr uint8_t kFlagReportable = 0x04;
inline constexpr int32_t kUsmSecurityModel = 3;

struct UsmParameters {
  std::string engineId;
  int32_t engineBoots = 0;
  int32_t engineTime = 0;
  std::string userName;
  std::string authParams;  // the truncated HMAC, or empty
  std::string privParams;  // the salt, or empty

  bool operator==(const UsmParameters&) const = default;
};

// One SNMPv3 message. With kFlagPriv the scoped PDU travels encrypted in `encryptedPdu` and
// contextEngineId, contextName and pdu are unused; otherwise it is read into them. Of `pdu`
// only the PDU fields count (version and community are unused).
struct V3Message {
  int32_t msgId = 0;
  int32_t maxSize = 65507;
  uint8_t flags = 0;
  UsmParameters usm;
  std::string contextEngineId;
  std::string contextName;
  Message pdu;
  std::string encryptedPdu;

  bool operator==(const V3Message&) const = default;
};

// Decodes one SNMPv3 datagram (limits above, and those of DecodeMessage for the PDU). When
// `authOffset` is given it receives where the authentication parameters' contents start in the
// datagram, for checking the digest.
base::Expected<V3Message> DecodeV3Message(std::span<const uint8_t> datagram, size_t* authOffset = nullptr);

// Encodes an SNMPv3 message; `authOffset` as for DecodeV3Message. Fails as EncodeMessage does,
// or when a field breaks the limits above.
base::Expected<std::vector<uint8_t>> EncodeV3Message(const V3Message& message, size_t* authOffset = nullptr);

// The scoped PDU alone, the plaintext that privacy encrypts.
base::Expected<std::vector<uint8_t>> EncodeScopedPdu(const V3Message& message);
// Reads a decrypted scoped PDU into contextEngineId, contextName and pdu of `message`. Bytes
// after the scoped PDU are allowed: they are the padding of a block cipher.
base::Expected<void> DecodeScopedPdu(std::span<const uint8_t> plaintext, V3Message& message);

// The version field of a datagram (0, 1 or 3 in practice), or an error when it has none.
base::Expected<int64_t> PeekVersion(std::span<const uint8_t> datagram);

// The ID that a reply is matched by, read without decoding the rest: the request-id of an
// SNMPv1/v2c message, the msgID of an SNMPv3 one. Fails on anything that is neither.
base::Expected<int32_t> PeekMatchingId(std::span<const uint8_t> datagram);

// Parses dotted OID text (leading dot optional) into arcs; fails on empty arcs, non-digits,
// arcs over 32 bits, fewer than two arcs, a first arc over 2, or more than 128 arcs.
base::Expected<std::vector<uint32_t>> ParseOid(std::string_view text);

// Orders two OID texts arc by arc as numbers (".1.3.10" after ".1.3.9"); a prefix orders first.
// Texts need not be valid OIDs: arcs are compared as digit strings of any length.
int CompareOids(std::string_view left, std::string_view right);

}  // namespace xelb::snmp
