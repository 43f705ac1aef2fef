// Reading the answers to yes/no questions: the timed first-character answer and the insisting
// line answer.
#include "pkg/prompts.h"

#include <poll.h>

#include <array>
#include <cerrno>
#include <climits>
#include <limits>
#include <string>
#include <system_error>

namespace vqctl::pkg {
namespace {

constexpr std::string_view kEndOfInput = "EOF";
constexpr std::string_view kStreamFailed = "input stream failed";
constexpr std::string_view kConfirmQuestion = "Continue? [y/n]: ";
constexpr std::string_view kInvalidInput = "Invalid input, please enter 'y' for yes or 'n' for no.";
// Matches no case in answerFor, so an answer that is not valid UTF-8 ends up as the question's
// default.
constexpr char32_t kReplacementChar = U'\uFFFD';
// One terminal read: a whole typed line; what follows the first character is not looked at.
constexpr std::size_t kReadSize = 4096;

std::string errnoText(int err) {
  return std::error_code(err, std::generic_category()).message();
}

// Continuation bytes have the form 10xxxxxx, so only the top two bits are compared.
bool isContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// The length a UTF-8 lead byte announces, 0 when it cannot start a sequence.
std::size_t sequenceLength(unsigned char lead) {
  // Each test masks one bit more than the previous one: 0xC3 & 0xE0 is 0xC0, which gives 2. A
  // continuation byte such as 0xA9 fails all four tests and gives 0.
  if (lead < 0x80) {
    return 1;
  }
  if ((lead & 0xE0) == 0xC0) {
    return 2;
  }
  if ((lead & 0xF0) == 0xE0) {
    return 3;
  }
  if ((lead & 0xF8) == 0xF0) {
    return 4;
  }
  return 0;
}

// `bytes` must not be empty; both sources hand over at least one byte. A sequence that is cut
// short or broken gives the replacement character.
char32_t decodeFirstRune(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes.front());
  const std::size_t length = sequenceLength(lead);
  if (length == 0 || length > bytes.size()) {
    return kReplacementChar;
  }
  if (length == 1) {
    return lead;
  }
  // The shift leaves the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four. For C3 A9 that is 0x03, then 0x03 << 6 | 0x29 = 0xE9.
  char32_t rune = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (!isContinuation(byte)) {
      return kReplacementChar;
    }
    rune = (rune << 6) | (byte & 0x3F);
  }
  return rune;
}

int millisUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) {
    return 0;
  }
  // Rounded up, since 0.4 ms cut down to 0 would make poll() return at once and ReadRune spin
  // until the deadline.
  const auto millis = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return millis > INT_MAX ? INT_MAX : static_cast<int>(millis);
}

bool answerFor(char32_t rune, bool defaultVal) {
  switch (rune) {
    case U'y':
    case U'Y':
      return true;
    case U'n':
    case U'N':
      return false;
    default:
      return defaultVal;
  }
}

std::string_view trimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) {
    return {};
  }
  // Also removes the '\r' that getline leaves on a line ended by "\r\n".
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

// The wait is worked out afresh from the fixed deadline on every turn, so interruptions do not
// lengthen it. Even with the deadline already past, poll() runs once with 0, and input that is
// already waiting still counts.
Result<std::optional<char32_t>> FdAnswerSource::ReadRune(
    std::chrono::steady_clock::time_point deadline) {
  std::array<char, kReadSize> buf;
  for (;;) {
    pollfd waiting{.fd = fd_, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&waiting, 1, millisUntil(deadline));
    if (ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(Error(errnoText(errno)));
    }
    if (ready == 0) {
      // poll() can run out before the deadline when millisUntil capped the wait at INT_MAX, so the
      // clock decides.
      if (std::chrono::steady_clock::now() >= deadline) {
        return std::nullopt;
      }
      continue;
    }
    // Readable, hung up or in error: read() tells which.
    const ssize_t got = ::read(fd_, buf.data(), buf.size());
    if (got < 0) {
      // EAGAIN means a non-blocking descriptor had nothing to give after all; wait again rather
      // than fail.
      if (errno == EINTR || errno == EAGAIN) {
        continue;
      }
      return std::unexpected(Error(errnoText(errno)));
    }
    if (got == 0) {
      return std::unexpected(Error(std::string(kEndOfInput)));
    }
    return decodeFirstRune(std::string_view(buf.data(), static_cast<std::size_t>(got)));
  }
}

Result<std::optional<char32_t>> StreamAnswerSource::ReadRune(
    std::chrono::steady_clock::time_point) {
  // The deadline is ignored, so this call blocks for as long as the stream does.
  const int lead = in_.get();
  if (lead == std::istream::traits_type::eof()) {
    return std::unexpected(Error(std::string(in_.bad() ? kStreamFailed : kEndOfInput)));
  }
  std::string bytes(1, static_cast<char>(lead));
  // At the end of input peek() gives eof, which becomes 0xFF here; that is no continuation byte,
  // so the loop stops. Four bytes is the longest sequence.
  while (bytes.size() < 4 && isContinuation(static_cast<unsigned char>(in_.peek()))) {
    bytes.push_back(static_cast<char>(in_.get()));
  }
  // Drops the rest of the line so that the next question reads a fresh one. After an empty line
  // the '\n' is already consumed, and ignoring more would swallow the next answer.
  if (lead != '\n') {
    in_.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return decodeFirstRune(bytes);
}

std::unique_ptr<AnswerSource> NewAnswerSource(std::istream& in) {
  if (&in == &std::cin) {
    return std::make_unique<FdAnswerSource>(STDIN_FILENO);
  }
  return std::make_unique<StreamAnswerSource>(in);
}

bool ConfirmYNWithTimeout(PromptIO io, bool defaultVal, int timeoutSec, std::string_view prompt) {
  // Taken before the prompt is written, so the time spent writing it counts towards the limit.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSec);
  io.out << prompt << std::flush;
  const auto rune = io.in.ReadRune(deadline);
  if (!rune) {
    io.out << rune.error().Message() << '\n' << std::flush;
    return defaultVal;
  }
  // The outer Result holds a read error, the inner optional a timeout. The message starts with a
  // line feed because the cursor still stands behind the prompt.
  if (!rune->has_value()) {
    io.out << fmt::format("\nResponse timed out after {} seconds.\n", timeoutSec) << std::flush;
    return defaultVal;
  }
  return answerFor(**rune, defaultVal);
}

bool GetUserConfirm(std::istream& in, std::ostream& errOut) {
  for (;;) {
    errOut << kConfirmQuestion << std::flush;
    std::string line;
    // A last line without a line feed still counts; only a read that yields nothing ends here.
    if (!std::getline(in, line)) {
      errOut << "Error reading input: " << (in.bad() ? kStreamFailed : kEndOfInput) << '\n'
             << std::flush;
      return false;
    }
    const std::string_view answer = trimSpace(line);
    // Stricter than answerFor: "Y" or "yes" is invalid here and the question is asked again.
    if (answer == "y") {
      return true;
    }
    if (answer == "n") {
      return false;
    }
    errOut << kInvalidInput << '\n';
  }
}

}  // namespace vqctl::pkg
