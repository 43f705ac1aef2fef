// The block-style YAML emitter: layout of mappings and sequences, and the quoting rules that keep
// every string a string for YAML 1.1 and 1.2 readers.
#include "json/yaml.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "json/access.h"
#include "json/utf8.h"
#include "json/writer.h"

namespace vqctl::json {

namespace {

constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@`";
constexpr std::array<bool, 256> kIsIndicator = [] {
  std::array<bool, 256> indicator{};
  for (char c : kIndicators)
    indicator[static_cast<unsigned char>(c)] = true;
  return indicator;
}();

// Words that some YAML version reads as null, a boolean, a special float or a merge/value key.
constexpr std::array<std::string_view, 16> kReservedWords = {
    "null", "~", "true", "false", "yes",   "no",   "on", "off",
    "y",    "n", ".inf", "-.inf", "+.inf", ".nan", "<<", "="};
constexpr size_t kLongestReservedWord = 5;

// A word of up to kLongestReservedWord bytes as one number, its length in the top byte.
constexpr uint64_t packWord(std::string_view word) {
  uint64_t packed = static_cast<uint64_t>(word.size()) << 56;
  for (size_t i = 0; i < word.size(); ++i)
    packed |= static_cast<uint64_t>(static_cast<unsigned char>(word[i])) << (8 * i);
  return packed;
}

constexpr std::array<uint64_t, kReservedWords.size()> kPackedReservedWords = [] {
  std::array<uint64_t, kReservedWords.size()> packed{};
  for (size_t i = 0; i < packed.size(); ++i)
    packed[i] = packWord(kReservedWords[i]);
  return packed;
}();

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Characters a plain scalar may hold; everything else forces double quotes and an escape.
bool isPlainChar(char32_t cp) {
  if (cp >= 0x20 && cp <= 0x7E)
    return true;
  if (cp < 0xA0)
    return false;  // C0 controls, tab, DEL, C1 controls (NEL among them)
  if (cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF)
    return false;  // line breaks, BOM
  if (cp >= 0xD800 && cp <= 0xDFFF)
    return false;
  return cp != 0xFFFE && cp != 0xFFFF;
}

// Called for every string of an answer: folds ASCII case by hand rather than through the locale,
// and compares the word as one number.
bool isReservedWord(std::string_view text) {
  if (text.empty() || text.size() > kLongestReservedWord)
    return false;
  std::array<char, kLongestReservedWord> lower{};
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const uint64_t folded = packWord(std::string_view(lower.data(), text.size()));
  return std::ranges::find(kPackedReservedWords, folded) != kPackedReservedWords.end();
}

// Integers (decimal, octal, hex, binary, with _ or sexagesimal colons), floats and timestamps all
// start with a digit, a sign or a dot and a digit; quoting all such strings is simpler than
// matching every resolver of YAML 1.1 and 1.2 exactly.
bool mayReadAsNumber(std::string_view text) {
  if (isDigit(text[0]) || text[0] == '+')
    return true;
  return text[0] == '.' && text.size() > 1 && isDigit(text[1]);
}

bool needsQuotes(std::string_view text) {
  if (text.empty() || isReservedWord(text) || mayReadAsNumber(text))
    return true;
  if (text.starts_with("..."))
    return true;  // a document end marker at the start of a line
  if (kIsIndicator[static_cast<unsigned char>(text.front())])
    return true;
  if (text.front() == ' ' || text.back() == ' ' || text.back() == ':')
    return true;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c <= 0x7E) {
      // ": " would end a key and " #" start a comment.
      const char next = i + 1 < text.size() ? text[i + 1] : '\0';
      if ((c == ':' && next == ' ') || (c == ' ' && next == '#'))
        return true;
      ++i;
      continue;
    }
    Utf8Rune rune = DecodeUtf8Rune(text, i);
    if (!rune.Valid || !isPlainChar(rune.CodePoint))
      return true;
    i += rune.Length;
  }
  return false;
}

void appendEscape(std::string& out, char32_t cp) {
  switch (cp) {
    case 0:
      out += "\\0";
      return;
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\v':
      out += "\\v";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\r':
      out += "\\r";
      return;
    case 0x1B:
      out += "\\e";
      return;
    case 0x2028:
      out += "\\L";
      return;
    case 0x2029:
      out += "\\P";
      return;
    default:
      break;
  }
  // U+0085 takes this form too: yaml-cpp reads the \N escape as a lone byte, not as NEL.
  constexpr char hex[] = "0123456789ABCDEF";
  if (cp < 0x100) {
    out += "\\x";
    out.push_back(hex[cp >> 4]);
    out.push_back(hex[cp & 0xF]);
    return;
  }
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4)
    out.push_back(hex[(cp >> shift) & 0xF]);
}

void appendDoubleQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (size_t i = 0; i < text.size();) {
    Utf8Rune rune = DecodeUtf8Rune(text, i);
    char32_t cp = rune.CodePoint;
    if (cp == '"' || cp == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(cp));
    } else if (!isPlainChar(cp)) {
      appendEscape(out, cp);
    } else if (!rune.Valid) {
      AppendUtf8(out, cp);
    } else {
      out.append(text.substr(i, rune.Length));
    }
    i += rune.Length;
  }
  out.push_back('"');
}

template <typename Json>
bool isNonEmptyCollection(const Json& value) {
  return (value.is_object() || value.is_array()) && !value.empty();
}

template <typename Json>
void appendScalar(std::string& out, const Json& value) {
  if (value.is_object()) {
    out += "{}";
  } else if (value.is_array()) {
    out += "[]";
  } else if (value.is_string()) {
    AppendYamlString(out, value.template get_ref<const std::string&>());
  } else if (value.is_boolean()) {
    out += value.template get<bool>() ? "true" : "false";
  } else if (value.is_number()) {
    out += WriteJson(value);
  } else {
    out += "null";
  }
}

void appendScalar(std::string& out, const JsonTree::Value& value) {
  if (value.is_object()) {
    out += "{}";
  } else if (value.is_array()) {
    out += "[]";
  } else {
    AppendTreeScalar(out, value, AppendYamlString);
  }
}

template <typename Json>
void appendSequence(std::string& out, const Json& sequence, size_t indent, bool onDashLine);

// YAML readers take a key written before its ": " only up to 1024 characters; a longer key is
// written as an explicit one, "? key" with the ":" of its value on the next line.
constexpr size_t kMaxImplicitKeyBytes = 1024;

void appendKey(std::string& out, std::string_view key, size_t indent) {
  const size_t start = out.size();
  AppendYamlString(out, key);
  if (out.size() - start > kMaxImplicitKeyBytes) {
    out.insert(start, "? ");
    out.push_back('\n');
    out.append(indent, ' ');
  }
  out.push_back(':');
}

// `onDashLine`: the first key continues a line that already holds "- ".
template <typename Json>
void appendMapping(std::string& out, const Json& mapping, size_t indent, bool onDashLine) {
  bool first = true;
  ForEachJsonMember(mapping, [&](std::string_view key, const Json& member) {
    if (!(first && onDashLine))
      out.append(indent, ' ');
    first = false;
    appendKey(out, key, indent);
    if (!isNonEmptyCollection(member)) {
      out.push_back(' ');
      appendScalar(out, member);
      out.push_back('\n');
    } else if (member.is_object()) {
      out.push_back('\n');
      appendMapping(out, member, indent + 2, false);
    } else {
      out.push_back('\n');
      appendSequence(out, member, indent, false);
    }
  });
}

template <typename Json>
void appendSequenceEntry(std::string& out, const Json& item, size_t indent, bool onDashLine) {
  if (!onDashLine)
    out.append(indent, ' ');
  out += "- ";
  if (!isNonEmptyCollection(item)) {
    appendScalar(out, item);
    out.push_back('\n');
  } else if (item.is_object()) {
    appendMapping(out, item, indent + 2, true);
  } else {
    appendSequence(out, item, indent + 2, true);
  }
}

template <typename Json>
void appendSequence(std::string& out, const Json& sequence, size_t indent, bool onDashLine) {
  bool first = true;
  ForEachJsonElement(sequence, [&](const Json& item) {
    appendSequenceEntry(out, item, indent, first && onDashLine);
    first = false;
  });
}

template <typename Json>
std::string writeYaml(const Json& value) {
  std::string out;
  if (!isNonEmptyCollection(value)) {
    appendScalar(out, value);
    out.push_back('\n');
  } else if (value.is_object()) {
    appendMapping(out, value, 0, false);
  } else {
    appendSequence(out, value, 0, false);
  }
  return out;
}

}  // namespace

std::string FormatYamlString(std::string_view text) {
  std::string out;
  AppendYamlString(out, text);
  return out;
}

void AppendYamlString(std::string& out, std::string_view text) {
  if (needsQuotes(text)) {
    appendDoubleQuoted(out, text);
  } else {
    out.append(text);
  }
}

std::string WriteYaml(const nlohmann::json& value) {
  return writeYaml(value);
}

void AppendYamlSequenceEntry(std::string& out, const nlohmann::json& entry, size_t indent) {
  appendSequenceEntry(out, entry, indent, false);
}

void AppendYamlSequenceEntry(std::string& out, const JsonTree::Value& entry, size_t indent) {
  appendSequenceEntry(out, entry, indent, false);
}

std::string WriteYaml(const JsonTree::Value& value) {
  return writeYaml(value);
}

std::string WriteYaml(const nlohmann::ordered_json& value) {
  return writeYaml(value);
}

}  // namespace vqctl::json
