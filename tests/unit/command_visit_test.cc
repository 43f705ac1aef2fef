// The command layer's walk over the flags given on the command line.
#include <gtest/gtest.h>

#include "cli/command.h"

namespace vqctl::cli {
namespace {

// Runs command lines against a root with one child and checks which flags count as given. The
// child's action calls VisitChanged on the command it was handed and collects the flag names in
// `visited`, so the walk sees the state after parsing. The table compares that list exactly, which
// pins both the name order and the lack of repeats: `-za --zeta` gives zeta twice and lists it
// once.
struct VisitedTree {
  std::unique_ptr<Command> root = std::make_unique<Command>("root");
  std::string rootText, shadowed, localText;
  bool zeta = false, alpha = false, quiet = false;
  std::vector<std::string> visited;

  VisitedTree() {
    root->PersistentFlags().String(&rootText, "namespace", 'n', "", "");
    root->PersistentFlags().String(&shadowed, "output", 'o', "", "");
    root->PersistentFlags().Bool(&quiet, "verbose", 'v', false, "").Hidden = true;
    auto child = std::make_unique<Command>("child");
    child->Flags().Bool(&zeta, "zeta", 'z', false, "");
    child->Flags().Bool(&alpha, "alpha", 'a', false, "");
    // Shares its name with a persistent flag of the root and shadows it, so `--output` must show
    // up once in the walk, not once per command.
    child->Flags().String(&localText, "output", 0, "table", "");
    child->RunE = [this](Command& cmd, const Args&) -> Status {
      cmd.VisitChanged([this](const Flag& flag) { visited.push_back(flag.Name); });
      return {};
    };
    root->AddCommand(std::move(child));
  }
};

TEST(CommandVisitChanged, GivenFlagsInNameOrderWithInheritedOnes) {
  struct Case {
    Args argv;
    std::vector<std::string> visited;
  };
  const std::vector<Case> cases = {
      {{"child"}, {}},
      {{"child", "--zeta", "-n", "ns", "-a"}, {"alpha", "namespace", "zeta"}},
      // A flag given its default value is still given; a hidden inherited one counts too.
      {{"child", "--alpha=false", "--output", "table", "-v"}, {"alpha", "output", "verbose"}},
      {{"child", "-za", "--zeta"}, {"alpha", "zeta"}},
      {{"-n", "x", "child"}, {"namespace"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.argv));
    // `visited` is only appended to, so every case starts from a tree of its own.
    VisitedTree tree;
    ASSERT_TRUE(tree.root->Execute(c.argv));
    EXPECT_EQ(tree.visited, c.visited);
  }
}

}  // namespace
}  // namespace vqctl::cli
