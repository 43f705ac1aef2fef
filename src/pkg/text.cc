// The texts made safe to show (quoted names, a server's text), over the UTF-8 codec of
// json/utf8.h, and byte-level text helpers.
#include "pkg/text.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include <fmt/format.h>

#include "json/utf8.h"

namespace vqctl::pkg {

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

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const json::Utf8Rune rune = json::DecodeUtf8Rune(text, i);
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
    const json::Utf8Rune rune = json::DecodeUtf8Rune(text, i);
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
