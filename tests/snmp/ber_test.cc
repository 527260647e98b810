/*
 * Tests the BER codec by decoding captured and hand-built datagrams, encoding messages, and
 * comparing the results as bytes or as whole messages. Small builders wrap one piece under test, a
 * value, a request-id or a name, in an otherwise valid GetResponse, so a failure can be traced to
 * that piece. Together the cases draw a line: broken framing, header fields or binding names fail
 * the whole message, while a well-framed value that does not fit its tag is kept raw and must
 * encode back unchanged.
 */
#include "snmp/ber.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "snmp/golden_messages.h"
#include "snmp/test_bytes.h"

namespace xelb::snmp {
namespace {

using test::Bytes;
using test::Hex;
using test::Tlv;

// A GetResponse whose single binding (.1.3.6.1.2.1.1.5.0) carries the raw value TLV given.
Bytes responseWithValue(const Bytes& value) {
  // The first content byte packs two arcs as 40 * first + second, so .1.3 becomes 43, or 0x2b;
  // each later arc here is below 128 and takes one byte.
  Bytes name = Tlv(0x06, Hex("2b06010201010500"));
  Bytes binding = Tlv(0x30, test::Concat({name, value}));
  // The three INTEGERs are request-id 1, error-status 0 and error-index 0. Tlv computes the
  // lengths from the inside out, so a malformed value changes no enclosing length wrongly.
  Bytes pdu = Tlv(0xA2, test::Concat({Hex("020101020100020100"), Tlv(0x30, binding)}));
  return Tlv(0x30, test::Concat({Hex("020101"), Tlv(0x04, Bytes{'p'}), pdu}));
}

// A GetResponse with no bindings whose request-id is the raw TLV given.
Bytes requestIdOf(const Bytes& id) {
  // After the id come error-status 0, error-index 0 and 3000, an empty binding list.
  Bytes pdu = Tlv(0xA2, test::Concat({id, Hex("020100020100 3000")}));
  return Tlv(0x30, test::Concat({Hex("020101"), Tlv(0x04, Bytes{'p'}), pdu}));
}

// Takes the OID's contents without tag and length, so a test can give it arcs that no OID text
// could express. The value is a plain Null, which leaves the name as the only unusual part.
Bytes responseWithName(const Bytes& oidContent) {
  Bytes binding = Tlv(0x30, test::Concat({Tlv(0x06, oidContent), Hex("0500")}));
  Bytes pdu = Tlv(0xA2, test::Concat({Hex("020101020100020100"), Tlv(0x30, binding)}));
  return Tlv(0x30, test::Concat({Hex("020101"), Tlv(0x04, Bytes{'p'}), pdu}));
}

// Comparing bytes is stricter than comparing messages: it also ties down the length and integer
// forms that the encoder chooses, which a decoder could accept in several variants.
TEST(BerGolden, EveryCapturedDatagramDecodesAndEncodesToTheSameBytes) {
  const std::string_view all[] = {
      golden::kGetSysNameRequest, golden::kGetSysNameResponse, golden::kGetSystemRequest,
      golden::kGetSystemResponse, golden::kGetMixedRequest,    golden::kGetMixedResponse,
      golden::kBulkIfDescrRequest, golden::kBulkIfDescrResponse, golden::kBulkIfPhysRequest,
      golden::kBulkIfPhysResponse, golden::kGetNextRequest,    golden::kGetNextResponse,
      golden::kTrapV2c,            golden::kTrapV1,             golden::kInform,
      golden::kBulkEndRequest,     golden::kBulkEndResponse,
  };
  for (std::string_view hex : all) {
    Bytes datagram = Hex(hex);
    auto message = DecodeMessage(datagram);
    ASSERT_TRUE(message) << hex << ": " << message.error().text;
    auto encoded = EncodeMessage(*message);
    ASSERT_TRUE(encoded) << encoded.error().text;
    EXPECT_EQ(*encoded, datagram) << hex;
  }
}

TEST(BerGolden, RequestsCarryTheirOidsAndBulkParameters) {
  auto get = DecodeMessage(Hex(golden::kGetSystemRequest));
  ASSERT_TRUE(get);
  EXPECT_EQ(get->version, Version::V2c);
  EXPECT_EQ(get->community, "public");
  EXPECT_EQ(get->pduType, PduType::GetRequest);
  ASSERT_EQ(get->variables.size(), 7u);
  EXPECT_EQ(get->variables[0], NullVariable(".1.3.6.1.2.1.1.2.0"));
  EXPECT_EQ(get->variables[6], NullVariable(".1.3.6.1.2.1.1.7.0"));

  // GetBulk has the same PDU layout as the other requests but gives the second and third INTEGER
  // another meaning, so Message holds them in errorStatus and errorIndex.
  auto bulk = DecodeMessage(Hex(golden::kBulkIfDescrRequest));
  ASSERT_TRUE(bulk);
  EXPECT_EQ(bulk->pduType, PduType::GetBulkRequest);
  EXPECT_EQ(bulk->errorStatus, 0);   // non-repeaters
  EXPECT_EQ(bulk->errorIndex, 50);   // max-repetitions
  EXPECT_EQ(bulk->variables.at(0).oid, ".1.3.6.1.2.1.2.2.1.2");
}

TEST(BerGolden, AgentRepliesGiveEveryValueType) {
  auto system = DecodeMessage(Hex(golden::kGetSystemResponse));
  ASSERT_TRUE(system);
  EXPECT_EQ(system->pduType, PduType::GetResponse);
  const auto& v = system->variables;
  // An ASSERT, not an EXPECT, because the indexing below would run past the end of a shorter list.
  ASSERT_EQ(v.size(), 7u);
  EXPECT_EQ(v[0], BytesVariable(".1.3.6.1.2.1.1.2.0", Asn1Type::ObjectIdentifier, ".1.3.6.1.4.1.8072.3.2.10"));
  EXPECT_EQ(v[2], UnsignedVariable(".1.3.6.1.2.1.1.3.0", Asn1Type::TimeTicks, 101));
  EXPECT_EQ(v[3], BytesVariable(".1.3.6.1.2.1.1.4.0", Asn1Type::OctetString, "ops@example.net"));
  EXPECT_EQ(v[5], BytesVariable(".1.3.6.1.2.1.1.6.0", Asn1Type::OctetString, "Rack 7"));
  EXPECT_EQ(v[6], IntegerVariable(".1.3.6.1.2.1.1.7.0", 72));

  auto mixed = DecodeMessage(Hex(golden::kGetMixedResponse));
  ASSERT_TRUE(mixed);
  const auto& m = mixed->variables;
  ASSERT_EQ(m.size(), 6u);
  EXPECT_EQ(m[0], UnsignedVariable(".1.3.6.1.2.1.31.1.1.1.6.1", Asn1Type::Counter64, 0));
  EXPECT_EQ(m[1], UnsignedVariable(".1.3.6.1.2.1.2.2.1.10.1", Asn1Type::Counter32, 0));
  EXPECT_EQ(m[2], UnsignedVariable(".1.3.6.1.2.1.2.2.1.5.1", Asn1Type::Gauge32, 10000000));
  EXPECT_EQ(m[3], BytesVariable(".1.3.6.1.2.1.4.20.1.1.127.0.0.1", Asn1Type::IpAddress, "127.0.0.1"));
  // The exceptions come per binding: two missing objects leave the other four values of the same
  // reply readable.
  EXPECT_EQ(m[4].type, Asn1Type::NoSuchObject);
  EXPECT_EQ(m[5].type, Asn1Type::NoSuchInstance);
  EXPECT_TRUE(IsAbsent(m[4]) && IsAbsent(m[5]) && !IsAbsent(m[3]));

  auto phys = DecodeMessage(Hex(golden::kBulkIfPhysResponse));
  ASSERT_TRUE(phys);
  ASSERT_GE(phys->variables.size(), 3u);
  // An interface without a physical address gives an empty OctetString, which is a present value
  // and differs from an absent one. The next binding shows that an address stays six raw bytes and
  // is not turned into hex text.
  EXPECT_EQ(phys->variables[0], BytesVariable(".1.3.6.1.2.1.2.2.1.6.1", Asn1Type::OctetString, ""));
  EXPECT_EQ(phys->variables[1].bytes, std::string("\x02\x97\x73\xf8\xe7\x09", 6));

  auto end = DecodeMessage(Hex(golden::kBulkEndResponse));
  ASSERT_TRUE(end);
  EXPECT_EQ(end->variables.at(0).type, Asn1Type::EndOfMibView);
}

// A v1 trap has header fields of its own, while a v2c trap names its event in the second binding,
// after the uptime. Both captures report a linkDown: generic trap 2 in v1 corresponds to
// .1.3.6.1.6.3.1.1.5.3 in v2c, whose last arc is the generic number plus one.
TEST(BerGolden, NotificationsOfAllThreeKinds) {
  auto v1 = DecodeMessage(Hex(golden::kTrapV1));
  ASSERT_TRUE(v1);
  EXPECT_EQ(v1->version, Version::V1);
  EXPECT_EQ(v1->pduType, PduType::Trap);
  EXPECT_EQ(v1->enterprise, ".1.3.6.1.4.1.3.1.1");
  EXPECT_EQ(v1->agentAddress, "0.0.0.0");
  EXPECT_EQ(v1->genericTrap, 2);
  EXPECT_EQ(v1->specificTrap, 0);
  EXPECT_GT(v1->timeStamp, 0u);
  ASSERT_EQ(v1->variables.size(), 1u);
  EXPECT_EQ(v1->variables[0], IntegerVariable(".1.3.6.1.2.1.2.2.1.1.3", 3));

  auto v2 = DecodeMessage(Hex(golden::kTrapV2c));
  ASSERT_TRUE(v2);
  EXPECT_EQ(v2->pduType, PduType::SNMPv2Trap);
  ASSERT_EQ(v2->variables.size(), 3u);
  EXPECT_EQ(v2->variables[0].type, Asn1Type::TimeTicks);
  EXPECT_EQ(v2->variables[1],
            BytesVariable(".1.3.6.1.6.3.1.1.4.1.0", Asn1Type::ObjectIdentifier, ".1.3.6.1.6.3.1.1.5.3"));

  auto inform = DecodeMessage(Hex(golden::kInform));
  ASSERT_TRUE(inform);
  EXPECT_EQ(inform->pduType, PduType::InformRequest);
  EXPECT_EQ(inform->community, "secret");
}

TEST(BerRoundTrip, ExtremeValuesAndLongFormLengths) {
  Message message;
  message.pduType = PduType::GetResponse;
  message.requestId = INT32_MIN;
  message.errorStatus = 2;
  message.errorIndex = INT32_MAX;
  // Lengths up to 127 fit in one byte. 300 needs the long form 82 01 2c, one count byte and two
  // length bytes.
  message.community = std::string(300, 'c');
  // The values sit on both sides of the points where two's complement needs another byte: 127 is
  // 7f but 128 is 00 80, and -128 is 80 but -129 is ff 7f.
  for (int64_t value : {INT64_MIN, INT64_MAX, int64_t{-1}, int64_t{0}, int64_t{127}, int64_t{128},
                        int64_t{-128}, int64_t{-129}, int64_t{255}, int64_t{256}}) {
    message.variables.push_back(IntegerVariable(".1.3.6.1.4.1.9.1", value));
  }
  // Unsigned types are encoded like signed INTEGERs, so a set top bit needs a zero byte in front:
  // UINT64_MAX takes nine content bytes, and the Gauge32 0x80 below takes two.
  message.variables.push_back(UnsignedVariable(".1.3.6", Asn1Type::Counter64, UINT64_MAX));
  message.variables.push_back(UnsignedVariable(".1.3.6", Asn1Type::Counter32, UINT32_MAX));
  message.variables.push_back(UnsignedVariable(".1.3.6", Asn1Type::Gauge32, 0x80));
  message.variables.push_back(UnsignedVariable(".1.3.6", Asn1Type::TimeTicks, 0));
  // Under first arc 2 the second may exceed 39: 2 * 40 + 999 = 1079 is packed in two bytes, 88 37.
  // The largest arc, 4294967295, takes five bytes of seven bits each.
  message.variables.push_back(BytesVariable(".2.999.4294967295", Asn1Type::ObjectIdentifier, ".0.39.1"));
  message.variables.push_back(BytesVariable(".1.3.6.4294967295", Asn1Type::IpAddress, "255.0.10.1"));
  // 70000 is 0x11170, so this length needs three bytes, as do those of the enclosing sequences.
  // The encoder does not hold messages to the size of a UDP datagram.
  message.variables.push_back(BytesVariable(".1.3.6.1", Asn1Type::OctetString, std::string(70000, '\xff')));
  // The explicit length keeps the zero byte and what follows it; a plain literal would end at "a".
  message.variables.push_back(BytesVariable(".1.3.6.1", Asn1Type::OctetString, std::string("a\0b", 3)));
  message.variables.push_back(NullVariable(".1.3.6.1"));
  message.variables.push_back(Variable{.oid = ".1.3", .type = Asn1Type::EndOfMibView});

  auto encoded = EncodeMessage(message);
  ASSERT_TRUE(encoded) << encoded.error().text;
  auto decoded = DecodeMessage(*encoded);
  ASSERT_TRUE(decoded) << decoded.error().text;
  EXPECT_EQ(*decoded, message);

  Message trap;
  trap.version = Version::V1;
  trap.pduType = PduType::Trap;
  trap.enterprise = ".1.3.6.1.4.1.8072";
  trap.agentAddress = "10.0.0.1";
  // Generic trap 6 means enterprise-specific, the case in which specificTrap carries the event.
  // The list of bindings stays empty, which must survive the round trip too.
  trap.genericTrap = 6;
  trap.specificTrap = 17;
  trap.timeStamp = UINT32_MAX;
  auto trapBytes = EncodeMessage(trap);
  ASSERT_TRUE(trapBytes);
  auto trapBack = DecodeMessage(*trapBytes);
  ASSERT_TRUE(trapBack) << trapBack.error().text;
  EXPECT_EQ(*trapBack, trap);
}

TEST(BerEncode, RejectsTextsThatAreNoOidOrAddress) {
  // BER packs the first two arcs together, so one arc alone cannot be encoded, the first may be at
  // most 2, and under 0 or 1 the second must stay below 40. 4294967296 is 2^32, one more than an
  // arc may hold. A missing leading dot is not an error; "1.3.-1" fails for its sign.
  for (std::string oid : {"", ".", "1", ".1.3.", ".1..3", ".1.3.x", ".3.1", ".1.40", ".1.3.4294967296", "1.3.-1"}) {
    Message message;
    message.variables.push_back(NullVariable(oid));
    EXPECT_FALSE(EncodeMessage(message)) << oid;
  }
  Message trap;
  trap.pduType = PduType::Trap;
  trap.enterprise = ".1.3.6";
  // 256 does not fit in one octet of the address.
  trap.agentAddress = "10.0.0.256";
  EXPECT_FALSE(EncodeMessage(trap));
}

TEST(BerDecode, EveryTruncationOfEveryGoldenDatagramFails) {
  for (std::string_view hex : {golden::kGetSystemResponse, golden::kBulkIfDescrResponse, golden::kTrapV1,
                               golden::kTrapV2c, golden::kGetMixedResponse}) {
    Bytes datagram = Hex(hex);
    // Starts at the empty prefix and stops one byte short of the full datagram, which is valid.
    // Cuts can fall inside a tag, a length or a value, and each must give an error rather than a
    // partial message.
    for (size_t size = 0; size < datagram.size(); ++size) {
      auto message = DecodeMessage(std::span(datagram.data(), size));
      EXPECT_FALSE(message) << "prefix of " << size << " bytes of " << hex.substr(0, 20);
    }
  }
}

// One broken datagram with the error it must cause; checking the text keeps a case from passing
// because the decoder stopped at some other fault.
struct Malformed {
  const char* name;
  Bytes datagram;
  const char* error;  // a piece of the error text
};

TEST(BerDecode, MalformedDatagramsFailWithANamedError) {
  // The edits below rely on this capture's layout: a one-byte message length at index 1, the
  // version's value at 4, and the PDU tag at 13, after the six letters of the community. A capture
  // with a longer length field or another community would need other indexes.
  Bytes good = Hex(golden::kGetSysNameResponse);
  Bytes trailing = good;
  trailing.push_back(0);
  Bytes longer = good;
  longer[1] += 1;  // the message claims one byte more than there is
  Bytes shorter = good;
  shorter[1] -= 1;  // the message ends one byte before the datagram
  Bytes v3 = good;
  // The version on the wire is 0 for v1, 1 for v2c and 3 for SNMPv3. SNMPv3 gets an error of its
  // own, and the unused 2 a general one.
  v3[4] = 3;
  Bytes v2 = good;
  v2[4] = 2;
  Bytes pdu = good;
  pdu[13] = 0xA9;

  // Most length cases claim more than is present: 3084ffffffff announces 4294967295 bytes with
  // three following, so the check must not overflow. The request-id 01 00 00 00 00 is 2^32, too
  // wide for its 32-bit field. In the arc 90 80 80 80 00 the first seven bits are 16, and 16 *
  // 128^4 is again 2^32. An arc starting with 80 has a leading zero group, and one ending in 86
  // still has its continuation bit set.
  const std::vector<Malformed> cases = {
      {"empty", {}, "truncated"},
      {"one byte", Hex("30"), "truncated"},
      {"not a sequence", Hex("0400"), "tag 0x04"},
      {"indefinite length", Hex("3080020101"), "indefinite"},
      {"five length bytes", Hex("3085000000000a"), "too long"},
      {"huge length", Hex("3084ffffffff020101"), "exceeds"},
      {"bytes after the message", trailing, "after the message"},
      {"length past the end", longer, "exceeds"},
      {"length before the end", shorter, "after the message"},
      {"SNMPv3", v3, "SNMPv3"},
      {"version 2", v2, "unsupported version"},
      {"PDU type 0xA9", pdu, "PDU type 0xa9"},
      {"multi-byte tag", Hex("3003 1f8101"), "multi-byte tag"},
      // A value is kept whatever its tag, but it must still be one element that fits its binding.
      {"value longer than its binding", responseWithValue(Hex("4505 0102")), "exceeds"},
      {"multi-byte tag of a value", responseWithValue(Hex("5f21 0100")), "multi-byte tag"},
      {"binding without a value", responseWithValue({}), "binding value: truncated"},
      {"request-id over 32 bits", requestIdOf(Hex("0205 0100000000")), "out of range"},
      {"nine-byte request-id", requestIdOf(Hex("0209 010000000000000000")), "too long"},
      {"OID arc over 32 bits", responseWithName(Hex("2b 9080808000")), "32 bits"},
      {"OID arc not minimal", responseWithName(Hex("2b 8001")), "minimally"},
      {"OID cut in an arc", responseWithName(Hex("2b 86")), "truncated OID"},
      {"empty OID", responseWithName({}), "empty OID"},
      {"bytes after a value", responseWithValue(Hex("020101 0500")), "after the value"},
  };
  for (const Malformed& c : cases) {
    auto message = DecodeMessage(c.datagram);
    ASSERT_FALSE(message) << c.name;
    EXPECT_NE(message.error().text.find(c.error), std::string::npos) << c.name << ": " << message.error().text;
  }
  // Five content bytes are right for a Counter32 of 4294967295, because the leading zero keeps the
  // number positive. A limit of four bytes would reject valid counters.
  EXPECT_TRUE(DecodeMessage(responseWithValue(Hex("4105 00ffffffff"))));  // the sign byte is fine
}

// Replies and traps with one binding of a type the decoder does not read: the message decodes,
// the odd value is kept as its tag and contents, the other bindings read as ever, and the
// message encodes back to the same bytes.
TEST(BerGolden, OddBindingsAreKeptAndTheOthersRead) {
  struct Case {
    std::string_view hex;
    Variable odd;
  };
  const std::string sysObjectID = ".1.3.6.1.2.1.1.2.0";
  // The INTEGER's nine bytes stand for 2^64, beyond int64_t, and the OID's last arc is 2^32.
  // RawVariable holds contents without tag and length, and the explicit sizes keep the zero bytes.
  // The trap check further down reuses these entries in the same order.
  const Case replies[] = {
      {golden::kResponseNsapAddress, RawVariable(sysObjectID, 0x45, std::string("\x47\x00\x05\x80\x00\x05", 6))},
      {golden::kResponseLongInteger, RawVariable(sysObjectID, 0x02, std::string("\x01\0\0\0\0\0\0\0\0", 9))},
      {golden::kResponseWideOidArc,
       RawVariable(sysObjectID, 0x06, std::string("\x2b\x06\x01\x04\x01\x90\x80\x80\x80\x00", 10))},
  };
  for (const Case& c : replies) {
    Bytes datagram = Hex(c.hex);
    auto message = DecodeMessage(datagram);
    ASSERT_TRUE(message) << c.hex << ": " << message.error().text;
    ASSERT_EQ(message->variables.size(), 3u);
    EXPECT_EQ(message->variables[0], BytesVariable(".1.3.6.1.2.1.1.5.0", Asn1Type::OctetString, "sw1"));
    EXPECT_EQ(message->variables[1], c.odd);
    // Raw does not mean absent: the agent did send a value, even if it cannot be read.
    EXPECT_FALSE(IsAbsent(message->variables[1]));
    EXPECT_EQ(message->variables[2], IntegerVariable(".1.3.6.1.2.1.1.7.0", 72));
    EXPECT_EQ(EncodeMessage(*message).value(), datagram);
  }

  // net-snmp's float is an Opaque, a type of the list: its contents are its bytes.
  const Variable opaqueFloat =
      BytesVariable(".1.3.6.1.4.1.2021.99.1", Asn1Type::Opaque, std::string("\x9f\x78\x04\x3f\xc0\x00\x00", 7));
  Bytes real = Hex(golden::kTrapV2cOpaqueFloat);
  auto linkDown = DecodeMessage(real);
  ASSERT_TRUE(linkDown) << linkDown.error().text;
  ASSERT_EQ(linkDown->variables.size(), 4u);
  EXPECT_EQ(linkDown->variables[2], IntegerVariable(".1.3.6.1.2.1.2.2.1.1.3", 3));
  EXPECT_EQ(linkDown->variables[3], opaqueFloat);
  EXPECT_EQ(EncodeMessage(*linkDown).value(), real);

  Bytes odd = Hex(golden::kTrapV2cOddBindings);
  auto trap = DecodeMessage(odd);
  ASSERT_TRUE(trap) << trap.error().text;
  ASSERT_EQ(trap->variables.size(), 6u);
  EXPECT_EQ(trap->variables[1].bytes, ".1.3.6.1.6.3.1.1.5.1");
  // The trap carries the same three odd values under OIDs ending in 1, 2 and 3, so the fields are
  // compared one by one; a whole Variable would differ in its oid. They follow the uptime and the
  // trap's OID, hence the offset of 2.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(trap->variables[2 + i].oid, ".1.3.6.1.4.1.2021.99." + std::to_string(i + 1));
    EXPECT_EQ(trap->variables[2 + i].bytes, replies[i].odd.bytes);
    EXPECT_EQ(trap->variables[2 + i].type, replies[i].odd.type);
    EXPECT_TRUE(trap->variables[2 + i].raw);
  }
  EXPECT_EQ(trap->variables[5].bytes, opaqueFloat.bytes);
  EXPECT_EQ(EncodeMessage(*trap).value(), odd);
}

// Several contents here are also fatal cases of the malformed test, where they stand in a
// binding's name. As a value they cost only that value, since its length still tells where the
// next element starts.
TEST(BerDecode, ValuesThatDoNotFitTheirTagAreKeptRaw) {
  // 2000 nested sequences would mean as many levels of recursion for a decoder that walked into
  // them; the outermost tag and length are enough to keep the value.
  Bytes deep = Hex("0500");
  for (int i = 0; i < 2000; ++i) deep = Tlv(0x30, deep);
  // 2b stands for two arcs, and 127 single-byte arcs bring the total to 129, one above the limit
  // of 128.
  Bytes manyArcs = Hex("2b");
  for (int i = 0; i < 127; ++i) manyArcs.push_back(1);

  struct Case {
    const char* name;
    Bytes value;  // the value TLV
    bool absent;
  };
  // Counter limits are judged by value, not by byte count: 01 00 00 00 00 is 2^32 with or without
  // a zero in front, and ff ff ff ff ff is -1. The last two cases are raw and absent at once,
  // because absence follows from the tag even when contents come with it.
  const std::vector<Case> cases = {
      {"empty INTEGER", Hex("0200"), false},
      {"Counter32 of 2^32", Hex("4105 0100000000"), false},
      {"Counter32 of 2^32 with a sign byte", Hex("4106 000100000000"), false},
      {"negative Counter32", Hex("4105 ffffffffff"), false},
      {"Counter64 of 2^64", Hex("460a 00010000000000000000"), false},
      {"empty TimeTicks", Hex("4300"), false},
      {"IpAddress of five bytes", Hex("4005 0a00000101"), false},
      {"IpAddress of three bytes", Hex("4003 0a0000"), false},
      {"unknown application tag", Hex("4800"), false},
      {"unknown context tag", Hex("8302 abcd"), false},
      {"constructed value", Hex("3002 0500"), false},
      {"deep nesting, never walked", deep, false},
      {"empty OID", Hex("0600"), false},
      {"OID arc not minimal", Hex("0603 2b8001"), false},
      {"OID cut in an arc", Hex("0602 2b86"), false},
      {"OID of 129 arcs", Tlv(0x06, manyArcs), false},
      {"Null with contents", Hex("0501 00"), true},
      {"noSuchObject with contents", Hex("8001 00"), true},
  };
  for (const Case& c : cases) {
    Bytes datagram = responseWithValue(c.value);
    auto message = DecodeMessage(datagram);
    ASSERT_TRUE(message) << c.name << ": " << message.error().text;
    const Variable& value = message->variables.at(0);
    EXPECT_TRUE(value.raw) << c.name;
    // The first byte of the value TLV is its tag, kept in type even when Asn1Type has no name for
    // it.
    EXPECT_EQ(static_cast<uint8_t>(value.type), c.value[0]) << c.name;
    EXPECT_EQ(value.oid, ".1.3.6.1.2.1.1.5.0") << c.name;
    // The numeric fields stay zero, so code that needs the number must look at raw first; zero
    // alone could be a real reading.
    EXPECT_EQ(value.integer, 0) << c.name;
    EXPECT_EQ(value.number, 0u) << c.name;
    EXPECT_EQ(IsAbsent(value), c.absent) << c.name;
    EXPECT_EQ(EncodeMessage(*message).value(), datagram) << c.name;
  }
}

// These encodings are longer than needed but their numbers fit, so they are read rather than kept
// raw. Nine bytes ending in 48 are still 72, and a run of ff before 80 only repeats the sign of
// -128. A decoder that judged by length alone would lose these values.
TEST(BerDecode, RedundantLeadingBytesAreReadByTheirValue) {
  struct Case {
    const char* name;
    Bytes value;
    Variable want;
  };
  const std::string name = ".1.3.6.1.2.1.1.5.0";
  const std::vector<Case> cases = {
      {"INTEGER 72 in nine bytes", Hex("0209 000000000000000048"), IntegerVariable(name, 72)},
      {"INTEGER -128 in nine bytes", Hex("0209 ffffffffffffffff80"), IntegerVariable(name, -128)},
      {"Counter32 with two zero bytes", Hex("4106 0000ffffffff"),
       UnsignedVariable(name, Asn1Type::Counter32, UINT32_MAX)},
      {"Counter64 with two zero bytes", Hex("460a 0000ffffffffffffffff"),
       UnsignedVariable(name, Asn1Type::Counter64, UINT64_MAX)},
  };
  for (const Case& c : cases) {
    auto message = DecodeMessage(responseWithValue(c.value));
    ASSERT_TRUE(message) << c.name << ": " << message.error().text;
    EXPECT_EQ(message->variables.at(0), c.want) << c.name;
  }
}

TEST(BerOid, TooManyArcsFail) {
  // 2b and 127 more bytes give 129 arcs, which fails the whole message because the OID is a name
  // here. Dropping one byte gives 128, the largest count accepted.
  Bytes content = Hex("2b");
  for (int i = 0; i < 127; ++i) content.push_back(1);
  EXPECT_FALSE(DecodeMessage(responseWithName(content)));
  content.pop_back();
  EXPECT_TRUE(DecodeMessage(responseWithName(content)));
}

TEST(BerOid, CompareOrdersArcsAsNumbers) {
  struct Case {
    const char* left;
    const char* right;
    int order;
  };
  // As text "10" sorts before "9", but as arcs 9 is less than 10. The first differing arc decides
  // before length does, so .1.3.6.2 precedes .1.3.6.10.1, and a prefix precedes its extensions.
  // Leading zeros and the leading dot make no difference. The result must be exactly -1, 0 or 1,
  // not just have the right sign.
  for (const Case& c : std::vector<Case>{{".1.3.9", ".1.3.10", -1},
                                         {".1.3.10", ".1.3.9", 1},
                                         {".1.3.6", ".1.3.6", 0},
                                         {".1.3.6", ".1.3.6.1", -1},
                                         {".1.3.6.1", ".1.3.6", 1},
                                         {".1.3.6.2", ".1.3.6.10.1", -1},
                                         {".1.3.0", ".1.3.00", 0},
                                         {"1.3.6", ".1.3.6", 0}}) {
    EXPECT_EQ(CompareOids(c.left, c.right), c.order) << c.left << " vs " << c.right;
  }
}

}  // namespace
}  // namespace xelb::snmp
