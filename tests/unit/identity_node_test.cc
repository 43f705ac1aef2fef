// The caller's identity and token, and the node checks, with the external programs replaced by
// scripts in a temporary directory put first on PATH.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "pkg/identity_provider.h"
#include "pkg/node_checker.h"
#include "pkg_test_env.h"

namespace vqctl::pkg {
namespace {

using testing::ReadFile;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;

// A fake program that appends its name and arguments to `calls`, prints `out` and exits with
// `status`. It needs no PATH: only shell builtins and /bin/cat.
void writeFakeProgram(const std::string& path, const std::string& calls, const std::string& out,
                      int status) {
  // The output is kept in a file and printed with cat, so it needs no shell quoting and a missing
  // final newline stays missing.
  WriteFile(path + ".out", out);
  WriteFile(path,
            "#!/bin/sh\n"
            "echo \"${0##*/} $# $*\" >> '" +
                calls +
                "'\n"
                "/bin/cat '" +
                path +
                ".out'\n"
                "exit " +
                std::to_string(status) + "\n",
            0755);
}

// The record is copied, but its strings still point into storage owned by the C library, so
// pw_name must be used before another user lookup. A user without an entry fails the test and
// gives a zeroed record.
passwd currentUser() {
  passwd* pw = ::getpwuid(::getuid());
  EXPECT_NE(pw, nullptr);
  return pw != nullptr ? *pw : passwd{};
}

TEST(IdentityTest, CurrentUserIdsAndGroups) {
  DefaultUserIdentityProvider provider;
  auto ids = provider.GetUidGidGroups();
  ASSERT_TRUE(ids) << ids.error().Message();
  passwd pw = currentUser();
  EXPECT_EQ(ids->Uid, static_cast<int64_t>(::getuid()));
  // The primary group is expected from the user database, not from getgid(), which can differ, for
  // example after newgrp.
  EXPECT_EQ(ids->Gid, static_cast<int64_t>(pw.pw_gid));
  std::vector<gid_t> groups(1024);
  // Goes in as the room in the array and comes back as the number of groups found. getgrouplist
  // returns -1 when the room is too small, which ends the test.
  int count = static_cast<int>(groups.size());
  ASSERT_GE(::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count), 0);
  std::vector<int64_t> expected(groups.begin(), groups.begin() + count);
  const std::vector<int64_t>& listed = ids->Groups.List();
  EXPECT_EQ(listed, expected);
  EXPECT_NE(std::find(listed.begin(), listed.end(), ids->Gid), listed.end());
}

TEST(IdentityTest, AuthMetadataTokenSources) {
  const std::string kMissing = "<missing>";
  struct Case {
    bool enabled;
    std::optional<std::string> envToken;
    std::string programOut;  // kMissing: no program at its path
    int programStatus;
    std::string expectedToken;
    std::string expectedError;
    bool programRuns;
  };
  const Case cases[] = {
      {true, std::nullopt, "Token=abc", 0, "abc", "", true},
      // The token is sent as printed; one a call cannot carry (printable ASCII only) is
      // refused, naming its source, never trimmed or shown.
      {true, std::nullopt, "Token=abc\n", 0, "",
       "User auth token is invalid: the output of {prog} ends with a line break", true},
      {true, std::nullopt, "Token=abc\r\n", 0, "",
       "User auth token is invalid: the output of {prog} ends with a line break", true},
      {true, std::nullopt, "Token=a\tb", 0, "",
       "User auth token is invalid: the output of {prog} holds a character other than printable "
       "ASCII",
       true},
      {true, std::nullopt, "Token=t\xc3\xb6k", 0, "",
       "User auth token is invalid: the output of {prog} holds a character other than printable "
       "ASCII",
       true},
      {true, std::nullopt, "Token= ~", 0, " ~", "", true},
      {true, "tok\n", kMissing, 0, "",
       "User auth token is invalid: the value of VQAUTH_TOKEN ends with a line break", false},
      {false,
       "a\x7f"
       "b",
       "Token=abc", 0, "",
       "User auth token is invalid: the value of VQAUTH_TOKEN holds a character other than "
       "printable ASCII",
       false},
      {true, std::nullopt, "Token=", 0, "", "", true},
      {true, "", "Token=abc", 0, "abc", "", true},
      {true, std::nullopt, "Bearer abc", 0, "", "User auth token is invalid", true},
      {true, std::nullopt, "Tok", 0, "", "User auth token is invalid", true},
      {true, std::nullopt, " Token=abc", 0, "", "User auth token is invalid", true},
      {true, std::nullopt, "Token=x", 4, "", "exit status 4", true},
      {true, std::nullopt, kMissing, 0, "",
       "UserAuth is enabled in the cluster, but {prog} does not exist. Please upgrade the "
       "user/management node",
       false},
      {true, "from-env", kMissing, 0, "from-env", "", false},
      {true, "from-env", "Token=abc", 0, "from-env", "", false},
      {false, std::nullopt, "Token=abc", 0, "", "", false},
      {false, "sent anyway", "Token=abc", 0, "sent anyway", "", false},
  };
  passwd pw = currentUser();
  for (const auto& c : cases) {
    TempDir dir;
    const std::string program = dir / "get-token";
    const std::string calls = dir / "calls";
    if (c.programOut != kMissing)
      writeFakeProgram(program, calls, c.programOut, c.programStatus);
    ScopedEnv token("VQAUTH_TOKEN", c.envToken);

    auto metadata = getUserAuthMetadata(c.enabled, program);
    std::string label = c.programOut + " env=" + c.envToken.value_or("<unset>");
    EXPECT_EQ(std::filesystem::exists(calls), c.programRuns) << label;
    if (!c.expectedError.empty()) {
      std::string expected = c.expectedError;
      if (auto at = expected.find("{prog}"); at != std::string::npos) {
        expected.replace(at, 6, program);
      }
      ASSERT_FALSE(metadata) << label;
      EXPECT_EQ(metadata.error().Message(), expected) << label;
      continue;
    }
    ASSERT_TRUE(metadata) << label << ": " << metadata.error().Message();
    EXPECT_EQ(metadata->Token, c.expectedToken) << label;
    EXPECT_EQ(metadata->Uid, std::to_string(::getuid()));
    EXPECT_EQ(metadata->Gid, std::to_string(pw.pw_gid));
    if (c.programRuns) {
      EXPECT_EQ(ReadFile(calls), "get-token 0 \n");
    }
  }
}

// Gives each test its own set of paths in a temporary directory. SetUp creates just bin; the other
// paths name files that a test writes if it needs them. The original PATH is read before a test
// replaces it, so that real programs can be made reachable again.
class NodeCheckerTest : public ::testing::Test {
 protected:
  std::string bin() const { return dir_ / "bin"; }
  std::string calls() const { return dir_ / "calls"; }
  std::string nodeFile() const { return dir_ / "node/config_v2"; }
  // The space in the directory name checks that the path reaches yq as one argument: the log must
  // count two, the filter and this path.
  std::string clusterFile() const { return dir_ / "cluster dir/cluster.yaml"; }
  DefaultInClusterNodeChecker checker() const {
    return DefaultInClusterNodeChecker(nodeFile(), clusterFile());
  }
  std::string originalPath() const { return originalPath_; }

  void SetUp() override {
    std::filesystem::create_directories(bin());
    if (const char* path = std::getenv("PATH"))
      originalPath_ = path;
  }

  TempDir dir_;
  std::string originalPath_ = "/usr/bin:/bin";
};

TEST_F(NodeCheckerTest, InClusterNodeFromDescriptionOrKubelet) {
  struct Case {
    std::optional<std::string> description;
    std::optional<std::string> systemctlOut;  // nullopt: no systemctl on PATH
    int systemctlStatus;
    bool expected;
    bool kubeletAsked;
  };
  // A boolean isUsernode in valid JSON settles the matter alone: true means no, false means yes. A
  // missing file, a string, null, a list or text after the closing brace leave it to the kubelet.
  // There the trimmed output must be exactly active and the exit status 0, so "activating" fails,
  // as does "active" with status 1.
  const Case cases[] = {
      {R"({"isUsernode": true})", "active\n", 0, false, false},
      {R"({"isUsernode": false, "other": 1})", "inactive\n", 3, true, false},
      {"isUsernode: false\n", "active\n", 0, true, true},  // YAML is not JSON
      {std::nullopt, "inactive\n", 3, false, true},
      {R"({"isUsernode": "false"})", "active", 0, true, true},
      {R"({"isUsernode": null})", "  active \n\n", 0, true, true},
      {"{}", "active\n", 1, false, true},
      {"[true]", "activating\n", 0, false, true},
      {R"({"isUsernode": false} trailing)", "active\n", 0, true, true},
      // What the fast reader refuses, the full reader decides: the last of repeated keys, and
      // escapes in a key.
      {R"({"isUsernode": true, "isUsernode": false})", "inactive\n", 3, true, false},
      {R"({"isUser\u006eode": true})", "active\n", 0, false, false},
      {"{}", std::nullopt, 0, false, false},
  };
  for (const auto& c : cases) {
    // The rows share one directory, so what the last row left is removed first; remove accepts a
    // file that is not there.
    std::filesystem::remove(nodeFile());
    std::filesystem::remove(calls());
    std::filesystem::remove(bin() + "/systemctl");
    if (c.description)
      WriteFile(nodeFile(), *c.description);
    if (c.systemctlOut)
      writeFakeProgram(bin() + "/systemctl", calls(), *c.systemctlOut, c.systemctlStatus);
    ScopedEnv path("PATH", bin());  // no real systemctl can answer

    std::string label = c.description.value_or("<no file>");
    EXPECT_EQ(checker().CheckInClusterNode(), c.expected) << label;
    // Without a call there is no log, and that must read as empty text.
    EXPECT_EQ(ReadFile(calls()), c.kubeletAsked ? "systemctl 2 is-active kubelet\n" : "") << label;
  }
}

// A description that never ends is no description: the kubelet answers, and memory is not
// exhausted first.
TEST_F(NodeCheckerTest, EndlessDescriptionFallsBackToKubelet) {
  writeFakeProgram(bin() + "/systemctl", calls(), "active\n", 0);
  ScopedEnv path("PATH", bin());
  EXPECT_TRUE(DefaultInClusterNodeChecker("/dev/zero", clusterFile()).CheckInClusterNode());
  EXPECT_EQ(ReadFile(calls()), "systemctl 2 is-active kubelet\n");
}

TEST_F(NodeCheckerTest, SingleNodeClusterFromYq) {
  struct Case {
    std::string yqOut;
    int yqStatus;
    bool expected;
  };
  // The output is trimmed and read as one whole number that must equal 1. So "+1" and "01" pass,
  // while "1.0" and "1 2" do not, and a printed 1 counts for nothing when yq exits with 1.
  const Case cases[] = {
      {"1", 0, true},    {"\n1\n\n", 0, true}, {" +1 ", 0, true}, {"3\n", 0, false},
      {"", 0, false},    {"1\n", 1, false},    {"one", 0, false}, {"1.0", 0, false},
      {"1 2", 0, false}, {"01", 0, true},
  };
  // The fake yq is found first, and the original PATH behind it supplies bash.
  ScopedEnv path("PATH", bin() + ":" + originalPath());
  for (const auto& c : cases) {
    std::filesystem::remove(calls());
    writeFakeProgram(bin() + "/yq", calls(), c.yqOut, c.yqStatus);
    EXPECT_EQ(checker().CheckSingleNodeCluster(), c.expected) << "[" << c.yqOut << "]";
    EXPECT_EQ(ReadFile(calls()), "yq 2 .nodes | length " + clusterFile() + "\n");
  }
}

TEST_F(NodeCheckerTest, MissingProgramsMeanNo) {
  ScopedEnv path("PATH", bin());  // neither bash nor yq nor systemctl
  EXPECT_FALSE(checker().CheckSingleNodeCluster());
  EXPECT_FALSE(checker().CheckInClusterNode());
  // Now bash can be found, but the cluster file does not exist, so the answer is no with or
  // without a real yq installed. This value is undone before the outer one, which leaves PATH as
  // it was at the start.
  ScopedEnv withBash("PATH", originalPath());
  std::filesystem::remove(bin() + "/yq");
  EXPECT_FALSE(DefaultInClusterNodeChecker(nodeFile(), "/nonexistent/cluster.yaml")
                   .CheckSingleNodeCluster());
}

}  // namespace
}  // namespace vqctl::pkg
