// SIGINT and SIGTERM sent to the binary on a terminal, in the middle of a download and at the
// session update's question: the terminal is left on a fresh line, the partial download resumes,
// and an unanswered question changes nothing.
#include <signal.h>

#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include "faults/fault_support.h"
#include "support/command_fixture.h"

namespace vqctl::testing {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

struct Interruption {
  int signal;
  const char* name;
};
const Interruption kInterruptions[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}};
void PrintTo(const Interruption& interruption, std::ostream* out) {
  *out << interruption.name;
}

// The last thing on the terminal is a line feed (the terminal shows it as "\r\n").
bool endsOnAFreshLine(const std::string& screen) {
  return screen.ends_with("\n");
}

class SignalFaults : public ::testing::TestWithParam<Interruption> {
 protected:
  SignalFaults() { dir_.Write("config", ConfigYaml({.server = server_.Address()})); }

  // Waits for `cue` on the terminal, sends the signal, and returns the exit status.
  int interruptAt(Terminal& terminal, pid_t pid, const std::string& cue) {
    EXPECT_TRUE(terminal.WaitFor(cue, 20s)) << terminal.Drained();
    ::kill(pid, GetParam().signal);
    return WaitForExit(pid);
  }

  TempDir dir_;
  FakeClusterServer server_;
};

TEST_P(SignalFaults, DuringADownload) {
  const size_t size = 256 * 1024;
  auto archive = std::make_shared<ServedArchive>(
      ServedArchive{.bytes = RandomBytes(size, 3), .pageSize = 4096, .perPage = 20ms});
  ServeLogExport(server_, archive);
  const size_t saved = 64 * 1024;
  const std::string record = ProgressRecord(saved, "sig-1", size);
  dir_.Write("dl/E.zip.part", archive->bytes.substr(0, saved));
  dir_.Write("dl/E.zip.next", record);
  const std::vector<std::string> args =
      WithConfig(dir_.File("config"), {"log-export", "rzjob-1", "-p", dir_.File("dl")});

  Terminal terminal;
  const pid_t pid = terminal.Spawn(args, {"PATH=/nonexistent", "HOME=/nonexistent"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(terminal.WaitFor("(Y/n) : ", 20s)) << terminal.Drained();
  terminal.Type("y\n");
  const int status = interruptAt(terminal, pid, "Downloading: ");
  const std::string screen = terminal.Drained();
  EXPECT_EQ(status, 128 + GetParam().signal) << screen;
  EXPECT_TRUE(endsOnAFreshLine(screen)) << screen;
  EXPECT_THAT(screen, ::testing::Not(HasSubstr("Logs archive")));
  EXPECT_EQ(dir_.Read("dl/E.zip.next"), record);
  EXPECT_TRUE(dir_.Read("dl/E.zip.part").substr(0, saved) == archive->bytes.substr(0, saved));

  server_.ClearCalls();
  archive->perPage = 0ms;
  RunResult r = RunBinaryWithin({.args = args, .stdinText = "y\n"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(PageTokens(server_).front(), std::to_string(saved));
  EXPECT_TRUE(dir_.Read("dl/E.zip") == archive->bytes);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("dl/E.zip.part")));
}

// The dry run holds s1, the update would hold s2.
pbadm::Session dryRunReply() {
  pbadm::Session reply;
  google::protobuf::TextFormat::ParseFromString(
      R"pb(
        name: "qa"
        state {
          resources { systems: "s1" }
          current_resource_spec { parallel_compile_count: 1 }
          update_history { spec { resources { systems: "s2" } } }
          update_history { spec { resource_spec { parallel_compile_count: 3 } } }
        }
      )pb",
      &reply);
  return reply;
}

TEST_P(SignalFaults, AtTheSessionUpdateQuestion) {
  server_.Answer(methods::kUpdateSession, dryRunReply());
  // systemctl says kubelet runs here: a management node, where sessions may be updated.
  dir_.Write("bin/systemctl", "#!/bin/sh\necho active\n", 0755);
  Terminal terminal;
  const pid_t pid = terminal.Spawn(
      WithConfig(dir_.File("config"), {"session", "update", "qa", "--parallel-compile-count", "3"}),
      {"PATH=" + dir_.File("bin") + ":/usr/bin:/bin", "HOME=/nonexistent"});
  ASSERT_GT(pid, 0);
  const int status = interruptAt(terminal, pid, "Continue? [y/n]: ");
  const std::string screen = terminal.Drained();
  EXPECT_EQ(status, 128 + GetParam().signal) << screen;
  EXPECT_TRUE(endsOnAFreshLine(screen)) << screen;
  const auto updates = server_.Requests(methods::kUpdateSession);
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].spec().update_mode(), pbadm::SET_RESOURCE_SPEC_DRYRUN);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalFaults, ::testing::ValuesIn(kInterruptions),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vqctl::testing
