// Field priority: the fields of a generic answer that are shown only at a higher debug level,
// removed from a document read by either reader.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "json/tree.h"

namespace vqctl::render {

// Removes the fields whose priority (object.meta.fieldPriority, dotted path to number) is above
// `level`; for a list object, from each of its "items", by the same rule.
void applyFieldPriority(nlohmann::json& object, int level);
// The same for the document the fast reader read last into `tree`.
void applyFieldPriority(json::JsonTree& tree, int level);
// Deletes the field at a dotted path; paths do not descend into arrays.
void maskField(nlohmann::json& object, std::string_view path);

}  // namespace vqctl::render
