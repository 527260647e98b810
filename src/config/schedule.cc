/*
 * Parses a six-field cron-style text or an "@" descriptor into a Schedule and computes the next
 * time it fires after a given moment. ParseSchedule turns each field into a bit mask in which bit
 * v stands for the value v; "@every" stores a fixed interval instead, and the other descriptors
 * are rewritten as six fields. Next adds the interval when every_ is positive, else nextFieldMatch
 * steps through local time, testing the masks from month and day down to second. Field schedules
 * depend on the process time zone, since localtime_r supplies the wall clock.
 */
#include "config/schedule.h"

#include "base/go_format.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <ctime>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace xelb::config {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;
using TimePoint = Schedule::TimePoint;

// ---------------------------------------------------------------------------------------------
// Parsing

constexpr std::array<std::string_view, 12> kMonthNames = {"jan", "feb", "mar", "apr", "may", "jun",
                                                          "jul", "aug", "sep", "oct", "nov", "dec"};
// The order fixes the numbers: sun is 0 and sat is 6, the same numbering as tm_wday, which
// dayMatches is given.
constexpr std::array<std::string_view, 7> kDayNames = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

struct FieldRange {
  std::string_view name;  // for error texts
  int min;
  int max;
  std::span<const std::string_view> names;  // value min + i is names[i]
};

constexpr FieldRange kSecond{"second", 0, 59, {}};
constexpr FieldRange kMinute{"minute", 0, 59, {}};
constexpr FieldRange kHour{"hour", 0, 23, {}};
constexpr FieldRange kDayOfMonth{"day of month", 1, 31, {}};
constexpr FieldRange kMonth{"month", 1, 12, kMonthNames};
constexpr FieldRange kDayOfWeek{"day of week", 0, 6, kDayNames};

struct ParsedField {
  std::uint64_t bits = 0;
  bool startsWithStar = false;  // "*" or "?" first: unrestricted for the day combination
};

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// A run of blanks counts as one separator and no empty field is produced, which lets parseField
// call front() without a check.
std::vector<std::string_view> splitBlanks(std::string_view text) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    if (i > start) fields.push_back(text.substr(start, i - start));
  }
  return fields;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

std::optional<int> parseDecimal(std::string_view text) {
  // Nine digits at most keep the value below 1,000,000,000, which fits a 32-bit int, so the loop
  // cannot overflow.
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

base::Expected<int> parseValue(std::string_view text, const FieldRange& range) {
  // Names are tried before digits. In the month field "MAR" matches index 2, so it gives 1 + 2 =
  // 3.
  for (size_t i = 0; i < range.names.size(); ++i) {
    if (equalsIgnoringCase(text, range.names[i])) return range.min + static_cast<int>(i);
  }
  std::optional<int> value = parseDecimal(text);
  if (!value) return base::Fail(fmt::format("{}: {} is not a value", range.name, base::GoQuote(text)));
  if (*value < range.min || *value > range.max) {
    return base::Fail(fmt::format("{}: value {} out of range {}-{}", range.name, *value, range.min, range.max));
  }
  return *value;
}

// One list item: "*", "?", a value, or a range; "*", "?" and ranges may carry "/step".
base::Expected<std::uint64_t> parseItem(std::string_view item, const FieldRange& range) {
  std::string_view body = item;
  int step = 1;
  bool hasStep = false;
  if (size_t slash = item.find('/'); slash != std::string_view::npos) {
    body = item.substr(0, slash);
    std::optional<int> parsedStep = parseDecimal(item.substr(slash + 1));
    if (!parsedStep) return base::Fail(fmt::format("{}: bad step in {}", range.name, base::GoQuote(item)));
    if (*parsedStep == 0) return base::Fail(fmt::format("{}: step of 0 in {}", range.name, base::GoQuote(item)));
    step = *parsedStep;
    hasStep = true;
  }

  int first;
  int last;
  if (body == "*" || body == "?") {
    first = range.min;
    last = range.max;
  } else if (size_t dash = body.find('-'); dash != std::string_view::npos) {
    auto low = parseValue(body.substr(0, dash), range);
    if (!low) return std::unexpected(low.error());
    auto high = parseValue(body.substr(dash + 1), range);
    if (!high) return std::unexpected(high.error());
    if (*low > *high) {
      return base::Fail(fmt::format("{}: range start {} greater than end {} in {}", range.name, *low, *high,
                                    base::GoQuote(item)));
    }
    first = *low;
    last = *high;
  } else {
    if (hasStep) {
      return base::Fail(
          fmt::format("{}: a step needs \"*\" or a range before it, not {}", range.name, base::GoQuote(item)));
    }
    auto value = parseValue(body, range);
    if (!value) return std::unexpected(value.error());
    first = last = *value;
  }

  std::uint64_t bits = 0;
  for (int v = first; v <= last; v += step) bits |= std::uint64_t{1} << v;
  return bits;
}

base::Expected<ParsedField> parseField(std::string_view field, const FieldRange& range) {
  ParsedField parsed;
  parsed.startsWithStar = field.front() == '*' || field.front() == '?';
  for (std::string_view item : split(field, ',')) {
    if (item.empty()) return base::Fail(fmt::format("{}: empty item in {}", range.name, base::GoQuote(field)));
    auto bits = parseItem(item, range);
    if (!bits) return std::unexpected(bits.error());
    parsed.bits |= *bits;
  }
  return parsed;
}

// Go's time.ParseDuration grammar: [-+]?([0-9]*(\.[0-9]*)?[a-z]+)+, or "0".
base::Expected<nanoseconds> parseGoDuration(std::string_view text) {
  const std::string quoted = base::GoQuote(text);
  auto invalid = [&] { return base::Fail("@every: invalid duration " + quoted); };
  // One more than the largest signed 64-bit count. A total of exactly 2^63 passes the loop and is
  // refused before the conversion to int64_t.
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;

  std::string_view rest = text;
  bool negative = false;
  if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  if (rest == "0") return nanoseconds{0};
  if (rest.empty()) return invalid();

  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  std::uint64_t total = 0;
  while (!rest.empty()) {
    if (!(rest.front() == '.' || isDigit(rest.front()))) return invalid();

    std::uint64_t whole = 0;
    size_t digits = 0;
    for (; digits < rest.size() && isDigit(rest[digits]); ++digits) {
      if (whole > (kLimit - 1) / 10) return invalid();  // overflow
      whole = whole * 10 + static_cast<std::uint64_t>(rest[digits] - '0');
    }
    bool hasWhole = digits > 0;
    rest.remove_prefix(digits);

    // The fraction keeps the digits that fit; later ones are dropped, as Go does.
    std::uint64_t fraction = 0;
    double scale = 1;
    bool hasFraction = false;
    if (!rest.empty() && rest.front() == '.') {
      rest.remove_prefix(1);
      bool fractionFull = false;
      size_t i = 0;
      for (; i < rest.size() && isDigit(rest[i]); ++i) {
        if (fractionFull) continue;
        if (fraction > (kLimit - 1) / 10) {
          fractionFull = true;
          continue;
        }
        fraction = fraction * 10 + static_cast<std::uint64_t>(rest[i] - '0');
        scale *= 10;
      }
      hasFraction = i > 0;
      rest.remove_prefix(i);
    }
    if (!hasWhole && !hasFraction) return invalid();

    size_t unitLength = 0;
    while (unitLength < rest.size() && rest[unitLength] != '.' && !isDigit(rest[unitLength])) ++unitLength;
    std::string_view unitText = rest.substr(0, unitLength);
    rest.remove_prefix(unitLength);
    std::uint64_t unit;
    if (unitText == "ns") unit = 1;
    else if (unitText == "us" || unitText == "\u00b5s" || unitText == "\u03bcs") unit = 1'000;
    else if (unitText == "ms") unit = 1'000'000;
    else if (unitText == "s") unit = 1'000'000'000;
    else if (unitText == "m") unit = 60'000'000'000;
    else if (unitText == "h") unit = 3'600'000'000'000;
    else return invalid();  // missing or unknown unit

    if (whole > kLimit / unit) return invalid();
    std::uint64_t value = whole * unit;
    if (fraction > 0) {
      // "1.5h" has whole 1, fraction 5 and scale 10, so this adds 5 * (3.6e12 / 10) = 1.8e12 to
      // 3.6e12, the same 5.4e12 ns as "1h30m". Any part below one nanosecond is cut off.
      value += static_cast<std::uint64_t>(static_cast<double>(fraction) * (static_cast<double>(unit) / scale));
      if (value > kLimit) return invalid();
    }
    total += value;
    if (total > kLimit) return invalid();
  }
  // Tested only after the whole text has parsed, so a malformed negative duration is reported as
  // invalid instead.
  if (negative) return base::Fail("@every: duration must be positive, not " + quoted);
  if (total > kLimit - 1) return invalid();
  return nanoseconds{static_cast<std::int64_t>(total)};
}

// The views point at string literals, so they stay valid after the return and ParseSchedule can
// keep views into them as its fields.
std::optional<std::string_view> expandDescriptor(std::string_view name) {
  if (name == "@yearly" || name == "@annually") return "0 0 0 1 1 *";
  if (name == "@monthly") return "0 0 0 1 * *";
  if (name == "@weekly") return "0 0 0 * * 0";
  if (name == "@daily" || name == "@midnight") return "0 0 0 * * *";
  if (name == "@hourly") return "0 0 * * * *";
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Evaluation

// The longest search before a field schedule is declared never to fire.
constexpr std::time_t kSearchSeconds = std::time_t{5} * 366 * 24 * 3600;

std::optional<std::tm> localTime(std::time_t t) {
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
  return tm;
}

// Moves from `from` (UTC offset `offset`) forward by `delta` seconds of wall-clock time, which
// equals `delta` real seconds while the offset stays the same. When the offset changes on the
// way, stops at the first second of the new offset instead, so the caller re-reads the wall clock
// there and no matching second is jumped over. Offset changes closer together than one jump
// (at most a day) would go unseen; time zones do not have them.
std::time_t advance(std::time_t from, long offset, std::time_t delta) {
  // Moves at least one second, even for the delta of 0 that a tm_sec of 60 can give; without this
  // the search would stay on the same second forever.
  std::time_t to = from + std::max<std::time_t>(delta, 1);
  std::optional<std::tm> target = localTime(to);
  if (!target || target->tm_gmtoff == offset) return to;
  std::time_t sameOffset = from;  // invariant: offset(sameOffset) == offset, offset(to) != offset
  // Halves the gap until `to` is the first second of the new offset, in at most 17 rounds for a
  // day. Where clocks go from 02:00 to 03:00, a jump from 00:00 towards hour 2 lands on 03:00, so
  // a daily 02:30 schedule does not fire that day. Where they go back from 03:00 to 02:00, 02:30
  // is met twice and fires twice.
  while (to - sameOffset > 1) {
    std::time_t middle = sameOffset + (to - sameOffset) / 2;
    std::optional<std::tm> tm = localTime(middle);
    if (tm && tm->tm_gmtoff == offset) sameOffset = middle;
    else to = middle;
  }
  return to;
}

// The smallest allowed value above `value`, or -1.
int nextAllowed(std::uint64_t bits, int value) {
  // A shift by 64 would be undefined, so 63 is handled apart. With bits 0, 15, 30 and 45 set and
  // value 20, the mask leaves 30 and 45, and the lowest set bit gives 30.
  if (value >= 63) return -1;
  std::uint64_t above = bits & (~std::uint64_t{0} << (value + 1));
  return above == 0 ? -1 : std::countr_zero(above);
}

// Counts a day as 24 hours. On a day with an offset change, advance stops at the change and the
// rest is measured again from there.
std::time_t secondsToEndOfDay(const std::tm& tm) {
  return 24 * 3600 - (tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec);
}

}  // namespace

base::Expected<Schedule> ParseSchedule(std::string_view spec) {
  std::vector<std::string_view> fields = splitBlanks(spec);
  if (fields.empty()) return base::Fail("empty schedule");

  if (fields.front().starts_with('@')) {
    if (fields.front() == "@every") {
      if (fields.size() != 2) return base::Fail("@every needs exactly one duration after it");
      auto every = parseGoDuration(fields[1]);
      if (!every) return std::unexpected(every.error());
      // Catches zero, which parseGoDuration accepts: "0", "0s" and "0.5ns" all come out as 0. Next
      // needs a positive every_ to recognise an interval schedule.
      if (every->count() <= 0) {
        return base::Fail(fmt::format("@every: duration must be positive, not {}", base::GoQuote(fields[1])));
      }
      Schedule schedule;
      schedule.every_ = *every;
      return schedule;
    }
    std::optional<std::string_view> expanded = expandDescriptor(fields.front());
    if (!expanded || fields.size() != 1) {
      return base::Fail(fmt::format("unknown schedule descriptor {}", base::GoQuote(spec)));
    }
    fields = splitBlanks(*expanded);
  }

  if (fields.size() != 6) {
    return base::Fail(fmt::format("expected 6 fields (second minute hour day-of-month month day-of-week), "
                                  "found {} in {}",
                                  fields.size(), base::GoQuote(spec)));
  }
  // The order must match both the fields of the text and the parsed[] indexes used below.
  const FieldRange* ranges[6] = {&kSecond, &kMinute, &kHour, &kDayOfMonth, &kMonth, &kDayOfWeek};
  ParsedField parsed[6];
  for (int i = 0; i < 6; ++i) {
    auto field = parseField(fields[i], *ranges[i]);
    if (!field) return std::unexpected(field.error());
    parsed[i] = *field;
  }

  Schedule schedule;
  schedule.seconds_ = parsed[0].bits;
  schedule.minutes_ = parsed[1].bits;
  // The narrowing casts lose no bits, since the field ranges end at 23 for hours, 31 for days of
  // the month, 12 for months and 6 for days of the week.
  schedule.hours_ = static_cast<std::uint32_t>(parsed[2].bits);
  schedule.daysOfMonth_ = static_cast<std::uint32_t>(parsed[3].bits);
  schedule.months_ = static_cast<std::uint16_t>(parsed[4].bits);
  schedule.daysOfWeek_ = static_cast<std::uint8_t>(parsed[5].bits);
  schedule.dayOfMonthRestricted_ = !parsed[3].startsWithStar;
  schedule.dayOfWeekRestricted_ = !parsed[5].startsWithStar;
  return schedule;
}

bool Schedule::dayMatches(int dayOfMonth, int dayOfWeek) const {
  bool domMatches = (daysOfMonth_ >> dayOfMonth) & 1;
  bool dowMatches = (daysOfWeek_ >> dayOfWeek) & 1;
  if (dayOfMonthRestricted_ && dayOfWeekRestricted_) return domMatches || dowMatches;
  return domMatches && dowMatches;
}

Schedule::TimePoint Schedule::Next(TimePoint after) const {
  if (every_.count() > 0) {
    if (after > kNever - every_) return kNever;
    return after + every_;
  }
  return nextFieldMatch(after);
}

// Walks forward from the second after `after`, re-reading the wall clock at each stop and
// jumping straight to the next day, hour, minute or second that can match.
Schedule::TimePoint Schedule::nextFieldMatch(TimePoint after) const {
  const std::time_t lastRepresentable = std::chrono::floor<seconds>(kNever).time_since_epoch().count();
  // Rounding down and adding 1 gives a whole second strictly later than `after`: 10.0 s and 10.7 s
  // both start at 11. Passing a result back in therefore moves on to the following match.
  const std::time_t start = std::chrono::floor<seconds>(after).time_since_epoch().count() + 1;
  // Comparing by subtraction avoids an overflow in start + kSearchSeconds. The limit ends the
  // search for schedules such as "0 0 0 30 2 *", which match no day.
  const std::time_t limit = start > lastRepresentable - kSearchSeconds ? lastRepresentable : start + kSearchSeconds;

  std::time_t t = start;
  while (t <= limit) {
    std::optional<std::tm> tm = localTime(t);
    if (!tm) return kNever;
    const long offset = tm->tm_gmtoff;

    // tm_mon counts from 0 and the mask from 1. Each miss moves t and restarts the loop from this
    // test, so when the last test passes, all fields hold for the same second.
    if (!((months_ >> (tm->tm_mon + 1)) & 1) || !dayMatches(tm->tm_mday, tm->tm_wday)) {
      t = advance(t, offset, secondsToEndOfDay(*tm));
      continue;
    }
    if (!((hours_ >> tm->tm_hour) & 1)) {
      int hour = nextAllowed(hours_, tm->tm_hour);
      std::time_t intoHour = tm->tm_min * 60 + tm->tm_sec;
      // At 14:20:10 with 16 as the next allowed hour this is 2 * 3600 - 1210 = 5990 seconds, which
      // lands on 16:00:00, so no earlier minute or second of that hour is missed. With no later
      // hour the jump goes to midnight.
      t = advance(t, offset, hour < 0 ? secondsToEndOfDay(*tm) : (hour - tm->tm_hour) * 3600 - intoHour);
      continue;
    }
    if (!((minutes_ >> tm->tm_min) & 1)) {
      int minute = nextAllowed(minutes_, tm->tm_min);
      std::time_t toNextHour = 3600 - (tm->tm_min * 60 + tm->tm_sec);
      t = advance(t, offset, minute < 0 ? toNextHour : (minute - tm->tm_min) * 60 - tm->tm_sec);
      continue;
    }
    if (tm->tm_sec > 59 || !((seconds_ >> tm->tm_sec) & 1)) {  // tm_sec 60: a leap second
      // With no later second allowed the jump goes to second 0 of the next minute, where the
      // minute is tested again.
      int second = tm->tm_sec > 59 ? -1 : nextAllowed(seconds_, tm->tm_sec);
      t = advance(t, offset, second < 0 ? 60 - tm->tm_sec : second - tm->tm_sec);
      continue;
    }
    return TimePoint{seconds{t}};
  }
  return kNever;
}

}  // namespace xelb::config
