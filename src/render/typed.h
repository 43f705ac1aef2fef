// Typed answers: response messages printed by format, as the proto3 JSON mapping, its YAML form,
// or the command's own tables.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <google/protobuf/message.h>

#include "pkg/error.h"
#include "pkg/out_err.h"
#include "render/field_writer.h"
#include "render/format.h"
#include "render/library_json.h"

namespace vqctl::render {

// What a format means for a typed answer: json and yaml are the proto3 JSON mapping and its YAML
// form; the command's own tables render the formats it names.
template <class Message>
using TableFunc = std::function<Status(const Message&, const pkg::OutErr&)>;
template <class Message>
struct TypedTables {
  std::vector<std::pair<FormatKind, TableFunc<Message>>> ByFormat;
  // Renders every other format; without it another format is an error.
  TableFunc<Message> Otherwise;
};

template <class Message>
Status RenderTypedAnswer(const Message& answer, const Format& format, const pkg::OutErr& outErr,
                         const TypedTables<Message>& tables);

// A typed message in the canonical proto3 JSON mapping (every field, declaration order, two-blank
// indentation), or that document as YAML; each followed by a line break (YAML by two). The text
// is written from the fields (WriteMessageJson), and by the library's way
// (LibraryMessageToJson) only where the field writer gives up.
Status AsJson(const google::protobuf::Message& message, const pkg::OutErr& outErr);
Status AsYaml(const google::protobuf::Message& message, const pkg::OutErr& outErr);
Result<std::string> MessageToJson(const google::protobuf::Message& message);
Result<std::string> MessageToYaml(const google::protobuf::Message& message);

template <class Message>
Status RenderTypedAnswer(const Message& answer, const Format& format, const pkg::OutErr& outErr,
                         const TypedTables<Message>& tables) {
  if (format == FormatKind::Json)
    return AsJson(answer, outErr);
  if (format == FormatKind::Yaml)
    return AsYaml(answer, outErr);
  for (const auto& [kind, table] : tables.ByFormat) {
    if (format == kind)
      return table(answer, outErr);
  }
  if (tables.Otherwise)
    return tables.Otherwise(answer, outErr);
  return UnsupportedOutputFormat(format);
}

}  // namespace vqctl::render
