// JSON writing by hand rather than nlohmann's dump: dump prints 3.0 and 1e-07, escapes no HTML
// characters and throws on bytes that are not UTF-8.
#include "json/writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "json/access.h"
#include "json/utf8.h"

namespace vqctl::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, char32_t cp) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4)
    out.push_back(kHex[(cp >> shift) & 0xF]);
}

// Characters written as they are: printable ASCII but for the quote, the backslash and the three
// characters that matter in HTML.
constexpr bool isPlainAscii(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

constexpr std::array<bool, 256> kPlainAscii = [] {
  std::array<bool, 256> plain{};
  for (unsigned c = 0; c < plain.size(); ++c)
    plain[c] = isPlainAscii(static_cast<unsigned char>(c));
  return plain;
}();

// The length of the run of plain characters at the start of `text`.
size_t plainPrefix(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && kPlainAscii[static_cast<unsigned char>(text[i])])
    ++i;
  return i;
}

// Copies n bytes, sizeof(Word) <= n <= 2 * sizeof(Word), as two words that may overlap.
template <class Word>
[[gnu::always_inline]] inline void copyAsTwoWords(char* to, const char* from, size_t n) {
  Word head;
  Word tail;
  std::memcpy(&head, from, sizeof(Word));
  std::memcpy(&tail, from + n - sizeof(Word), sizeof(Word));
  std::memcpy(to, &head, sizeof(Word));
  std::memcpy(to + n - sizeof(Word), &tail, sizeof(Word));
}

// Copies `text` to `to` and returns the end of the copy. Keys, values and line starts are mostly a
// few bytes long, and for those a call of memcpy costs more than the copy: up to 16 bytes are
// moved in at most two overlapping loads and stores.
[[gnu::always_inline]] inline char* copyText(char* to, std::string_view text) {
  const char* from = text.data();
  const size_t n = text.size();
  if (n >= 8 && n <= 16) {
    copyAsTwoWords<uint64_t>(to, from, n);
  } else if (n >= 4 && n < 8) {
    copyAsTwoWords<uint32_t>(to, from, n);
  } else if (n > 0 && n < 4) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  } else if (n > 16) {
    std::memcpy(to, from, n);
  }
  return to + n;
}

// Appends `size` bytes that `fill` writes, with one check of the capacity: the writers below are
// called for every key and value of answers of tens of megabytes, and each append or push_back
// of std::string is a call of its own into the library.
template <class Fill>
[[gnu::always_inline]] inline void appendRaw(std::string& out, size_t size, Fill&& fill) {
  const size_t at = out.size();
  // The count that resize_and_overwrite passes on may be the grown capacity, so it is not used.
  out.resize_and_overwrite(at + size, [&](char* data, size_t) {
    fill(data + at);
    return at + size;
  });
}

void appendEscaped(std::string& out, std::string_view text, size_t from) {
  for (size_t i = from; i < text.size();) {
    const size_t run = i;
    while (i < text.size() && kPlainAscii[static_cast<unsigned char>(text[i])])
      ++i;
    out.append(text.substr(run, i - run));
    if (i == text.size())
      break;
    Utf8Rune rune = DecodeUtf8Rune(text, i);
    char32_t cp = rune.CodePoint;
    if (!rune.Valid) {
      out += "\\ufffd";
    } else if (cp == '"' || cp == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(cp));
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\b') {
      out += "\\b";
    } else if (cp == '\f') {
      out += "\\f";
    } else if (cp < 0x20 || cp == '<' || cp == '>' || cp == '&' || cp == 0x2028 || cp == 0x2029) {
      appendUnicodeEscape(out, cp);
    } else {
      out.append(text.substr(i, rune.Length));
    }
    i += rune.Length;
  }
}

// `before`, then the string in quotes, then `after`; in one piece when it needs no escapes.
void appendString(std::string& out, std::string_view before, std::string_view text,
                  std::string_view after) {
  const size_t plain = plainPrefix(text);
  if (plain == text.size()) {
    appendRaw(out, before.size() + text.size() + after.size() + 2, [&](char* at) {
      at = copyText(at, before);
      *at++ = '"';
      at = copyText(at, text);
      *at++ = '"';
      copyText(at, after);
    });
    return;
  }
  out.append(before);
  out.push_back('"');
  out.append(text.substr(0, plain));
  appendEscaped(out, text, plain);
  out.push_back('"');
  out.append(after);
}

void appendString(std::string& out, std::string_view text) {
  appendString(out, {}, text, {});
}

// Line starts of up to this many bytes come from a constant text (more than a hundred levels).
constexpr size_t kMaxLineStart = 256;

// A separator, then a line break and blanks to the end.
template <char Separator>
constexpr std::array<char, kMaxLineStart> kLineStartText = [] {
  std::array<char, kMaxLineStart> text{};
  text.fill(' ');
  text[0] = Separator;
  text[1] = '\n';
  return text;
}();

std::string_view lineStartAfter(const std::array<char, kMaxLineStart>& text, size_t blanks) {
  return {text.data(), 2 + blanks};
}

// `separator` (empty, "{", "[" or ","), a line break and `blanks` blanks, as a view of a constant
// text; empty for any other separator and for a start longer than kMaxLineStart.
std::string_view constantLineStart(std::string_view separator, size_t blanks) {
  if (separator.size() > 1 || 2 + blanks > kMaxLineStart)
    return {};
  switch (separator.empty() ? '\0' : separator.front()) {
    case '{':
      return lineStartAfter(kLineStartText<'{'>, blanks);
    case '[':
      return lineStartAfter(kLineStartText<'['>, blanks);
    case ',':
      return lineStartAfter(kLineStartText<','>, blanks);
    case '\0':
      return lineStartAfter(kLineStartText<','>, blanks).substr(1);
    default:
      return {};
  }
}

void appendLineStart(std::string& out, std::string_view separator, size_t blanks) {
  if (const std::string_view start = constantLineStart(separator, blanks); !start.empty()) {
    out.append(start);
    return;
  }
  out.append(separator);
  out.push_back('\n');
  out.append(blanks, ' ');
}

// The blanks of `depth` levels of `indent` blanks each.
size_t blanksOf(int indent, int depth) {
  return static_cast<size_t>(indent) * static_cast<size_t>(depth);
}

// `separator`, then the line break and indentation of `depth` unless everything is on one line.
void appendNewline(std::string& out, std::string_view separator, int indent, int depth) {
  if (indent < 0) {
    out.append(separator);
    return;
  }
  appendLineStart(out, separator, blanksOf(indent, depth));
}

void appendNewline(std::string& out, int indent, int depth) {
  appendNewline(out, {}, indent, depth);
}

template <typename Json>
void appendValue(std::string& out, const Json& value, int indent, int depth);

template <typename Json>
void appendObject(std::string& out, const Json& value, int indent, int depth) {
  if (value.empty()) {
    out += "{}";
    return;
  }
  // The two line starts are looked up once for all members.
  const std::string_view colon = indent < 0 ? ":" : ": ";
  const size_t blanks = indent < 0 ? 0 : blanksOf(indent, depth + 1);
  const std::string_view firstStart = indent < 0 ? "{" : constantLineStart("{", blanks);
  const std::string_view nextStart = indent < 0 ? "," : constantLineStart(",", blanks);
  bool first = true;
  ForEachJsonMember(value, [&](std::string_view key, const Json& member) {
    const std::string_view start = first ? firstStart : nextStart;
    if (start.empty()) {  // deeper than the constant texts reach
      AppendJsonMemberStart(out, first ? "{" : ",", blanks, key, colon);
    } else {
      appendString(out, start, key, colon);
    }
    first = false;
    appendValue(out, member, indent, depth + 1);
  });
  appendNewline(out, indent, depth);
  out.push_back('}');
}

template <typename Json>
void appendArray(std::string& out, const Json& value, int indent, int depth) {
  if (value.empty()) {
    out += "[]";
    return;
  }
  bool first = true;
  ForEachJsonElement(value, [&](const Json& element) {
    appendNewline(out, first ? "[" : ",", indent, depth + 1);
    first = false;
    appendValue(out, element, indent, depth + 1);
  });
  appendNewline(out, indent, depth);
  out.push_back(']');
}

template <typename Json>
void appendScalar(std::string& out, const Json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::string:
      appendString(out, value.template get_ref<const std::string&>());
      break;
    case Type::boolean:
      out += value.template get<bool>() ? "true" : "false";
      break;
    case Type::number_integer:
      out += std::to_string(value.template get<int64_t>());
      break;
    case Type::number_unsigned:
      out += std::to_string(value.template get<uint64_t>());
      break;
    case Type::number_float:
      AppendJsonNumber(out, value.template get<double>());
      break;
    default:
      out += "null";
      break;
  }
}

void appendScalar(std::string& out, const JsonTree::Value& value) {
  AppendTreeScalar(out, value,
                   [](std::string& to, std::string_view text) { appendString(to, text); });
}

template <typename Json>
void appendValue(std::string& out, const Json& value, int indent, int depth) {
  if (value.is_object()) {
    appendObject(out, value, indent, depth);
  } else if (value.is_array()) {
    appendArray(out, value, indent, depth);
  } else {
    appendScalar(out, value);
  }
}

// "1e-07" as "1e-7": one exponent digit is the shorter, equally exact form.
std::string shortExponent(std::string_view scientific) {
  std::string text(scientific);
  const size_t e = text.find('e');
  if (text[e + 2] == '0')
    text.erase(e + 2, 1);
  return text;
}

// The digits of "-d.ddde±x" placed around the decimal point, padded with zeros.
std::string plainDecimal(std::string_view scientific) {
  std::string out;
  if (scientific.front() == '-') {
    out.push_back('-');
    scientific.remove_prefix(1);
  }
  const size_t e = scientific.find('e');
  std::string digits(scientific.substr(0, e));
  std::erase(digits, '.');
  int exponent = 0;
  std::from_chars(scientific.data() + e + 1 + (scientific[e + 1] == '+'), scientific.end(),
                  exponent);
  const int before = exponent + 1;  // digits before the decimal point
  const auto count = static_cast<int>(digits.size());
  if (before <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-before), '0');
    out += digits;
  } else if (before >= count) {
    out += digits;
    out.append(static_cast<size_t>(before - count), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(before));
    out.push_back('.');
    out += digits.substr(static_cast<size_t>(before));
  }
  return out;
}

}  // namespace

void AppendJsonNumber(std::string& out, double value) {
  // Below 2^53 every integer is a double of its own, so its shortest form is all its digits.
  constexpr double kExactIntegers = 9007199254740992.0;
  if (std::fabs(value) < kExactIntegers && value == std::trunc(value) &&
      !(value == 0 && std::signbit(value))) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(value));
    out.append(buf, static_cast<size_t>(end - buf));
    return;
  }
  out += FormatJsonNumber(value);
}

std::string FormatJsonNumber(double value) {
  if (!std::isfinite(value))
    return "null";  // JSON has no spelling for these
  // The scientific form carries the fewest digits that read back as the same double; the fixed
  // form would print every digit of the double's exact binary value (12345678901234567168).
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (ec != std::errc())
    return "null";  // cannot happen: 32 bytes hold any double
  const std::string_view scientific(buf, static_cast<size_t>(end - buf));
  const double magnitude = std::fabs(value);
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21))
    return shortExponent(scientific);
  return plainDecimal(scientific);
}

std::string WriteJson(const nlohmann::json& value, int indent) {
  std::string out;
  appendValue(out, value, indent, 0);
  return out;
}

void AppendJson(std::string& out, const nlohmann::json& value, int indent, int depth) {
  appendValue(out, value, indent, depth);
}

void AppendJsonString(std::string& out, std::string_view text) {
  appendString(out, text);
}

void AppendJsonMemberStart(std::string& out, std::string_view separator, size_t blanks,
                           std::string_view key, std::string_view colon) {
  if (const std::string_view start = constantLineStart(separator, blanks); !start.empty()) {
    appendString(out, start, key, colon);
    return;
  }
  appendLineStart(out, separator, blanks);
  appendString(out, {}, key, colon);
}

void AppendJson(std::string& out, const nlohmann::ordered_json& value, int indent, int depth) {
  appendValue(out, value, indent, depth);
}

void AppendJson(std::string& out, const JsonTree::Value& value, int indent, int depth) {
  appendValue(out, value, indent, depth);
}

std::string WriteJson(const nlohmann::ordered_json& value, int indent) {
  std::string out;
  appendValue(out, value, indent, 0);
  return out;
}

}  // namespace vqctl::json
