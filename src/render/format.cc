// Format names and their meanings, and the registry of the formats generic answers take.
#include "render/format.h"

#include <array>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace vqctl::render {

namespace pb = ::cluster::cluster_mgmt_pb::vqctl;

namespace {

// In the order of their names, as help and messages list them.
constexpr std::array<std::string_view, 3> kRegisteredFormats = {"json", "table", "yaml"};

}  // namespace

const std::set<std::string> acceptedOutFmt = {"json", "yaml"};

// The match is exact and case-sensitive: "json" gives Json, while "JSON" or "json " gives Other.
// The empty name is told apart from an unknown one, because RequestFormFor treats the two
// differently.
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

// The kind is read from `name_`, not from the parameter, which has been moved from by then. This
// relies on `name_` being declared before `kind_` in the class, since members are initialised in
// that order.
Format::Format(std::string name) : name_(std::move(name)), kind_(KindOfFormat(name_)) {}

std::vector<std::string> RegisteredFormats() {
  return {kRegisteredFormats.begin(), kRegisteredFormats.end()};
}

Status CheckOutputFormat(const Format& format) {
  switch (format.Kind()) {
    case FormatKind::Table:
    case FormatKind::Json:
    case FormatKind::Yaml:
      return {};
    // Unset and Wide end here too, although they have kinds of their own. The cases above and
    // kRegisteredFormats must change together, or the message would list the wrong options.
    default:
      return Failf("unable to find appropriate output handler for given output '{}', options: [{}]",
                   format.Name(), fmt::join(kRegisteredFormats, " "));
  }
}

// Wide and Other are asked for as JSON objects too; no check of the format is made here.
GenericRequestForm RequestFormFor(const Format& format) {
  if (format == FormatKind::Table || format == FormatKind::Unset)
    return {.Accept = pb::PROTOBUF_METHOD, .Representation = pb::TABLE_REPRESENTATION};
  return {.Accept = pb::JSON_METHOD, .Representation = pb::OBJECT_REPRESENTATION};
}

Status UnsupportedOutputFormat(const Format& format) {
  return Failf("unsupported output format: {}", format.Name());
}

}  // namespace vqctl::render
