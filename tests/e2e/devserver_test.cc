// The devserver's sample cluster as vqctl sees it: job errors name the caller's namespace.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "devserver/sample_data.h"
#include "support/fake_server.h"
#include "support/run.h"

namespace vqctl::testing {
namespace {

struct Caller {
  std::string ns = "team-a";
  int64_t uid = 1000;
  std::string stdinText;
};

class DevserverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    devserver::InstallSampleData(server_, {.exportRunningPolls = 0});
    dir_.Write("config", "clusters:\n- name: c\n  server: " + server_.Address() +
                             "\n  namespaces:\n  - name: team-a\n  - name: ml-team\n"
                             "contexts:\n- name: c\n  cluster: c\ncurrentContext: c\n");
  }

  RunResult run(std::vector<std::string> args, Caller caller = {}) {
    args.insert(args.begin(), {"--vqconfig", dir_.File("config"), "-n", caller.ns});
    const pkg::UidGidGroups identity{.Uid = caller.uid, .Gid = caller.uid, .Groups = {}};
    return RunInProcess(args, {.identity = identity, .stdinText = std::move(caller.stdinText)});
  }

  FakeClusterServer server_;
  TempDir dir_;
};

TEST_F(DevserverTest, JobErrorsNameTheCallersNamespace) {
  const std::vector<std::vector<std::string>> commands = {
      {"get", "jobs", "nosuch"},
      {"job", "get", "nosuch"},
      {"label", "jobs", "nosuch", "a=b"},
      {"cancel", "job", "nosuch"},
      {"job", "set-priority", "nosuch", "p1"},
      {"job", "topology", "nosuch"},
      {"log-export", "nosuch", "--target-type", "debug-volume"},
  };
  for (const std::string ns : {"team-a", "ml-team"}) {
    for (const auto& args : commands) {
      SCOPED_TRACE(ns + ": " + ::testing::PrintToString(args));
      // Root, so that log-export asks the server for the export of a job it could not look up.
      RunResult r = run(args, {.ns = ns, .uid = 0});
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.err, "Error: job \"nosuch\" not found in namespace " + ns + "\n");
    }
  }
}

}  // namespace
}  // namespace vqctl::testing
