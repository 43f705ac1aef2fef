// Strict YYYY-MM-DD dates and the UTC date of any timestamp.
#include "pkg/dates.h"

#include <gtest/gtest.h>

#include <ctime>
#include <limits>
#include <tuple>

namespace vqctl::pkg {
namespace {

// Checks both directions between a date text and seconds since the epoch. ParseDateUtc turns the
// strict form into the UTC midnight of that day or an error that quotes the text, and
// FormatDateUtc gives the UTC date of a second count or an absl time. A long sweep holds the two
// against gmtime_r and against each other, and tables cover the edges.
TEST(ParseDateUtcTest, AcceptsOnlyRealDatesInTheStrictForm) {
  struct Case {
    std::string text;
    std::optional<int64_t> seconds;  // none: refused
    std::string why;
  };
  // As a worked value, 2023-12-31 is day 19722 after 1970-01-01, and 19722 * 86400 = 1703980800.
  // 2000 is a leap year because 400 divides it, while 1900 is not. The text 20240-1-01 has the
  // right length, but its first dash comes one place late.
  const Case cases[] = {
      {"2023-12-31", 1703980800, ""},
      {"1970-01-01", 0, ""},
      {"2024-02-29", 1709164800, ""},
      {"2000-02-29", 951782400, ""},
      {"0001-01-01", -62135596800, ""},
      {"9999-12-31", 253402214400, ""},
      {"2024-02-30", std::nullopt, "day out of range"},
      {"2023-02-29", std::nullopt, "day out of range"},
      {"1900-02-29", std::nullopt, "day out of range"},
      {"2024-04-31", std::nullopt, "day out of range"},
      {"2024-01-00", std::nullopt, "day out of range"},
      {"2024-13-01", std::nullopt, "month out of range"},
      {"2024-00-10", std::nullopt, "month out of range"},
      {"0000-06-01", std::nullopt, "year out of range"},
      {"2024-2-1", std::nullopt, "want YYYY-MM-DD"},
      {"2024-02-1", std::nullopt, "want YYYY-MM-DD"},
      {"2024-01-01x", std::nullopt, "want YYYY-MM-DD"},
      {"2024-01-01T00:00:00Z", std::nullopt, "want YYYY-MM-DD"},
      {" 2024-01-01", std::nullopt, "want YYYY-MM-DD"},
      {"", std::nullopt, "want YYYY-MM-DD"},
      {"2024/01/01", std::nullopt, "want YYYY-MM-DD"},
      {"+024-01-01", std::nullopt, "want YYYY-MM-DD"},
      {"2024-0a-01", std::nullopt, "want YYYY-MM-DD"},
      {"20240-1-01", std::nullopt, "want YYYY-MM-DD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = ParseDateUtc(c.text);
    if (c.seconds) {
      ASSERT_TRUE(parsed) << parsed.error().Message();
      EXPECT_EQ(*parsed, *c.seconds);
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error().Message(), "parsing date \"" + c.text + "\": " + c.why);
    }
  }
  // The text is quoted so that a message never carries bytes that are not UTF-8.
  EXPECT_EQ(ParseDateUtc("2024-01-0\xff").error().Message(),
            "parsing date \"2024-01-0\\xff\": want YYYY-MM-DD");
}

TEST(FormatDateUtcTest, AgreesWithTheSystemCalendarAndReadsBack) {
  // The sweep stays within four-digit years, which ParseDateUtc can read back. The step is not a
  // whole number of days, so the time of day changes along the way.
  for (int64_t seconds = -9'000'000'000; seconds < 250'000'000'000; seconds += 7'654'321) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    ASSERT_NE(gmtime_r(&t, &tm), nullptr);
    char expected[16];
    std::strftime(expected, sizeof(expected), "%Y-%m-%d", &tm);
    const std::string date = FormatDateUtc(seconds);
    ASSERT_EQ(date, expected) << seconds;
    auto midnight = ParseDateUtc(date);
    ASSERT_TRUE(midnight) << date;
    // Together the two bounds say that the instant lies within the day that starts at midnight.
    // Before 1970 this holds only if the division into days rounds down, not toward zero.
    EXPECT_LE(*midnight, seconds);
    EXPECT_GT(*midnight + 86400, seconds);
  }
}

TEST(FormatDateUtcTest, EveryTimestampHasADate) {
  struct Case {
    int64_t seconds;
    std::string date;
  };
  const Case cases[] = {
      {1704085200, "2024-01-01"},  // 05:00 UTC
      {-1, "1969-12-31"},
      {253402300799, "9999-12-31"},
      {253402300800, "10000-01-01"},
      {-62135596801, "0000-12-31"},
      {std::numeric_limits<int64_t>::max(), "292277026596-12-04"},
      {std::numeric_limits<int64_t>::min(), "-292277022657-01-27"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatDateUtc(c.seconds), c.date) << c.seconds;
}

TEST(CivilTimeOfTest, DateAndSecondOfDayOfEveryInstant) {
  struct Case {
    int64_t seconds;
    CivilTimeUtc want;
  };
  const Case cases[] = {
      {0, {1970, 1, 1, 0}},
      {-1, {1969, 12, 31, 86399}},
      {951782400 + 3661, {2000, 2, 29, 3661}},  // a leap day
      {-62135596800, {1, 1, 1, 0}},
      {std::numeric_limits<int64_t>::max(), {292277026596, 12, 4, 55807}},
      {std::numeric_limits<int64_t>::min(), {-292277022657, 1, 27, 30592}},
  };
  for (const auto& c : cases) {
    const CivilTimeUtc got = CivilTimeOf(c.seconds);
    EXPECT_EQ(std::tie(got.Year, got.Month, got.Day, got.SecondOfDay),
              std::tie(c.want.Year, c.want.Month, c.want.Day, c.want.SecondOfDay))
        << c.seconds;
  }
}

TEST(FormatDateUtcTest, AnInstantIsDatedInUtcNotLocally) {
  // 23:30 on 2024-03-09 eight hours west of Greenwich is already 2024-03-10 in UTC.
  const absl::Time lateEvening =
      absl::FromCivil(absl::CivilMinute(2024, 3, 10, 7, 30), absl::UTCTimeZone());
  EXPECT_EQ(FormatDateUtc(lateEvening), "2024-03-10");
  // The last millisecond before the epoch is still the day before it.
  const absl::Time beforeEpoch = absl::UnixEpoch() - absl::Milliseconds(1);
  EXPECT_EQ(FormatDateUtc(beforeEpoch), "1969-12-31");
}

}  // namespace
}  // namespace vqctl::pkg
