// The caller's numeric identity and the identity and token sent with every call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pkg/error.h"

namespace vqctl::pkg {

struct UidGidGroups {
  int64_t Uid = 0;
  int64_t Gid = 0;
  std::vector<int64_t> Groups;
};

class UserIdentityProvider {
 public:
  virtual ~UserIdentityProvider() = default;
  virtual Result<UidGidGroups> GetUidGidGroups() = 0;
};

class DefaultUserIdentityProvider : public UserIdentityProvider {
 public:
  Result<UidGidGroups> GetUidGidGroups() override;
};

inline constexpr const char* kTokenProgramPath = "/usr/local/bin/get-tervanix-token";

struct UserAuthMetadata {
  std::string Uid;
  std::string Gid;
  std::string Token;
};

// `tokenProgram` is the fixed installation path; tests pass their own.
Result<UserAuthMetadata> getUserAuthMetadata(bool isUserAuthEnabled,
                                             const std::string& tokenProgram = kTokenProgramPath);

}  // namespace vqctl::pkg
