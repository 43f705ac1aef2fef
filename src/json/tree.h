// A JSON document read in one pass into flat arrays: the fast reader for the large answers of the
// server. It takes the common, well-formed case and refuses the rest (escaped or repeated keys,
// keys of 2 GiB or more, surrogate escapes, bytes that are not UTF-8, numbers a double cannot
// hold, deep nesting, any syntax error); refused text goes to the full reader, which gives the
// exact document or error.
// What it reads is what ParseJsonAsDoubles (json/read.h) reads: every number a double, object
// members in byte order of their keys; or, as ParseOrderedJsonAsDoubles reads it, members in
// document order.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vqctl::json {

class JsonTree {
 public:
  enum class Kind : uint8_t { Null, Boolean, Number, String, Array, Object };

 private:
  // A node holds what its kind has, in 24 bytes rather than 40: a chunk's tree takes several
  // times the chunk's memory, and each renderer thread holds one.
  struct Node {
    struct Range {
      uint32_t first;  // members_[first, first + count)
      uint32_t count;
    };
    Node() : members{0, 0} {}

    Kind kind = Kind::Null;
    bool boolean = false;
    uint32_t live = 0;  // containers: members not erased
    union {
      Range members;          // containers
      double number;          // numbers
      std::string_view text;  // strings: the decoded text
    };
  };
  static_assert(sizeof(Node) == 24);
  // 16 bytes rather than 24, for the same reason.
  struct Member {
    static constexpr size_t kLongestKey = (size_t{1} << 31) - 1;

    Member() : Member({}, 0) {}
    Member(std::string_view key, uint32_t node)
        : keyData(key.data()), keySize(static_cast<uint32_t>(key.size())), erased(0), node(node) {}
    std::string_view key() const { return {keyData, keySize}; }

    const char* keyData;  // the key is empty for array elements
    uint32_t keySize : 31;
    uint32_t erased : 1;
    uint32_t node;
  };
  static_assert(sizeof(Member) == 16);

 public:
  // A node of the tree; valid while the tree is neither parsed again nor destroyed.
  class Value {
   public:
    Kind kind() const { return node().kind; }
    bool is_object() const { return kind() == Kind::Object; }
    bool is_array() const { return kind() == Kind::Array; }
    bool is_string() const { return kind() == Kind::String; }
    bool is_number() const { return kind() == Kind::Number; }
    bool is_boolean() const { return kind() == Kind::Boolean; }
    bool is_null() const { return kind() == Kind::Null; }
    // No members or elements left (erased ones do not count).
    bool empty() const { return node().live == 0; }
    std::string_view string() const { return is_string() ? node().text : std::string_view(); }
    double number() const { return is_number() ? node().number : 0; }
    bool boolean() const { return node().boolean; }

    // The members of an object in key order, the elements of an array in document order.
    template <class F>
    void ForEachMember(F&& f) const {
      for (const Member& member : members())
        if (!member.erased)
          f(member.key(), Value(tree_, member.node));
    }
    template <class F>
    void ForEachElement(F&& f) const {
      for (const Member& member : members())
        f(Value(tree_, member.node));
    }
    // The member of an object named `key`.
    std::optional<Value> Find(std::string_view key) const;

   private:
    friend class JsonTree;
    Value(const JsonTree* tree, uint32_t index) : tree_(tree), index_(index) {}
    const Node& node() const { return tree_->nodes_[index_]; }
    std::span<const Member> members() const {
      if (!is_object() && !is_array())
        return {};
      return std::span(tree_->members_).subspan(node().members.first, node().members.count);
    }

    const JsonTree* tree_;
    uint32_t index_;
  };

  enum class Order : uint8_t { ByKey, AsGiven };
  // False when the text is outside what this reader takes (see above); the tree is then empty.
  bool Parse(std::string_view text, Order order = Order::ByKey);
  Value Root() const { return Value(this, 0); }
  // True when every key and string of the document read last is printable ASCII (U+0020 to
  // U+007E) written without escapes, so that no text of it needs cleaning for a terminal or YAML.
  bool PrintableAsciiOnly() const { return printableAsciiOnly_; }
  // Leaves the member `key` of `object` out of everything read from the tree afterwards.
  void Erase(Value object, std::string_view key);
  // Gives the string `string` the text `text` from now on.
  void SetString(Value string, std::string text);

 private:
  class Reader;

  const Member* find(const Node& object, std::string_view key) const;

  Order order_ = Order::ByKey;
  bool printableAsciiOnly_ = true;
  std::vector<Node> nodes_;
  std::vector<Member> members_;
  // Strings with escapes, decoded; sized up front so that views into it stay valid.
  std::string decoded_;
  std::deque<std::string> replaced_;  // texts given by SetString; a deque never moves them
};

}  // namespace vqctl::json
