/*
 * Converts between instants, calendar fields and text. A Time holds UTC seconds, nanoseconds and
 * the offset it is shown with; the offset affects the display, not the instant. For output, Civil
 * applies the offset and splits the result into fields, which dateAndClock writes. For input, a
 * Reader moves through the text while readDate and readClock fill and check a CivilTime, and
 * FromCivil turns that back into UTC.
 */
#include "model/time.h"

#include <fmt/format.h>

#include <ctime>

namespace xelb::model {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date (exact for every year).
int64_t daysFromCivil(int64_t year, int month, int day) {
  // January and February count as the end of the previous year, so a leap day is the last day of
  // its year and shifts no later month.
  year -= month <= 2;
  // An era is 400 years or 146097 days. Subtracting 399 makes the truncating division round down
  // for negative years: year -1 falls in era -1.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  // Months count from March as 0, and (153 * m + 2) / 5 is the number of days before month m: 0,
  // 31, 61 and so on.
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 719468 is the day number of 1970-01-01 counted from 0000-03-01, so that date gives 4 * 146097
  // + 135080 - 719468 = 0.
  return era * 146097 + dayOfEra - 719468;
}

// The inverse of daysFromCivil; it sets the date only and leaves the clock fields to the caller.
void civilFromDays(int64_t days, CivilTime& out) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  // Takes out the leap days before dividing by 365. On the era's last day, 146096, this gives
  // 145999 / 365 = 399, where a plain division would give 400.
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  out.day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  out.month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  out.year = yearOfEra + era * 400 + (out.month <= 2);
}

// Rounds towards minus infinity, so times before 1970 split properly: -1 second is day -1, not day
// 0.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool isLeap(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// The month must be 1 to 12, as it indexes the table.
int daysInMonth(int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

// Appends `value` (0 <= value < 10^width) as exactly `width` decimal digits.
void appendDigits(std::string& out, int64_t value, int width) {
  // The zeros go in first and the digits overwrite them from the right; a value too wide would
  // overwrite the text before it.
  out.append(static_cast<size_t>(width), '0');
  for (size_t at = out.size(); value > 0; value /= 10) out[--at] = static_cast<char>('0' + value % 10);
}

std::string fraction(int32_t nanos) {
  if (nanos == 0) return "";
  std::string digits = ".";
  if (nanos > 0 && nanos <= 999'999'999) appendDigits(digits, nanos, 9);
  else digits += fmt::format("{:09d}", nanos);
  // Drops trailing zeros only: 5000000 becomes ".005". The value is not zero here, so a digit
  // always remains after the point.
  digits.erase(digits.find_last_not_of('0') + 1);
  return digits;
}

// Written by hand rather than formatted: every stored record carries times, and a device's
// synchronisation writes several for each of its ports.
std::string numericOffset(int32_t offsetSeconds) {
  const char sign = offsetSeconds < 0 ? '-' : '+';
  // Widened before negation, because the smallest int32 has no positive counterpart. Working on
  // the magnitude keeps the minutes positive: -12600 gives "-03:30".
  const int64_t magnitude = offsetSeconds < 0 ? -int64_t{offsetSeconds} : offsetSeconds;
  if (magnitude / 3600 > 99) return fmt::format("{}{:02d}:{:02d}", sign, magnitude / 3600, magnitude / 60 % 60);
  std::string out(1, sign);
  appendDigits(out, magnitude / 3600, 2);
  out += ':';
  appendDigits(out, magnitude / 60 % 60, 2);
  return out;
}

std::string dateAndClock(const CivilTime& c, char separator) {
  // appendDigits cannot write a negative or five-digit year.
  if (c.year < 0 || c.year > 9999) {
    return fmt::format("{:04d}-{:02d}-{:02d}{}{:02d}:{:02d}:{:02d}{}", c.year, c.month, c.day, separator, c.hour,
                       c.minute, c.second, fraction(c.nanos));
  }
  std::string out;
  // Room for 19 characters of date and clock, 10 of fraction and the 6 of an offset that the
  // callers append.
  out.reserve(35);
  appendDigits(out, c.year, 4);
  out += '-';
  appendDigits(out, c.month, 2);
  out += '-';
  appendDigits(out, c.day, 2);
  out += separator;
  appendDigits(out, c.hour, 2);
  out += ':';
  appendDigits(out, c.minute, 2);
  out += ':';
  appendDigits(out, c.second, 2);
  out += fraction(c.nanos);
  return out;
}

// A cursor over time text; every reader checks the bytes left before it reads.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}
  bool done() const { return pos_ == text_.size(); }
  bool peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  bool take(char c) {
    if (!peek(c)) return false;
    ++pos_;
    return true;
  }
  // Exactly `width` decimal digits.
  bool digits(int width, int64_t& value) {
    // pos_ never passes the end, so the subtraction cannot wrap. On failure the cursor stays put,
    // though value may already be changed.
    if (text_.size() - pos_ < static_cast<size_t>(width)) return false;
    value = 0;
    for (int i = 0; i < width; ++i) {
      const char c = text_[pos_ + i];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    pos_ += width;
    return true;
  }
  // A point followed by one or more digits; digits past the ninth are dropped.
  bool fraction(int32_t& nanos) {
    // The fraction is optional: without a point this succeeds and leaves nanos as it was.
    if (!peek('.')) return true;
    ++pos_;
    int32_t value = 0;
    int count = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      if (count < 9) value = value * 10 + (text_[pos_] - '0');
      ++count;
      ++pos_;
    }
    if (count == 0) return false;
    // Scales a short fraction to nanoseconds: ".25" reads as 25 and becomes 250000000.
    for (int i = count; i < 9; ++i) value *= 10;
    nanos = value;
    return true;
  }
  // "+hh:mm" or "-hh:mm".
  bool offset(int32_t& seconds) {
    // The sign must be noted before take moves past it.
    const bool negative = peek('-');
    if (!take('+') && !take('-')) return false;
    int64_t hours = 0, minutes = 0;
    if (!digits(2, hours) || !take(':') || !digits(2, minutes) || hours > 23 || minutes > 59) return false;
    seconds = static_cast<int32_t>((hours * 60 + minutes) * 60) * (negative ? -1 : 1);
    return true;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

bool readDate(Reader& in, CivilTime& c) {
  int64_t month = 0, day = 0;
  if (!in.digits(4, c.year) || !in.take('-') || !in.digits(2, month) || !in.take('-') || !in.digits(2, day))
    return false;
  // The month is checked first because daysInMonth relies on it; 29 February passes in leap years
  // only.
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(c.year, static_cast<int>(month))) return false;
  c.month = static_cast<int>(month);
  c.day = static_cast<int>(day);
  return true;
}

// Without secondsRequired, "12:30" is accepted and gives second 0. A second of 60 is refused.
bool readClock(Reader& in, CivilTime& c, bool secondsRequired) {
  int64_t hour = 0, minute = 0, second = 0;
  if (!in.digits(2, hour) || !in.take(':') || !in.digits(2, minute)) return false;
  if (in.take(':')) {
    if (!in.digits(2, second) || !in.fraction(c.nanos)) return false;
  } else if (secondsRequired) {
    return false;
  }
  if (hour > 23 || minute > 59 || second > 59) return false;
  c.hour = static_cast<int>(hour);
  c.minute = static_cast<int>(minute);
  c.second = static_cast<int>(second);
  return true;
}

}  // namespace

Time Time::FromUnix(int64_t unixSeconds, int32_t nanos, int32_t offsetSeconds) {
  Time t;
  // Carries nanoseconds outside 0 to 999999999 into the seconds: -1 becomes one second earlier
  // with 999999999.
  t.seconds_ = unixSeconds + floorDiv(nanos, 1'000'000'000);
  t.nanos_ = static_cast<int32_t>(nanos - floorDiv(nanos, 1'000'000'000) * 1'000'000'000);
  t.offset_ = offsetSeconds;
  return t;
}

// The fields are local time, so the offset is subtracted: 12:00 at +02:00 is 10:00 UTC. Month and
// day are not checked here; the parsers do that beforehand.
Time Time::FromCivil(const CivilTime& c, int32_t offsetSeconds) {
  const int64_t local = daysFromCivil(c.year, c.month, c.day) * kSecondsPerDay + c.hour * 3600 +
                        c.minute * 60 + c.second;
  return FromUnix(local - offsetSeconds, c.nanos, offsetSeconds);
}

Time Time::LocalFromUnix(int64_t unixSeconds, int32_t nanos) {
  const std::time_t seconds = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  localtime_r(&seconds, &local);
  // Uses the zone offset in force at that instant, so summer and winter times each get their own.
  return FromUnix(unixSeconds, nanos, static_cast<int32_t>(local.tm_gmtoff));
}

Time Time::Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return LocalFromUnix(now.tv_sec, static_cast<int32_t>(now.tv_nsec));
}

CivilTime Time::Civil() const {
  CivilTime c;
  const int64_t local = seconds_ + offset_;
  const int64_t days = floorDiv(local, kSecondsPerDay);
  // Between 0 and 86399 thanks to the floored day, even before 1970.
  const int64_t clock = local - days * kSecondsPerDay;
  civilFromDays(days, c);
  c.hour = static_cast<int>(clock / 3600);
  c.minute = static_cast<int>(clock / 60 % 60);
  c.second = static_cast<int>(clock % 60);
  c.nanos = nanos_;
  return c;
}

std::string Time::RFC3339() const {
  return dateAndClock(Civil(), 'T') + (offset_ == 0 ? std::string("Z") : numericOffset(offset_));
}

// Unlike RFC3339, writes a zero offset as "+00:00" and separates date and clock with a space.
std::string Time::StoredText() const { return dateAndClock(Civil(), ' ') + numericOffset(offset_); }

// Lenient: the clock, the seconds and the offset may be missing, and a missing offset means UTC.
// Text it cannot read gives the zero Time, which callers cannot tell from a stored zero.
Time Time::ParseStored(std::string_view text) {
  if (text.ends_with('Z')) text.remove_suffix(1);
  Reader in(text);
  CivilTime c;
  int32_t offset = 0;
  if (!readDate(in, c)) return Time();
  if (!in.done()) {
    if (!in.take(' ') && !in.take('T')) return Time();
    if (!readClock(in, c, false)) return Time();
    if (!in.done() && !in.offset(offset)) return Time();
  }
  if (!in.done()) return Time();
  return FromCivil(c, offset);
}

// Strict: "T", the seconds and a zone are required and nothing may follow; failure is nullopt,
// distinct from a zero time.
std::optional<Time> Time::ParseRFC3339(std::string_view text) {
  Reader in(text);
  CivilTime c;
  int32_t offset = 0;
  if (!readDate(in, c) || !in.take('T') || !readClock(in, c, true)) return std::nullopt;
  if (!in.take('Z') && !in.offset(offset)) return std::nullopt;
  if (!in.done()) return std::nullopt;
  return FromCivil(c, offset);
}

}  // namespace xelb::model
