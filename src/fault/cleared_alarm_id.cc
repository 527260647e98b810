/*
 * Makes the archive key of a cleared alarm by joining its ID to a text of the clear time.
 * ClearedAlarmID reads the elapsed time at the moment of the call and hands it to ClearTimeText,
 * which depends otherwise only on its arguments and the host's zone rules. The one shared value is
 * the start instant, set during static initialisation and constant afterwards.
 */
#include "fault/cleared_alarm_id.h"

#include <fmt/format.h>

#include <ctime>

namespace xelb::fault {
namespace {

const std::chrono::steady_clock::time_point kProcessStart = std::chrono::steady_clock::now();

// The sign comes off first, since dividing a negative number would put a minus into both fields:
// -12600 seconds become 210 minutes, hence "-0330".
std::string fourDigitOffset(int32_t offsetSeconds) {
  const char sign = offsetSeconds < 0 ? '-' : '+';
  const int32_t minutes = (offsetSeconds < 0 ? -offsetSeconds : offsetSeconds) / 60;
  return fmt::format("{}{:02d}{:02d}", sign, minutes / 60, minutes % 60);
}

// The host zone's abbreviation at that instant when the time is shown with the host's offset;
// otherwise there is no name for the offset and the numeric form stands in.
std::string zoneName(const model::Time& when) {
  const std::time_t seconds = static_cast<std::time_t>(when.UnixSeconds());
  std::tm local{};
  if (localtime_r(&seconds, &local) != nullptr && local.tm_gmtoff == when.OffsetSeconds() && local.tm_zone != nullptr &&
      local.tm_zone[0] != '\0') {
    return local.tm_zone;
  }
  return fourDigitOffset(when.OffsetSeconds());
}

// Padding to nine digits keeps leading zeros: 5000000 gives "005000000", then ".005". Zero must
// return early, or a lone point would remain.
std::string fraction(int32_t nanos) {
  if (nanos == 0) return "";
  std::string digits = fmt::format("{:09d}", nanos);
  digits.erase(digits.find_last_not_of('0') + 1);
  return "." + digits;
}

}  // namespace

std::string ClearTimeText(const model::Time& when, std::chrono::nanoseconds sinceStart) {
  const model::CivilTime c = when.Civil();
  // A negative count would print minus signs inside the digits, so it counts as zero.
  const int64_t total = sinceStart.count() < 0 ? 0 : sinceStart.count();
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}{} {} {} m=+{}.{:09d}", c.year, c.month, c.day, c.hour,
                     c.minute, c.second, fraction(c.nanos), fourDigitOffset(when.OffsetSeconds()), zoneName(when),
                     total / 1'000'000'000, total % 1'000'000'000);
}

std::chrono::nanoseconds SinceProcessStart() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - kProcessStart);
}

std::string ClearedAlarmID(const std::string& alarmID, const model::Time& clearTime) {
  return alarmID + "_" + ClearTimeText(clearTime, SinceProcessStart());
}

}  // namespace xelb::fault
