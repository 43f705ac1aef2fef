// Times as the tool reads and shows them: RFC 3339 instants typed by users, instants printed in
// tables and notes, protobuf timestamps, and the short form of a duration in tables.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <absl/time/time.h>
#include <google/protobuf/timestamp.pb.h>

#include "pkg/error.h"

namespace vqctl::pkg {

// An RFC 3339 date and time: YYYY-MM-DDThh:mm:ss, optional fractions of a second, and a zone,
// "Z" or a numeric offset ±hh:mm. Blanks around the text, a missing zone, out-of-range fields
// and instants outside the years 0001 to 9999 in UTC are refused.
Result<absl::Time> ParseRFC3339(std::string_view text);

// In UTC to the second: 2025-01-02T03:04:05Z.
std::string FormatRFC3339Seconds(absl::Time t);

// YYYYMMDD-hhmmss in the process's local zone (the TZ variable, else the system's zone).
std::string FormatCompactLocal(absl::Time t);

// The short form of a duration, by its whole seconds s (truncated toward zero): "<invalid>" below
// -1, "0s" at -1, then 59s, 2m5s, 10m, 3h20m, 8h, 2d5h, 8d, 2y10d and 8y as it grows.
std::string HumanDuration(absl::Duration d);

google::protobuf::Timestamp ToTimestamp(absl::Time t);
// Whatever the fields hold; values outside the timestamp range give far or infinite instants.
absl::Time FromTimestamp(const google::protobuf::Timestamp& ts);

// The wall clock, replaceable by tests.
using WallClock = std::function<absl::Time()>;
absl::Time SystemNow();

}  // namespace vqctl::pkg
