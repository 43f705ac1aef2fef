// The caller's numeric identity and the identity and token sent with every call.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/error.h"

namespace vqctl::pkg {

// The ids of the groups a user is in. The user database is asked only when the list is first
// read: with a name service beyond the local files (systemd, a directory service) the lookup
// loads that service's module, which costs more than the rest of a short command, and most
// commands never read the list. The lookup cannot fail (a failed lookup is an empty list), so
// asking late changes no command's outcome. Not for use from several threads at once.
class GroupIds {
 public:
  GroupIds() : ids_(std::vector<int64_t>{}) {}
  // Known ids, as a test's identity gives them.
  GroupIds(std::initializer_list<int64_t> ids) : ids_(std::vector<int64_t>(ids)) {}
  // The groups of `user`, with `primary` among them, looked up when first read.
  static GroupIds OfUser(std::string user, gid_t primary);

  const std::vector<int64_t>& List() const;

 private:
  mutable std::optional<std::vector<int64_t>> ids_;
  std::string user_;
  gid_t primary_ = 0;
};

struct UidGidGroups {
  int64_t Uid = 0;
  int64_t Gid = 0;
  GroupIds Groups;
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

// Whether a call can carry `value` as text metadata: printable ASCII only. gRPC aborts the process
// on any other byte when the call's headers go out, so values are checked before the call.
bool IsCallMetadataText(std::string_view value);

struct UserAuthMetadata {
  std::string Uid;
  std::string Gid;
  std::string Token;
};

// `tokenProgram` is the fixed installation path; tests pass their own. A token the call cannot
// carry is refused with its source named and its text never shown.
Result<UserAuthMetadata> getUserAuthMetadata(bool isUserAuthEnabled,
                                             const std::string& tokenProgram = kTokenProgramPath);

}  // namespace vqctl::pkg
