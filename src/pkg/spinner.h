// The animated progress line that long operations redraw in place ten times a second, and the
// choice of its colour from the terminal's capability.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

#include "pkg/error.h"

namespace vqctl::pkg {

enum class ColorSupport { kNone, kBasic, k256, kTrueColor };

// The decision alone, so that every kind of terminal can be tried without one.
ColorSupport ColorSupportFor(bool isTerminal, std::string_view term, std::string_view colorTerm,
                             bool noColor);

// Standard output's capability: isatty, then NO_COLOR, TERM and COLORTERM.
ColorSupport DetectColorSupport();

inline constexpr std::chrono::milliseconds kSpinnerPeriod{100};

// Two Braille cells per frame; the sixth and seventh frames are equal on purpose (a short pause).
inline constexpr std::array<std::string_view, 15> spinnerFrames = {
    "\u2808\u2801", "\u2808\u2811", "\u2808\u2831", "\u2808\u2871", "\u2880\u2871",
    "\u2884\u2871", "\u2884\u2871", "\u2886\u2871", "\u288E\u2871", "\u288E\u2870",
    "\u288E\u2860", "\u288E\u2840", "\u288E\u2801", "\u280E\u2801", "\u280A\u2801",
};

// The frame as drawn: wrapped in the colour sequence of `color`, or plain.
std::string ColorFrame(std::string_view frame, ColorSupport color);

class Spinner {
 public:
  // `period` is the drawing interval; only tests shorten it.
  explicit Spinner(std::ostream& writer, ColorSupport color = DetectColorSupport(),
                   std::chrono::milliseconds period = kSpinnerPeriod);
  ~Spinner();
  Spinner(const Spinner&) = delete;
  Spinner& operator=(const Spinner&) = delete;

  void Start();
  // Returns once the final output is written and the drawing task has ended.
  void Stop();
  // Pads `msg` to the width of the spinner line, so it covers it, and stops.
  void Done(std::string_view msg);
  void SetSuffix(std::string suffix);
  void SetPrefix(std::string prefix);
  // Writes to the spinner's stream between two frames, never in the middle of one.
  Result<std::size_t> Write(std::string_view bytes);

 private:
  void draw(std::chrono::steady_clock::time_point firstTick);
  void drawFrame(const std::string& frame);

  std::mutex mu_;
  // Wakes the drawing task before its next tick when `stopRequested_` is set.
  std::condition_variable stop_;
  // Tells a second concurrent `Stop` that the drawing task has ended.
  std::condition_variable stopped_;
  bool stopRequested_ = false;
  bool running_ = false;
  std::uint64_t runs_ = 0;
  std::thread drawer_;
  std::ostream& writer_;
  std::chrono::milliseconds period_;
  std::array<std::string, spinnerFrames.size()> frames_;
  std::string prefix_;
  std::string suffix_;
  std::string doneMsg_;
  bool doneUpdating_ = false;
};

std::unique_ptr<Spinner> NewSpinner(std::ostream& writer);

}  // namespace vqctl::pkg
