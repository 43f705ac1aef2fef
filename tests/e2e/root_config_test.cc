// The root command's run order and messages, and the config commands, run as users run them.
#include <sys/stat.h>

#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "cmd/root.h"
#include "pkg/version.h"
#include "support/command_fixture.h"
#include "support/fake_factory.h"
#include "support/run.h"

namespace vqctl::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The body is a short dummy. `--embed-certs` accepts it in the set-cluster test below, so a
// command that began to parse the certificate would fail there.
constexpr const char* kCaPem = "-----BEGIN CERTIFICATE-----\nMIIBtest\n-----END CERTIFICATE-----\n";

// Both streams are compared in full, not searched, so a usage text after an error or a message on
// the wrong stream fails a case. The failing cases expect status 1 and an empty standard output.
TEST(RootBinary, VersionAndErrorLinesAndExitStatus) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string out;
    std::string err;
  };
  // No case writes `c` or `missing`, and the difference counts: `types` reports an absent file,
  // while a bad log level or a missing context name is reported for an absent `c` with no word
  // about the file. Log levels match by case, so `INFO` is refused though `info` is in the printed
  // list. The bracketed version follows pkg::TervanixVersion, but `1.13.1` is fixed here and must
  // be edited when the program's version moves.
  const std::vector<Case> cases = {
      {{"--version"}, 0, std::string("vqctl version 1.13.1 (") + pkg::TervanixVersion + ")\n", ""},
      {{"help"}, 1, "", "Error: unknown command \"help\" for \"vqctl\"\n"},
      {{"--bogus"}, 1, "", "Error: unknown flag: --bogus\n"},
      {{"--vqconfig", dir.File("c"), "--verbose", "INFO", "config", "view"},
       1,
       "",
       "Error: invalid log level 'INFO'. Please use one of [debug info warn error]\n"},
      {{"--vqconfig", dir.File("c"), "-v", "trace", "config", "view"},
       1,
       "",
       "Error: invalid log level 'trace'. Please use one of [debug info warn error]\n"},
      {{"--vqconfig", dir.File("missing"), "types"},
       1,
       "",
       "Error: Specified vqconfig file '" + dir.File("missing") + "' does not exist.\n"},
      {{"--vqconfig", dir.File("c"), "config", "use-context"},
       1,
       "",
       "Error: invalid argument. Expecting a single context name\n"},
      {{"-d", "x", "config"},
       1,
       "",
       "Error: invalid argument \"x\" for \"-d, --debug\" flag: invalid syntax\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // PATH names a directory that should not exist, so a result does not rest on programs
    // installed on the machine.
    RunResult r = RunBinary(c.args, {{"PATH", "/nonexistent"}});
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(RootBinary, MalformedConfigFailsWithItsPath) {
  TempDir dir;
  // The sequence opened by `[` is not closed before the file ends, which a YAML parser has to
  // reject.
  dir.Write("c", "contexts: [unclosed\n");
  RunResult r = RunBinary(WithConfig(dir.File("c"), {"config", "view"}));
  EXPECT_EQ(r.exitCode, 1);
  // The text after the path is left open, so the wording of the parse failure may change. The
  // newline count below still holds the whole message to one line.
  EXPECT_THAT(
      r.err, StartsWith("Error: config error. Failed to read config file " + dir.File("c") + ": "));
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

TEST(Root, HelpOfParentsAndHiddenFlags) {
  TempDir dir;
  // `config` itself runs the full pre-run hook, which needs a usable namespace entry.
  dir.Write("c",
            "clusters:\n- name: a\n  server: x:1\n  namespaces:\n  - name: ns\n"
            "contexts:\n- name: a\n  cluster: a\ncurrentContext: a\n");
  // A bare parent and a parent with an unknown word print the parent's help.
  for (const auto& args : {std::vector<std::string>{"config"}, {"config", "nope"}}) {
    // `config nope` exits with 0 like bare `config`, whereas an unknown word directly after
    // `vqctl` is an error with status 1, as the `help` case above shows.
    RunResult r = RunInProcess(WithConfig(dir.File("c"), args));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out,
                StartsWith("View vqctl config files using subcommands like \"vqctl config view\""));
    EXPECT_THAT(r.out, HasSubstr("  view        View the current config"));
    // `set-cluster` does work, as the Config tests show; it is kept out of the parent's list.
    EXPECT_THAT(r.out, ::testing::Not(HasSubstr("set-cluster")));
  }
  RunResult root = RunInProcess({"--help"});
  EXPECT_EQ(root.exitCode, 0);
  EXPECT_THAT(root.out, HasSubstr("--vqconfig string"));
  // The flag is accepted on the command line, as the log level cases above show, yet the help
  // leaves it out.
  EXPECT_THAT(root.out, ::testing::Not(HasSubstr("--verbose")));
  // The newline and two spaces tie the match to a row of the command list, so the help text may
  // still contain the word `help` elsewhere.
  EXPECT_THAT(root.out, ::testing::Not(HasSubstr("\n  help ")));
}

// The families are built only when a command line names them, so each must be registered under
// the name it is found by, and no sibling's alias may take another's name.
TEST(Root, FamiliesAreFoundByTheirOwnNames) {
  cmd::CmdCtx listed;
  // This checker is shared with the second tree below, so both trees are built for the same kind
  // of node and should list the same families.
  listed.InClusterNodeChecker = std::make_shared<FixedNodeChecker>(false, false);
  auto root = cmd::NewVqCtlCmd(listed);
  // Names and aliases go into one set. insert() reports false for a word already there, so a
  // family whose alias is `x` fails the test if another family is named `x`, in whichever order
  // they come.
  std::set<std::string> words;
  for (const auto& family : root->Commands()) {
    SCOPED_TRACE(family->Name());
    EXPECT_TRUE(words.insert(family->Name()).second);
    for (const auto& alias : family->Aliases)
      EXPECT_TRUE(words.insert(alias).second) << alias;
    // A new context and tree for each family. A lookup in `root`, whose Commands() has just listed
    // the families, would not show that the name alone is enough to get one built.
    cmd::CmdCtx fresh;
    fresh.InClusterNodeChecker = listed.InClusterNodeChecker;
    auto freshRoot = cmd::NewVqCtlCmd(fresh);
    cli::Command* found = freshRoot->FindChild(family->Name());
    // Stops the test on a miss, because the next expectation dereferences `found`.
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->CommandPath(), "vqctl " + family->Name());
  }
}

using InjectedFactoryTest = CommandFixture;

// The pre-run hook builds no factory of its own when one is given, and the post-run hook closes
// the factory after a successful command only.
TEST_F(InjectedFactoryTest, ReplacesTheConfiguredServerAndIsClosedAfterSuccess) {
  // Stands beside the fixture's `server_`. Each server records its own calls, which is how the
  // test tells which one the command reached.
  FakeClusterServer other;
  auto factory = std::make_shared<ChannelFactory>(other.Address());
  pbctl::ListResourceTypesResponse some;
  some.add_items()->set_name("jobs");
  other.Answer(methods::kListResourceTypes, some);
  RunResult r = run({"types"}, {.factory = factory});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "jobs\n");
  EXPECT_EQ(other.CallsTo(methods::kListResourceTypes).size(), 1u);
  EXPECT_TRUE(server_.Calls().empty());
  // The count runs over the factory's whole life: 1 after this success, and still 1 after the
  // failing run below, which must add nothing.
  EXPECT_EQ(factory->Closes(), 1);

  // Takes the place of the earlier answer for the same method, so the same command line now fails
  // at the server.
  other.Answer(methods::kListResourceTypes,
               std::unexpected(grpc::Status(grpc::StatusCode::INTERNAL, "down")));
  r = run({"types"}, {.factory = factory});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: down\n");
  EXPECT_EQ(factory->Closes(), 1);
}

// An absent file reads as an empty config for `config view`, in contrast to `types`, which refuses
// to run without it.
TEST(Config, ViewOfMissingFileIsEmptyCurrentContext) {
  TempDir dir;
  RunResult r = RunInProcess(WithConfig(dir.File("none"), {"config", "view"}));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "currentContext: \"\"\n");
}

// Follows one file through a chain of edits. The setup steps are asserted because the later ones
// build on what the earlier ones saved.
TEST(Config, SetClusterEmbedsCertsAndViewHidesThem) {
  TempDir dir;
  dir.Write("ca.pem", kCaPem);
  // Nothing here creates `sub/dir`, so the first `set-cluster` has to make the directories along
  // with the file.
  std::string cfg = dir.File("sub/dir/config");
  auto run = [&](const std::vector<std::string>& args) {
    return RunInProcess(WithConfig(cfg, args));
  };
  // Written bare, `true` and `123` could read back as a boolean and a number, so the view expected
  // below has both in quotes.
  ASSERT_EQ(run({"config", "set-cluster", "prod", "--server", "true", "--namespace", "team-a",
                 "--certificate-authority", dir.File("ca.pem"), "--embed-certs"})
                .exitCode,
            0);
  ASSERT_EQ(run({"config", "set-context", "123", "--cluster", "prod"}).exitCode, 0);
  ASSERT_EQ(run({"config", "use-context", "123"}).exitCode, 0);

  RunResult shown = run({"config", "view"});
  // Keys come out in alphabetical order within each mapping, which is why
  // `certificateAuthorityData` stands before `name`, and `cluster` before `name` in a context.
  EXPECT_EQ(shown.out,
            "clusters:\n"
            "- name: prod\n"
            "  namespaces:\n"
            "  - certificateAuthorityData: DATA+OMITTED\n"
            "    name: team-a\n"
            "  server: \"true\"\n"
            "contexts:\n"
            "- cluster: prod\n"
            "  name: \"123\"\n"
            "currentContext: \"123\"\n");

  RunResult raw = run({"config", "view", "--raw"});
  YAML::Node doc = YAML::Load(raw.out);
  // as<std::string>() gives `true` for the quoted and the bare form alike. The quoting is
  // therefore proved by the exact text above, and these lines prove the values.
  EXPECT_EQ(doc["clusters"][0]["server"].as<std::string>(), "true");
  EXPECT_EQ(doc["contexts"][0]["name"].as<std::string>(), "123");
  std::string data =
      doc["clusters"][0]["namespaces"][0]["certificateAuthorityData"].as<std::string>();
  EXPECT_NE(data, "DATA+OMITTED");
  // The saved file is exactly what --raw shows, and loading it again gives the same view.
  EXPECT_EQ(dir.Read("sub/dir/config"), raw.out);
  EXPECT_EQ(run({"config", "view", "--raw"}).out, raw.out);

  // A path given without --embed-certs replaces the embedded data.
  ASSERT_EQ(run({"config", "set-cluster", "prod", "--namespace", "team-a",
                 "--certificate-authority", "/etc/ca.pem"})
                .exitCode,
            0);
  // Matching both lines together shows that the path sits inside the existing `team-a` entry, not
  // in a second one.
  EXPECT_THAT(dir.Read("sub/dir/config"),
              HasSubstr("  - certificateAuthority: /etc/ca.pem\n    name: team-a\n"));
  EXPECT_THAT(dir.Read("sub/dir/config"), ::testing::Not(HasSubstr("certificateAuthorityData")));
}

TEST(Config, FailedEditsLeaveTheFileAsItWas) {
  TempDir dir;
  const std::string original =
      "clusters:\n- name: prod\n  server: a:1\ncontexts:\n- cluster: prod\n  name: prod\n"
      "currentContext: prod\n";
  // Written once for the whole table, so damage done by one case also shows in the cases after it.
  dir.Write("c", original);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The errors arise at different points: a flag without its partner, a certificate that cannot be
  // opened for embedding, a wrong number of names, an unknown shorthand, a name the file does not
  // hold. The exact message shows that a case failed where it was meant to and not earlier.
  const std::vector<Case> cases = {
      {{"config", "set-cluster", "prod", "--namespace", "x"},
       "Error: namespace and certificate authority are required to be set together. Please "
       "consult `vqctl config set-cluster --help` for the example usage\n"},
      {{"config", "set-cluster", "prod", "--namespace", "x", "--embed-certs",
        "--certificate-authority", dir.File("nope.pem")},
       "Error: open " + dir.File("nope.pem") + ": no such file or directory\n"},
      {{"config", "set-cluster"}, "Error: invalid argument. Expecting a single cluster name\n"},
      {{"config", "set-cluster", "-n", "x", "prod"}, "Error: unknown shorthand flag: 'n' in -n\n"},
      {{"config", "use-cluster", "other"}, "Error: cluster with name 'other' does not exist\n"},
      {{"config", "use-context", "other"}, "Error: no context exists with the name 'other'\n"},
      {{"config", "delete-cluster", "a", "b"},
       "Error: invalid argument. Expecting a single name\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunResult r = RunInProcess(WithConfig(dir.File("c"), c.args));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(dir.Read("c"), original);
  }
}

// A text that is not UTF-8 would be saved as another text, and two names that differ only there
// as one name that the saved file repeats: the edit ends in one error line and the file is left
// as it was.
TEST(Config, EditsWithTextsThatAreNotUtf8AreNotSaved) {
  TempDir dir;
  const std::string plain = "clusters:\n- name: prod\n  server: a:1\n";
  // Loads (the names differ), but saved as they are, both would read U+FFFD.
  const std::string twoNames = "clusters:\n- name: \x80\n  server: a\n- name: \x81\n  server: b\n";
  struct Case {
    std::string file;
    std::vector<std::string> args;
    std::string err;
  };
  // The message names the first bad text and what it belongs to, with its bytes escaped. `\xc3` is
  // a lead byte without its follower, and `\xed\xa0\x80` would encode a surrogate, which UTF-8
  // forbids. The check covers the whole config and not just the edited part: adding context `x` to
  // `twoNames` fails on the cluster `\x80`, and deleting that cluster leaves `\x81` to fail.
  const std::vector<Case> cases = {
      {plain, {"config", "set-cluster", "a\xff"}, R"(cluster "a\xff")"},
      {plain,
       {"config", "set-cluster", "prod", "--namespace", "n\xfe", "--certificate-authority", "/c"},
       R"(namespace "n\xfe" of cluster "prod")"},
      {plain,
       {"config", "set-cluster", "prod", "--namespace", "n", "--certificate-authority", "/\xc3"},
       R"(certificate authority "/\xc3" of namespace "n" of cluster "prod")"},
      {plain,
       {"config", "set-cluster", "prod", "--server", "h\xff:1"},
       R"(server "h\xff:1" of cluster "prod")"},
      {plain, {"config", "set-context", "c\x80", "--cluster", "prod"}, R"(context "c\x80")"},
      {plain,
       {"config", "set-context", "c", "--cluster", "p\xed\xa0\x80"},
       R"(cluster "p\xed\xa0\x80" of context "c")"},
      {twoNames, {"config", "set-context", "x"}, R"(cluster "\x80")"},
      {twoNames, {"config", "delete-cluster", "\x80"}, R"(cluster "\x81")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Written again for each case, since the cases start from two different files.
    dir.Write("c", c.file);
    RunResult r = RunInProcess(WithConfig(dir.File("c"), c.args));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Error: config error: " + c.err + " is not valid UTF-8\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.Read("c"), c.file);
  }
}

TEST(Config, DeletesAndUseCluster) {
  TempDir dir;
  // The context `prod` points at the cluster `other`, so a command that mixed up context and
  // cluster names would show.
  dir.Write("c",
            "clusters:\n- name: prod\n  server: a:1\n- name: other\n  server: b:2\n"
            "contexts:\n- cluster: other\n  name: prod\ncurrentContext: prod\n");
  auto run = [&](const std::vector<std::string>& args) {
    return RunInProcess(WithConfig(dir.File("c"), args));
  };
  struct stat before {};
  ::stat(dir.File("c").c_str(), &before);
  ::chmod(dir.File("c").c_str(), 0444);  // a rewrite would now fail
  // Deleting a name that does not exist succeeds, and with the file read-only it can do so only
  // without saving.
  EXPECT_EQ(run({"config", "delete-cluster", "ghost"}).exitCode, 0);
  EXPECT_EQ(run({"config", "delete-context", "ghost"}).exitCode, 0);
  ::chmod(dir.File("c").c_str(), 0644);

  // `use-cluster` leaves the current context selected and changes the cluster it points at, here
  // from `other` to `prod`.
  ASSERT_EQ(run({"config", "use-cluster", "prod"}).exitCode, 0);
  EXPECT_THAT(dir.Read("c"), HasSubstr("contexts:\n- cluster: prod\n  name: prod\n"));

  RunResult del = run({"config", "delete-context", "prod"});
  EXPECT_EQ(del.exitCode, 0);
  EXPECT_EQ(del.err,
            "Warning: deleted current context. Update to a valid context with the 'use-context' "
            "command\n");
  // The deleted name stays in `currentContext`, which is what the warning is about. The emptied
  // `contexts` list is dropped from the file, and the clusters are saved in name order, so `other`
  // now precedes `prod`.
  EXPECT_EQ(dir.Read("c"),
            "clusters:\n- name: other\n  server: b:2\n- name: prod\n  server: a:1\n"
            "currentContext: prod\n");
  ASSERT_EQ(run({"config", "delete-cluster", "other"}).exitCode, 0);
  // Searching for the bare word is enough, because the context that once pointed at `other` is
  // already gone.
  EXPECT_THAT(dir.Read("c"), ::testing::Not(HasSubstr("other")));
}

}  // namespace
}  // namespace vqctl::testing
