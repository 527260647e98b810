// The SNMPv3 message codec and the USM cryptography.
#include "snmp/usm.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "snmp/ber.h"
#include "snmp/golden_messages.h"
#include "snmp/test_bytes.h"

namespace xelb::snmp {
namespace {

using test::Bytes;
using test::Hex;
using test::Tlv;

// Two lowercase digits per byte, as in the expected strings of the key table: the width of 2 keeps
// a leading zero (0x0b gives "0b"), and the unsigned loop variable keeps bytes from 0x80 up in the
// range 0 to 255.
std::string HexText(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

// Copies by iterator range, so zero bytes stay in the string. The engine ID of the key test has
// eleven of them in front, and a conversion that stopped at the first zero would leave nothing.
std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// One row of known answers in hex: `key` is what PasswordToKey must give, `localized` what
// LocalizeKey must make of that key and the engine ID.
struct KeyVector {
  AuthProtocol protocol;
  const char* key;
  const char* localized;
};

// Pass phrase "maplesyrup", engine ID 00 00 00 00 00 00 00 00 00 00 00 02. MD5 and SHA are the
// examples of the USM standard; the SHA-2 rows were computed independently with Python's
// hashlib (the megabyte of the pass phrase hashed, then hash(key || engine || key)).
const KeyVector kKeyVectors[] = {
    {AuthProtocol::MD5, "9faf3283884e92834ebc9847d8edd963", "526f5eed9fcce26f8964c2930787d82b"},
    {AuthProtocol::SHA, "9fb5cc0381497b3793528939ff788d5d79145211", "6695febc9288e36282235fc7151f128497b38f3f"},
    {AuthProtocol::SHA224, "282a5867ee9aac639ad59df9572c7d3ac0fbc13a905b6df07dbbf00b",
     "0bd8827c6e29f8065e08e09237f177e410f69b90e1782be682075674"},
    {AuthProtocol::SHA256, "ab51014d1e077f6017df2b12bee5f5aa72993177e9bb569c4dff5a4ca0b4afac",
     "8982e0e549e866db361a6b625d84cccc11162d453ee8ce3a6445c2d6776f0f8b"},
    {AuthProtocol::SHA384,
     "e06eccdf2c68a06ed034723c9c26e0db3b669e1e2efed49150b55377a2e98f383c86fb836857444654b287c93f51ff64",
     "3b298f16164a11184279d5432bf169e2d2a48307de02b3d3f7e2b4f36eb6f0455a53689a3937eea07319a633d2ccba78"},
    {AuthProtocol::SHA512,
     "7e4396de5aadc77be853819b98c9406265b3a9c37cc3176569847a4e4f6fba63dd3a73d04924d31a63f95a601f9385af6be4ed1b37f87"
     "d040f7c6ed6f8d38a91",
     "22a5a36cedfcc085807a128d7bc6c2382167ad6c0dbc5fdff856740f3d84c099ad1ea87a8db096714d9788bd544047c9021e4229ce27e"
     "4c0a69250adfcffbb0b"},
};

TEST(UsmKeys, PassPhraseToKeyAndLocalisation) {
  std::string engine = Text(Hex("000000000000000000000002"));
  for (const KeyVector& vector : kKeyVectors) {
    SCOPED_TRACE(AuthProtocolName(vector.protocol));
    auto key = PasswordToKey(vector.protocol, "maplesyrup");
    ASSERT_TRUE(key) << key.error().text;
    EXPECT_EQ(HexText(*key), vector.key);
    // Localises the key just computed, not the one in the table, so a wrong first step fails both
    // expectations. If only this one fails, the fault is in LocalizeKey.
    EXPECT_EQ(HexText(LocalizeKey(vector.protocol, *key, engine)), vector.localized);
  }
}

// Checks the length limit from both sides, 7 bytes refused and 8 accepted, and that protocol names
// are matched without regard to case and with or without the hyphen ("sha-256", "SHA512").
TEST(UsmKeys, ShortPassPhraseAndUnknownProtocolsAreRefused) {
  auto key = PasswordToKey(AuthProtocol::SHA, "seven77");
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().text, "pass phrase too short: 7 bytes, at least 8 needed");
  EXPECT_TRUE(PasswordToKey(AuthProtocol::SHA, "eight888"));
  EXPECT_FALSE(ParseAuthProtocol("SHA-1024"));
  EXPECT_FALSE(ParsePrivProtocol("3DES"));
  EXPECT_EQ(ParseAuthProtocol("sha-256").value(), AuthProtocol::SHA256);
  EXPECT_EQ(ParseAuthProtocol("SHA512").value(), AuthProtocol::SHA512);
  EXPECT_EQ(ParseAuthProtocol("").value(), AuthProtocol::None);
  EXPECT_EQ(ParsePrivProtocol("aes").value(), PrivProtocol::AES);
}

// Runs both ciphers over the same 21 bytes. Going by the golden test below, 7 and 12345 stand in
// the places of engine boots and engine time; Decrypt must be given the same two values and the
// salt that Encrypt returned.
TEST(UsmPrivacy, EncryptThenDecryptGivesThePlaintextBack) {
  std::string key = Text(Hex("00112233445566778899aabbccddeeff0102030405060708"));
  Bytes plaintext = Hex("300f0400040030");
  plaintext.resize(21, 0x5a);  // neither a multiple of 8 nor of 16
  for (PrivProtocol protocol : {PrivProtocol::DES, PrivProtocol::AES}) {
    SCOPED_TRACE(PrivProtocolName(protocol));
    std::string salt;
    std::string cipher = Encrypt(protocol, key, 7, 12345, 42, plaintext, salt);
    EXPECT_EQ(salt.size(), 8u);
    EXPECT_NE(cipher.substr(0, plaintext.size()), Text(plaintext));
    auto back = Decrypt(protocol, key, 7, 12345, salt, cipher);
    ASSERT_TRUE(back) << back.error().text;
    // Only the first 21 bytes are compared: DES works on blocks of 8, so its ciphertext is at
    // least 24 bytes long and the decrypted text may carry padding at the end.
    EXPECT_EQ(back->substr(0, plaintext.size()), Text(plaintext));
    // Another salt (or, for AES, another time) does not decrypt to the same bytes.
    std::string otherSalt;
    // Only the fifth argument changes, from 42 to 43. Key, boots, time and plaintext stay the
    // same, so a different ciphertext shows that this number enters the encryption.
    std::string other = Encrypt(protocol, key, 7, 12345, 43, plaintext, otherSalt);
    EXPECT_NE(other, cipher);
  }
  // Each call breaks one condition and keeps the other: DES gets a good 8-byte salt but 9 bytes of
  // ciphertext, which is no whole number of blocks; AES gets 16 bytes of ciphertext but a salt of
  // only 7.
  EXPECT_FALSE(Decrypt(PrivProtocol::DES, key, 7, 0, std::string(8, 'x'), std::string(9, 'y')));
  EXPECT_FALSE(Decrypt(PrivProtocol::AES, key, 7, 0, std::string(7, 'x'), std::string(16, 'y')));
}

// The localised keys, digest and cipher contexts are kept per key and reused: under many keys, in turns and
// more than are kept at once, each message must still get what its own key gives.
TEST(UsmKeptContexts, EveryKeyGetsItsOwnDigestAndCipher) {
  Bytes message = Hex("3081a0020103300f02030100a5020300ffe30401070201030431");
  // 160 bytes is a multiple of both 8 and 16, so neither cipher has a partial last block here. The
  // content is never parsed, only digested and encrypted.
  message.resize(160, 0x42);
  const AuthProtocol auths[] = {AuthProtocol::MD5, AuthProtocol::SHA, AuthProtocol::SHA224,
                                AuthProtocol::SHA256, AuthProtocol::SHA384, AuthProtocol::SHA512};
  // Runs parallel to `auths`: the same index must name the same hash in both arrays, because `i %
  // 6` picks from both. A protocol added to one needs its partner at the same place in the other,
  // and a new modulus.
  const EVP_MD* digests[] = {EVP_md5(), EVP_sha1(), EVP_sha224(), EVP_sha256(), EVP_sha384(), EVP_sha512()};
  constexpr int kKeys = 100;  // their contexts are more than a thread keeps
  // Fills 32 bytes with the value i and then changes byte 15: key 1 is 0x01 throughout except for
  // 0x07 there, key 2 is 0x02 with 0x0e.
  auto keyOf = [](int i) {
    std::string key(32, static_cast<char>(i));
    key[15] = static_cast<char>(i * 7);  // keys differ inside the 16 bytes that AES and DES take
    return key;
  };
  std::map<std::pair<int, PrivProtocol>, std::string> firstCiphertext;
  // The second pass returns to keys after many others have been used, so a context that was
  // dropped and built again, or reused for the wrong key, shows as a different result.
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < kKeys; ++i) {
      SCOPED_TRACE(fmt::format("pass {} key {}", pass, i));
      const std::string key = keyOf(i);
      const int protocol = i % 6;
      std::array<uint8_t, EVP_MAX_MD_SIZE> reference;
      unsigned int length = 0;
      // OpenSSL's one-shot HMAC keeps nothing between calls and so serves as the reference. It
      // gives the full hash length, while MessageDigest gives the shortened form, hence the cut to
      // DigestLength below.
      HMAC(digests[protocol], key.data(), static_cast<int>(key.size()), message.data(), message.size(),
           reference.data(), &length);
      EXPECT_EQ(MessageDigest(auths[protocol], key, message),
                std::string(reinterpret_cast<const char*>(reference.data()), DigestLength(auths[protocol])));
      // Two engines under one key: a localised key that was kept by key alone would give the
      // second engine the result of the first.
      for (std::string engine : {"engine-one", "engine-two"}) {
        std::string joined = key + engine + key;
        EVP_Digest(joined.data(), joined.size(), reference.data(), &length, digests[protocol], nullptr);
        EXPECT_EQ(LocalizeKey(auths[protocol], key, engine),
                  std::string(reinterpret_cast<const char*>(reference.data()), length));
      }

      for (PrivProtocol priv : {PrivProtocol::DES, PrivProtocol::AES}) {
        std::string salt;
        std::string ciphertext = Encrypt(priv, key, 5, 1000, 77, message, salt);
        // try_emplace stores the ciphertext in the first pass and leaves the entry alone in the
        // second, returning the stored one. The comparison therefore has force from the second
        // pass on; it relies on the fixed arguments 5, 1000 and 77.
        EXPECT_EQ(ciphertext, firstCiphertext.try_emplace({i, priv}, ciphertext).first->second);
        // Key 0 has no neighbour below it. Under DES, keys 2 and 3 differ in their first eight
        // bytes only in the lowest bit, which DES ignores as parity; their ciphertexts differ
        // through bytes 8 to 15, which go into the initialisation vector.
        if (i > 0) {
          EXPECT_NE(ciphertext, firstCiphertext.at({i - 1, priv}));
        }
        auto plaintext = Decrypt(priv, key, 5, 1000, salt, ciphertext);
        ASSERT_TRUE(plaintext);
        EXPECT_EQ(plaintext->substr(0, message.size()), Text(message));
        // Decryption with the wrong key still returns a value, only with other bytes: the cipher
        // has no check of its own, and detecting a wrong key is left to the digest.
        EXPECT_NE(Decrypt(priv, keyOf(i + 1), 5, 1000, salt, ciphertext).value().substr(0, message.size()),
                  Text(message));
      }
    }
  }
}

// An authenticated but unencrypted request. The 12 zero bytes in authParams hold the place for an
// MD5 digest, which is written over them after encoding.
V3Message SampleRequest() {
  V3Message message;
  message.msgId = 4711;
  message.flags = kFlagAuth | kFlagReportable;
  message.usm = UsmParameters{.engineId = Text(Hex("80001f8880e9630000d61ff449")),
                              .engineBoots = 3,
                              .engineTime = 123456,
                              .userName = "monitor",
                              .authParams = std::string(12, '\0')};
  message.contextEngineId = message.usm.engineId;
  message.contextName = "vrf-blue";
  message.pdu.pduType = PduType::GetRequest;
  message.pdu.requestId = 4711;
  message.pdu.variables = {NullVariable(".1.3.6.1.2.1.1.1.0")};
  return message;
}

TEST(V3Codec, RoundTripAndTheDigestPlace) {
  V3Message message = SampleRequest();
  size_t encodedOffset = 0;
  auto bytes = EncodeV3Message(message, &encodedOffset);
  ASSERT_TRUE(bytes) << bytes.error().text;
  EXPECT_EQ(PeekVersion(*bytes).value(), 3);
  size_t decodedOffset = 0;
  auto decoded = DecodeV3Message(*bytes, &decodedOffset);
  ASSERT_TRUE(decoded) << decoded.error().text;
  EXPECT_EQ(*decoded, message);
  EXPECT_EQ(encodedOffset, decodedOffset);

  // A digest written at the offset is what the decoder reads back.
  std::string key = Text(Hex("526f5eed9fcce26f8964c2930787d82b"));
  // The digest is taken while its place still holds zeros and is copied in afterwards. Its size
  // must equal the 12 bytes reserved, since the copy overwrites bytes and cannot make room.
  std::string digest = MessageDigest(AuthProtocol::MD5, key, *bytes);
  ASSERT_EQ(digest.size(), 12u);
  std::copy(digest.begin(), digest.end(), bytes->begin() + static_cast<std::ptrdiff_t>(encodedOffset));
  EXPECT_EQ(DecodeV3Message(*bytes)->usm.authParams, digest);

  // The encrypted form keeps the ciphertext as it is; the v1/v2c decoder refuses v3.
  message.flags |= kFlagPriv;
  message.encryptedPdu = "ciphertext";
  // With the privacy flag set, the context fields and the PDU travel only inside the ciphertext.
  // They are cleared here because the decoder cannot fill them, and the comparison with the
  // decoded message would otherwise fail.
  message.contextEngineId.clear();
  message.contextName.clear();
  message.pdu = Message{};
  auto sealed = EncodeV3Message(message);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(DecodeV3Message(*sealed).value(), message);
  EXPECT_EQ(DecodeMessage(*sealed).error().text, "version: SNMPv3 not supported");
}

// A v3 message built field by field, so that each case can break exactly one of them.
struct V3Fields {
  Bytes msgId = Hex("020101");
  Bytes maxSize = Hex("0203 00ffe3");
  Bytes flags = Tlv(0x04, Hex("04"));
  Bytes model = Hex("020103");
  Bytes engineId = Tlv(0x04, Hex("80001f8880e9630000d61ff449"));
  Bytes user = Tlv(0x04, Bytes{'u', 's', 'e', 'r'});
  Bytes auth = Tlv(0x04, {});
  Bytes priv = Tlv(0x04, {});
  // Empty context engine ID and context name, then a GetRequest whose length 0x0b covers three
  // integers of 3 bytes each and an empty binding list of 2.
  Bytes scoped = Tlv(0x30, test::Concat({Tlv(0x04, {}), Tlv(0x04, {}), Hex("a00b 020101 020100 020100 3000")}));

  // Lengths of the enclosing elements are computed from the fields as they are, so a field that a
  // case makes longer or shorter leaves the framing around it correct. The security parameters are
  // a sequence wrapped in an octet string.
  Bytes Encode() const {
    Bytes usm = Tlv(0x30, test::Concat({engineId, Hex("020100 020100"), user, auth, priv}));
    Bytes global = Tlv(0x30, test::Concat({msgId, maxSize, flags, model}));
    return Tlv(0x30, test::Concat({Hex("020103"), global, Tlv(0x04, usm), scoped}));
  }
};

TEST(V3Codec, LimitsOfTheHeaderAndSecurityParameters) {
  // The unbroken message must decode first; otherwise the cases below could fail for a reason they
  // share.
  ASSERT_TRUE(DecodeV3Message(V3Fields{}.Encode())) << DecodeV3Message(V3Fields{}.Encode()).error().text;
  struct Case {
    const char* what;
    void (*breakIt)(V3Fields&);
    const char* error;
  };
  // Most size cases sit one step past the limit: 0x01e3 is 483 against 484, and 33 bytes stand
  // against 32. In the truncated case the element announces 5 bytes and holds 2; as the last field
  // of its sequence, it has nothing behind it to read.
  const Case cases[] = {
      {"negative msgID", [](V3Fields& f) { f.msgId = Hex("0201ff"); }, "msgID: -1 out of range"},
      {"small msgMaxSize", [](V3Fields& f) { f.maxSize = Hex("020201e3"); }, "msgMaxSize: 483 below 484"},
      {"two flag bytes", [](V3Fields& f) { f.flags = Tlv(0x04, Hex("0400")); }, "msgFlags: 2 bytes where 1 expected"},
      {"privacy without auth", [](V3Fields& f) { f.flags = Tlv(0x04, Hex("02")); },
       "msgFlags: privacy without authentication"},
      {"community-based model", [](V3Fields& f) { f.model = Hex("020102"); }, "msgSecurityModel: 2 is not USM"},
      {"long engine ID", [](V3Fields& f) { f.engineId = Tlv(0x04, Bytes(33, 1)); },
       "engine ID: 33 bytes, at most 32 allowed"},
      {"long user", [](V3Fields& f) { f.user = Tlv(0x04, Bytes(33, 'u')); }, "user name: 33 bytes, at most 32 allowed"},
      {"long digest", [](V3Fields& f) { f.auth = Tlv(0x04, Bytes(49, 0)); },
       "authentication parameters: 49 bytes, at most 48 allowed"},
      {"long salt", [](V3Fields& f) { f.priv = Tlv(0x04, Bytes(9, 0)); },
       "privacy parameters: 9 bytes, at most 8 allowed"},
      {"truncated security parameters", [](V3Fields& f) { f.priv = Hex("0405 7573"); },
       "privacy parameters: length 5 exceeds the 2 bytes left"},
      {"long context name",
       [](V3Fields& f) {
         f.scoped = Tlv(0x30, test::Concat({Tlv(0x04, {}), Tlv(0x04, Bytes(33, 'c')), Hex("a0 0b 020101 020100 020100 3000")}));
       },
       "context name: 33 bytes, at most 32 allowed"},
      {"bad PDU type in the scoped PDU",
       [](V3Fields& f) { f.scoped = Tlv(0x30, test::Concat({Tlv(0x04, {}), Tlv(0x04, {}), Hex("b0 00")})); },
       "pdu: unsupported PDU type 0xb0"},
  };
  for (const Case& c : cases) {
    // Fresh fields for each case, so that one breakage does not carry over into the next.
    V3Fields fields;
    c.breakIt(fields);
    auto decoded = DecodeV3Message(fields.Encode());
    ASSERT_FALSE(decoded) << c.what;
    EXPECT_EQ(decoded.error().text, c.error) << c.what;
  }
  // The encoder keeps to the same limits.
  V3Message message = SampleRequest();
  message.usm.userName = std::string(33, 'u');
  EXPECT_FALSE(EncodeV3Message(message));
}

// Datagrams of net-snmp's own v3 exchange: each decodes and encodes back to the same bytes,
// the digests check out under the keys of the pass phrases, and the scoped PDUs decrypt.
TEST(V3Golden, NetSnmpExchangeRoundTripsVerifiesAndDecrypts) {
  for (std::string_view hex : {golden::kV3DiscoveryRequest, golden::kV3DiscoveryReport,
                               golden::kV3AuthPrivGetRequest, golden::kV3AuthPrivGetResponse}) {
    Bytes bytes = Hex(hex);
    auto decoded = DecodeV3Message(bytes);
    ASSERT_TRUE(decoded) << hex << ": " << decoded.error().text;
    // Comparing the bytes, not only the fields, also holds the encoder to the same choice of
    // integer and length forms as the recorded datagrams.
    EXPECT_EQ(EncodeV3Message(*decoded).value(), bytes) << hex;
  }
  auto report = DecodeV3Message(Hex(golden::kV3DiscoveryReport)).value();
  EXPECT_EQ(report.pdu.pduType, PduType::Report);
  // This is the counter usmStatsUnknownEngineIDs, with which an agent answers a discovery request;
  // the engine ID in the report is then used to localise both keys.
  EXPECT_EQ(report.pdu.variables.at(0).oid, ".1.3.6.1.6.3.15.1.1.4.0");
  const std::string engine = report.usm.engineId;
  // The explicit length 5 is needed because the literal has a zero as its second byte, where a
  // plain C string would end.
  EXPECT_EQ(engine, std::string("\x80\x00\x1f\x88\x04", 5) + "xelb-golden");

  std::string authKey = LocalizeKey(AuthProtocol::SHA256, PasswordToKey(AuthProtocol::SHA256, "auth-pass-phrase").value(), engine);
  // The privacy key is derived with the hash of the authentication protocol too, here SHA-256,
  // although the cipher is AES.
  std::string privKey = LocalizeKey(AuthProtocol::SHA256, PasswordToKey(AuthProtocol::SHA256, "priv-pass-phrase").value(), engine);
  struct Expected {
    std::string_view hex;
    PduType type;
    Variable binding;
  };
  const Expected exchanges[] = {
      {golden::kV3AuthPrivGetRequest, PduType::GetRequest, NullVariable(".1.3.6.1.2.1.1.1.0")},
      {golden::kV3AuthPrivGetResponse, PduType::GetResponse,
       BytesVariable(".1.3.6.1.2.1.1.1.0", Asn1Type::OctetString, "golden agent")},
  };
  for (const Expected& exchange : exchanges) {
    Bytes bytes = Hex(exchange.hex);
    size_t authOffset = 0;
    V3Message message = DecodeV3Message(bytes, &authOffset).value();
    EXPECT_EQ(message.flags & (kFlagAuth | kFlagPriv), kFlagAuth | kFlagPriv);
    ASSERT_EQ(message.usm.authParams.size(), DigestLength(AuthProtocol::SHA256));
    // The sender computed the digest with this field zeroed, so it must be zeroed again before
    // checking. The received digest survives in `message`, which was decoded before the bytes are
    // changed.
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(authOffset), message.usm.authParams.size(), 0);
    EXPECT_EQ(MessageDigest(AuthProtocol::SHA256, authKey, bytes), message.usm.authParams);
    EXPECT_NE(MessageDigest(AuthProtocol::SHA256, privKey, bytes), message.usm.authParams);

    auto plaintext = Decrypt(PrivProtocol::AES, privKey, message.usm.engineBoots, message.usm.engineTime,
                             message.usm.privParams, message.encryptedPdu);
    ASSERT_TRUE(plaintext);
    // Fills the context fields and the PDU of the same message, which the checks below then read.
    ASSERT_TRUE(DecodeScopedPdu(Bytes(plaintext->begin(), plaintext->end()), message));
    EXPECT_EQ(message.contextEngineId, engine);
    EXPECT_EQ(message.pdu.pduType, exchange.type);
    ASSERT_EQ(message.pdu.variables.size(), 1u);
    EXPECT_EQ(message.pdu.variables[0], exchange.binding);
  }
}

}  // namespace
}  // namespace xelb::snmp
