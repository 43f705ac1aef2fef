// Reading JSON: the one entry every reader of the tool's JSON goes through, which takes the fast
// reader's tree where it can and the full reader's document otherwise, and the full reader itself.
// Both hold every number as a double, so that numbers print back the same way whatever their
// source.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "json/tree.h"

namespace vqctl::json {

// Deeper documents are refused when read, so that writing them back cannot exhaust the stack.
inline constexpr int kMaxJsonDepth = 1000;

// Why the full reader refused a text, in its own words.
class ReadError {
 public:
  explicit ReadError(std::string message) : message_(std::move(message)) {}
  const std::string& Message() const { return message_; }

 private:
  std::string message_;
};
template <class T>
using ReadResult = std::expected<T, ReadError>;

// The full reader: one JSON document, every number converted to a double, object members in byte
// order of their keys (json) or in document order (ordered_json). Bytes that are not UTF-8 are
// read as U+FFFD. Syntax errors and nesting deeper than kMaxJsonDepth are errors; nothing throws.
ReadResult<nlohmann::json> ParseJsonAsDoubles(std::string_view text);
ReadResult<nlohmann::ordered_json> ParseOrderedJsonAsDoubles(std::string_view text);

// A document as one of the two readers read it: the fast reader's tree, or the full reader's
// nlohmann document of type Full. Code that takes either is written once, over the operations of
// json/access.h.
template <class Full>
class Document {
 public:
  explicit Document(JsonTree& tree) : tree_(&tree) {}
  explicit Document(Full full) : full_(std::move(full)) {}

  // `f` with the document: the JsonTree or the Full document.
  template <class F>
  decltype(auto) Visit(F&& f) {
    if (full_)
      return f(*full_);
    return f(*tree_);
  }

 private:
  JsonTree* tree_ = nullptr;
  std::optional<Full> full_;
};

// Takes every tree the fast reader reads.
struct AnyTree {
  bool operator()(const JsonTree&) const { return true; }
};

// Reads `text` into `tree` with the fast reader, which is kept by the caller so that its memory
// serves one text after another; where the fast reader refuses the text (see json/tree.h) or
// `accept` refuses its tree, the full reader reads it and gives the same document or its own
// error. `accept` may change the tree it keeps. Full is nlohmann::json (members by key) or
// nlohmann::ordered_json (members in document order); the tree follows the same order.
template <class Full = nlohmann::json, class Accept = AnyTree>
ReadResult<Document<Full>> Read(std::string_view text, JsonTree& tree, Accept&& accept = {}) {
  constexpr bool kAsGiven = std::is_same_v<Full, nlohmann::ordered_json>;
  if (tree.Parse(text, kAsGiven ? JsonTree::Order::AsGiven : JsonTree::Order::ByKey) &&
      accept(tree))
    return Document<Full>(tree);
  auto full = [text] {
    if constexpr (kAsGiven) {
      return ParseOrderedJsonAsDoubles(text);
    } else {
      return ParseJsonAsDoubles(text);
    }
  }();
  if (!full)
    return std::unexpected(std::move(full.error()));
  return Document<Full>(std::move(*full));
}

}  // namespace vqctl::json
