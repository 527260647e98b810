// Replays the fuzz corpora of the conf.ini reader, the alarm.conf reader and the schedule
// parser with the checks their fuzz targets make.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "config/alarm_definitions.h"
#include "config/ini.h"
#include "config/schedule.h"
#include "fuzz_corpus.h"

namespace xelb::config {
namespace {

// A failed parse must say why. After a successful one DEFAULT is the first section, even if the
// file never names it.
TEST(FuzzCorpus, ConfIniSeedsParseOrFailWithATextAndEveryValueExpands) {
  auto seeds = test::FuzzCorpus("conf_ini");
  // With no seeds found the loop would check nothing and the test would pass.
  ASSERT_FALSE(seeds.empty());
  for (const auto& seed : seeds) {
    auto file = ParseIni(seed.data);
    if (!file) {
      EXPECT_FALSE(file.error().text.empty()) << seed.name;
      continue;
    }
    ASSERT_FALSE(file->Sections().empty()) << seed.name;
    EXPECT_EQ(file->Sections().front().name, "DEFAULT") << seed.name;
    for (const auto& section : file->Sections()) {
      // The value itself does not matter, only that expansion returns for any input, including
      // references that form a cycle.
      for (const auto& [key, raw] : section.keys) (void)file->Value(section, key);
    }
  }
}

// A line counts only when a line end closes it, so the number of line ends is the upper limit.
TEST(FuzzCorpus, AlarmConfSeedsCountNoMoreValidLinesThanLines) {
  auto seeds = test::FuzzCorpus("alarm_conf");
  ASSERT_FALSE(seeds.empty());
  for (const auto& seed : seeds) {
    AlarmDefinitions definitions;
    int valid = definitions.LoadText(seed.data);
    EXPECT_GE(valid, 0) << seed.name;
    EXPECT_LE(valid, std::count(seed.data.begin(), seed.data.end(), '\n')) << seed.name;
  }
}

TEST(FuzzCorpus, ScheduleSeedsThatParseFireStrictlyLaterOrNever) {
  using namespace std::chrono;
  auto seeds = test::FuzzCorpus("schedule");
  ASSERT_FALSE(seeds.empty());
  // The start of the clock, a moment within a second, and one hour before kNever, where the search
  // may run out of range.
  const Schedule::TimePoint instants[] = {Schedule::TimePoint{}, Schedule::TimePoint{seconds{1700000000} + milliseconds{250}},
                                          Schedule::kNever - hours{1}};
  for (const auto& seed : seeds) {
    auto schedule = ParseSchedule(seed.data);
    if (!schedule) {
      EXPECT_FALSE(schedule.error().text.empty()) << seed.name;
      continue;
    }
    for (auto after : instants) {
      auto next = schedule->Next(after);
      // A result equal to the given moment fails as well: a caller asking again from there would
      // get the same moment forever.
      EXPECT_TRUE(next == Schedule::kNever || next > after) << seed.name << ": " << seed.data;
    }
  }
}

}  // namespace
}  // namespace xelb::config
