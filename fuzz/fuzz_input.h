// Reading a fuzz input as a few small choices followed by texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace vqctl::fuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}

  // The next byte, 0 once the input is used up.
  uint8_t Byte() {
    if (rest_.empty())
      return 0;
    const auto byte = static_cast<uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return byte;
  }
  // The next eight bytes as a number (fewer when the input runs out).
  uint64_t Word() {
    uint64_t value = 0;
    for (int i = 0; i < 8 && !rest_.empty(); ++i)
      value = value << 8 | Byte();
    return value;
  }
  std::string_view Rest() const { return rest_; }
  // The text up to the next `separator` (or the end), consumed with the separator.
  std::string_view Until(std::string_view separator) {
    const size_t at = rest_.find(separator);
    const std::string_view piece = rest_.substr(0, at);
    rest_.remove_prefix(at == std::string_view::npos ? rest_.size() : at + separator.size());
    return piece;
  }
  // The pieces between separators, empty ones included; no piece after a final separator.
  std::vector<std::string> SplitRest(std::string_view separator) {
    std::vector<std::string> pieces;
    do {
      pieces.emplace_back(Until(separator));
    } while (!rest_.empty());
    return pieces;
  }

 private:
  std::string_view rest_;
};

// A broken property of the code under test: a crash the fuzzer reports with the input.
[[noreturn]] inline void Violated(const char* what) {
  std::fprintf(stderr, "property violated: %s\n", what);
  std::abort();
}

}  // namespace vqctl::fuzz
