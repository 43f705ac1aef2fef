// The UTF-8 codec: leading byte, continuation bytes, and the code points no encoding may stand for.
#include "json/utf8.h"

namespace vqctl::json {

// The lead byte fixes the length, continuation bytes add six bits each, and the value is
// range-checked last. Every failure has length 1, so a caller stepping by Length resumes at the
// next byte.
Utf8Rune DecodeUtf8Rune(std::string_view text, size_t pos) {
  constexpr Utf8Rune invalid{0xFFFD, 1, false};
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  if (lead < 0x80)
    return {lead, 1, true};
  size_t length;
  char32_t cp;
  char32_t min;
  if ((lead & 0xE0) == 0xC0) {
    // `min` is the smallest code point needing this length: C0 80 decodes to 0, below 0x80, and is
    // rejected.
    length = 2, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    // A stray continuation byte (0x80 to 0xBF) or 0xF8 and above.
    return invalid;
  }
  // Must precede the loop, which reads up to `pos + length - 1`.
  if (pos + length > text.size())
    return invalid;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80)
      return invalid;
    // E2 82 AC grows from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (byte(pos + i) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return invalid;
  return {cp, length, true};
}

// Takes the shortest form; surrogates and the upper limit are left to the caller.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // U+FFFD becomes EF BF BD.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool IsValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {  // ASCII, most of any text, needs no decoding
      ++i;
      continue;
    }
    const Utf8Rune rune = DecodeUtf8Rune(text, i);
    if (!rune.Valid)
      return false;
    i += rune.Length;
  }
  return true;
}

}  // namespace vqctl::json
