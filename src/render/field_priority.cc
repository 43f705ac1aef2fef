// Field priority written once for the documents of both readers (json/access.h): the fast
// reader's, which a long job list is read into chunk by chunk, and the full reader's.
#include "render/field_priority.h"

#include <cmath>
#include <string>
#include <type_traits>
#include <vector>

#include "json/access.h"

namespace vqctl::render {

namespace {

// The paths to hide, read before any is removed: an entry may name "meta" itself. The fast
// reader's keys stay where they are when members are erased, so its paths are views.
template <class Node>
auto pathsAbove(const Node& object, int level) {
  using Path = std::conditional_t<json::FullJson<Node>, std::string, std::string_view>;
  std::vector<Path> paths;
  auto meta = json::FindMember(object, "meta");
  if (!meta || !meta->is_object())
    return paths;
  auto priorities = json::FindMember(*meta, "fieldPriority");
  if (!priorities || !priorities->is_object())
    return paths;
  json::ForEachJsonMember(*priorities, [&](std::string_view key, const auto& priority) {
    // Compared as doubles: a priority such as 1e300 has no integer to truncate to.
    if (priority.is_number() && static_cast<double>(level) < std::trunc(json::NumberOf(priority)))
      paths.emplace_back(key);
  });
  return paths;
}

// Walks the path's keys in place: it runs for every entry of every job of a long list.
template <class Document, class Node>
void maskPath(Document& document, Node&& object, std::string_view path) {
  const size_t dot = path.find('.');
  if (dot == std::string_view::npos) {
    json::EraseMember(document, object, path);
    return;
  }
  auto next = json::FindMember(object, path.substr(0, dot));
  if (next && next->is_object())
    maskPath(document, *next, path.substr(dot + 1));
}

template <class Document, class Node>
void applyTo(Document& document, Node&& object, int level) {
  if (!object.is_object())
    return;
  if (auto items = json::FindMember(object, "items")) {
    if (items->is_array())
      json::ForEachJsonElement(*items, [&](auto&& item) { applyTo(document, item, level); });
    return;
  }
  for (const auto& path : pathsAbove(object, level))
    maskPath(document, object, path);
}

}  // namespace

void applyFieldPriority(nlohmann::json& object, int level) {
  applyTo(object, object, level);
}

void applyFieldPriority(json::JsonTree& tree, int level) {
  applyTo(tree, tree.Root(), level);
}

void maskField(nlohmann::json& object, std::string_view path) {
  maskPath(object, object, path);
}

}  // namespace vqctl::render
