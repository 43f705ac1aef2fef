// Semantic versions (major.minor.patch, optional pre-release and build metadata) and their
// precedence, and the lowest cluster-server version that has each feature the tool relies on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/error.h"

namespace vqctl::pkg {

struct SemVer {
  uint64_t Major = 0;
  uint64_t Minor = 0;
  uint64_t Patch = 0;
  std::vector<std::string> PreRelease;  // dot-separated identifiers after "-"
  std::vector<std::string> Build;       // dot-separated identifiers after "+"

  std::string String() const;
};

// Strict: all three numbers, no leading zeros, no "v" prefix, no blanks.
Result<SemVer> ParseSemVer(std::string_view text);

// Precedence: negative, zero or positive as `a` ranks below, with or above `b`. Build metadata
// does not count; a pre-release ranks below its release.
int CompareSemVer(const SemVer& a, const SemVer& b);

inline constexpr std::string_view kFeatureSysMaintPowerProfile =
    "system maintenance power profile support";

// The lowest cluster-server version with the feature; none for a feature the table lacks.
std::optional<SemVer> MinServerVersion(std::string_view feature);

}  // namespace vqctl::pkg
