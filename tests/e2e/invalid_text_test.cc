// Arguments that would become text fields of a request but are not UTF-8: one error line that
// names the argument, and nothing sent to the server.
#include <gtest/gtest.h>

#include "support/command_fixture.h"

namespace vqctl::testing {
namespace {

using InvalidText = CommandFixture;

TEST_F(InvalidText, ArgumentThatIsNotUtf8IsRefusedBeforeAnyCall) {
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
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    server_.ClearCalls();
    RunResult r = run(c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(server_.Calls().empty());
  }
}

}  // namespace
}  // namespace vqctl::testing
