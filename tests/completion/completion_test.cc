// The completion scripts in the real shells: what bash (with bash-completion), zsh and fish offer
// on Tab for every command and flag of the tree, for flag values, and for the names the tool
// lists itself, against a fake server and configuration files of the test's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>

#include "completion/completion.h"
#include "manpages/manpages.h"
#include "support/fake_server.h"
#include "support/run.h"

namespace vqctl::completion {
namespace {

using vqctl::testing::FakeClusterServer;
using vqctl::testing::Metadata;
using vqctl::testing::TempDir;
namespace methods = vqctl::testing::methods;
namespace pbctl = vqctl::testing::pbctl;
using Offered = std::set<std::string>;

// Each shell runs the driver tests/completion/complete.<shell>.
const std::vector<std::string> kShells = {"bash", "zsh", "fish"};

// A candidate as it stands on the line: directories with or without their slash alike.
std::string normalized(std::string candidate) {
  while (candidate.size() > 1 && candidate.back() == '/')
    candidate.pop_back();
  return candidate;
}

class CompletionTest : public ::testing::TestWithParam<std::string> {
 protected:
  // What the shell offers for each line, the cursor at its end: its driver loads the scripts
  // generated below VQCTL_COMPLETION_DIR as the shell loads installed ones, with the built vqctl
  // first on PATH and a home of the test's own.
  std::vector<Offered> offered(const std::vector<std::string>& lines) const {
    std::string input;
    for (const std::string& line : lines)
      input += line + "\n";
    dir_.Write("lines", input);
    const char* systemPath = std::getenv("PATH");
    const std::string command =
        "env HOME=" + SingleQuoted(dir_.Path()) +
        " XDG_CONFIG_HOME=" + SingleQuoted(dir_ / ".config") +
        " XDG_DATA_HOME=" + SingleQuoted(dir_ / ".local/share") +
        " PATH=" + SingleQuoted(programDir_ + ":" + (systemPath ? systemPath : "/usr/bin:/bin")) +
        " " + GetParam() + " " +
        SingleQuoted(std::string(VQCTL_SOURCE_DIR) + "/tests/completion/complete." + GetParam()) +
        " " + SingleQuoted(VQCTL_COMPLETION_DIR) + " < " + SingleQuoted(dir_ / "lines") + " 2> " +
        SingleQuoted(dir_ / "stderr");
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
      ADD_FAILURE() << "cannot run " << command;
      return {};
    }
    std::string out;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      out.append(buffer, n);
    const int status = pclose(pipe);
    EXPECT_EQ(status, 0) << GetParam() << " failed: " << dir_.Read("stderr");
    std::vector<Offered> result(1);
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
      if (line == "%%")
        result.emplace_back();
      else
        result.back().insert(normalized(line));
    }
    result.pop_back();
    EXPECT_EQ(result.size(), lines.size()) << out << dir_.Read("stderr");
    result.resize(lines.size());
    return result;
  }

  struct Case {
    std::string line;
    Offered expected;
  };
  void expectOffered(const std::vector<Case>& cases) const {
    std::vector<std::string> lines;
    for (const Case& c : cases)
      lines.push_back(c.line);
    const auto got = offered(lines);
    for (size_t i = 0; i < cases.size(); ++i)
      EXPECT_EQ(got[i], cases[i].expected) << GetParam() << ": " << cases[i].line << "<Tab>";
  }

  TempDir dir_;
  // Where the shells find vqctl.
  std::string programDir_ = VQCTL_BINARY_DIR;
};

// Every command of the tree has its commands and its flags offered, as the manual pages list
// them: a command or flag missing from a script, or a hidden flag offered, fails here.
TEST_P(CompletionTest, OffersEveryCommandAndFlagOfTheTree) {
  auto tree = manpages::NewDocumentedTree();
  std::vector<Case> cases;
  // No configuration, so that the commands whose arguments the tool lists offer only commands.
  const std::string prefix = "vqctl --vqconfig " + dir_.File("none") + " ";
  std::function<void(cli::Command&, const std::string&)> visit = [&](cli::Command& command,
                                                                     const std::string& words) {
    const auto children = manpages::DocumentedCommands(command);
    if (!children.empty()) {
      Offered names;
      for (const cli::Command* child : children)
        names.insert(child->Name());
      cases.push_back({prefix + words, names});
    }
    Offered flags;
    for (bool inherited : {false, true}) {
      for (const cli::Flag* flag : command.VisibleFlags(inherited)) {
        flags.insert("--" + flag->Name);
        if (flag->Shorthand)
          flags.insert(std::string("-") + flag->Shorthand);
      }
    }
    cases.push_back({prefix + words + "-", flags});
    for (cli::Command* child : children)
      visit(*child, words + child->Name() + " ");
  };
  visit(*tree->Root, "");
  ASSERT_GT(cases.size(), 60u);
  expectOffered(cases);
}

// Names come only from a run of the tool that succeeds: a stand-in vqctl that prints a name and
// then fails offers nothing.
TEST_P(CompletionTest, OffersNamesOnlyFromARunThatSucceeds) {
  std::filesystem::create_directory(dir_ / "bin");
  programDir_ = dir_ / "bin";
  const std::string line = "vqctl get ";
  dir_.Write("bin/vqctl", "#!/bin/sh\necho jobs\nexit 1\n", 0755);
  expectOffered({{line, {}}});
  dir_.Write("bin/vqctl", "#!/bin/sh\necho jobs\n", 0755);
  expectOffered({{line, {"jobs"}}});
}

class ListedNamesTest : public CompletionTest {
 protected:
  void SetUp() override {
    server_.Handle(
        methods::kListResourceTypes,
        [this](const pbctl::ListResourceTypesRequest&,
               const Metadata&) -> vqctl::testing::Reply<pbctl::ListResourceTypesResponse> {
          pbctl::ListResourceTypesResponse response;
          for (const std::string& name : types_)
            response.add_items()->set_name(name);
          return response;
        });
    pbctl::ListJobResponse jobs;
    jobs.set_content_type(pbctl::PROTOBUF_METHOD);
    jobs.set_raw(vqctl::testing::SerializeTable({"name", "state"},
                                                {{"wsjob-a1", "RUNNING"}, {"wsjob-b2", "QUEUED"}}));
    server_.Answer(methods::kListJobs, {jobs});
    dir_.Write("config", configYaml({"team-a"}));
    dir_.Write("two-namespaces", configYaml({"team-a", "team-b"}));
    std::filesystem::create_directory(dir_ / "downloads");
    dir_.Write("dump.txt", "");
  }

  // Two contexts and two clusters; the current one is the fake server with these namespace
  // entries, each without a certificate authority.
  std::string configYaml(const std::vector<std::string>& namespaces) const {
    std::string yaml =
        "currentContext: lab\ncontexts:\n- name: lab\n  cluster: lab\n"
        "- name: staging\n  cluster: other\nclusters:\n- name: lab\n  server: " +
        server_.Address() + "\n  namespaces:\n";
    for (const std::string& ns : namespaces)
      yaml += "  - name: " + ns + "\n";
    return yaml + "- name: other\n  server: 127.0.0.1:1\n";
  }

  std::string withConfig(const std::string& words, const std::string& file = "config") const {
    return "vqctl --vqconfig " + dir_.File(file) + " " + words;
  }

  FakeClusterServer server_;
  std::vector<std::string> types_ = {"jobs", "nodegroups", "sessions"};
};

TEST_P(ListedNamesTest, OffersWhatTheTreeAndTheToolList) {
  const Offered jobs = {"wsjob-a1", "wsjob-b2"};
  expectOffered({
      {"vqctl g", {"get"}},
      {"vqctl session ",
       {"create", "debug-update", "delete", "get", "list", "pause-pending-jobs",
        "unpause-pending-jobs", "update"}},
      {"vqctl session update s --no", {"--no-confirm"}},
      {"vqctl get jobs -o ", {"json", "table", "yaml"}},
      {"vqctl get jobs --output=y", {"--output=yaml"}},
      {"vqctl session get s -o ", {"json", "table", "wide", "yaml"}},
      {"vqctl label jobs j --output ", {"json", "yaml"}},
      {"vqctl -v ", {"debug", "error", "info", "warn"}},
      {"vqctl log-export j --target-type ", {"debug-volume", "local", "nfs"}},
      {withConfig("get "), {"jobs", "nodegroups", "sessions"}},
      {withConfig("get s"), {"sessions"}},
      {withConfig("get jobs "), {}},
      {withConfig("config use-context "), {"lab", "staging"}},
      {withConfig("config use-cluster "), {"lab", "other"}},
      {withConfig("config set-context new --cluster o"), {"other"}},
      {withConfig("job get "), jobs},
      {withConfig("cancel "), {"job"}},
      {withConfig("cancel job wsjob-b"), {"wsjob-b2"}},
      {"vqctl --vqconfig " + dir_.File("con"), {dir_.File("config")}},
      {"vqctl log-export j -p " + dir_.File("d"), {dir_.File("downloads")}},
  });
}

// The names come from vqctl run with the --vqconfig and -n of the line, in the forms the parser
// takes; a run that fails offers nothing.
TEST_P(ListedNamesTest, ListsWithTheLinesConfigurationAndNamespace) {
  const std::string twoNamespaces = dir_.File("two-namespaces");
  expectOffered({
      {"vqctl --vqconfig " + twoNamespaces + " get ", {}},
      {"vqctl --vqconfig " + twoNamespaces + " -n team-b get ", {"jobs", "nodegroups", "sessions"}},
      {"vqctl --vqconfig=" + twoNamespaces + " get --namespace=team-b ",
       {"jobs", "nodegroups", "sessions"}},
      {"vqctl -nteam-b get --vqconfig " + twoNamespaces + " ", {"jobs", "nodegroups", "sessions"}},
      {"vqctl --vqconfig " + dir_.File("none") + " config use-context ", {}},
  });
  const auto calls = server_.CallsTo(methods::kListResourceTypes);
  ASSERT_EQ(calls.size(), 3u);
  for (const auto& call : calls)
    EXPECT_THAT(call.metadata, ::testing::Contains(std::pair<const std::string, std::string>(
                                   "resource-namespace", "team-b")));
}

// A name a shell could read as more than a name (an expansion, a word break, a flag, a
// terminal's control sequence) is left out, and nothing in it runs.
TEST_P(ListedNamesTest, LeavesOutNamesAShellWouldReadAsMore) {
  const std::string marker = dir_.File("ran");
  types_ = {"jobs",
            "$(touch " + marker + ")",
            "`touch " + marker + "`",
            "a;touch " + marker,
            "two words",
            "-rf",
            "\x1b[31mred",
            "sessions"};
  expectOffered({{withConfig("get "), {"jobs", "sessions"}}});
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// A server that does not answer costs the Tab the time limit, and then nothing is offered.
TEST_P(ListedNamesTest, OffersNothingWhenTheToolDoesNotAnswerInTime) {
  server_.Hang(methods::kListResourceTypes);
  expectOffered({{withConfig("get "), {}}});
  EXPECT_EQ(server_.CallsTo(methods::kListResourceTypes).size(), 1u);
}

std::string shellName(const ::testing::TestParamInfo<std::string>& info) {
  return info.param;
}
INSTANTIATE_TEST_SUITE_P(Shells, CompletionTest, ::testing::ValuesIn(kShells), shellName);
INSTANTIATE_TEST_SUITE_P(Shells, ListedNamesTest, ::testing::ValuesIn(kShells), shellName);

}  // namespace
}  // namespace vqctl::completion
