// The shipped binary against inputs a hostile server, a broken file or a careless user may hand
// it: each must end in one "Error: " line (or the sound output), never a crash, a raw control
// character on the terminal, a report of success that is not one, or a call the input should
// have stopped.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/command_fixture.h"

namespace vqctl::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct HostileCase {
  std::string name;
  // Scripts the server and writes files before the run; may be empty.
  std::function<void(FakeClusterServer&, const TempDir&)> setUp;
  // The arguments after `--vqconfig <config>`; `{config}` in any of them is replaced by the
  // configuration's path and `{dir}` by the test's directory.
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  int exitCode = 1;
  // The whole standard error when set (with `{config}` and `{dir}` replaced), else only what it
  // must contain.
  std::optional<std::string> err;
  std::vector<std::string> errHas;
  // Texts that must not appear in either output (a token, a raw control character).
  std::vector<std::string> neverShown;
  std::optional<std::string> out;
  // No call may reach the server: the input is refused before any is sent.
  bool noCalls = false;
};

class HostileInput : public CommandFixture {};

std::string substituted(std::string arg, const TempDir& dir, const std::string& config) {
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"{config}", config},
                                   std::pair<std::string, std::string>{"{dir}", dir.Path()}}) {
    for (size_t at = arg.find(key); at != std::string::npos;
         at = arg.find(key, at + value.size())) {
      arg.replace(at, key.size(), value);
    }
  }
  return arg;
}

std::vector<HostileCase> hostileCases() {
  return {
      // Rows are grouped by what is hostile: call metadata, files, the server's replies,
      // addresses, standard output, flags.

      // Files that never end or are far too large: refused, naming the file, before any call.
      {.name = "configuration that never ends",
       .args = {"--vqconfig", "/dev/zero", "types"},
       .err = "Error: config error. Failed to read config file /dev/zero: read /dev/zero: file is "
              "larger than 4 MiB\n",
       .noCalls = true},
      {.name = "configuration of 100 MB",
       .setUp =
           [](FakeClusterServer&, const TempDir& dir) {
             dir.Write("huge-config", "");
             std::filesystem::resize_file(dir.File("huge-config"), 100'000'000);
           },
       .args = {"--vqconfig", "{dir}/huge-config", "get", "jobs"},
       .err = "Error: config error. Failed to read config file {dir}/huge-config: read "
              "{dir}/huge-config: file is larger than 4 MiB\n",
       .noCalls = true},
      {.name = "certificate authority file that never ends",
       .setUp =
           [](FakeClusterServer& server, const TempDir& dir) {
             dir.Write("zero-ca-config",
                       ConfigYaml({.server = server.Address(), .caFile = "/dev/zero"}));
           },
       .args = {"--vqconfig", "{dir}/zero-ca-config", "types"},
       .err = "Error: read /dev/zero: file is larger than 4 MiB\n",
       .noCalls = true},
      {.name = "embedded certificate that never ends",
       .args = {"config", "set-cluster", "c", "--namespace", "n", "--certificate-authority",
                "/dev/zero", "--embed-certs"},
       .err = "Error: read /dev/zero: file is larger than 4 MiB\n"},
  };
}

TEST_F(HostileInput, EachEndsInOneErrorLineOrItsSoundOutput) {
  for (const HostileCase& c : hostileCases()) {
    SCOPED_TRACE(c.name);
    server_.ClearCalls();
    if (c.setUp)
      c.setUp(server_, dir_);
    std::vector<std::string> args;
    for (const auto& a : c.args)
      args.push_back(substituted(a, dir_, configPath()));
    std::map<std::string, std::string> env;
    for (const auto& [k, v] : c.env)
      env[k] = substituted(v, dir_, configPath());
    RunResult r = RunBinary(WithConfig(configPath(), args), env);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    if (c.err) {
      EXPECT_EQ(r.err, substituted(*c.err, dir_, configPath()));
    }
    for (const auto& part : c.errHas)
      EXPECT_THAT(r.err, HasSubstr(part));
    for (const auto& hidden : c.neverShown) {
      EXPECT_THAT(r.err, Not(HasSubstr(hidden)));
      EXPECT_THAT(r.out, Not(HasSubstr(hidden)));
    }
    if (c.out) {
      EXPECT_EQ(r.out, *c.out);
    }
    if (c.noCalls) {
      EXPECT_TRUE(server_.Calls().empty());
    }
  }
}

}  // namespace
}  // namespace vqctl::testing
