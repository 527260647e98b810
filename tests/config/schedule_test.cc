/*
 * Runs schedule specs through ParseSchedule and Next and compares the results with expected values
 * written as UTC text. Table cases apply a time zone, parse a spec, ask for the first firing after
 * an instant and compare both sides as text, so a failure prints readable times. Further tests
 * probe the end of the time range and pin down which specs are refused, with what error text, and
 * which are accepted. The zone is process-wide state held in TZ, so it has to be in force before
 * parsing and until Next has returned.
 */
#include "config/schedule.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace xelb::config {
namespace {

using std::chrono::milliseconds;
using TimePoint = Schedule::TimePoint;

// "2026-12-15T11:36:04Z", optionally with ".250" milliseconds before the Z.
TimePoint Utc(const std::string& text) {
  // strptime fills in the fields its format names, so the others must start at zero.
  std::tm tm{};
  const char* rest = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  // On success rest points just past the seconds, at "Z" or at the "." of a fraction; null means
  // the text did not match.
  if (rest == nullptr) throw std::invalid_argument("bad time in test: " + text);
  // timegm reads the fields as UTC whatever TZ says. mktime would apply the zone under test and
  // shift every expected time by its offset.
  TimePoint point = std::chrono::system_clock::from_time_t(timegm(&tm));
  // atoi stops at the "Z", so ".250Z" adds 250 ms. The digits are taken as whole milliseconds, so
  // a fraction needs three of them: ".5" would add 5 ms, not 500.
  if (*rest == '.') point += milliseconds(std::atoi(rest + 1));
  return point;
}

// Formats a time as UTC with any milliseconds appended, so 11:36:04.250 ends in "11:36:04Z
// +250ms". Anything finer than a millisecond is dropped and cannot make a comparison fail.
std::string Text(TimePoint point) {
  // The sentinel is handled before any calendar conversion, since it stands for no firing and not
  // for a date.
  if (point == Schedule::kNever) return "never";
  // Flooring makes the rounding explicit, so the printed second and the remainder computed below
  // belong to the same instant.
  std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(point));
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&seconds));
  auto millis = std::chrono::duration_cast<milliseconds>(point - std::chrono::floor<std::chrono::seconds>(point));
  return millis.count() == 0 ? text : std::string(text) + " +" + std::to_string(millis.count()) + "ms";
}

// Sets TZ for one test and restores the previous value afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    // The value is copied into a string at once, because the setenv that follows may invalidate
    // the pointer getenv returned.
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    // tzset makes the C library take up the new TZ; localtime_r, for one, need not look at the
    // variable again by itself.
    tzset();
  }
  ~ScopedTimeZone() {
    // A variable that was unset is unset again and not set to "", because an empty TZ is a setting
    // of its own and does not mean the system's default zone.
    if (saved_) setenv("TZ", saved_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  // Empty when TZ was not set before, which differs from being set to an empty string.
  std::optional<std::string> saved_;
};

// A zone with daylight saving time like New York's: in 2026 the clock jumps from 02:00 EST to
// 03:00 EDT on 8 March and falls back from 02:00 EDT to 01:00 EST on 1 November.
constexpr const char* kNewYork = "EST5EDT,M3.2.0,M11.1.0";
// A zone whose spring gap (02:00-03:00) falls on 1 March every year.
constexpr const char* kGapOnFirstOfMarch = "AAA5BBB,J60/2,J300/2";

// One row of the table: the spec is evaluated in zone, while after and expected are both UTC in
// the form Utc reads.
struct NextCase {
  const char* zone;
  const char* spec;
  const char* after;
  const char* expected;  // "never" for Schedule::kNever
};

// Expected times follow from the local clock. "0 10-40/15" means minutes 10, 25 and 40, so after
// 11:40 comes 12:10. POSIX zone signs are reversed: "CST-8" is eight hours ahead of UTC, so its
// midnight is 16:00Z. In New York 01:30 on 1 November comes at 05:30Z (EDT) and again at 06:30Z
// (EST), which is why two rows share that spec.
TEST(ScheduleTest, NextFiringTimes) {
  const NextCase cases[] = {
      // Field steps, lists, ranges.
      {"UTC", "00 */5 * * * *", "2026-12-15T11:36:04Z", "2026-12-15T11:40:00Z"},
      {"UTC", "00 */5 * * * *", "2026-12-15T11:40:00Z", "2026-12-15T11:45:00Z"},  // strictly after
      {"UTC", "00 */5 * * * *", "2026-12-15T11:39:59.999Z", "2026-12-15T11:40:00Z"},
      {"UTC", "*/30 * * * * *", "2026-12-15T11:36:04Z", "2026-12-15T11:36:30Z"},
      {"UTC", "*/30 * * * * *", "2026-12-15T11:36:30Z", "2026-12-15T11:37:00Z"},
      {"UTC", "0 10-40/15 * * * *", "2026-12-15T11:36:04Z", "2026-12-15T11:40:00Z"},
      {"UTC", "0 10-40/15 * * * *", "2026-12-15T11:40:00Z", "2026-12-15T12:10:00Z"},
      {"UTC", "15,45 0 0 * * *", "2026-12-31T23:59:59Z", "2027-01-01T00:00:15Z"},
      {"UTC", "0 0 0 29 2 *", "2026-12-15T11:36:04Z", "2028-02-29T00:00:00Z"},
      {"UTC", "0 0 0 31 * *", "2027-04-01T00:00:00Z", "2027-05-31T00:00:00Z"},
      // Month and weekday names, in any case.
      {"UTC", "0 0 9 * jan-mar mon-fri", "2026-12-15T11:36:04Z", "2027-01-01T09:00:00Z"},
      {"UTC", "0 0 12 ? * SUN,sat", "2026-12-15T11:36:04Z", "2026-12-19T12:00:00Z"},
      {"UTC", "0 0 0 1 Feb-APR/2 *", "2026-12-15T11:36:04Z", "2027-02-01T00:00:00Z"},
      // Both day fields restricted: either matches. One starting with "*" or "?": both must.
      {"UTC", "0 0 0 13 * fri", "2026-12-15T11:36:04Z", "2026-12-18T00:00:00Z"},
      {"UTC", "0 0 0 1,15 * mon", "2026-12-15T11:36:04Z", "2026-12-21T00:00:00Z"},
      {"UTC", "0 0 0 */10 * fri", "2026-12-15T11:36:04Z", "2027-01-01T00:00:00Z"},
      {"UTC", "0 0 0 13 * ?", "2026-12-15T11:36:04Z", "2027-01-13T00:00:00Z"},
      // Descriptors.
      {"UTC", "@hourly", "2026-12-15T11:36:04Z", "2026-12-15T12:00:00Z"},
      {"UTC", "@daily", "2026-12-15T11:36:04Z", "2026-12-16T00:00:00Z"},
      {"UTC", "@midnight", "2026-12-15T11:36:04Z", "2026-12-16T00:00:00Z"},
      {"UTC", "@weekly", "2026-12-15T11:36:04Z", "2026-12-20T00:00:00Z"},
      {"UTC", "@monthly", "2026-12-15T11:36:04Z", "2027-01-01T00:00:00Z"},
      {"UTC", "@yearly", "2026-12-15T11:36:04Z", "2027-01-01T00:00:00Z"},
      {"UTC", "@annually", "2027-01-01T00:00:00Z", "2028-01-01T00:00:00Z"},
      {"UTC", "@every 90s", "2026-12-15T11:36:04.250Z", "2026-12-15T11:37:34.250Z"},
      {"UTC", "@every 1h30m", "2026-12-15T11:36:04Z", "2026-12-15T13:06:04Z"},
      {"UTC", "@every 500ms", "2026-12-15T11:36:04Z", "2026-12-15T11:36:04.500Z"},
      {"UTC", "@every 1.5m", "2026-12-15T11:36:04Z", "2026-12-15T11:37:34Z"},
      // Never within the search bound.
      {"UTC", "0 0 0 30 2 *", "2026-12-15T11:36:04Z", "never"},
      {"UTC", "0 0 0 31 4,6,9,11 *", "2026-12-15T11:36:04Z", "never"},
      // Fixed offsets, whole and half hours.
      {"CST-8", "0 0 0 * * *", "2026-12-15T11:36:04Z", "2026-12-15T16:00:00Z"},
      {"CST-8", "00 */5 * * * *", "2026-12-15T11:36:04Z", "2026-12-15T11:40:00Z"},
      {"CST-8", "0 0 0 1 1 *", "2026-06-01T00:00:00Z", "2026-12-31T16:00:00Z"},
      {"IST-5:30", "0 0 * * * *", "2026-12-15T11:36:04Z", "2026-12-15T12:30:00Z"},
      // Daylight saving time: a skipped wall-clock time never fires, a repeated one fires twice,
      // and frequent schedules run on through both changes.
      {kNewYork, "0 30 2 * * *", "2026-03-08T05:00:00Z", "2026-03-09T06:30:00Z"},
      {kNewYork, "0 0 3 * * *", "2026-03-08T05:00:00Z", "2026-03-08T07:00:00Z"},
      {kNewYork, "*/30 * * * * *", "2026-03-08T06:59:30Z", "2026-03-08T07:00:00Z"},
      {kNewYork, "0 30 1 * * *", "2026-11-01T04:00:00Z", "2026-11-01T05:30:00Z"},
      {kNewYork, "0 30 1 * * *", "2026-11-01T05:30:00Z", "2026-11-01T06:30:00Z"},
      {kNewYork, "*/30 * * * * *", "2026-11-01T05:59:30Z", "2026-11-01T06:00:00Z"},
      {kNewYork, "0 0 0 * * *", "2026-03-07T12:00:00Z", "2026-03-08T05:00:00Z"},
      {kNewYork, "0 0 0 * * *", "2026-03-08T12:00:00Z", "2026-03-09T04:00:00Z"},
      {kGapOnFirstOfMarch, "0 30 2 1 3 *", "2026-12-15T11:36:04Z", "never"},
      {kGapOnFirstOfMarch, "0 30 3 1 3 *", "2026-12-15T11:36:04Z", "2027-03-01T07:30:00Z"},
  };
  for (const NextCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.spec << " in " << c.zone << " after " << c.after);
    // Declared before the parse and alive until the end of the iteration, so parsing and Next see
    // the same zone; the destructor also restores TZ when the assertion below leaves the test
    // early.
    ScopedTimeZone zone(c.zone);
    auto schedule = ParseSchedule(c.spec);
    ASSERT_TRUE(schedule.has_value()) << schedule.error().text;
    // "never" bypasses Utc, which would throw on it. Other expected values go through Utc and
    // Text, so ".250Z" in the table and the computed time end up in the same " +250ms" form.
    EXPECT_EQ(Text(schedule->Next(Utc(c.after))), std::string(c.expected) == "never" ? "never" : Text(Utc(c.expected)));
  }
}

// Results that would pass the last representable time must become kNever instead of overflowing.
TEST(ScheduleTest, NextNearTheEndOfTimeIsNever) {
  ScopedTimeZone zone("UTC");
  // One millisecond before the end, adding an hour would run past it.
  EXPECT_EQ(ParseSchedule("@every 1h")->Next(Schedule::kNever - milliseconds(1)), Schedule::kNever);
  EXPECT_EQ(ParseSchedule("* * * * * *")->Next(Schedule::kNever), Schedule::kNever);
  TimePoint lastHour = Schedule::kNever - std::chrono::hours(1);
  // Field schedules fire on whole seconds, so the expected time is the next whole second even if
  // lastHour carries a fraction.
  EXPECT_EQ(ParseSchedule("* * * * * *")->Next(lastHour),
            std::chrono::floor<std::chrono::seconds>(lastHour) + std::chrono::seconds(1));
  EXPECT_EQ(ParseSchedule("0 0 0 1 1 *")->Next(lastHour), Schedule::kNever);
}

struct RejectCase {
  const char* spec;
  // Matching a part lets a row name the field and the offending value without fixing the full
  // wording.
  const char* error;  // a part of the error text
};

// The rows also fix how a bad item is split and reported: "-5" is a range whose start is empty,
// hence the "" in its message, and "*-5" is a range starting at "*". A number too large for 32
// bits is called not a value, while 60 seconds is out of range.
TEST(ScheduleTest, RejectsSpecsOutsideTheForm) {
  const RejectCase cases[] = {
      {"*/5 * * * *", "expected 6 fields"},
      {"0 0 0 1 1 * *", "expected 6 fields"},
      {"", "empty schedule"},
      {" \t ", "empty schedule"},
      {"60 * * * * *", "second: value 60 out of range 0-59"},
      {"* 60 * * * *", "minute: value 60 out of range 0-59"},
      {"* * 24 * * *", "hour: value 24 out of range 0-23"},
      {"* * * 0 * *", "day of month: value 0 out of range 1-31"},
      {"* * * 32 * *", "day of month: value 32 out of range 1-31"},
      {"* * * * 0 *", "month: value 0 out of range 1-12"},
      {"* * * * 13 *", "month: value 13 out of range 1-12"},
      {"* * * * * 7", "day of week: value 7 out of range 0-6"},
      {"0 0 0 1-40 * *", "day of month: value 40 out of range 1-31"},
      {"*/0 * * * * *", "second: step of 0"},
      {"0 5-2 * * * *", "minute: range start 5 greater than end 2"},
      {"0 0 0 * dec-jan *", "month: range start 12 greater than end 1"},
      {"0 0 0 * * foo", "day of week: \"foo\" is not a value"},
      {"0 0 0 * sun *", "month: \"sun\" is not a value"},
      {"0 0 0 * * january", "day of week: \"january\" is not a value"},
      {"5/10 * * * * *", "second: a step needs"},
      {"*/x * * * * *", "second: bad step"},
      {"1,,2 * * * * *", "second: empty item"},
      {"-5 * * * * *", "second: \"\" is not a value"},
      {"+5 * * * * *", "second: \"+5\" is not a value"},
      {"*-5 * * * * *", "second: \"*\" is not a value"},
      {"9999999999 * * * * *", "second: \"9999999999\" is not a value"},
      {"@fortnightly", "unknown schedule descriptor"},
      {"@hourly extra", "unknown schedule descriptor"},
      {"@HOURLY", "unknown schedule descriptor"},
      {"@every", "@every needs exactly one duration"},
      {"@every 1h 30m", "@every needs exactly one duration"},
      {"@every 0s", "duration must be positive"},
      {"@every 0", "duration must be positive"},
      {"@every -5m", "duration must be positive"},
      {"@every 5", "invalid duration \"5\""},
      {"@every 5x", "invalid duration"},
      {"@every abc", "invalid duration"},
      {"@every .s", "invalid duration"},
      {"@every 9999999999h", "invalid duration"},
  };
  for (const RejectCase& c : cases) {
    SCOPED_TRACE(c.spec);
    auto schedule = ParseSchedule(c.spec);
    // Must be fatal: error() may be read only when the result holds no value.
    ASSERT_FALSE(schedule.has_value());
    EXPECT_THAT(schedule.error().text, testing::HasSubstr(c.error));
  }
}

// The micro sign exists as two code points, U+00B5 and U+03BC, and both must parse. 2562047h is
// the largest whole number of hours whose nanoseconds fit in a signed 64-bit integer; one hour
// more would overflow.
TEST(ScheduleTest, AcceptsBlanksAndGoDurationForms) {
  for (const char* spec : {"  0\t*/5  * * * *  ", "0-59/59 0 0 1 1 0", "@every 1.5h", "@every .5s", "@every 1.s",
                           "@every +2m", "@every 3us", "@every 3\u00b5s", "@every 3\u03bcs", "@every 1ns",
                           "@every 2562047h"}) {
    SCOPED_TRACE(spec);
    auto schedule = ParseSchedule(spec);
    // The streamed text is evaluated only if the expectation fails, so error() is not touched on a
    // good result.
    EXPECT_TRUE(schedule.has_value()) << schedule.error().text;
  }
}

}  // namespace
}  // namespace xelb::config
