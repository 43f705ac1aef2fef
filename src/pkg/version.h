// The versions of this build, sent with every call and shown by `--version`.
#pragma once

namespace vqctl::pkg {

// Fixed when the program is built (see the build's generated version.cc).
extern const char* const SemanticVersion;
extern const char* const TervanixVersion;

}  // namespace vqctl::pkg
