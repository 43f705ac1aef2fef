// The helpers every family of the sample data shares.
#include "sample_common.h"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>
#include <google/protobuf/util/time_util.h>

namespace vqctl::devserver {
namespace {

std::string utcText(TimePoint tp, const char* format) {
  std::time_t t = Clock::to_time_t(tp);
  std::tm tm{};
  // gmtime_r fills a tm owned by the caller, so concurrent handlers do not share the static buffer
  // gmtime uses.
  gmtime_r(&t, &tm);
  // The longest text asked for here is the 20 characters of rfc3339 plus the terminating zero, so
  // 32 bytes leave room.
  char buf[32];
  std::strftime(buf, sizeof(buf), format, &tm);
  return buf;
}

}  // namespace

std::unexpected<grpc::Status> refuse(grpc::StatusCode code, std::string message) {
  return std::unexpected(grpc::Status(code, std::move(message)));
}

std::string rfc3339(TimePoint tp) {
  return utcText(tp, "%Y-%m-%dT%H:%M:%SZ");
}

std::string compactTime(TimePoint tp) {
  return utcText(tp, "%Y%m%d-%H%M%S");
}

std::string age(TimePoint since, TimePoint now) {
  // A start later than now counts as 0 and gives "0s" rather than a negative age. The forms below
  // drop what is left under their last unit: 11640 s is 3 h with 840 s over, so "3h14m".
  long s = std::max<long>(0, std::chrono::duration_cast<std::chrono::seconds>(now - since).count());
  if (s < 60)
    return fmt::format("{}s", s);
  if (s < 3600)
    return fmt::format("{}m", s / 60);
  if (s < 86400)
    return fmt::format("{}h{}m", s / 3600, s % 3600 / 60);
  return fmt::format("{}d{}h", s / 86400, s % 86400 / 3600);
}

google::protobuf::Timestamp toProto(TimePoint tp) {
  return google::protobuf::util::TimeUtil::TimeTToTimestamp(Clock::to_time_t(tp));
}

TimePoint fromProto(const google::protobuf::Timestamp& ts) {
  return Clock::from_time_t(google::protobuf::util::TimeUtil::TimestampToTimeT(ts));
}

std::optional<long long> callerUid(const Metadata& metadata) {
  auto it = metadata.find("auth-uid");
  if (it == metadata.end())
    return std::nullopt;
  try {
    // stoll throws when the text has no leading number and when the number is out of range; both
    // end as no uid, the same as an absent key.
    return std::stoll(it->second);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string callerNamespace(const Metadata& metadata) {
  auto it = metadata.find("resource-namespace");
  // A key that is present with an empty value counts as absent.
  return it == metadata.end() || it->second.empty() ? kJobNamespace : it->second;
}

std::string joinMap(const std::map<std::string, std::string>& values) {
  std::string out;
  for (const auto& [key, value] : values) {
    out += fmt::format("{}{}={}", out.empty() ? "" : ",", key, value);
  }
  return out;
}

bool labelsMatch(const std::map<std::string, std::string>& labels,
                 const google::protobuf::Map<std::string, std::string>& filters) {
  for (const auto& [key, value] : filters) {
    auto it = labels.find(key);
    // One filter that fails is enough to refuse, so an empty filter map matches any label set.
    if (it == labels.end() || it->second != value)
      return false;
  }
  return true;
}

void applyLabelPatch(const json& patch, std::map<std::string, std::string>& labels) {
  for (const auto& [key, value] : patch.items()) {
    if (value.is_null()) {
      labels.erase(key);
    } else {
      // dump() would keep the quotes around a string, so strings are taken with get; a number 2
      // becomes "2".
      labels[key] = value.is_string() ? value.get<std::string>() : value.dump();
    }
  }
}

std::string str(const json& object, const char* a, const char* b) {
  if (!object.contains(a) || !object[a].contains(b))
    return "";
  const auto& value = object[a][b];
  return value.is_string() ? value.get<std::string>() : value.dump();
}

}  // namespace vqctl::devserver
