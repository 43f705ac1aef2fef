// The caller's identity from the user database, and the uid, gid and token every call carries.
#include "pkg/identity_provider.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <optional>

#include "pkg/util.h"

namespace vqctl::pkg {

namespace {

// The token program may have to reach a remote service; give it longer than the node checks.
constexpr std::chrono::milliseconds kTokenProgramTimeout{30000};
constexpr std::string_view kTokenPrefix = "Token=";

struct CurrentUser {
  std::string Name;
  std::string Uid;
  std::string Gid;
};

std::optional<CurrentUser> lookupCurrentUser() {
  struct passwd pwd;
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  uid_t uid = ::getuid();
  if (::getpwuid_r(uid, &pwd, buf.data(), buf.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  return CurrentUser{found->pw_name != nullptr ? found->pw_name : "", std::to_string(found->pw_uid),
                     std::to_string(found->pw_gid)};
}

std::optional<int64_t> parseInt64(std::string_view text) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty())
    return std::nullopt;
  return value;
}

// The ids of every group the user is in; empty when the lookup fails.
std::vector<int64_t> lookupGroupIds(const std::string& user, gid_t primary) {
  int count = 64;
  std::vector<gid_t> groups;
  for (int attempt = 0; attempt < 8; ++attempt) {
    groups.resize(static_cast<size_t>(count));
    int asked = count;
    if (::getgrouplist(user.c_str(), primary, groups.data(), &count) >= 0)
      return std::vector<int64_t>(groups.begin(), groups.begin() + count);
    if (count <= asked)
      count = asked * 2;  // the size needed was not reported
  }
  return {};
}

// The token is sent as it was given. One that a call cannot carry is refused rather than mended:
// a token program that ends its line with a line break is told so on its first call.
Status checkToken(std::string_view token, std::string_view source) {
  if (IsCallMetadataText(token))
    return {};
  std::string_view line = token;
  if (line.ends_with('\n'))
    line.remove_suffix(1);
  if (line.ends_with('\r'))
    line.remove_suffix(1);
  if (line.size() < token.size() && IsCallMetadataText(line))
    return Failf("User auth token is invalid: {} ends with a line break", source);
  return Failf("User auth token is invalid: {} holds a character other than printable ASCII",
               source);
}

Result<std::string> runTokenProgram(const std::string& program) {
  struct stat st;
  if (::stat(program.c_str(), &st) != 0) {
    return Failf(
        "UserAuth is enabled in the cluster, but {} does not exist. Please upgrade the "
        "user/management node",
        program);
  }
  auto output = RunProgramForOutput({program}, kTokenProgramTimeout);
  if (!output)
    return std::unexpected(output.error());
  if (output->size() < kTokenPrefix.size() || !output->starts_with(kTokenPrefix)) {
    return Fail("User auth token is invalid");
  }
  std::string token = output->substr(kTokenPrefix.size());
  if (auto st = checkToken(token, fmt::format("the output of {}", program)); !st)
    return std::unexpected(st.error());
  return token;
}

}  // namespace

bool IsCallMetadataText(std::string_view value) {
  return std::ranges::all_of(value, [](char c) { return c >= 0x20 && c <= 0x7e; });
}

GroupIds GroupIds::OfUser(std::string user, gid_t primary) {
  GroupIds groups;
  groups.ids_.reset();
  groups.user_ = std::move(user);
  groups.primary_ = primary;
  return groups;
}

const std::vector<int64_t>& GroupIds::List() const {
  if (!ids_)
    ids_ = lookupGroupIds(user_, primary_);
  return *ids_;
}

Result<UidGidGroups> DefaultUserIdentityProvider::GetUidGidGroups() {
  auto user = lookupCurrentUser();
  if (!user)
    return Fail("can't get the current user");
  UidGidGroups result;
  auto uid = parseInt64(user->Uid);
  if (!uid)
    return Fail("can't get the current user id");
  auto gid = parseInt64(user->Gid);
  if (!gid)
    return Fail("can't get the current group id");
  result.Uid = *uid;
  result.Gid = *gid;
  result.Groups = GroupIds::OfUser(std::move(user->Name), static_cast<gid_t>(*gid));
  return result;
}

Result<UserAuthMetadata> getUserAuthMetadata(bool isUserAuthEnabled,
                                             const std::string& tokenProgram) {
  const char* fromEnv = std::getenv("VQAUTH_TOKEN");
  std::string token = fromEnv != nullptr ? fromEnv : "";
  if (auto st = checkToken(token, "the value of VQAUTH_TOKEN"); !st)
    return std::unexpected(st.error());
  if (isUserAuthEnabled && token.empty()) {
    auto fromProgram = runTokenProgram(tokenProgram);
    if (!fromProgram)
      return std::unexpected(fromProgram.error());
    token = std::move(*fromProgram);
  }
  auto user = lookupCurrentUser();
  if (!user)
    return Failf("user: unknown userid {}", ::getuid());
  return UserAuthMetadata{user->Uid, user->Gid, std::move(token)};
}

}  // namespace vqctl::pkg
