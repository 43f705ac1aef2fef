// Calendar dates in UTC written YYYY-MM-DD: read strictly, and taken from an instant; the civil
// date and time of day of an instant, for writers of their own formats.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <absl/time/time.h>

#include "pkg/error.h"

namespace vqctl::pkg {

// Seconds since 1970-01-01 00:00:00 UTC of 00:00:00 UTC on the day `text` names. Only a
// four-digit year (0001 to 9999), a two-digit month and a two-digit day of that month, separated
// by "-", with nothing before or after, are accepted.
Result<int64_t> ParseDateUtc(std::string_view text);

// The UTC calendar date of an instant given in seconds since the epoch. Every int64 value has a
// date; years outside 0000 to 9999 are written with as many digits as they need.
std::string FormatDateUtc(int64_t unixSeconds);
std::string FormatDateUtc(absl::Time instant);

// An instant in seconds since the epoch as its UTC date on the proleptic Gregorian calendar and
// the second of that day (0 to 86399). Every int64 value has one.
struct CivilTimeUtc {
  int64_t Year;
  int64_t Month;  // 1 to 12
  int64_t Day;    // 1 to 31
  int64_t SecondOfDay;
};
CivilTimeUtc CivilTimeOf(int64_t unixSeconds);

}  // namespace vqctl::pkg
