// The spinner's drawing task, its stop handshake and the colour choice.
#include "pkg/spinner.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <utility>

namespace vqctl::pkg {
namespace {

// Auto-wrap off, back to column 0, ..., auto-wrap on: a line wider than the terminal is cut at
// the margin instead of scrolling, and each frame overwrites the one before.
constexpr std::string_view kFrameStart = "\x1b[?7l\r";
constexpr std::string_view kFrameEnd = "\x1b[?7h";

constexpr std::string_view kTrueColorStart = "\x1b[38;2;240;90;40m";
constexpr std::string_view k256ColorStart = "\x1b[38;5;202m";
constexpr std::string_view kBasicColorStart = "\x1b[37m";
constexpr std::string_view kColorReset = "\x1b[0m";

std::string_view envOrEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

// A slow writer makes the drawing task miss ticks; like a ticker it drops them and keeps its phase.
std::chrono::steady_clock::time_point nextTick(std::chrono::steady_clock::time_point tick,
                                               std::chrono::milliseconds period) {
  const auto now = std::chrono::steady_clock::now();
  do {
    tick += period;
  } while (tick <= now);
  return tick;
}

}  // namespace

ColorSupport ColorSupportFor(bool isTerminal, std::string_view term, std::string_view colorTerm,
                             bool noColor) {
  if (!isTerminal || noColor || term.empty() || term == "dumb") {
    return ColorSupport::kNone;
  }
  if (colorTerm == "truecolor" || colorTerm == "24bit" || term.ends_with("-direct")) {
    return ColorSupport::kTrueColor;
  }
  if (term.find("256color") != std::string_view::npos) {
    return ColorSupport::k256;
  }
  return ColorSupport::kBasic;
}

ColorSupport DetectColorSupport() {
  return ColorSupportFor(::isatty(STDOUT_FILENO) == 1, envOrEmpty("TERM"), envOrEmpty("COLORTERM"),
                         std::getenv("NO_COLOR") != nullptr);
}

std::string ColorFrame(std::string_view frame, ColorSupport color) {
  std::string_view start;
  switch (color) {
    case ColorSupport::kTrueColor:
      start = kTrueColorStart;
      break;
    case ColorSupport::k256:
      start = k256ColorStart;
      break;
    case ColorSupport::kBasic:
      start = kBasicColorStart;
      break;
    case ColorSupport::kNone:
      return std::string(frame);
  }
  std::string out;
  out.reserve(start.size() + frame.size() + kColorReset.size());
  out.append(start).append(frame).append(kColorReset);
  return out;
}

Spinner::Spinner(std::ostream& writer, ColorSupport color, std::chrono::milliseconds period)
    : writer_(writer), period_(std::max(period, std::chrono::milliseconds(1))) {
  for (std::size_t i = 0; i < frames_.size(); ++i) {
    frames_[i] = ColorFrame(spinnerFrames[i], color);
  }
}

Spinner::~Spinner() {
  Stop();
}

void Spinner::Start() {
  std::lock_guard lock(mu_);
  if (running_) {
    return;
  }
  try {
    drawer_ = std::thread(&Spinner::draw, this, std::chrono::steady_clock::now() + period_);
  } catch (const std::system_error&) {
    return;  // The spinner reports nothing; without a thread it simply stays idle.
  }
  running_ = true;
  stopRequested_ = false;
  ++runs_;
}

void Spinner::Stop() {
  std::thread drawer;
  {
    std::unique_lock lock(mu_);
    if (!running_) {
      return;
    }
    stopRequested_ = true;
    stop_.notify_all();
    if (!drawer_.joinable()) {
      // Another Stop owns the join; wait for the same end without holding the thread.
      const std::uint64_t run = runs_;
      stopped_.wait(lock, [&] { return !running_ || runs_ != run; });
      return;
    }
    drawer = std::move(drawer_);
  }
  // Without the mutex: the drawing task needs it to write the final line.
  drawer.join();
}

void Spinner::Done(std::string_view msg) {
  {
    std::lock_guard lock(mu_);
    const std::size_t lineLength = prefix_.size() + suffix_.size() + frames_.front().size();
    doneMsg_.assign(msg);
    if (doneMsg_.size() < lineLength) {
      doneMsg_.append(lineLength - doneMsg_.size(), ' ');
    }
    doneUpdating_ = true;
  }
  Stop();
}

void Spinner::SetSuffix(std::string suffix) {
  std::lock_guard lock(mu_);
  suffix_ = std::move(suffix);
}

void Spinner::SetPrefix(std::string prefix) {
  std::lock_guard lock(mu_);
  prefix_ = std::move(prefix);
}

Result<std::size_t> Spinner::Write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  writer_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  writer_.flush();
  if (!writer_) {
    return Fail("write to the spinner's output failed");
  }
  return bytes.size();
}

void Spinner::draw(std::chrono::steady_clock::time_point firstTick) {
  std::unique_lock lock(mu_);
  auto tick = firstTick;
  for (std::size_t i = 0;; i = (i + 1) % frames_.size()) {
    // The mutex is released while waiting, so setters and Stop are never held up by a tick.
    if (stop_.wait_until(lock, tick, [this] { return stopRequested_; })) {
      break;
    }
    drawFrame(frames_[i]);
    tick = nextTick(tick, period_);
  }
  if (doneUpdating_) {
    writer_ << '\r' << doneMsg_ << '\n' << std::flush;
  }
  running_ = false;
  stopped_.notify_all();
}

// Write errors are ignored: a progress line is not worth failing the operation it decorates.
void Spinner::drawFrame(const std::string& frame) {
  writer_ << kFrameStart << prefix_ << frame << suffix_ << kFrameEnd << std::flush;
}

std::unique_ptr<Spinner> NewSpinner(std::ostream& writer) {
  return std::make_unique<Spinner>(writer);
}

}  // namespace vqctl::pkg
