// Text cleaned for YAML output: characters a YAML reader would refuse or a terminal would act on
// are left out of a document read by either reader.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/tree.h"

namespace vqctl::render {

// Keeps tab, line feed, carriage return, printable ASCII and everything from U+00A0 up; drops
// other control characters; bytes that are not UTF-8 become U+FFFD.
std::string SanitizeStringForYaml(std::string_view text);
// Every string and key of `value` so cleaned; keys that become alike are merged, the last in key
// order winning.
nlohmann::json sanitizeForYaml(nlohmann::json value);
// Every string of the document the fast reader read last into `tree` so cleaned, in place; false
// when a key would change, which only the full reader's document can take (members may merge).
bool sanitizeTreeForYaml(json::JsonTree& tree);

}  // namespace vqctl::render
