// Format names and their meanings.
#include "render/format.h"

#include <utility>

namespace vqctl::render {

FormatKind KindOfFormat(std::string_view name) {
  if (name.empty())
    return FormatKind::Unset;
  if (name == "table")
    return FormatKind::Table;
  if (name == "wide")
    return FormatKind::Wide;
  if (name == "json")
    return FormatKind::Json;
  if (name == "yaml")
    return FormatKind::Yaml;
  return FormatKind::Other;
}

Format::Format(std::string name) : name_(std::move(name)), kind_(KindOfFormat(name_)) {}

}  // namespace vqctl::render
