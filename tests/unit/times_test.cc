// RFC 3339 parsing and printing, the local note stamp, timestamps and the short duration form.
#include "pkg/times.h"

#include <gtest/gtest.h>

#include "support/run.h"

namespace vqctl::pkg {
namespace {

// Reads the fields as UTC, so expected values do not shift with the zone of the machine running
// the tests.
absl::Time utc(int y, int mo, int d, int h, int mi, int s) {
  return absl::FromCivil(absl::CivilSecond(y, mo, d, h, mi, s), absl::UTCTimeZone());
}

TEST(ParseRFC3339Test, AcceptsZonesAndFractions) {
  struct Case {
    std::string text;
    absl::Time want;
  };
  // An offset is subtracted to reach UTC: 05:30 at +05:30 is midnight, and 19:00 at -05:00 is
  // midnight of the next day, here also of the next year. Lower-case t and z are accepted, and
  // second 60 rolls over into the following minute.
  const Case cases[] = {
      {"2025-01-01T00:00:00Z", utc(2025, 1, 1, 0, 0, 0)},
      {"2025-01-01t00:00:00z", utc(2025, 1, 1, 0, 0, 0)},
      {"2025-01-01T05:30:00+05:30", utc(2025, 1, 1, 0, 0, 0)},
      {"2024-12-31T19:00:00-05:00", utc(2025, 1, 1, 0, 0, 0)},
      {"2025-03-04T05:06:07.5Z", utc(2025, 3, 4, 5, 6, 7) + absl::Milliseconds(500)},
      {"2025-03-04T05:06:07.123456789Z", utc(2025, 3, 4, 5, 6, 7) + absl::Nanoseconds(123456789)},
      // Digits past the nanosecond are dropped, not rounded.
      {"2025-03-04T05:06:07.9999999999Z", utc(2025, 3, 4, 5, 6, 7) + absl::Nanoseconds(999999999)},
      {"2024-02-29T23:59:59+00:00", utc(2024, 2, 29, 23, 59, 59)},
      {"2025-06-30T23:59:60Z", utc(2025, 7, 1, 0, 0, 0)},  // a leap second, as RFC 3339 allows
      {"0001-01-01T00:00:00Z", utc(1, 1, 1, 0, 0, 0)},
      {"9999-12-31T23:59:59Z", utc(9999, 12, 31, 23, 59, 59)},
  };
  for (const auto& c : cases) {
    auto got = ParseRFC3339(c.text);
    // Stops the test before the result is dereferenced, since a failed parse holds no time.
    ASSERT_TRUE(got) << c.text << ": " << got.error().Message();
    // Compared as the timestamps sent: abseil keeps a quarter nanosecond more.
    EXPECT_EQ(ToTimestamp(*got).DebugString(), ToTimestamp(c.want).DebugString()) << c.text;
  }
}

TEST(ParseRFC3339Test, RefusesTextsThatAreNotRFC3339) {
  // One ending serves all texts that do not have the right form. Texts with the right form but
  // values out of range get a reason of their own, so a user can tell a typing slip from an
  // impossible time.
  const std::string shape =
      ": not an RFC 3339 date and time with a zone, such as 2025-01-02T15:04:05Z or "
      "2025-01-02T15:04:05.5+01:00";
  struct Case {
    std::string text;
    std::string err;
  };
  // The text is quoted in the message and unprintable bytes are escaped, so byte 0xFF appears as
  // the four characters \xff. Offsets stop at 23 hours and 59 minutes. The year limits apply after
  // conversion to UTC: the first minute of year 1 at +00:01 falls in the year before, and is
  // refused.
  const Case cases[] = {
      {"", "parsing time \"\"" + shape},
      {"2025-01-01T00:00:00", "parsing time \"2025-01-01T00:00:00\"" + shape},  // no zone
      {"2025-01-01", "parsing time \"2025-01-01\"" + shape},
      {"2025-01-01 00:00:00Z", "parsing time \"2025-01-01 00:00:00Z\"" + shape},
      {" 2025-01-01T00:00:00Z", "parsing time \" 2025-01-01T00:00:00Z\"" + shape},
      {"2025-01-01T00:00:00Z ", "parsing time \"2025-01-01T00:00:00Z \"" + shape},
      {"2025-01-01T00:00:00.Z", "parsing time \"2025-01-01T00:00:00.Z\"" + shape},
      {"2025-01-01T00:00:00+0100", "parsing time \"2025-01-01T00:00:00+0100\"" + shape},
      {"2025-01-01T00:00:00+01", "parsing time \"2025-01-01T00:00:00+01\"" + shape},
      {"12025-01-01T00:00:00Z", "parsing time \"12025-01-01T00:00:00Z\"" + shape},
      {"+2025-01-01T00:00:00Z", "parsing time \"+2025-01-01T00:00:00Z\"" + shape},
      {"yesterday", "parsing time \"yesterday\"" + shape},
      {"2025-01-01T00:00:00\xff", "parsing time \"2025-01-01T00:00:00\\xff\"" + shape},
      {"2025-01-01T00:00:00+24:00",
       "parsing time \"2025-01-01T00:00:00+24:00\": zone offset out of range"},
      {"2025-01-01T00:00:00-01:60",
       "parsing time \"2025-01-01T00:00:00-01:60\": zone offset out of range"},
      {"0001-01-01T00:00:00+00:01",
       "parsing time \"0001-01-01T00:00:00+00:01\": outside the years 0001 to 9999 in UTC"},
      {"9999-12-31T23:59:59-00:01",
       "parsing time \"9999-12-31T23:59:59-00:01\": outside the years 0001 to 9999 in UTC"},
  };
  for (const auto& c : cases) {
    auto got = ParseRFC3339(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().Message(), c.err);
  }
  // Calendar ranges: the reason is the library's, the text ours.
  for (const std::string text : {"2025-02-30T00:00:00Z", "2025-13-01T00:00:00Z",
                                 "2025-01-01T24:00:00Z", "2025-01-01T00:60:00Z"}) {
    auto got = ParseRFC3339(text);
    ASSERT_FALSE(got) << text;
    // Only the start is compared, because the wording after the colon comes from the library and
    // may differ between its releases.
    EXPECT_TRUE(got.error().Message().starts_with("parsing time \"" + text + "\": "))
        << got.error().Message();
  }
}

TEST(FormatTimeTest, UtcToTheSecondAndCompactLocal) {
  // The 999 milliseconds show that both forms cut to the second: the result ends in 05, where
  // rounding would give 06.
  const absl::Time t = utc(2025, 1, 2, 3, 4, 5) + absl::Milliseconds(999);
  EXPECT_EQ(FormatRFC3339Seconds(t), "2025-01-02T03:04:05Z");
  EXPECT_EQ(FormatRFC3339Seconds(utc(1, 1, 1, 0, 0, 0)), "0001-01-01T00:00:00Z");
  // Whatever a server sends prints as something.
  EXPECT_EQ(FormatRFC3339Seconds(utc(12025, 1, 1, 0, 0, 0)), "12025-01-01T00:00:00Z");
  EXPECT_EQ(FormatRFC3339Seconds(absl::InfiniteFuture()), "infinite-future");
  struct Case {
    std::string zone;
    std::string want;
  };
  // In a POSIX rule the number counts hours west of UTC, so "1:30" is behind it: 03:04:05 becomes
  // 01:34:05. New York shows that the date moves along with the hour.
  const Case cases[] = {
      {"UTC", "20250102-030405"},
      {"Asia/Kolkata", "20250102-083405"},
      {"America/New_York", "20250101-220405"},
      {"<-0130>1:30", "20250102-013405"},  // a POSIX rule, no zone file needed
  };
  for (const auto& c : cases) {
    // TZ changes between cases within one process, so the formatter has to look at it on each
    // call. A zone remembered from the first case would print UTC for the rest.
    testing::ScopedEnv tz("TZ", c.zone);
    EXPECT_EQ(FormatCompactLocal(t), c.want) << c.zone;
  }
}

TEST(TimestampTest, RoundTripsAndSurvivesOutOfRangeFields) {
  // The second time lies before 1970. A Timestamp needs nanos from 0 to 999999999 even there, so
  // the seconds are rounded down and the nanos count forward from them.
  for (absl::Time t : {utc(2025, 1, 2, 3, 4, 5) + absl::Nanoseconds(7),
                       utc(1960, 1, 1, 0, 0, 0) + absl::Nanoseconds(1)}) {
    const auto ts = ToTimestamp(t);
    EXPECT_GE(ts.nanos(), 0);
    EXPECT_LT(ts.nanos(), 1000000000);
    EXPECT_EQ(FromTimestamp(ts), t);
  }
  auto ts = ToTimestamp(utc(1960, 1, 1, 0, 0, 0) + absl::Nanoseconds(1));
  // One nanosecond after the start of 1960 is -315619200 seconds plus 1. Cutting toward zero would
  // give -315619199 seconds and negative nanos, which the format does not allow.
  EXPECT_EQ(ts.seconds(), -315619200);
  EXPECT_EQ(ts.nanos(), 1);

  // Both fields are far outside the valid range, as a faulty server could send them. Only the unit
  // is checked for the forward span, since the point is that it stays a large positive duration
  // and does not wrap around. Turned around, it must be negative.
  google::protobuf::Timestamp wild;
  wild.set_seconds(INT64_MAX);
  wild.set_nanos(INT32_MAX);
  EXPECT_EQ(HumanDuration(FromTimestamp(wild) - utc(2025, 1, 1, 0, 0, 0)).back(), 'y');
  EXPECT_EQ(HumanDuration(utc(2025, 1, 1, 0, 0, 0) - FromTimestamp(wild)), "<invalid>");
}

TEST(HumanDurationTest, ShortFormByRange) {
  using absl::Hours;
  using absl::Milliseconds;
  using absl::Minutes;
  using absl::Seconds;
  // Days and years are fixed lengths, 24 hours and 365 days, without regard to leap years or clock
  // changes.
  const absl::Duration day = Hours(24);
  const absl::Duration year = 365 * day;
  struct Case {
    absl::Duration d;
    std::string want;
  };
  // The values sit on both sides of each switch of form: seconds below 2m, minutes and seconds
  // below 10m, minutes below 3h, hours and minutes below 8h, hours below 48h, days and hours below
  // 8d, days below 2y, years and days below 8y, then years. A smaller unit of zero is left out, so
  // 120s is "2m". Parts are cut, not rounded: one second short of 8y is "7y364d".
  const Case cases[] = {
      {absl::ZeroDuration(), "0s"},
      {Milliseconds(999), "0s"},
      {Milliseconds(-999), "0s"},  // truncated toward zero
      {Seconds(-1), "0s"},
      {Milliseconds(-1999), "0s"},
      {Seconds(-2), "<invalid>"},
      {-year, "<invalid>"},
      {-absl::InfiniteDuration(), "<invalid>"},
      {Seconds(59), "59s"},
      {Seconds(119), "119s"},
      {Seconds(120), "2m"},
      {Seconds(125), "2m5s"},
      {Minutes(9) + Seconds(59), "9m59s"},
      {Minutes(10), "10m"},
      {Minutes(179) + Seconds(59), "179m"},
      {Hours(3), "3h"},
      {Hours(3) + Minutes(20), "3h20m"},
      {Hours(7) + Minutes(59), "7h59m"},
      {Hours(8), "8h"},
      {Hours(47) + Minutes(59), "47h"},
      {Hours(48), "2d"},
      {2 * day + Hours(5), "2d5h"},
      {7 * day + Hours(23), "7d23h"},
      {8 * day, "8d"},
      {729 * day + Hours(23), "729d"},
      {730 * day, "2y"},
      {2 * year + 10 * day, "2y10d"},
      {8 * year - Seconds(1), "7y364d"},
      {8 * year, "8y"},
      {300 * year + 200 * day, "300y"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HumanDuration(c.d), c.want) << absl::FormatDuration(c.d);
}

}  // namespace
}  // namespace vqctl::pkg
