// The JSON text every JSON output goes through: documents of both readers written the same way.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/tree.h"

namespace vqctl::json {

// Objects in key order (sorted for `json`, as given for `ordered_json`), `indent` blanks per
// level (a negative indent writes everything on one line), empty containers as {} and [].
// <, >, &, U+2028 and U+2029 are escaped so that the text is safe to embed in HTML and
// JavaScript; bytes that are not UTF-8 are written as \ufffd. No trailing line break.
std::string WriteJson(const nlohmann::json& value, int indent = 2);
std::string WriteJson(const nlohmann::ordered_json& value, int indent = 2);
// The same text appended to `out` as a value nested `depth` levels deep, so that a large document
// can be written one part at a time.
void AppendJson(std::string& out, const nlohmann::json& value, int indent, int depth);
void AppendJson(std::string& out, const nlohmann::ordered_json& value, int indent, int depth);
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

}  // namespace vqctl::json
