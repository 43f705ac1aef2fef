// Civil-date arithmetic on the proleptic Gregorian calendar in 64-bit integers, so that any
// timestamp a server sends has a date and no year wraps around.
#include "pkg/dates.h"

#include <optional>

#include <fmt/format.h>

#include "pkg/util.h"

namespace vqctl::pkg {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

struct CivilDate {
  int64_t year;
  int64_t month;
  int64_t day;
};

int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Days since 1970-01-01 of a valid date (eras of 400 years, years starting in March).
int64_t daysFromCivil(CivilDate date) {
  const int64_t y = date.year - (date.month <= 2 ? 1 : 0);
  const int64_t era = floorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t mp = date.month > 2 ? date.month - 3 : date.month + 9;
  const int64_t doy = (153 * mp + 2) / 5 + date.day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CivilDate civilFromDays(int64_t days) {
  const int64_t z = days + 719468;
  const int64_t era = floorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

bool isLeapYear(int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int64_t daysInMonth(int64_t year, int64_t month) {
  static constexpr int64_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// The decimal value of text[pos, pos + width) when every one of those bytes is an ASCII digit.
std::optional<int64_t> digitsAt(std::string_view text, size_t pos, size_t width) {
  int64_t value = 0;
  for (size_t i = pos; i < pos + width; ++i) {
    if (text[i] < '0' || text[i] > '9')
      return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

Result<int64_t> ParseDateUtc(std::string_view text) {
  auto fail = [&](std::string_view why) { return Failf("parsing date {}: {}", Quote(text), why); };
  if (text.size() != 10 || text[4] != '-' || text[7] != '-')
    return fail("want YYYY-MM-DD");
  auto year = digitsAt(text, 0, 4);
  auto month = digitsAt(text, 5, 2);
  auto day = digitsAt(text, 8, 2);
  if (!year || !month || !day)
    return fail("want YYYY-MM-DD");
  if (*year < 1)
    return fail("year out of range");
  if (*month < 1 || *month > 12)
    return fail("month out of range");
  if (*day < 1 || *day > daysInMonth(*year, *month))
    return fail("day out of range");
  return daysFromCivil({*year, *month, *day}) * kSecondsPerDay;
}

CivilTimeUtc CivilTimeOf(int64_t unixSeconds) {
  const CivilDate date = civilFromDays(floorDiv(unixSeconds, kSecondsPerDay));
  // The remainder rather than the seconds less the day's start, which overflows at the ends.
  const int64_t remainder = unixSeconds % kSecondsPerDay;
  return {date.year, date.month, date.day, remainder < 0 ? remainder + kSecondsPerDay : remainder};
}

std::string FormatDateUtc(int64_t unixSeconds) {
  const CivilTimeUtc date = CivilTimeOf(unixSeconds);
  const std::string year =
      date.Year < 0 ? fmt::format("-{:04}", -date.Year) : fmt::format("{:04}", date.Year);
  return fmt::format("{}-{:02}-{:02}", year, date.Month, date.Day);
}

std::string FormatDateUtc(absl::Time instant) {
  // Whole seconds toward the past, so that the last second of a day is still that day.
  return FormatDateUtc(absl::ToUnixSeconds(instant));
}

}  // namespace vqctl::pkg
