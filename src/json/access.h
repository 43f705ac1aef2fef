// The operations that code written once for the documents of both readers uses: the fast
// reader's tree (JsonTree, whose nodes are JsonTree::Value handles) and the full reader's
// nlohmann documents (json or ordered_json, whose nodes are documents themselves).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "json/tree.h"

namespace vqctl::json {

// One of nlohmann's document types, const or not.
template <class T>
concept FullJson = requires {
  typename std::remove_const_t<T>::object_t;
  typename std::remove_const_t<T>::value_t;
};

// The root node of a document.
inline JsonTree::Value RootOf(const JsonTree& tree) {
  return tree.Root();
}
template <FullJson Json>
Json& RootOf(Json& document) {
  return document;
}

// The member `key` of an object; none for anything that is not an object.
inline std::optional<JsonTree::Value> FindMember(const JsonTree::Value& object,
                                                 std::string_view key) {
  return object.Find(key);
}
template <FullJson Json>
Json* FindMember(Json& object, std::string_view key) {
  auto found = object.find(std::string(key));
  return found == object.end() ? nullptr : &*found;
}

// The members of an object (key, value) in its order and the elements of an array; the full
// reader's members and elements can be changed in place.
template <FullJson Json, class F>
void ForEachJsonMember(Json& object, F&& f) {
  for (auto it = object.begin(); it != object.end(); ++it)
    f(std::string_view(it.key()), it.value());
}
template <class F>
void ForEachJsonMember(const JsonTree::Value& object, F&& f) {
  object.ForEachMember(f);
}
template <FullJson Json, class F>
void ForEachJsonElement(Json& array, F&& f) {
  for (auto& element : array)
    f(element);
}
template <class F>
void ForEachJsonElement(const JsonTree::Value& array, F&& f) {
  array.ForEachElement(f);
}

inline double NumberOf(const JsonTree::Value& number) {
  return number.number();
}
template <FullJson Json>
double NumberOf(const Json& number) {
  return number.template get<double>();
}
inline bool BooleanOf(const JsonTree::Value& boolean) {
  return boolean.boolean();
}
template <FullJson Json>
bool BooleanOf(const Json& boolean) {
  return boolean.template get<bool>();
}
inline std::string_view StringOf(const JsonTree::Value& string) {
  return string.string();
}
template <FullJson Json>
std::string_view StringOf(const Json& string) {
  return string.template get_ref<const std::string&>();
}

// Changes made through the document that holds the node: the tree keeps its nodes' texts and
// members itself.
inline void EraseMember(JsonTree& tree, const JsonTree::Value& object, std::string_view key) {
  tree.Erase(object, key);
}
template <FullJson Json>
void EraseMember(Json&, Json& object, std::string_view key) {
  if (object.is_object())
    object.erase(std::string(key));
}
inline void SetString(JsonTree& tree, const JsonTree::Value& string, std::string text) {
  tree.SetString(string, std::move(text));
}
template <FullJson Json>
void SetString(Json&, Json& string, std::string text) {
  string.template get_ref<std::string&>() = std::move(text);
}

}  // namespace vqctl::json
