// Cron-style schedules: when a scheduled service runs.
//
// The form, shared by every schedule setting:
//   six fields separated by blanks (spaces or tabs), seconds first:
//     second        0-59
//     minute        0-59
//     hour          0-23
//     day of month  1-31
//     month         1-12 or jan..dec
//     day of week   0-6 (0 = Sunday) or sun..sat
//   Names are not case-sensitive. Each field is a comma-separated list of items; an item is
//   "*" or "?" (every value), a value, or a range "a-b" (a <= b); "*", "?" and ranges may carry
//   a step "/n" (n >= 1), e.g. "*/5", "10-40/10", "mon-fri".
//   Day of month and day of week combine as in classic cron: when both are restricted (neither
//   field starts with "*" or "?") a day matches when either of them matches; otherwise both must.
// or one of the descriptors
//   "@yearly" = "@annually" = "0 0 0 1 1 *", "@monthly" = "0 0 0 1 * *", "@weekly" = "0 0 0 * * 0",
//   "@daily" = "@midnight" = "0 0 0 * * *", "@hourly" = "0 0 * * * *",
//   "@every <duration>" with a positive Go-style duration: a sequence of decimal numbers, each
//   with an optional fraction and a unit of "ns", "us", "µs", "ms", "s", "m" or "h", e.g.
//   "90s", "1h30m", "500ms", "1.5h".
//
// Fields are evaluated in the local time zone of the host, taken from TZ through localtime_r
// (a program that changes TZ at run time must call tzset() for schedules to see it).
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace xelb::config {

class Schedule {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  // The value Next returns when a schedule will not fire again within its search bound.
  static constexpr TimePoint kNever = TimePoint::max();

  // Returns the first firing time strictly after `after`, or kNever.
  //
  // Field schedules fire at whole seconds: the result is the earliest whole second after `after`
  // whose local wall-clock reading matches every field. A wall-clock time that the clock skips
  // (the hour lost when daylight saving time begins) therefore never fires, and one that the
  // clock shows twice (the hour repeated when it ends) fires at each occurrence. The search looks
  // at most five years ahead and returns kNever when nothing matches within them (for example
  // "0 0 0 30 2 *"), so no schedule can make it loop without end.
  //
  // "@every d" schedules return exactly `after` + d, to the nanosecond (no rounding to seconds);
  // kNever when that would leave the range of TimePoint.
  //
  // Pure apart from reading the time zone: safe to call from any thread.
  TimePoint Next(TimePoint after) const;

 private:
  friend base::Expected<Schedule> ParseSchedule(std::string_view spec);
  Schedule() = default;

  bool dayMatches(int dayOfMonth, int dayOfWeek) const;
  TimePoint nextFieldMatch(TimePoint after) const;

  // Bit i set = value i allowed.
  std::uint64_t seconds_ = 0;
  std::uint64_t minutes_ = 0;
  std::uint32_t hours_ = 0;
  std::uint32_t daysOfMonth_ = 0;  // bits 1..31
  std::uint16_t months_ = 0;       // bits 1..12
  std::uint8_t daysOfWeek_ = 0;    // bits 0..6, 0 = Sunday
  bool dayOfMonthRestricted_ = false;
  bool dayOfWeekRestricted_ = false;
  std::chrono::nanoseconds every_{0};  // positive for "@every" schedules, zero otherwise
};

// Parses a schedule in the form described at the top of this file.
// Fails, with a text that names the field and the offending part, on a wrong number of fields,
// a value or name out of range, a step of 0, a range whose start is greater than its end, an
// unknown descriptor, a non-positive or unreadable "@every" duration, or anything else outside
// the form. The text is meant for tests and our own logs.
base::Expected<Schedule> ParseSchedule(std::string_view spec);

}  // namespace xelb::config
