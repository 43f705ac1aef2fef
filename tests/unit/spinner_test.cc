// Spinner: frame bytes and order, colours, the final line's padding, and start/stop handshakes.
#include "pkg/spinner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace vqctl::pkg {
namespace {

using std::chrono::milliseconds;

constexpr std::string_view kStart = "\x1b[?7l\r";
constexpr std::string_view kEnd = "\x1b[?7h";
// Long enough that no frame is ever drawn in a test that uses it.
constexpr milliseconds kNever{60'000};
constexpr milliseconds kFast{1};

std::string utf8(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  return out;
}

// A stream that the test can watch while the drawing task writes to it.
class WatchedBuf : public std::streambuf {
 public:
  std::string Text() {
    std::lock_guard lock(mu_);
    return text_;
  }
  // Waits until `needle` occurs `count` times; false after a generous limit.
  bool WaitFor(std::string_view needle, std::size_t count) {
    std::unique_lock lock(mu_);
    return grew_.wait_for(lock, std::chrono::seconds(10),
                          [&] { return occurrences(needle) >= count; });
  }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard lock(mu_);
    text_.append(s, static_cast<std::size_t>(n));
    grew_.notify_all();
    return n;
  }
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) {
      char ch = traits_type::to_char_type(c);
      xsputn(&ch, 1);
    }
    return traits_type::not_eof(c);
  }

 private:
  std::size_t occurrences(std::string_view needle) const {
    std::size_t n = 0;
    for (auto pos = text_.find(needle); pos != std::string::npos;
         pos = text_.find(needle, pos + needle.size())) {
      ++n;
    }
    return n;
  }
  std::mutex mu_;
  std::condition_variable grew_;
  std::string text_;
};

// Splits drawn output into the lines between the frame start and end sequences; anything outside
// them (a final line, say) is returned in `rest`.
std::vector<std::string> splitFrames(std::string_view out, std::string* rest = nullptr) {
  std::vector<std::string> frames;
  std::size_t pos = 0;
  while (out.substr(pos).starts_with(kStart)) {
    const auto end = out.find(kEnd, pos);
    if (end == std::string_view::npos) {
      break;
    }
    frames.emplace_back(out.substr(pos + kStart.size(), end - pos - kStart.size()));
    pos = end + kEnd.size();
  }
  if (rest != nullptr) {
    *rest = std::string(out.substr(pos));
  }
  return frames;
}

TEST(SpinnerFrames, AreTheFifteenBrailleFramesInOrder) {
  const std::pair<char32_t, char32_t> want[] = {
      {0x2808, 0x2801}, {0x2808, 0x2811}, {0x2808, 0x2831}, {0x2808, 0x2871}, {0x2880, 0x2871},
      {0x2884, 0x2871}, {0x2884, 0x2871}, {0x2886, 0x2871}, {0x288E, 0x2871}, {0x288E, 0x2870},
      {0x288E, 0x2860}, {0x288E, 0x2840}, {0x288E, 0x2801}, {0x280E, 0x2801}, {0x280A, 0x2801},
  };
  ASSERT_EQ(spinnerFrames.size(), std::size(want));
  for (std::size_t i = 0; i < spinnerFrames.size(); ++i) {
    EXPECT_EQ(spinnerFrames[i], utf8(want[i].first) + utf8(want[i].second)) << "frame " << i + 1;
    EXPECT_EQ(spinnerFrames[i].size(), 6u);
  }
  // Spot-check one frame's raw bytes so that a broken encoder in this test cannot hide a fault.
  EXPECT_EQ(spinnerFrames[0], "\xE2\xA0\x88\xE2\xA0\x81");
}

TEST(SpinnerColor, ChoiceFollowsTheTerminal) {
  struct Case {
    bool tty;
    std::string_view term, colorTerm;
    bool noColor;
    ColorSupport want;
  };
  const Case cases[] = {
      {true, "xterm-256color", "truecolor", false, ColorSupport::kTrueColor},
      {true, "xterm", "24bit", false, ColorSupport::kTrueColor},
      {true, "xterm-direct", "", false, ColorSupport::kTrueColor},
      {true, "xterm-256color", "", false, ColorSupport::k256},
      {true, "screen-256color", "", false, ColorSupport::k256},
      {true, "xterm", "", false, ColorSupport::kBasic},
      {true, "vt100", "", false, ColorSupport::kBasic},
      {true, "dumb", "truecolor", false, ColorSupport::kNone},
      {true, "", "", false, ColorSupport::kNone},
      {true, "xterm-256color", "truecolor", true, ColorSupport::kNone},
      {false, "xterm-256color", "truecolor", false, ColorSupport::kNone},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ColorSupportFor(c.tty, c.term, c.colorTerm, c.noColor), c.want)
        << "tty=" << c.tty << " TERM=" << c.term << " COLORTERM=" << c.colorTerm
        << " NO_COLOR=" << c.noColor;
  }
}

struct ColorCase {
  ColorSupport color;
  std::string wrapStart;
  std::string wrapEnd;
};

class SpinnerByColor : public ::testing::TestWithParam<ColorCase> {
 protected:
  std::string Drawn(std::string_view frame) const {
    return GetParam().wrapStart + std::string(frame) + GetParam().wrapEnd;
  }
};

INSTANTIATE_TEST_SUITE_P(
    SpinnerColors, SpinnerByColor,
    ::testing::Values(ColorCase{ColorSupport::kNone, "", ""},
                      ColorCase{ColorSupport::kBasic, "\x1b[37m", "\x1b[0m"},
                      ColorCase{ColorSupport::k256, "\x1b[38;5;202m", "\x1b[0m"},
                      ColorCase{ColorSupport::kTrueColor, "\x1b[38;2;240;90;40m", "\x1b[0m"}));

// Past frame 15 and back, with a prefix and a suffix: exact bytes of each line in table order.
TEST_P(SpinnerByColor, DrawsFramesInOrderWithExactBytes) {
  WatchedBuf buf;
  std::ostream out(&buf);
  Spinner spinner(out, GetParam().color, kFast);
  spinner.SetPrefix("[p] ");
  spinner.SetSuffix(" gathering");
  spinner.Start();
  ASSERT_TRUE(buf.WaitFor(kEnd, 17));
  spinner.Stop();

  const std::string text = buf.Text();
  std::string rest;
  const auto frames = splitFrames(text, &rest);
  EXPECT_EQ(rest, "");
  ASSERT_GE(frames.size(), 17u);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i], "[p] " + Drawn(spinnerFrames[i % 15]) + " gathering") << "line " << i;
  }
  EXPECT_TRUE(text.starts_with("\x1b[?7l\r[p] " + Drawn(spinnerFrames[0]) + " gathering\x1b[?7h"));
}

// The final line covers the spinner line: padded to prefix + suffix + coloured frame, in bytes.
TEST_P(SpinnerByColor, DoneLineIsPaddedToTheSpinnerLine) {
  const std::size_t lineLength = 2 + 8 + Drawn(spinnerFrames[0]).size();
  struct Case {
    std::string msg;
    std::string want;
  };
  const Case cases[] = {
      {"ok", "ok" + std::string(lineLength - 2, ' ')},
      {"", std::string(lineLength, ' ')},
      {std::string(lineLength, 'x'), std::string(lineLength, 'x')},
      {std::string(lineLength + 5, 'y'), std::string(lineLength + 5, 'y')},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    Spinner spinner(out, GetParam().color, kNever);
    spinner.SetPrefix("> ");
    spinner.SetSuffix(" working");
    spinner.Start();
    spinner.Done(c.msg);
    EXPECT_EQ(out.str(), "\r" + c.want + "\n") << "msg of " << c.msg.size() << " bytes";
  }
}

TEST(SpinnerDone, PadsByBytesNotCharacters) {
  std::ostringstream out;
  Spinner spinner(out, ColorSupport::kNone, kNever);
  spinner.Start();
  spinner.Done("\u2713");  // three bytes against the six of a plain frame
  EXPECT_EQ(out.str(), "\r\u2713   \n");
}

TEST(SpinnerSuffix, ChangeShowsFromTheNextFrameOn) {
  WatchedBuf buf;
  std::ostream out(&buf);
  Spinner spinner(out, ColorSupport::kNone, kFast);
  spinner.SetSuffix(" 10%");
  spinner.Start();
  ASSERT_TRUE(buf.WaitFor(" 10%", 2));
  spinner.SetSuffix(" 20% of a longer text");
  ASSERT_TRUE(buf.WaitFor(" 20% of a longer text", 2));
  spinner.Stop();

  const auto frames = splitFrames(buf.Text());
  bool switched = false;
  std::size_t before = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const std::string frame(spinnerFrames[i % 15]);
    if (!switched && frames[i] == frame + " 10%") {
      ++before;
      continue;
    }
    switched = true;
    EXPECT_EQ(frames[i], frame + " 20% of a longer text") << "line " << i;
  }
  EXPECT_GE(before, 2u);
}

TEST(SpinnerStop, NothingIsDrawnBeforeTheFirstPeriod) {
  std::ostringstream out;
  Spinner spinner(out, ColorSupport::kTrueColor, kNever);
  spinner.Start();
  spinner.Stop();
  EXPECT_EQ(out.str(), "");
}

TEST(SpinnerStop, WithoutStartAndTwiceWriteNothingAndReturn) {
  std::ostringstream out;
  Spinner spinner(out, ColorSupport::kNone, kNever);
  spinner.Stop();
  spinner.Start();
  spinner.Stop();
  spinner.Stop();
  EXPECT_EQ(out.str(), "");
}

// Done on an idle spinner prints nothing then, but the stored line is never cleared: every later
// run ends with it.
TEST(SpinnerDone, IdleDoneIsKeptForLaterRuns) {
  std::ostringstream out;
  Spinner spinner(out, ColorSupport::kNone, kNever);
  spinner.Done("finished");
  EXPECT_EQ(out.str(), "");
  spinner.Start();
  spinner.Stop();
  EXPECT_EQ(out.str(), "\rfinished\n");
  spinner.Start();
  spinner.Stop();
  EXPECT_EQ(out.str(), "\rfinished\n\rfinished\n");
}

// A second Start while running must not add a drawing task: two tasks would draw each frame twice.
TEST(SpinnerStart, SecondStartKeepsOneDrawingTask) {
  WatchedBuf buf;
  std::ostream out(&buf);
  Spinner spinner(out, ColorSupport::kNone, milliseconds(5));
  spinner.Start();
  spinner.Start();
  ASSERT_TRUE(buf.WaitFor(kEnd, 20));
  spinner.Stop();
  const std::string after = buf.Text();
  const auto frames = splitFrames(after);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i], spinnerFrames[i % 15]) << "line " << i;
  }
  // Stop ended the only task: nothing is drawn afterwards.
  std::this_thread::sleep_for(milliseconds(30));
  EXPECT_EQ(buf.Text(), after);
}

TEST(SpinnerStart, RestartAfterStopDrawsFromTheFirstFrame) {
  WatchedBuf buf;
  std::ostream out(&buf);
  Spinner spinner(out, ColorSupport::kNone, kFast);
  spinner.Start();
  ASSERT_TRUE(buf.WaitFor(kEnd, 3));
  spinner.Stop();
  const std::size_t firstRun = splitFrames(buf.Text()).size();
  spinner.Start();
  ASSERT_TRUE(buf.WaitFor(kEnd, firstRun + 1));
  spinner.Stop();
  const auto frames = splitFrames(buf.Text());
  ASSERT_GT(frames.size(), firstRun);
  EXPECT_EQ(frames[firstRun], spinnerFrames[0]);
}

TEST(SpinnerWrite, WritesBetweenFramesAndReportsAFailedStream) {
  std::ostringstream out;
  Spinner spinner(out, ColorSupport::kNone, kNever);
  auto n = spinner.Write("log line\n");
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 9u);
  EXPECT_EQ(out.str(), "log line\n");

  out.setstate(std::ios::badbit);
  EXPECT_FALSE(spinner.Write("lost").has_value());
}

// Setters, writes and two concurrent Stops against a running drawing task; meant for the thread
// sanitizer as much as for the asserts.
TEST(SpinnerConcurrency, CallsFromSeveralThreadsAreSerialised) {
  WatchedBuf buf;
  std::ostream out(&buf);
  Spinner spinner(out, ColorSupport::k256, kFast);
  spinner.SetPrefix("p0");
  spinner.SetSuffix(" s0");
  spinner.Start();
  std::vector<std::thread> callers;
  for (int t = 0; t < 3; ++t) {
    callers.emplace_back([&spinner, t] {
      for (int i = 0; i < 200; ++i) {
        // fmt rather than "literal" + std::string: g++ 12 at -O3 reports a false -Wrestrict there.
        spinner.SetSuffix(fmt::format(" s{}", t));
        spinner.SetPrefix(fmt::format("p{}", i % 3));
        (void)spinner.Write("");
      }
    });
  }
  for (auto& c : callers) {
    c.join();
  }
  ASSERT_TRUE(buf.WaitFor(kEnd, 5));
  std::thread other([&spinner] { spinner.Done("done"); });
  spinner.Stop();
  other.join();

  std::string rest;
  const auto frames = splitFrames(buf.Text(), &rest);
  EXPECT_GE(frames.size(), 5u);
  // Each line is whole: prefix, frame, suffix, never torn by a concurrent setter.
  for (const auto& frame : frames) {
    EXPECT_TRUE(frame.starts_with("p")) << frame;
    EXPECT_NE(frame.find("\x1b[0m s"), std::string::npos) << frame;
  }
  // Done's line is written when the task stops; it may lose the race with the plain Stop.
  EXPECT_TRUE(rest.empty() || (rest.starts_with("\rdone") && rest.ends_with("\n"))) << rest;
}

}  // namespace
}  // namespace vqctl::pkg
