// Yes/no questions: first-character answers, the time limit, read errors, end of input, and the
// insisting confirmation.
#include "pkg/prompts.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <iostream>
#include <sstream>
#include <string>
#include <system_error>

namespace vqctl::pkg {
namespace {

// Checks yes/no prompting over two kinds of input, a file descriptor read under a time limit and
// an ordinary stream, and then the confirmation that repeats its question until the answer is
// exact. One table of inputs drives both kinds of source, which holds them to the same answers and
// the same printed text. Output is captured in string streams and compared whole, so a stray
// newline or message fails a test. Descriptor tests mostly read from a pipe, where closing the
// write end is what produces end of input.
constexpr std::string_view kPrompt = "Resume? (Y/n) ";

// Owns both ends of a pipe and closes them on destruction. Copying is deleted because two owners
// would close the same descriptors twice.
class Pipe {
 public:
  // When pipe() fails both members keep their -1, which is what Ok() reports; a gtest fatal
  // assertion cannot be used in a constructor.
  Pipe() {
    int fds[2];
    if (::pipe(fds) == 0) {
      read_ = fds[0];
      write_ = fds[1];
    }
  }
  ~Pipe() {
    CloseWrite();
    if (read_ >= 0) {
      ::close(read_);
    }
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  bool Ok() const { return read_ >= 0; }
  int ReadFd() const { return read_; }
  // The assertion returns only from this helper, so a test carries on after a failed write.
  // Nothing reads while this runs, so the text has to fit in the pipe's buffer.
  void Send(std::string_view text) {
    ASSERT_EQ(::write(write_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // Resetting to -1 makes a second call do nothing. The destructor calls this again after a test
  // has closed the end itself, and by then the number could belong to another descriptor.
  void CloseWrite() {
    if (write_ >= 0) {
      ::close(write_);
    }
    write_ = -1;
  }

 private:
  int read_ = -1;
  int write_ = -1;
};

struct AnswerCase {
  std::string input;  // all the input there is; the end of input follows it
  bool defaultVal;
  bool want;
  // Text expected after the prompt; it is empty unless the input ends before giving any character.
  std::string wantAfterPrompt;
};

// The y and n rows use the opposite default, so the default cannot produce the wanted answer by
// accident. An unrecognised first character gives the default, as the two "x" rows show, and a
// leading space counts as such a character: " y" with default false stays false.
const AnswerCase kAnswerCases[] = {
    {"y\n", false, true, ""},    {"Y\n", false, true, ""},        {"yes\n", false, true, ""},
    {"yellow", false, true, ""}, {"n\n", true, false, ""},        {"N\n", true, false, ""},
    {"no\n", true, false, ""},   {"nothing\n", true, false, ""},  {"x\n", true, true, ""},
    {"x\n", false, false, ""},   {"garbage\n", false, false, ""}, {"\n", true, true, ""},
    {"\n", false, false, ""},    {" y\n", false, false, ""},      {"\u00FFes\n", false, false, ""},
    {"", true, true, "EOF\n"},   {"", false, false, "EOF\n"},
};

TEST(ConfirmYNWithTimeout, AnswersFromTheFirstCharacterOfATerminalRead) {
  for (const auto& c : kAnswerCases) {
    Pipe pipe;
    ASSERT_TRUE(pipe.Ok());
    pipe.Send(c.input);
    // Closed before the question is asked, so that the empty row meets end of input at once
    // instead of waiting out the five seconds.
    pipe.CloseWrite();
    FdAnswerSource in(pipe.ReadFd());
    std::ostringstream out;
    EXPECT_EQ(ConfirmYNWithTimeout({in, out}, c.defaultVal, 5, kPrompt), c.want)
        << "input " << ::testing::PrintToString(c.input) << " default " << c.defaultVal;
    EXPECT_EQ(out.str(), std::string(kPrompt) + c.wantAfterPrompt);
  }
}

TEST(ConfirmYNWithTimeout, AnswersFromTheFirstCharacterOfAStream) {
  for (const auto& c : kAnswerCases) {
    std::istringstream stream(c.input);
    StreamAnswerSource in(stream);
    std::ostringstream out;
    EXPECT_EQ(ConfirmYNWithTimeout({in, out}, c.defaultVal, 5, kPrompt), c.want)
        << "input " << ::testing::PrintToString(c.input) << " default " << c.defaultVal;
    EXPECT_EQ(out.str(), std::string(kPrompt) + c.wantAfterPrompt);
  }
}

// The rest of a line is not looked at, even when it starts with a multi-byte character: the next
// question gets the next line.
TEST(ConfirmYNWithTimeout, StreamQuestionsTakeOneLineEach) {
  // The first line starts with neither y nor n and gives the default, true; "nope" gives false;
  // the third question finds the input at its end, prints EOF and falls back to true.
  std::istringstream stream("\u00E9n\nnope\n");
  StreamAnswerSource in(stream);
  std::ostringstream out;
  EXPECT_TRUE(ConfirmYNWithTimeout({in, out}, true, 5, kPrompt));
  EXPECT_FALSE(ConfirmYNWithTimeout({in, out}, true, 5, kPrompt));
  EXPECT_TRUE(ConfirmYNWithTimeout({in, out}, true, 5, kPrompt));
  EXPECT_EQ(out.str(),
            std::string(kPrompt) + std::string(kPrompt) + std::string(kPrompt) + "EOF\n");
}

// After the time limit nothing keeps reading: a line typed later goes to the next question.
TEST(ConfirmYNWithTimeout, TimesOutWithTheDefaultAndLeavesTheInputAlone) {
  for (const bool defaultVal : {true, false}) {
    // The write end stays open and nothing is sent, so neither data nor end of input can finish
    // the first question; only the time limit can.
    Pipe pipe;
    ASSERT_TRUE(pipe.Ok());
    FdAnswerSource in(pipe.ReadFd());
    std::ostringstream out;
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(ConfirmYNWithTimeout({in, out}, defaultVal, 1, kPrompt), defaultVal);
    const auto waited = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(waited, std::chrono::seconds(1));
    // The upper bound is loose so that a slow machine does not fail the test.
    EXPECT_LT(waited, std::chrono::seconds(5));
    EXPECT_EQ(out.str(), std::string(kPrompt) + "\nResponse timed out after 1 seconds.\n");

    // The line sent is the opposite of the default, so the second question can return the expected
    // value only by reading it. A read left over from the first question would have swallowed it.
    pipe.Send(defaultVal ? "n\n" : "y\n");
    EXPECT_EQ(ConfirmYNWithTimeout({in, out}, defaultVal, 5, kPrompt), !defaultVal);
  }
}

TEST(ConfirmYNWithTimeout, ReadErrorIsPrintedAndGivesTheDefault) {
  // A directory can be opened for reading, but read() on it fails with EISDIR, which gives a real
  // read error on a valid descriptor.
  const int dir = ::open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  FdAnswerSource in(dir);
  std::ostringstream out;
  EXPECT_TRUE(ConfirmYNWithTimeout({in, out}, true, 5, kPrompt));
  ::close(dir);
  EXPECT_EQ(out.str(), std::string(kPrompt) +
                           std::error_code(EISDIR, std::generic_category()).message() + "\n");
}

// The terminal form reads descriptor 0 and writes to std::cout; both are swapped for the test.
TEST(ConfirmYNWithTimeout, TerminalFormFormatsThePromptAndReadsStandardInput) {
  Pipe pipe;
  ASSERT_TRUE(pipe.Ok());
  pipe.Send("n\n");
  // Keeps the real standard input reachable, since dup2 below replaces descriptor 0.
  const int savedStdin = ::dup(STDIN_FILENO);
  ASSERT_GE(savedStdin, 0);
  ASSERT_EQ(::dup2(pipe.ReadFd(), STDIN_FILENO), STDIN_FILENO);
  std::ostringstream captured;
  auto* savedCout = std::cout.rdbuf(captured.rdbuf());

  const bool answer =
      ConfirmYNWithTimeout(true, 5, "Resume download of {} at {}%? (Y/n) ", "job-1.zip", 40);

  // Both are restored before the checks. std::cout must not keep pointing at the buffer of
  // `captured`, which is destroyed when the test ends.
  std::cout.rdbuf(savedCout);
  ::dup2(savedStdin, STDIN_FILENO);
  ::close(savedStdin);
  // The default is true, so false shows that the "n" from the pipe was read through descriptor 0.
  EXPECT_FALSE(answer);
  EXPECT_EQ(captured.str(), "Resume download of job-1.zip at 40%? (Y/n) ");
}

// The source is chosen by the stream passed in: std::cin gets the descriptor source, a string
// stream the plain one. dynamic_cast gives null for the other type.
TEST(ConfirmYNWithTimeout, StandardInputGetsTheTimedSource) {
  std::istringstream other;
  EXPECT_NE(dynamic_cast<FdAnswerSource*>(NewAnswerSource(std::cin).get()), nullptr);
  EXPECT_NE(dynamic_cast<StreamAnswerSource*>(NewAnswerSource(other).get()), nullptr);
}

constexpr std::string_view kQuestion = "Continue? [y/n]: ";
constexpr std::string_view kInvalid = "Invalid input, please enter 'y' for yes or 'n' for no.\n";

std::string repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) {
    out += text;
  }
  return out;
}

TEST(PromptGetUserConfirm, AsksUntilExactlyYOrN) {
  struct Case {
    std::string input;
    bool want;
    std::string wantErr;
  };
  const std::string q(kQuestion);
  const std::string bad(kInvalid);
  const std::string eof = "Error reading input: EOF\n";
  // Blanks, tabs and a carriage return around the answer are ignored, but case and length are not:
  // "Y" and "yes" are refused. In the fifth row Y, N, yes, no and the empty line each cost one
  // complaint and a new question before "n" is taken. A last line without a newline still counts
  // as an answer.
  const Case cases[] = {
      {"y\n", true, q},
      {"n\n", false, q},
      {"yes\n  y \n", true, q + bad + q},
      {"\t n\r\n", false, q},
      {"Y\nN\nyes\nno\n\nn\n", false, repeat(q + bad, 5) + q},
      {"y", true, q},
      {"n\ny\n", false, q},
      // End of input: one report, then no, instead of asking for ever.
      {"", false, q + eof},
      {"maybe\n", false, q + bad + q + eof},
      {"Y", false, q + bad + q + eof},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    std::ostringstream err;
    EXPECT_EQ(GetUserConfirm(in, err), c.want) << ::testing::PrintToString(c.input);
    EXPECT_EQ(err.str(), c.wantErr) << ::testing::PrintToString(c.input);
  }
}

TEST(PromptGetUserConfirm, FailedStreamEndsWithNo) {
  std::istringstream in("y\n");
  // The stream still holds a valid "y", but with badbit set it cannot be read. The result is no,
  // with a message distinct from the one for end of input.
  in.setstate(std::ios::badbit);
  std::ostringstream err;
  EXPECT_FALSE(GetUserConfirm(in, err));
  EXPECT_EQ(err.str(), std::string(kQuestion) + "Error reading input: input stream failed\n");
}

}  // namespace
}  // namespace vqctl::pkg
