// YAML text written from JSON values, for output and the configuration file. Our own emitter:
// yaml-cpp 0.7's emitter indents sequences under their key and leaves yes and 0123 unquoted.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/tree.h"

namespace vqctl::json {

// Block style with two-blank indentation; sequence items ("- ") stand at their key's indentation;
// mapping keys in the value's order (sorted for `json`); empty containers as {} and []; numbers as
// in JSON output (integral values without a fraction). Ends with a line break.
std::string WriteYaml(const nlohmann::json& value);
std::string WriteYaml(const nlohmann::ordered_json& value);
// One entry ("- " and the value) of a block sequence whose dashes stand `indent` blanks in, as
// WriteYaml writes it, appended to `out`: a large sequence can be written one entry at a time.
void AppendYamlSequenceEntry(std::string& out, const nlohmann::json& entry, size_t indent);
// The same for the fast reader's values.
std::string WriteYaml(const JsonTree::Value& value);
void AppendYamlSequenceEntry(std::string& out, const JsonTree::Value& entry, size_t indent);

// A string as a YAML scalar: plain when YAML 1.1 and 1.2 readers alike take it for this very
// string, otherwise double-quoted with escapes. Bytes that are not UTF-8 become U+FFFD.
std::string FormatYamlString(std::string_view text);
void AppendYamlString(std::string& out, std::string_view text);

}  // namespace vqctl::json
