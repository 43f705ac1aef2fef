// Typed JSON the library's way. The library's printer leaves out fields that hold their default
// and writes maps in the order of its hash table; its text is read with the one reader entry
// and written again in the canonical form, declaration order and defaults included.
#include "render/library_json.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/json_util.h>

#include <algorithm>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/access.h"
#include "json/read.h"
#include "json/writer.h"
#include "render/typed_json.h"

namespace vqctl::render {

namespace {

// The library's text, with every member the library printed, written in the canonical form from
// the message's descriptor: the same members in the same order as the field writer writes, the
// layout of WriteJson.
class canonicalWriter : IndentedJson {
 public:
  explicit canonicalWriter(std::string& out) : IndentedJson(out) {}

  template <class Node>
  void Message(const google::protobuf::Message& message, const Node& doc, int depth) {
    const google::protobuf::Descriptor* descriptor = message.GetDescriptor();
    if (!doc.is_object() || IsWellKnownType(descriptor)) {
      json::AppendJson(out_, doc, 2, depth);
      return;
    }
    const google::protobuf::Reflection* reflection = message.GetReflection();
    size_t written = 0;
    for (int i = 0; i < descriptor->field_count(); ++i) {
      const google::protobuf::FieldDescriptor* field = descriptor->field(i);
      const bool isMessage =
          field->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE;
      const bool inOneof = field->containing_oneof() != nullptr;
      auto found = json::FindMember(doc, field->json_name());
      if (!found) {
        if (!inOneof) {
          key(field->json_name(), written++, '{', depth);
          appendUnpopulated(field);
        }
        continue;
      }
      if (inOneof && !reflection->HasField(message, field))
        continue;
      key(field->json_name(), written++, '{', depth);
      if (field->is_map() && found->is_object()) {
        sortedMap(*found, depth + 1);
      } else if (isMessage && field->is_repeated() && !field->is_map() && found->is_array()) {
        messages(message, field, *found, depth + 1);
      } else if (isMessage && !field->is_repeated()) {
        Message(reflection->GetMessage(message, field), *found, depth + 1);
      } else {
        json::AppendJson(out_, *found, 2, depth + 1);
      }
    }
    close(written, '{', '}', depth);
  }

 private:
  template <class Node>
  void messages(const google::protobuf::Message& message,
                const google::protobuf::FieldDescriptor* field, const Node& array, int depth) {
    const google::protobuf::Reflection* reflection = message.GetReflection();
    const int size = reflection->FieldSize(message, field);
    size_t index = 0;
    json::ForEachJsonElement(array, [&](const auto& element) {
      separator(index, '[', depth);
      if (static_cast<int>(index) < size) {
        Message(reflection->GetRepeatedMessage(message, field, static_cast<int>(index)), element,
                depth + 1);
      } else {
        json::AppendJson(out_, element, 2, depth + 1);
      }
      ++index;
    });
    close(index, '[', ']', depth);
  }

  // The library writes a map in the order of its hash table, which differs from run to run.
  template <class Node>
  void sortedMap(const Node& map, int depth) {
    // The full reader's values are pointed to, the fast reader's handles copied.
    using Value = std::conditional_t<json::FullJson<Node>, const Node*, Node>;
    std::vector<std::pair<std::string_view, Value>> entries;
    json::ForEachJsonMember(map, [&](std::string_view key, const auto& value) {
      if constexpr (json::FullJson<Node>) {
        entries.emplace_back(key, &value);
      } else {
        entries.emplace_back(key, value);
      }
    });
    std::ranges::sort(entries, {}, [](const auto& entry) { return entry.first; });
    for (size_t i = 0; i < entries.size(); ++i) {
      key(entries[i].first, i, '{', depth);
      if constexpr (json::FullJson<Node>) {
        json::AppendJson(out_, *entries[i].second, 2, depth + 1);
      } else {
        json::AppendJson(out_, entries[i].second, 2, depth + 1);
      }
    }
    close(entries.size(), '{', '}', depth);
  }

  // The library leaves out every field that holds its default; the canonical form has the default.
  void appendUnpopulated(const google::protobuf::FieldDescriptor* field) {
    using google::protobuf::FieldDescriptor;
    if (field->is_map()) {
      out_ += "{}";
    } else if (field->is_repeated()) {
      out_ += "[]";
    } else {
      switch (field->cpp_type()) {
        case FieldDescriptor::CPPTYPE_MESSAGE:
          out_ += "null";
          break;
        case FieldDescriptor::CPPTYPE_INT64:
        case FieldDescriptor::CPPTYPE_UINT64:
          out_ += "\"0\"";  // 64-bit integers are strings in the JSON mapping
          break;
        case FieldDescriptor::CPPTYPE_BOOL:
          out_ += "false";
          break;
        case FieldDescriptor::CPPTYPE_STRING:
          out_ += "\"\"";
          break;
        case FieldDescriptor::CPPTYPE_ENUM:
          json::AppendJsonString(out_, field->default_value_enum()->name());
          break;
        default:
          out_ += "0";
          break;
      }
    }
  }
};

Result<std::string> messageToCompactJson(const google::protobuf::Message& message) {
  std::string compact;
  auto status = google::protobuf::util::MessageToJsonString(message, &compact, {});
  if (!status.ok())
    return Fail(std::string(status.message().data(), status.message().size()));
  return compact;
}

}  // namespace

Result<std::string> LibraryMessageToJson(const google::protobuf::Message& message) {
  auto populated = messageToCompactJson(message);
  if (!populated)
    return std::unexpected(populated.error());
  json::JsonTree tree;
  auto document = json::Read<nlohmann::ordered_json>(*populated, tree);
  if (!document)
    return Fail(document.error().Message());
  std::string out;
  out.reserve(3 * populated->size());
  document->Visit(
      [&](const auto& read) { canonicalWriter(out).Message(message, json::RootOf(read), 0); });
  out.push_back('\n');
  return out;
}

}  // namespace vqctl::render
