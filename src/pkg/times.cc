// RFC 3339 through abseil, with a shape check of our own in front: abseil also takes blanks
// around the text, years of any width and signs, which RFC 3339 does not. The local stamp uses the
// C library, which understands every TZ form (POSIX rules included). The short duration form is
// written here: no library in the build has it.
#include "pkg/times.h"

#include <time.h>

#include <array>
#include <cctype>

#include <absl/time/clock.h>
#include <fmt/format.h>

#include "pkg/util.h"

namespace vqctl::pkg {

namespace {

bool digitsAt(std::string_view text, size_t pos, size_t count) {
  if (pos + count > text.size())
    return false;
  for (size_t i = pos; i < pos + count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i])))
      return false;
  }
  return true;
}

// YYYY-MM-DDThh:mm:ss[.f+](Z|±hh:mm); "t" and "z" may be lower case, as RFC 3339 allows.
bool hasRFC3339Shape(std::string_view text) {
  constexpr std::string_view kDateTime = "dddd-dd-ddTdd:dd:dd";
  if (text.size() < kDateTime.size())
    return false;
  for (size_t i = 0; i < kDateTime.size(); ++i) {
    const char want = kDateTime[i];
    const char got = text[i];
    if (want == 'd'   ? !std::isdigit(static_cast<unsigned char>(got))
        : want == 'T' ? got != 'T' && got != 't'
                      : got != want)
      return false;
  }
  size_t pos = kDateTime.size();
  if (pos < text.size() && text[pos] == '.') {
    const size_t start = ++pos;
    while (digitsAt(text, pos, 1))
      ++pos;
    if (pos == start)
      return false;
  }
  std::string_view zone = text.substr(pos);
  if (zone == "Z" || zone == "z")
    return true;
  return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digitsAt(zone, 1, 2) &&
         zone[3] == ':' && digitsAt(zone, 4, 2);
}

absl::Time firstInstant() {
  return absl::FromCivil(absl::CivilSecond(1, 1, 1, 0, 0, 0), absl::UTCTimeZone());
}

absl::Time pastLastInstant() {
  return absl::FromCivil(absl::CivilSecond(10000, 1, 1, 0, 0, 0), absl::UTCTimeZone());
}

}  // namespace

Result<absl::Time> ParseRFC3339(std::string_view text) {
  if (!hasRFC3339Shape(text)) {
    return Failf(
        "parsing time {}: not an RFC 3339 date and time with a zone, such as "
        "2025-01-02T15:04:05Z or 2025-01-02T15:04:05.5+01:00",
        Quote(text));
  }
  // RFC 3339 limits the offset to 23:59 and the fields to their calendar ranges; abseil checks
  // the calendar, the offset is ours.
  const std::string_view zone = text.substr(text.size() - 6);
  if (zone[0] == '+' || zone[0] == '-') {
    if ((zone[1] - '0') * 10 + (zone[2] - '0') > 23 || (zone[4] - '0') * 10 + (zone[5] - '0') > 59)
      return Failf("parsing time {}: zone offset out of range", Quote(text));
  }
  absl::Time t;
  std::string err;
  if (!absl::ParseTime(absl::RFC3339_full, std::string(text), &t, &err))
    return Failf("parsing time {}: {}", Quote(text), err);
  if (t < firstInstant() || t >= pastLastInstant())
    return Failf("parsing time {}: outside the years 0001 to 9999 in UTC", Quote(text));
  return t;
}

std::string FormatRFC3339Seconds(absl::Time t) {
  return absl::FormatTime("%4Y-%m-%dT%H:%M:%SZ", t, absl::UTCTimeZone());
}

std::string FormatCompactLocal(absl::Time t) {
  // The C library reads TZ again only when asked to.
  tzset();
  const time_t seconds = absl::ToTimeT(t);
  struct tm local {};
  if (localtime_r(&seconds, &local) == nullptr)
    return absl::FormatTime("%Y%m%d-%H%M%S", t, absl::UTCTimeZone());
  std::array<char, 64> buffer{};
  const size_t n = strftime(buffer.data(), buffer.size(), "%Y%m%d-%H%M%S", &local);
  return std::string(buffer.data(), n);
}

std::string HumanDuration(absl::Duration d) {
  const int64_t s = absl::ToInt64Seconds(d);
  if (s < -1)
    return "<invalid>";
  if (s < 0)
    return "0s";
  if (s < 120)
    return fmt::format("{}s", s);
  const int64_t minutes = s / 60;
  if (minutes < 10)
    return s % 60 == 0 ? fmt::format("{}m", minutes) : fmt::format("{}m{}s", minutes, s % 60);
  if (minutes < 3 * 60)
    return fmt::format("{}m", minutes);
  const int64_t hours = s / 3600;
  if (hours < 8)
    return minutes % 60 == 0 ? fmt::format("{}h", hours)
                             : fmt::format("{}h{}m", hours, minutes % 60);
  if (hours < 48)
    return fmt::format("{}h", hours);
  const int64_t days = hours / 24;
  if (hours < 8 * 24)
    return hours % 24 == 0 ? fmt::format("{}d", days) : fmt::format("{}d{}h", days, hours % 24);
  if (hours < 365 * 2 * 24)
    return fmt::format("{}d", days);
  const int64_t years = days / 365;
  if (hours < 365 * 8 * 24)
    return days % 365 == 0 ? fmt::format("{}y", years) : fmt::format("{}y{}d", years, days % 365);
  return fmt::format("{}y", years);
}

google::protobuf::Timestamp ToTimestamp(absl::Time t) {
  const int64_t seconds = absl::ToUnixSeconds(t);
  google::protobuf::Timestamp ts;
  ts.set_seconds(seconds);
  ts.set_nanos(static_cast<int32_t>(absl::ToInt64Nanoseconds(t - absl::FromUnixSeconds(seconds))));
  return ts;
}

absl::Time FromTimestamp(const google::protobuf::Timestamp& ts) {
  return absl::FromUnixSeconds(ts.seconds()) + absl::Nanoseconds(ts.nanos());
}

absl::Time SystemNow() {
  return absl::Now();
}

}  // namespace vqctl::pkg
