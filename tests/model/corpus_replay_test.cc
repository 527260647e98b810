// Replays the fuzz corpus of the stored time text parser: any text reads as a time (the zero
// time when it does not read), and what was read renders to texts that read back the same.
#include <gtest/gtest.h>

#include "fuzz_corpus.h"
#include "model/time.h"

namespace xelb::model {
namespace {

void expectRoundTrip(const Time& time, const std::string& seed) {
  EXPECT_GE(time.Nanos(), 0) << seed;
  EXPECT_LE(time.Nanos(), 999999999) << seed;
  EXPECT_EQ(Time::ParseStored(time.StoredText()), time) << seed << ": " << time.StoredText();
  auto again = Time::ParseRFC3339(time.RFC3339());
  ASSERT_TRUE(again) << seed << ": " << time.RFC3339();
  EXPECT_EQ(*again, time) << seed << ": " << time.RFC3339();
}

TEST(FuzzCorpus, StoredTimeSeedsReadAndRenderBackTheSame) {
  auto seeds = test::FuzzCorpus("stored_time");
  ASSERT_FALSE(seeds.empty());
  for (const auto& seed : seeds) {
    expectRoundTrip(Time::ParseStored(seed.data), seed.name);
    if (auto json = Time::ParseRFC3339(seed.data)) expectRoundTrip(*json, seed.name);
  }
}

}  // namespace
}  // namespace xelb::model
