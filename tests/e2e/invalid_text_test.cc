// Arguments that would become text fields of a request but are not UTF-8: one error line that
// names the argument, and nothing sent to the server.
#include <gtest/gtest.h>

#include "support/fake_server.h"
#include "support/run.h"

namespace vqctl::testing {
namespace {

TEST(InvalidText, ArgumentThatIsNotUtf8IsRefusedBeforeAnyCall) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"get", "job", "\xff"}, "Error: NAME \"\\xff\" is not valid UTF-8\n"},
      {{"get", "jo\xc3", "x"}, "Error: TYPE \"jo\\xc3\" is not valid UTF-8\n"},
      {{"get", "jobs", "-l", "a=\xfe"}, "Error: --labels \"a=\\xfe\" is not valid UTF-8\n"},
      {{"job", "get", "\xff"}, "Error: argument \"\\xff\" is not valid UTF-8\n"},
      {{"job", "set-priority", "j", "p\x80"}, "Error: argument \"p\\x80\" is not valid UTF-8\n"},
      {{"job", "topology", "\xed\xa0\x80"},
       "Error: argument \"\\xed\\xa0\\x80\" is not valid UTF-8\n"},
      {{"label", "job", "j", "k=\xff"}, "Error: argument \"k=\\xff\" is not valid UTF-8\n"},
      {{"cancel", "job", "\xff"}, "Error: NAME \"\\xff\" is not valid UTF-8\n"},
  };
  FakeClusterServer server;
  TempDir dir;
  dir.Write("config", "clusters:\n- name: c\n  server: " + server.Address() +
                          "\n  namespaces:\n  - name: team-a\ncontexts:\n- name: c\n"
                          "  cluster: c\ncurrentContext: c\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    server.ClearCalls();
    std::vector<std::string> args = {"--vqconfig", dir.File("config")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = RunInProcess(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(server.Calls().empty());
  }
}

}  // namespace
}  // namespace vqctl::testing
