// Running programs under a time limit, and standard base64.
#include "pkg/util.h"

#include <gtest/gtest.h>

#include <csignal>

#include "pkg_test_env.h"

namespace vqctl::pkg {
namespace {

using namespace std::chrono_literals;

// Exercises the helpers that run a child program and collect its output, then base64 coding and
// ASCII lower-casing. The program tests start real sh processes, so signals, pipes and the clock
// are real too. RunProgram reports an exit status, a signal or a time limit as fields of a
// successful result and returns an error when a program cannot start, while RunProgramForOutput
// turns those outcomes into error messages as well.
TEST(RunProgramTest, CapturesStandardOutputAndExitStatus) {
  struct Case {
    std::string script;
    std::string out;
    int status;
    int signal;
  };
  // The last script writes 3,000,000 bytes, far more than a pipe holds, so the output has to be
  // read while the program runs; waiting for its exit first would hang. After a signal ExitStatus
  // is still 0, so a caller must look at Signal too.
  const Case cases[] = {
      {"printf 'out\\n'; echo err >&2", "out\n", 0, 0},
      {"printf partial; exit 3", "partial", 3, 0},
      {"read line; printf '[%s]' \"$line\"", "[]", 0, 0},  // standard input is empty
      {"kill -TERM $$", "", 0, SIGTERM},
      {"head -c 3000000 /dev/zero | tr '\\0' x", std::string(3000000, 'x'), 0, 0},
  };
  for (const auto& c : cases) {
    auto result = RunProgram({"sh", "-c", c.script});
    ASSERT_TRUE(result) << result.error().Message();
    EXPECT_EQ(result->Stdout, c.out) << c.script;
    EXPECT_EQ(result->ExitStatus, c.status) << c.script;
    EXPECT_EQ(result->Signal, c.signal) << c.script;
    EXPECT_FALSE(result->TimedOut);
  }
  EXPECT_EQ(RunProgramForOutput({"sh", "-c", "exit 2"}).error().Message(), "exit status 2");
  EXPECT_EQ(RunProgramForOutput({"sh", "-c", "kill -KILL $$"}).error().Message(), "signal: killed");
}

TEST(RunProgramTest, StopsProgramsAtTheTimeLimit) {
  struct Case {
    std::string script;
    bool timedOut;
    std::string out;
  };
  // A run counts as timed out when the program itself is still running at the limit. In the last
  // case sh exits at once, so the result is a normal exit although sleep keeps the pipe open.
  const Case cases[] = {
      {"printf begun; sleep 30", true, "begun"},
      {"exec >&-; sleep 30", true, ""},  // output closed early, program still running
      // The program ends at once but a child it left behind holds the output open.
      {"sleep 3 & printf started", false, "started"},
  };
  for (const auto& c : cases) {
    auto start = std::chrono::steady_clock::now();
    auto result = RunProgram({"sh", "-c", c.script}, 300ms);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(result) << result.error().Message();
    // The bound lies below the 3 and 30 seconds the scripts sleep, so waiting for a sleeping child
    // to close its output would fail here.
    EXPECT_LT(took, 3s) << c.script;
    EXPECT_EQ(result->TimedOut, c.timedOut) << c.script;
    // A program stopped at the limit ends by SIGKILL, which it cannot catch, and what it wrote
    // before, such as "begun", is kept.
    EXPECT_EQ(result->Signal, c.timedOut ? SIGKILL : 0) << c.script;
    EXPECT_EQ(result->Stdout, c.out) << c.script;
  }
  auto text = RunProgramForOutput({"sh", "-c", "sleep 30"}, 200ms);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().Message(), "sh did not finish within 200 ms and was stopped");
}

TEST(RunProgramTest, ProgramsThatCannotStartAreErrors) {
  // With PATH naming one missing directory, the bare name cannot be found. A name with a slash
  // skips that search and gets the error of the file itself.
  testing::ScopedEnv path("PATH", "/nonexistent-dir");
  auto notOnPath = RunProgram({"definitely-not-a-program"});
  ASSERT_FALSE(notOnPath);
  EXPECT_EQ(notOnPath.error().Message(),
            "exec: \"definitely-not-a-program\": executable file not found in $PATH");
  auto noFile = RunProgram({"/nonexistent-dir/prog"});
  ASSERT_FALSE(noFile);
  EXPECT_EQ(noFile.error().Message(), "exec: \"/nonexistent-dir/prog\": no such file or directory");
  testing::TempDir dir;
  // Mode 0644 has no execute bit, so the start is refused although the file exists and names an
  // interpreter.
  testing::WriteFile(dir / "noexec", "#!/bin/sh\necho hi\n", 0644);
  auto notExecutable = RunProgram({dir / "noexec"});
  ASSERT_FALSE(notExecutable);
  EXPECT_NE(notExecutable.error().Message().find("permission denied"), std::string::npos);
  EXPECT_FALSE(RunProgram({}));
}

TEST(Base64Test, StandardPaddedFormOnly) {
  EXPECT_EQ(EncodeBase64Std("hello"), "aGVsbG8=");
  EXPECT_EQ(EncodeBase64Std(""), "");
  // Line breaks are skipped inside and after the text. In "+/+/" the characters stand for 62, 63,
  // 62 and 63, whose 24 bits regroup into the bytes FB FF BF.
  const std::pair<std::string, std::string> good[] = {
      {"aGVsbG8=", "hello"},
      {"aGVsbA==", "hell"},
      {"aGVs", "hel"},
      {"", ""},
      {"aGVs\nbG8=\n", "hello"},
      {"aGVs\r\nbG8=", "hello"},
      {"+/+/", "\xfb\xff\xbf"},
      {"aGVsbQ==", "helm"},
      {"AAA=", std::string(2, '\0')},
  };
  for (const auto& [text, bytes] : good) {
    auto decoded = DecodeBase64Std(text);
    ASSERT_TRUE(decoded) << text << ": " << decoded.error().Message();
    EXPECT_EQ(*decoded, bytes) << text;
  }
  // Positions count from 0 in the text as given, line breaks included. In "aGVsbG9=" the last
  // group has 18 bits for two bytes, so two are spare; 9 stands for 61, binary 111101, which sets
  // one of them and is reported at its position, 6. With a line break earlier in the text the same
  // character is at 7.
  const std::pair<std::string, std::string> bad[] = {
      {"aGVsbG8", "illegal base64 data at input byte 7"},
      {"aGV sbG8=", "illegal base64 data at input byte 3"},
      {"aGVsbG8==", "illegal base64 data at input byte 7"},
      {"a===", "illegal base64 data at input byte 1"},
      {"====", "illegal base64 data at input byte 0"},
      {"aG=s", "illegal base64 data at input byte 2"},
      {"-_-_", "illegal base64 data at input byte 0"},
      // Unused bits of the last character set: another text for the same bytes.
      {"aGVsbG9=", "illegal base64 data at input byte 6"},
      {"aGVsbB==", "illegal base64 data at input byte 5"},
      {"aGVsbP==", "illegal base64 data at input byte 5"},
      {"AB==", "illegal base64 data at input byte 1"},
      {"AAB=", "illegal base64 data at input byte 2"},
      {"aGVs\nbG9=\n", "illegal base64 data at input byte 7"},
  };
  for (const auto& [text, message] : bad) {
    auto decoded = DecodeBase64Std(text);
    ASSERT_FALSE(decoded) << text;
    EXPECT_EQ(decoded.error().Message(), message) << text;
  }
}

TEST(LowerAsciiTest, OnlyAsciiLettersChange) {
  EXPECT_EQ(LowerAscii("StAtE-Change_09"), "state-change_09");
  // Bytes of other characters, and bytes that are not UTF-8, stay as they are.
  EXPECT_EQ(LowerAscii("\xC3\x89T\xff"), "\xC3\x89t\xff");
  EXPECT_EQ(LowerAscii(""), "");
}

}  // namespace
}  // namespace vqctl::pkg
