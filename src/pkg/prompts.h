// Yes/no questions at the terminal: one that gives up after a time limit and takes a default,
// one that insists until it gets y or n.
#pragma once

#include <unistd.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "pkg/error.h"

namespace vqctl::pkg {

// Where a timed question reads its answer: the first code point of the next input, nullopt when
// the deadline comes first, an error when reading fails or the input has ended.
class AnswerSource {
 public:
  virtual ~AnswerSource() = default;
  virtual Result<std::optional<char32_t>> ReadRune(
      std::chrono::steady_clock::time_point deadline) = 0;
};

// Waits on a descriptor with poll(), so a question that timed out leaves no reader behind that
// could take a later line or outlive what it reads into.
class FdAnswerSource final : public AnswerSource {
 public:
  explicit FdAnswerSource(int fd = STDIN_FILENO) : fd_(fd) {}
  Result<std::optional<char32_t>> ReadRune(std::chrono::steady_clock::time_point deadline) override;

 private:
  int fd_;
};

// A stream cannot be waited on with a deadline; this one is read at once, which suits input that
// is already complete, such as an in-memory standard input.
class StreamAnswerSource final : public AnswerSource {
 public:
  explicit StreamAnswerSource(std::istream& in) : in_(in) {}
  Result<std::optional<char32_t>> ReadRune(std::chrono::steady_clock::time_point deadline) override;

 private:
  std::istream& in_;
};

// std::cin is read through descriptor 0 so that the time limit holds; any other stream directly.
std::unique_ptr<AnswerSource> NewAnswerSource(std::istream& in);

struct PromptIO {
  AnswerSource& in;
  std::ostream& out;
};

// Asks `prompt` and answers from the first character typed: y or Y is yes, n or N is no; anything
// else, a read error, the end of input and the time limit give `defaultVal`.
bool ConfirmYNWithTimeout(PromptIO io, bool defaultVal, int timeoutSec, std::string_view prompt);

// The terminal form: the prompt is `promptFormat` applied to `optvars`, on standard output.
template <typename... Args>
bool ConfirmYNWithTimeout(bool defaultVal, int timeoutSec, fmt::format_string<Args...> promptFormat,
                          Args&&... optvars) {
  FdAnswerSource in;
  return ConfirmYNWithTimeout(PromptIO{in, std::cout}, defaultVal, timeoutSec,
                              fmt::format(promptFormat, std::forward<Args>(optvars)...));
}

// Asks "Continue? [y/n]: " on `errOut` until a line is exactly y or n (blanks around it aside).
// At the end of input, or once the stream has failed, it reports that once and answers no.
bool GetUserConfirm(std::istream& in = std::cin, std::ostream& errOut = std::cerr);

}  // namespace vqctl::pkg
