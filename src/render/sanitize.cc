// YAML cleaning written once for the documents of both readers (json/access.h).
#include "render/sanitize.h"

#include "json/access.h"
#include "json/utf8.h"

namespace vqctl::render {

namespace {

// Most strings hold only characters YAML output keeps; those are left untouched.
bool needsSanitizing(std::string_view text) {
  for (unsigned char c : text) {
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c >= 0x7F)
      return true;
  }
  return false;
}

// The full reader's object with its keys cleaned; members whose keys become alike are merged.
void renameKeys(nlohmann::json& object) {
  nlohmann::json renamed = nlohmann::json::object();
  for (auto it = object.begin(); it != object.end(); ++it)
    renamed[SanitizeStringForYaml(it.key())] = std::move(it.value());
  object = std::move(renamed);
}

// Cleans every string below `value`; false, part way, where a key of the fast reader's tree would
// change.
template <class Document, class Node>
bool sanitize(Document& document, Node&& value) {
  constexpr bool kCanRename = json::FullJson<Document>;
  if (value.is_string()) {
    if (needsSanitizing(json::StringOf(value)))
      json::SetString(document, value, SanitizeStringForYaml(json::StringOf(value)));
    return true;
  }
  bool clean = true;
  bool keysClean = true;
  if (value.is_object()) {
    json::ForEachJsonMember(value, [&](std::string_view key, auto&& member) {
      if (!kCanRename && needsSanitizing(key))
        clean = false;
      clean = clean && sanitize(document, member);
      keysClean = keysClean && !needsSanitizing(key);
    });
  } else if (value.is_array()) {
    json::ForEachJsonElement(value,
                             [&](auto&& element) { clean = clean && sanitize(document, element); });
  }
  if constexpr (kCanRename) {
    if (!keysClean)
      renameKeys(value);
  }
  return clean;
}

}  // namespace

std::string SanitizeStringForYaml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    json::Utf8Rune rune = json::DecodeUtf8Rune(text, i);
    char32_t cp = rune.CodePoint;
    if (!rune.Valid) {
      json::AppendUtf8(out, U'\uFFFD');
    } else if (cp == '\t' || cp == '\n' || cp == '\r' || (cp >= 0x20 && cp <= 0x7E) || cp >= 0xA0) {
      out.append(text.substr(i, rune.Length));
    }
    i += rune.Length;
  }
  return out;
}

nlohmann::json sanitizeForYaml(nlohmann::json value) {
  sanitize(value, value);
  return value;
}

bool sanitizeTreeForYaml(json::JsonTree& tree) {
  if (tree.PrintableAsciiOnly())
    return true;  // nothing to clean, so no walk through every string
  return sanitize(tree, tree.Root());
}

}  // namespace vqctl::render
