// UTF-8 decoding and encoding, the texts made safe to show (quoted names, a server's text), and
// byte-level text helpers.
#include "pkg/text.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include <fmt/format.h>

namespace vqctl::pkg {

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
    length = 2, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return invalid;
  }
  if (pos + length > text.size())
    return invalid;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80)
      return invalid;
    cp = (cp << 6) | (byte(pos + i) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return invalid;
  return {cp, length, true};
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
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

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string TrimSpace(std::string_view text) {
  auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && isSpace(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back()))
    text.remove_suffix(1);
  return std::string(text);
}

std::vector<std::string> SplitAll(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (size_t at = text.find(separator); at != std::string_view::npos;
       at = text.find(separator, start)) {
    pieces.emplace_back(text.substr(start, at - start));
    start = at + 1;
  }
  pieces.emplace_back(text.substr(start));
  return pieces;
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

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const Utf8Rune rune = DecodeUtf8Rune(text, i);
    const auto byte = static_cast<unsigned char>(text[i]);
    if (!rune.Valid || rune.CodePoint < 0x20 || rune.CodePoint == 0x7f) {
      switch (rune.Valid ? rune.CodePoint : 0xFFFD) {
        case '\n':
          out += "\\n";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\r':
          out += "\\r";
          break;
        default:
          out += fmt::format("\\x{:02x}", byte);
      }
    } else if (rune.CodePoint == '"' || rune.CodePoint == '\\') {
      out += '\\';
      out += static_cast<char>(rune.CodePoint);
    } else {
      out.append(text.substr(i, rune.Length));
    }
    i += rune.Length;
  }
  return out + "\"";
}

namespace {

bool plainByte(unsigned char c) {
  return (c >= 0x20 && c <= 0x7E) || c == '\t';
}

}  // namespace

bool IsPlainText(std::string_view text) {
  return std::ranges::all_of(text, plainByte);
}

std::string PrintableText(std::string_view text) {
  // Most texts are printable ASCII through and through, and are taken as they are.
  const auto plain = std::ranges::find_if_not(text, plainByte);
  std::string out(text.begin(), plain);
  if (plain == text.end())
    return out;
  out.reserve(text.size());
  for (size_t i = out.size(); i < text.size();) {
    const Utf8Rune rune = DecodeUtf8Rune(text, i);
    const bool control = (rune.CodePoint < 0x20 && rune.CodePoint != '\t') ||
                         (rune.CodePoint >= 0x7F && rune.CodePoint < 0xA0);
    if (!rune.Valid) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
    } else if (control) {
      out += fmt::format("\\x{:02x}", static_cast<uint32_t>(rune.CodePoint));
    } else {
      out.append(text.substr(i, rune.Length));
    }
    i += rune.Length;
  }
  return out;
}

}  // namespace vqctl::pkg
