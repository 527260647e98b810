/*
 * Checks Time, a moment with nanoseconds that also carries a UTC offset. Values are built from
 * civil fields, Unix seconds or text, rendered with RFC3339 and StoredText, and read back. The two
 * parsers differ on purpose-relevant points: ParseStored accepts several layouts and answers the
 * zero time for text it cannot read, while ParseRFC3339 insists on the full form and gives an
 * empty result.
 */
#include "model/time.h"

#include <gtest/gtest.h>

namespace xelb::model {
namespace {

constexpr int32_t kPlus8 = 8 * 3600;

// The zero time is the start of year 1 in UTC, not the Unix epoch. A stored text of exactly that
// moment reads the same as one that cannot be parsed.
TEST(TimeTest, ZeroTimeForms) {
  const Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.RFC3339(), "0001-01-01T00:00:00Z");
  EXPECT_EQ(zero.StoredText(), "0001-01-01 00:00:00+00:00");
  EXPECT_TRUE(Time::ParseStored("0001-01-01 00:00:00+00:00").IsZero());
}

TEST(TimeTest, TextFormsKeepOffsetAndTrimFraction) {
  // The civil fields are local time at the given offset in seconds, so -(5 * 3600 + 30 * 60) =
  // -19800 prints as -05:30. Offset 0 is Z in one form and +00:00 in the other. Trailing zeros of
  // the fraction go: 123456780 ns prints as .12345678, and 0 ns prints no point at all.
  struct Case {
    CivilTime civil;
    int32_t offset;
    const char* rfc3339;
    const char* stored;
  } cases[] = {
      {{2020, 1, 23, 1, 23, 23, 500'000'000}, kPlus8, "2020-01-23T01:23:23.5+08:00", "2020-01-23 01:23:23.5+08:00"},
      {{2020, 1, 23, 1, 23, 23, 0}, 0, "2020-01-23T01:23:23Z", "2020-01-23 01:23:23+00:00"},
      {{1999, 12, 31, 23, 59, 59, 1}, -(5 * 3600 + 30 * 60), "1999-12-31T23:59:59.000000001-05:30",
       "1999-12-31 23:59:59.000000001-05:30"},
      {{2024, 2, 29, 0, 0, 0, 123'456'780}, 3600, "2024-02-29T00:00:00.12345678+01:00",
       "2024-02-29 00:00:00.12345678+01:00"},
  };
  for (const Case& c : cases) {
    const Time t = Time::FromCivil(c.civil, c.offset);
    EXPECT_EQ(t.RFC3339(), c.rfc3339);
    EXPECT_EQ(t.StoredText(), c.stored);
    EXPECT_EQ(Time::ParseStored(c.stored), t) << c.stored;
    EXPECT_EQ(Time::ParseRFC3339(c.rfc3339), t) << c.rfc3339;
  }
}

// 01:23:23 at +08:00 is 17:23:23 UTC of the day before, the same second. Equality also compares
// the offset, so code that asks whether two moments coincide has to compare UnixSeconds.
TEST(TimeTest, SameInstantDifferentOffsetsAreDifferentValues) {
  const Time utc = Time::ParseStored("2020-01-22 17:23:23+00:00");
  const Time east = Time::ParseStored("2020-01-23 01:23:23+08:00");
  EXPECT_EQ(utc.UnixSeconds(), east.UnixSeconds());
  EXPECT_EQ(east.OffsetSeconds(), kPlus8);
  EXPECT_NE(utc, east);
  EXPECT_EQ(utc.WithOffset(kPlus8), east);
}

TEST(TimeTest, ParseStoredAcceptsTheDriverVariants) {
  const Time expected = Time::FromCivil({2021, 3, 4, 5, 6, 7, 0}, 0);
  for (const char* text : {"2021-03-04 05:06:07", "2021-03-04T05:06:07", "2021-03-04 05:06:07Z",
                           "2021-03-04T05:06:07+00:00", "2021-03-04 05:06:07.000"}) {
    EXPECT_EQ(Time::ParseStored(text), expected) << text;
  }
  // Missing parts read as zero: a bare date is midnight, a time without seconds is on the minute,
  // and a missing offset means UTC.
  EXPECT_EQ(Time::ParseStored("2021-03-04"), Time::FromCivil({2021, 3, 4}, 0));
  EXPECT_EQ(Time::ParseStored("2021-03-04 05:06"), Time::FromCivil({2021, 3, 4, 5, 6}, 0));
}

// Years of four digits are written by hand, others as before: both sides of the edge.
TEST(TimeTest, YearsBeyondFourDigitsKeepTheirForm) {
  EXPECT_EQ(Time::FromCivil({9999, 12, 31, 23, 59, 59, 0}, 0).StoredText(), "9999-12-31 23:59:59+00:00");
  EXPECT_EQ(Time::FromCivil({10000, 1, 1, 0, 0, 0, 0}, 0).StoredText(), "10000-01-01 00:00:00+00:00");
  // Year 12 is padded to 0012, and 80 ns is 0.00000008 s, so the zeros before the 8 must be kept.
  EXPECT_EQ(Time::FromCivil({12, 3, 4, 5, 6, 7, 80}, -3600).StoredText(), "0012-03-04 05:06:07.00000008-01:00");
}

TEST(TimeTest, UnparsableStoredTextReadsAsZero) {
  // Fields are checked against the calendar (month 13, 30 February, hour 25), an offset needs its
  // colon and must stay below 24 hours, a point needs digits after it, and nothing may follow the
  // time.
  for (const char* text : {"", "garbage", "2021-13-01 00:00:00", "2021-02-30 00:00:00", "2021-03-04 25:00:00",
                           "2021-03-04 05:06:07+0800", "2021-03-04 05:06:07.", "21-03-04", "2021-03-04 05:06:07 x",
                           "2021-03-04 05:06:07+24:00"}) {
    EXPECT_TRUE(Time::ParseStored(text).IsZero()) << text;
  }
  // ParseStored reads both of these texts; here the space instead of T, or the missing offset, is
  // enough to refuse them.
  EXPECT_FALSE(Time::ParseRFC3339("2021-03-04 05:06:07Z"));
  EXPECT_FALSE(Time::ParseRFC3339("2021-03-04T05:06:07"));
}

TEST(TimeTest, NowCarriesTheLocalOffset) {
  const Time now = Time::Now();
  EXPECT_FALSE(now.IsZero());
  // The offset is looked up for the same second that now holds, so the check does not depend on
  // the host's time zone.
  EXPECT_EQ(Time::LocalFromUnix(now.UnixSeconds()).OffsetSeconds(), now.OffsetSeconds());
  EXPECT_EQ(Time::ParseStored(now.StoredText()), now);
}

TEST(TimeTest, CivilBeforeTheEpoch) {
  // The nanoseconds count forward from the second, also before the epoch: -1 s plus 0.5 s is half
  // a second before 1970.
  const Time t = Time::FromUnix(-1, 500'000'000, 0);
  EXPECT_EQ(t.StoredText(), "1969-12-31 23:59:59.5+00:00");
  EXPECT_TRUE(t.Before(Time::FromUnix(0, 0)));
}

}  // namespace
}  // namespace xelb::model
