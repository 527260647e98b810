// Replays the decoder's fuzz corpus as an ordinary test: every seed decodes or fails cleanly, a
// seed named golden-* decodes, a seed named malformed-* fails, a seed named raw-* decodes with a
// binding kept raw (a value of a tag or form the decoder does not read), and whatever decodes
// survives a round trip. A seed named v3-golden-* is an SNMPv3 message that decodes as one;
// every seed that decodes as v3 survives a round trip too. The ID that the engine matches a reply
// by is the one the decoder reads. Crashes the fuzzer finds become seeds here once understood.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "snmp/ber.h"

namespace xelb::snmp {
namespace {

TEST(BerCorpus, EverySeedDecodesOrFailsCleanly) {
  std::filesystem::path corpus = std::filesystem::path(XELB_SOURCE_DIR) / "fuzz" / "corpus" / "ber_decode";
  size_t seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string name = entry.path().filename().string();
    ++seeds;
    auto v3 = DecodeV3Message(data);
    if (name.starts_with("v3-golden-")) {
      EXPECT_TRUE(v3) << name << ": " << v3.error().text;
    }
    // The ID the engine matches replies by is the one the decoders read.
    if (v3) {
      auto id = PeekMatchingId(data);
      EXPECT_TRUE(id && *id == v3->msgId) << name << (id ? "" : id.error().text);
      auto encoded = EncodeV3Message(*v3);
      ASSERT_TRUE(encoded) << name << ": " << encoded.error().text;
      EXPECT_EQ(DecodeV3Message(*encoded).value(), *v3) << name;
    }
    auto message = DecodeMessage(data);
    if (name.starts_with("golden-")) {
      EXPECT_TRUE(message) << name << ": " << message.error().text;
    } else if (name.starts_with("malformed-")) {
      EXPECT_FALSE(message) << name;
    } else if (name.starts_with("raw-")) {
      EXPECT_TRUE(message && std::ranges::any_of(message->variables, &Variable::raw)) << name;
    }
    if (!message) continue;
    if (message->pduType != PduType::Trap) {  // an SNMPv1 trap has no request-id: it matches nothing
      auto id = PeekMatchingId(data);
      EXPECT_TRUE(id && *id == message->requestId) << name << (id ? "" : id.error().text);
    }
    auto encoded = EncodeMessage(*message);
    ASSERT_TRUE(encoded) << name << ": " << encoded.error().text;
    auto again = DecodeMessage(*encoded);
    ASSERT_TRUE(again) << name;
    EXPECT_EQ(*again, *message) << name;
  }
  EXPECT_GT(seeds, 0u) << "no corpus at " << corpus;
}

}  // namespace
}  // namespace xelb::snmp
