// Typed answers as JSON and YAML: written from the fields, the library's way only where the field
// writer gives up.
#include "render/typed.h"

#include "json/access.h"
#include "json/read.h"
#include "json/yaml.h"
#include "render/write.h"

namespace vqctl::render {

namespace {

// Appended in place: documents can be tens of megabytes.
std::string withLineBreak(std::string text) {
  text.push_back('\n');
  return text;
}

}  // namespace

Result<std::string> MessageToJson(const google::protobuf::Message& message) {
  if (std::string out; WriteMessageJson(message, out))
    return withLineBreak(std::move(out));
  return LibraryMessageToJson(message);
}

Result<std::string> MessageToYaml(const google::protobuf::Message& message) {
  auto text = MessageToJson(message);
  if (!text)
    return std::unexpected(text.error());
  json::JsonTree tree;
  auto document = json::Read(*text, tree);
  if (!document)
    return Fail(document.error().Message());
  return document->Visit(
      [](const auto& read) { return withLineBreak(json::WriteYaml(json::RootOf(read))); });
}

// The pieces of a long list are written as they are, never joined.
Status AsJson(const google::protobuf::Message& message, const pkg::OutErr& outErr) {
  if (std::vector<std::string> pieces; WriteMessageJsonPieces(message, pieces)) {
    pieces.back().push_back('\n');
    return WritePieces(outErr.Out(), pieces);
  }
  auto text = LibraryMessageToJson(message);
  if (!text)
    return std::unexpected(text.error());
  return WriteOut(outErr.Out(), *text);
}

Status AsYaml(const google::protobuf::Message& message, const pkg::OutErr& outErr) {
  auto text = MessageToYaml(message);
  if (!text)
    return std::unexpected(text.error());
  return WriteOut(outErr.Out(), *text);
}

}  // namespace vqctl::render
