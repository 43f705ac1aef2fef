// The command layer on a small tree of its own: flag syntax, inherited and shadowed flags,
// required flags, the parser's error texts and the order in which hooks run.
#include "cli/command.h"

#include <functional>
#include <sstream>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vqctl::cli {
namespace {

using ::testing::Eq;
using ::testing::IsEmpty;
using ::testing::Matcher;
using ::testing::StartsWith;

const std::vector<std::string> kRunOrder = {"validate", "persistent-pre-run", "pre-run", "run",
                                            "post-run", "persistent-post-run"};

// The hooks of kRunOrder up to and including `last`, each with the command it was given.
std::vector<std::string> ran(const std::string& command,
                             const std::string& last = "persistent-post-run") {
  std::vector<std::string> hooks;
  for (const auto& hook : kRunOrder) {
    hooks.push_back(hook + "(" + command + ")");
    if (hook == last)
      break;
  }
  return hooks;
}

std::string text(bool value) {
  return value ? "true" : "false";
}
std::string text(int value) {
  return std::to_string(value);
}
std::string text(const std::string& value) {
  return value;
}
std::string text(const std::vector<std::string>& value) {
  return fmt::format("[{}]", fmt::join(value, ","));
}

// app (root, version v9; persistent -n/--namespace, -d/--debug, -q/--quiet)
//   set [ARGS]   -a/--all, -m/--mine, -c/--color (default true), -o/--output, -l/--labels
//                (default [x]), --namespace (shadows the root's), --version!
//   need         --alpha and --beta, both required
//   group        no action of its own
//     leaf
// Every hook records itself; the one named by `failIn` fails with "<hook> failed".
class Tree {
 public:
  explicit Tree(std::string failIn = "") : failIn_(std::move(failIn)) {
    root = std::make_unique<Command>("app", "The app");
    root->Version = "v9";
    root->SetOut(&out);
    root->SetErr(&err);
    root->PersistentPreRunE = record("persistent-pre-run");
    root->PersistentPostRunE = record("persistent-post-run");
    FlagSet& global = root->PersistentFlags();
    watch("namespace", global.String(&namespace_, "namespace", 'n', "", "namespace"), namespace_);
    watch("debug", global.Int(&debug_, "debug", 'd', 0, "debug level"), debug_);
    watch("quiet", global.Bool(&quiet_, "quiet", 'q', false, "say less"), quiet_);

    Command& set =
        runnable(root->AddCommand(std::make_unique<Command>("set [ARGS]", "Set things")));
    FlagSet& f = set.Flags();
    watch("all", f.Bool(&all_, "all", 'a', false, "all"), all_);
    watch("mine", f.Bool(&mine_, "mine", 'm', false, "mine"), mine_);
    watch("color", f.Bool(&color_, "color", 'c', true, "color"), color_);
    watch("output", f.String(&output_, "output", 'o', "table", "format"), output_);
    watch("labels", f.StringSlice(&labels_, "labels", 'l', {"x"}, "labels"), labels_);
    watch("local-namespace", f.String(&localNamespace_, "namespace", 0, "", "own namespace"),
          localNamespace_);
    watch("version!", f.String(&notVersion_, "version!", 0, "", "not this version"), notVersion_);

    Command& need = runnable(root->AddCommand(std::make_unique<Command>("need", "Needs flags")));
    watch("alpha", need.Flags().String(&alpha_, "alpha", 0, "", "a"), alpha_);
    watch("beta", need.Flags().String(&beta_, "beta", 0, "", "b"), beta_);
    need.Flags().Lookup("alpha")->Required = true;
    need.Flags().Lookup("beta")->Required = true;

    Command& group = root->AddCommand(std::make_unique<Command>("group", "Grouped commands"));
    runnable(group.AddCommand(std::make_unique<Command>("leaf", "A leaf")));
  }

  // The flags given, as label=value in a fixed order, then the action's positional arguments.
  std::string parsed() const {
    std::vector<std::string> parts;
    for (const auto& [label, flag, value] : watched_) {
      if (flag->Changed)
        parts.push_back(label + "=" + value());
    }
    if (!args_.empty())
      parts.push_back(fmt::format("args=[{}]", fmt::join(args_, " ")));
    return fmt::format("{}", fmt::join(parts, " "));
  }

  std::unique_ptr<Command> root;
  std::vector<std::string> hooks;
  std::ostringstream out, err;

 private:
  struct Watched {
    std::string label;
    const Flag* flag;
    std::function<std::string()> value;
  };

  template <typename T>
  void watch(std::string label, const Flag& flag, const T& target) {
    watched_.push_back({std::move(label), &flag, [&target] { return text(target); }});
  }

  Hook record(std::string hook) {
    return [this, hook](Command& command, const Args& args) -> Status {
      hooks.push_back(hook + "(" + command.Name() + ")");
      if (hook == "run")
        args_ = args;
      return hook == failIn_ ? Fail(hook + " failed") : Status{};
    };
  }

  Command& runnable(Command& command) {
    command.ArgsValidator = record("validate");
    command.PreRunE = record("pre-run");
    command.RunE = record("run");
    command.PostRunE = record("post-run");
    return command;
  }

  std::string failIn_;
  std::vector<Watched> watched_;
  Args args_;
  std::string namespace_, output_, localNamespace_, notVersion_, alpha_, beta_;
  int debug_ = 0;
  bool quiet_ = false, all_ = false, mine_ = false, color_ = false;
  std::vector<std::string> labels_;
};

TEST(CommandTest, ParsesFlagsAndRunsHooksInOrder) {
  struct Case {
    std::vector<std::string> argv;
    std::string parsed;  // see Tree::parsed
    std::string err;     // empty: the run succeeds
    std::vector<std::string> hooks;
    Matcher<std::string> out = IsEmpty();
    std::string failIn;
  };
  const std::vector<Case> cases = {
      // Letters after one dash; a letter that takes a value ends the group.
      {.argv = {"set", "-am"}, .parsed = "all=true mine=true", .hooks = ran("set")},
      {.argv = {"set", "-amo", "json", "x"},
       .parsed = "all=true mine=true output=json args=[x]",
       .hooks = ran("set")},
      {.argv = {"set", "-aojson"}, .parsed = "all=true output=json", .hooks = ran("set")},
      {.argv = {"set", "-o=yaml"}, .parsed = "output=yaml", .hooks = ran("set")},
      {.argv = {"-qn", "team", "need", "--alpha=1", "--beta=2"},
       .parsed = "namespace=team quiet=true alpha=1 beta=2",
       .hooks = ran("need")},
      // Booleans take a value only after "=".
      {.argv = {"set", "--color=false", "-ma=false"},
       .parsed = "all=false mine=true color=false",
       .hooks = ran("set")},
      {.argv = {"set", "--all", "false"}, .parsed = "all=true args=[false]", .hooks = ran("set")},
      {.argv = {"set", "--all=maybe"},
       .err = "invalid argument \"maybe\" for \"-a, --all\" flag: invalid syntax"},
      // "--" ends the flags.
      {.argv = {"set", "x", "-a", "--", "-m", "--output", "y"},
       .parsed = "all=true args=[x -m --output y]",
       .hooks = ran("set")},
      {.argv = {"--", "set"}, .err = "unknown command \"set\" for \"app\""},
      // Lists: the first value replaces the default, later ones add; commas separate items.
      {.argv = {"set", "-l", "a,b", "--labels", "c", "--labels=d,,e"},
       .parsed = "labels=[a,b,c,d,,e]",
       .hooks = ran("set")},
      {.argv = {"set", "--labels", "y"}, .parsed = "labels=[y]", .hooks = ran("set")},
      {.argv = {"set", "-l", "", "--labels="}, .parsed = "labels=[]", .hooks = ran("set")},
      // A local flag shadows the inherited one, wherever it stands; the inherited letter is gone.
      {.argv = {"set", "--namespace", "own"}, .parsed = "local-namespace=own", .hooks = ran("set")},
      {.argv = {"--namespace", "early", "set"},
       .parsed = "local-namespace=early",
       .hooks = ran("set")},
      {.argv = {"-n", "team", "set"}, .err = "unknown shorthand flag: 'n' in -n"},
      {.argv = {"need", "-n", "team", "--alpha=", "--beta="},
       .parsed = "namespace=team alpha= beta=",
       .hooks = ran("need")},
      {.argv = {"-d", "x", "set"},
       .err = "invalid argument \"x\" for \"-d, --debug\" flag: invalid syntax"},
      // A flag named "version!" next to the root's --version.
      {.argv = {"set", "--version!=v1"}, .parsed = "version!=v1", .hooks = ran("set")},
      {.argv = {"set", "--version!", "v2"}, .parsed = "version!=v2", .hooks = ran("set")},
      {.argv = {"--version"}, .out = Eq("app version v9\n")},
      {.argv = {"set", "--version"}, .err = "unknown flag: --version"},
      // Unknown flags and commands, missing values.
      {.argv = {"set", "--bogus"}, .err = "unknown flag: --bogus"},
      {.argv = {"set", "-x"}, .err = "unknown shorthand flag: 'x' in -x"},
      {.argv = {"set", "-ax"}, .parsed = "all=true", .err = "unknown shorthand flag: 'x' in -ax"},
      {.argv = {"set", "--output"}, .err = "flag needs an argument: --output"},
      {.argv = {"set", "-ao"}, .parsed = "all=true", .err = "flag needs an argument: 'o' in -ao"},
      {.argv = {"bogus"}, .err = "unknown command \"bogus\" for \"app\""},
      {.argv = {"bogus", "-h"}, .err = "unknown command \"bogus\" for \"app\""},
      // Required flags are checked after the pre-run hooks; an empty value counts as given.
      {.argv = {"need"},
       .err = "required flag(s) \"alpha\", \"beta\" not set",
       .hooks = ran("need", "pre-run")},
      {.argv = {"need", "--beta", "b"},
       .parsed = "beta=b",
       .err = "required flag(s) \"alpha\" not set",
       .hooks = ran("need", "pre-run")},
      {.argv = {"need", "--alpha=", "--beta="}, .parsed = "alpha= beta=", .hooks = ran("need")},
      // A failing hook ends the run; post-run hooks follow only a successful action.
      {.argv = {"set"},
       .err = "validate failed",
       .hooks = ran("set", "validate"),
       .failIn = "validate"},
      {.argv = {"need"},
       .err = "persistent-pre-run failed",
       .hooks = ran("need", "persistent-pre-run"),
       .failIn = "persistent-pre-run"},
      {.argv = {"need"},
       .err = "pre-run failed",
       .hooks = ran("need", "pre-run"),
       .failIn = "pre-run"},
      {.argv = {"set"}, .err = "run failed", .hooks = ran("set", "run"), .failIn = "run"},
      {.argv = {"set"},
       .err = "post-run failed",
       .hooks = ran("set", "post-run"),
       .failIn = "post-run"},
      {.argv = {"group", "leaf", "x"},
       .parsed = "args=[x]",
       .err = "persistent-post-run failed",
       .hooks = ran("leaf"),
       .failIn = "persistent-post-run"},
      // Help ends the run before any hook; a parent without an action shows its help.
      {.argv = {"need", "-h"}, .out = StartsWith("Needs flags\n\nUsage:\n  app need [flags]\n")},
      {.argv = {"set", "--help"},
       .out = StartsWith("Set things\n\nUsage:\n  app set [ARGS] [flags]\n")},
      {.argv = {"group"}, .out = StartsWith("Grouped commands\n\nUsage:\n  app group [command]\n")},
      {.argv = {"group", "nope", "-q"},
       .parsed = "quiet=true",
       .out = StartsWith("Grouped commands\n\nUsage:\n  app group [command]\n")},
      {.argv = {}, .out = StartsWith("The app\n\nUsage:\n  app [command]\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} (failing: {})", fmt::join(c.argv, " "), c.failIn));
    Tree tree(c.failIn);
    Status st = tree.root->Execute(c.argv);
    EXPECT_EQ(st ? "" : st.error().Message(), c.err);
    EXPECT_EQ(tree.parsed(), c.parsed);
    EXPECT_EQ(tree.hooks, c.hooks);
    EXPECT_THAT(tree.out.str(), c.out);
    EXPECT_EQ(tree.err.str(), "");
  }
}

TEST(CommandTest, ReportsOneErrorLineThenUsageUnlessSilenced) {
  for (bool silenced : {false, true}) {
    SCOPED_TRACE(silenced ? "silenced" : "with usage");
    Tree tree;
    tree.root->SilenceUsage = silenced;
    EXPECT_FALSE(tree.root->ExecuteAndReport({"need", "--bogus"}));
    const std::string usage = silenced ? "" : tree.root->FindChild("need")->HelpText();
    EXPECT_EQ(tree.err.str(), "Error: unknown flag: --bogus\n" + usage);
    EXPECT_EQ(tree.out.str(), "");
  }
}

// A lazy child is built when a command line names it; a word that is no pending child's name
// (an alias, an unknown word) and any walk of the children build the rest, in registration order.
TEST(CommandTest, BuildsLazyChildrenOnlyWhenNeeded) {
  std::vector<std::string> built;
  auto lazy = [&built](std::string name, std::vector<std::string> aliases = {}) {
    return [&built, name, aliases] {
      built.push_back(name);
      auto command = std::make_unique<Command>(name + " [ARGS]", "About " + name);
      command->Aliases = aliases;
      command->RunE = [](Command&, const Args&) -> Status { return {}; };
      return command;
    };
  };
  auto newRoot = [&] {
    built.clear();
    auto root = std::make_unique<Command>("app", "The app");
    root->AddLazyCommand("a", lazy("a"));
    root->AddCommand(std::make_unique<Command>("b", "About b"));
    root->AddLazyCommand("c", lazy("c", {"see"}));
    root->AddLazyCommand("d", lazy("d"));
    return root;
  };

  auto root = newRoot();
  std::ostringstream out;
  root->SetOut(&out);
  ASSERT_TRUE(root->Execute({"d", "x"}));
  EXPECT_EQ(built, std::vector<std::string>{"d"});
  Command* d = root->FindChild("d");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->CommandPath(), "app d");
  EXPECT_EQ(built.size(), 1u);

  Command* c = root->FindChild("see");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Name(), "c");
  EXPECT_EQ(built, (std::vector<std::string>{"d", "a", "c"}));
  std::vector<std::string> names;
  for (const auto& child : root->Commands())
    names.push_back(child->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "d"}));

  root = newRoot();
  EXPECT_EQ(root->FindChild("nope"), nullptr);
  EXPECT_EQ(built, (std::vector<std::string>{"a", "c", "d"}));

  root = newRoot();
  EXPECT_THAT(root->HelpText(),
              ::testing::HasSubstr("  a           About a\n  b           About b\n"
                                   "  c           About c\n  d           About d\n"));
}

}  // namespace
}  // namespace vqctl::cli
