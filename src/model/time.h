// The time value of every record: an instant (seconds and nanoseconds since the Unix epoch) with
// the UTC offset it was taken or stored with. The offset is kept, never normalised away: a time
// read from the store with +08:00 renders with +08:00 in JSON as well.
//
// Text forms, all here and nowhere else:
//   RFC3339()     JSON form      "2020-01-23T01:23:23.5+08:00", UTC as "Z",
//                                the zero time "0001-01-01T00:00:00Z"
//   StoredText()  database form  "2020-01-23 01:23:23.5+08:00", the zero time
//                                "0001-01-01 00:00:00+00:00"
// Fractions carry up to nine digits with trailing zeros removed, no point when zero.
//
// A plain value type: copy freely, safe to share between threads when not modified.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace xelb::model {

// A broken-down local date and time of day.
struct CivilTime {
  int64_t year = 1;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int32_t nanos = 0;
};

class Time {
 public:
  // January 1st of year 1, 00:00:00 UTC: the zero time, as seconds since the Unix epoch.
  static constexpr int64_t kZeroUnixSeconds = -62135596800;

  Time() = default;  // the zero time

  // The instant `unixSeconds` + `nanos` (0..999999999), shown with `offsetSeconds` east of UTC.
  static Time FromUnix(int64_t unixSeconds, int32_t nanos, int32_t offsetSeconds = 0);
  // The instant whose local date and time with `offsetSeconds` is `civil`.
  static Time FromCivil(const CivilTime& civil, int32_t offsetSeconds);
  // The current instant with the host's local UTC offset.
  static Time Now();
  // The instant `unixSeconds` with the host's local UTC offset at that instant.
  static Time LocalFromUnix(int64_t unixSeconds, int32_t nanos = 0);

  // The stored text form; a trailing "Z" is ignored, the "T" separator, a missing fraction, a
  // missing offset (read as UTC) and a missing time of day are accepted. Anything else, and
  // any out-of-range field, gives the zero time.
  static Time ParseStored(std::string_view text);
  // RFC 3339 (the JSON form); nullopt when the text is not in that form.
  static std::optional<Time> ParseRFC3339(std::string_view text);

  int64_t UnixSeconds() const { return seconds_; }
  int32_t Nanos() const { return nanos_; }
  int32_t OffsetSeconds() const { return offset_; }
  bool IsZero() const { return seconds_ == kZeroUnixSeconds && nanos_ == 0; }

  // The local date and time of day at this time's own offset.
  CivilTime Civil() const;

  std::string RFC3339() const;
  std::string StoredText() const;

  // Same instant shown with another offset.
  Time WithOffset(int32_t offsetSeconds) const { return FromUnix(seconds_, nanos_, offsetSeconds); }

  // Equal when instant and offset are equal; ordering compares instants only.
  bool operator==(const Time&) const = default;
  bool Before(const Time& other) const {
    return seconds_ != other.seconds_ ? seconds_ < other.seconds_ : nanos_ < other.nanos_;
  }

 private:
  int64_t seconds_ = kZeroUnixSeconds;
  int32_t nanos_ = 0;
  int32_t offset_ = 0;
};

}  // namespace xelb::model
