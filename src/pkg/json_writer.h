// The JSON text every JSON output goes through, and the reading of server JSON with every number
// held as a double so that numbers print back the same way whatever their source.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "pkg/error.h"
#include "pkg/json_tree.h"

namespace vqctl::pkg {

// Deeper documents are refused when read, so that writing them back cannot exhaust the stack.
inline constexpr int kMaxJsonDepth = 1000;

// Objects in key order (sorted for `json`, as given for `ordered_json`), `indent` blanks per
// level (a negative indent writes everything on one line), empty containers as {} and [].
// <, >, &, U+2028 and U+2029 are escaped so that the text is safe to embed in HTML and
// JavaScript; bytes that are not UTF-8 are written as \ufffd. No trailing line break.
std::string WriteJson(const nlohmann::json& value, int indent = 2);
std::string WriteJson(const nlohmann::ordered_json& value, int indent = 2);
// The same text appended to `out` as a value nested `depth` levels deep, so that a large document
// can be written one part at a time.
void AppendJson(std::string& out, const nlohmann::json& value, int indent, int depth);
void AppendJson(std::string& out, const JsonTree::Value& value, int indent, int depth);

// Shortest text that reads back as the same double: plain decimal for magnitudes from 1e-6 up to
// but excluding 1e21, exponent form otherwise (1e+21, 1e-7); integral values without a fraction.
std::string FormatJsonNumber(double value);
void AppendJsonNumber(std::string& out, double value);
// A string in quotes, escaped as WriteJson escapes it.
void AppendJsonString(std::string& out, std::string_view text);
// The start of a member in indented JSON: `separator` ("{" or ","), a line break, `blanks`
// blanks, the key in quotes and `colon`, in one write for all but the deepest members.
void AppendJsonMemberStart(std::string& out, std::string_view separator, size_t blanks,
                           std::string_view key, std::string_view colon);

// A scalar of the fast reader's tree as JSON and YAML both write it, but for its string, which
// `appendString` writes; "null" for anything else.
template <class AppendString>
void AppendTreeScalar(std::string& out, const JsonTree::Value& value, AppendString&& appendString) {
  switch (value.kind()) {
    case JsonTree::Kind::String:
      appendString(out, value.string());
      break;
    case JsonTree::Kind::Boolean:
      out += value.boolean() ? "true" : "false";
      break;
    case JsonTree::Kind::Number:
      AppendJsonNumber(out, value.number());
      break;
    default:
      out += "null";
      break;
  }
}

// The members of an object (key, value) in its order and the elements of an array, whichever
// reader made the value.
template <class Json, class F>
void ForEachJsonMember(const Json& object, F&& f) {
  for (auto it = object.begin(); it != object.end(); ++it)
    f(std::string_view(it.key()), it.value());
}
template <class F>
void ForEachJsonMember(const JsonTree::Value& object, F&& f) {
  object.ForEachMember(f);
}
template <class Json, class F>
void ForEachJsonElement(const Json& array, F&& f) {
  for (const auto& element : array)
    f(element);
}
template <class F>
void ForEachJsonElement(const JsonTree::Value& array, F&& f) {
  array.ForEachElement(f);
}

// One JSON document, every number converted to a double. Syntax errors and nesting deeper than
// kMaxJsonDepth are errors; nothing throws.
Result<nlohmann::json> ParseJsonAsDoubles(std::string_view text);
Result<nlohmann::ordered_json> ParseOrderedJsonAsDoubles(std::string_view text);

}  // namespace vqctl::pkg
