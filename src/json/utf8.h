// UTF-8, the encoding of every document the tool reads and writes: one character decoded or
// appended at a time, and whether a text is UTF-8 throughout.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vqctl::json {

struct Utf8Rune {
  char32_t CodePoint;  // U+FFFD for an invalid sequence
  size_t Length;       // bytes consumed: 1 for an invalid sequence
  bool Valid;
};
// Decodes the rune starting at `pos` (< text.size()); overlong forms, surrogates and values above
// U+10FFFF are invalid.
Utf8Rune DecodeUtf8Rune(std::string_view text, size_t pos);
void AppendUtf8(std::string& out, char32_t codePoint);

bool IsValidUtf8(std::string_view text);

}  // namespace vqctl::json
