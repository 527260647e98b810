/*
 * Checks how the from, to and step texts of a history request become a range in Unix seconds, or
 * an error naming the bad input. The current time is passed in, so defaults and limits can be
 * compared with fixed numbers.
 */
#include "web/history_api.h"

#include <gtest/gtest.h>

namespace xelb::web {
namespace {

constexpr int64_t kNow = 1700000000;

// An empty "to" means now, and an empty "from" means 86400 seconds before "to", not before now. In
// the third case 12:00 at +08:00 is 04:00 UTC, 1580443200, and the .9 second is dropped.
TEST(HistoryQueryTest, TimesAsUnixSecondsOrRFC3339WithDefaults) {
  struct Case {
    std::string from, to, step;
    int64_t wantFrom, wantTo, wantStep;
  };
  const Case cases[] = {
      {"", "", "", kNow - 86400, kNow, 0},
      {"1600000000", "1600003600", "300", 1600000000, 1600003600, 300},
      {"2020-01-31T12:00:00+08:00", "2020-01-31T05:00:00.9Z", "", 1580443200, 1580446800, 0},
      {"", "1600000000", "0", 1600000000 - 86400, 1600000000, 0},
      {"1690000000", "1800000000", "", 1690000000, kNow, 0},  // nothing is known after now
  };
  for (const Case& c : cases) {
    auto query = ParseHistoryQuery(c.from, c.to, c.step, kNow);
    ASSERT_TRUE(query) << c.from << " " << c.to << ": " << query.error().text;
    EXPECT_EQ(query->from, c.wantFrom) << c.from;
    EXPECT_EQ(query->to, c.wantTo) << c.to;
    EXPECT_EQ(query->step, c.wantStep) << c.step;
  }
}

// "to" is cut to now before the order is checked: 1900000000 becomes 1700000000, which lies before
// the "from" of 1800000000.
TEST(HistoryQueryTest, BadInputsSayWhatIsWrong) {
  const std::tuple<std::string, std::string, std::string, std::string> cases[] = {
      {"yesterday", "", "", "bad time from=yesterday"},
      {"", "12:00", "", "bad time to=12:00"},
      {"-5", "", "", "bad time from=-5"},
      {"1600000000", "1600000000", "", "from must be before to"},
      {"1600000001", "1600000000", "", "from must be before to"},
      {"", "", "-300", "bad step=-300"},
      {"", "", "5m", "bad step=5m"},
      {"", "99999999999999999999", "", "bad time to=99999999999999999999"},
      {"1800000000", "1900000000", "", "from must be before to"},  // both after now
      {"0", "", "", "the range from-to may span at most 10 years"},
  };
  for (const auto& [from, to, step, message] : cases) {
    auto query = ParseHistoryQuery(from, to, step, kNow);
    ASSERT_FALSE(query) << from << " " << to << " " << step;
    // Only the start is compared, so a message may go on after the expected text.
    EXPECT_TRUE(query.error().text.starts_with(message)) << query.error().text;
  }
}

}  // namespace
}  // namespace xelb::web
