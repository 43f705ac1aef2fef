#include "json/tree.h"

#include <algorithm>
#include <charconv>

#include "json/utf8.h"

namespace vqctl::json {

namespace {

// Far below the full reader's limit: deeper documents are rare and go to it.
constexpr int kMaxDepth = 64;

// The byte order of two keys, as std::string_view orders them: keys are short and mostly differ
// within their first bytes, where a loop inlined into the sort beats a call of memcmp per pair.
bool keyLess(std::string_view a, std::string_view b) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    if (a[i] != b[i])
      return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}

bool isSpace(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

}  // namespace

// Recursive descent over the text; every method returns false at the first thing the fast reader
// does not take.
class JsonTree::Reader {
 public:
  Reader(JsonTree& tree, std::string_view text, std::vector<Member>& pending)
      : tree_(tree), text_(text), pos_(0), pending_(pending) {}

  bool ReadDocument() {
    skipSpace();
    uint32_t root = 0;
    if (!readValue(0, root))
      return false;
    skipSpace();
    return pos_ == text_.size();
  }

 private:
  bool atEnd() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  void skipSpace() {
    while (!atEnd() && isSpace(peek()))
      ++pos_;
  }
  bool consume(char c) {
    skipSpace();
    if (atEnd() || peek() != c)
      return false;
    ++pos_;
    return true;
  }

  Node& newNode(uint32_t& index) {
    index = static_cast<uint32_t>(tree_.nodes_.size());
    return tree_.nodes_.emplace_back();
  }

  bool readValue(int depth, uint32_t& index) {
    skipSpace();
    if (atEnd())
      return false;
    switch (peek()) {
      case '{':
        return readContainer(depth, index, Kind::Object, '}');
      case '[':
        return readContainer(depth, index, Kind::Array, ']');
      case '"': {
        std::string_view text;
        if (!readString(text, true))
          return false;
        Node& node = newNode(index);
        node.kind = Kind::String;
        node.text = text;
        return true;
      }
      case 't':
        return readLiteral("true", index, Kind::Boolean, true);
      case 'f':
        return readLiteral("false", index, Kind::Boolean, false);
      case 'n':
        return readLiteral("null", index, Kind::Null, false);
      default:
        return readNumber(index);
    }
  }

  bool readLiteral(std::string_view word, uint32_t& index, Kind kind, bool value) {
    if (text_.substr(pos_, word.size()) != word)
      return false;
    pos_ += word.size();
    Node& node = newNode(index);
    node.kind = kind;
    node.boolean = value;
    return true;
  }

  bool skipDigits() {
    const size_t start = pos_;
    while (!atEnd() && isDigit(peek()))
      ++pos_;
    return pos_ > start;
  }

  // The JSON number grammar exactly, then the nearest double, as the full reader makes it.
  bool readNumber(uint32_t& index) {
    const size_t start = pos_;
    if (peek() == '-')
      ++pos_;
    if (atEnd())
      return false;
    if (peek() == '0') {
      ++pos_;
    } else if (!skipDigits()) {
      return false;
    }
    bool integral = true;
    if (!atEnd() && peek() == '.') {
      integral = false;
      ++pos_;
      if (!skipDigits())
        return false;
    }
    if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
      integral = false;
      ++pos_;
      if (!atEnd() && (peek() == '+' || peek() == '-'))
        ++pos_;
      if (!skipDigits())
        return false;
    }
    double value = 0;
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end != last)
      return false;  // out of a double's range: the full reader reports it
    if (integral && value == 0)
      value = 0;  // "-0" is the integer zero, which has no sign
    Node& node = newNode(index);
    node.kind = Kind::Number;
    node.number = value;
    return true;
  }

  // One character of a string that is not an escape: false for control characters and bytes that
  // are not UTF-8.
  bool skipCharacter() {
    const auto c = static_cast<unsigned char>(peek());
    if (c < 0x20)
      return false;
    if (c < 0x7F) {
      ++pos_;
      return true;
    }
    tree_.printableAsciiOnly_ = false;
    if (c == 0x7F) {
      ++pos_;
      return true;
    }
    Utf8Rune rune = DecodeUtf8Rune(text_, pos_);
    if (!rune.Valid)
      return false;
    pos_ += rune.Length;
    return true;
  }

  // The text between the quotes, decoded; keys (`allowEscapes` false) must have no escapes.
  bool readString(std::string_view& text, bool allowEscapes) {
    ++pos_;  // the opening quote
    const size_t start = pos_;
    while (!atEnd()) {
      const char c = peek();
      if (c == '"') {
        text = text_.substr(start, pos_ - start);
        ++pos_;
        return true;
      }
      if (c == '\\')
        return allowEscapes && readEscapedString(start, text);
      if (!skipCharacter())
        return false;
    }
    return false;
  }

  bool readEscapedString(size_t start, std::string_view& text) {
    tree_.printableAsciiOnly_ = false;  // an escape may stand for any character
    std::string& out = tree_.decoded_;
    const size_t from = out.size();
    out.append(text_.substr(start, pos_ - start));
    while (!atEnd()) {
      const char c = peek();
      if (c == '"') {
        ++pos_;
        text = std::string_view(out).substr(from);
        return true;
      }
      if (c == '\\') {
        if (!readEscape(out))
          return false;
        continue;
      }
      const size_t runeStart = pos_;
      if (!skipCharacter())
        return false;
      out.append(text_.substr(runeStart, pos_ - runeStart));
    }
    return false;
  }

  bool readEscape(std::string& out) {
    ++pos_;  // the backslash
    if (atEnd())
      return false;
    const char c = text_[pos_++];
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out.push_back(c);
        return true;
      case 'b':
        out.push_back('\b');
        return true;
      case 'f':
        out.push_back('\f');
        return true;
      case 'n':
        out.push_back('\n');
        return true;
      case 'r':
        out.push_back('\r');
        return true;
      case 't':
        out.push_back('\t');
        return true;
      case 'u':
        return readUnicodeEscape(out);
      default:
        return false;
    }
  }

  // Surrogates, paired or not, are left to the full reader.
  bool readUnicodeEscape(std::string& out) {
    if (text_.size() - pos_ < 4)
      return false;
    char32_t cp = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hexValue(text_[pos_++]);
      if (digit < 0)
        return false;
      cp = (cp << 4) | static_cast<char32_t>(digit);
    }
    if (cp >= 0xD800 && cp <= 0xDFFF)
      return false;
    AppendUtf8(out, cp);
    return true;
  }

  bool readMember(int depth, Kind kind) {
    std::string_view key;
    if (kind == Kind::Object) {
      skipSpace();
      if (atEnd() || peek() != '"')
        return false;
      if (!readString(key, false) || !consume(':'))
        return false;
    }
    if (key.size() > Member::kLongestKey)
      return false;
    uint32_t child = 0;
    if (!readValue(depth + 1, child))
      return false;
    pending_.emplace_back(key, child);
    return true;
  }

  // Members are gathered on the pending stack, then moved behind the members already placed, so
  // that every container's members are contiguous; an object's are sorted by key.
  bool readContainer(int depth, uint32_t& index, Kind kind, char close) {
    if (depth >= kMaxDepth)
      return false;
    ++pos_;  // the opening bracket
    newNode(index);
    const size_t base = pending_.size();
    skipSpace();
    if (!atEnd() && peek() == close) {
      ++pos_;
    } else {
      do {
        if (!readMember(depth, kind))
          return false;
      } while (consume(','));
      if (!consume(close))
        return false;
    }
    auto first = pending_.begin() + static_cast<std::ptrdiff_t>(base);
    if (kind == Kind::Object && !orderUniqueKeys(first, pending_.end()))
      return false;
    Node& node = tree_.nodes_[index];
    node.kind = kind;
    node.members.first = static_cast<uint32_t>(tree_.members_.size());
    node.members.count = node.live = static_cast<uint32_t>(pending_.size() - base);
    tree_.members_.insert(tree_.members_.end(), first, pending_.end());
    pending_.resize(base);
    return true;
  }

  // The full reader keeps the last of repeated keys; such rare objects are left to it.
  bool orderUniqueKeys(std::vector<Member>::iterator first, std::vector<Member>::iterator last) {
    if (tree_.order_ == Order::ByKey) {
      auto byKey = [](const Member& a, const Member& b) { return keyLess(a.key(), b.key()); };
      if (!std::is_sorted(first, last, byKey))
        std::sort(first, last, byKey);
      return std::adjacent_find(first, last, [](const Member& a, const Member& b) {
               return a.key() == b.key();
             }) == last;
    }
    keys_.clear();
    for (auto it = first; it != last; ++it)
      keys_.push_back(it->key());
    std::sort(keys_.begin(), keys_.end());
    return std::adjacent_find(keys_.begin(), keys_.end()) == keys_.end();
  }

  JsonTree& tree_;
  std::string_view text_;
  size_t pos_;
  std::vector<Member>& pending_;
  std::vector<std::string_view> keys_;  // of one object read in document order
};

bool JsonTree::Parse(std::string_view text, Order order) {
  order_ = order;
  printableAsciiOnly_ = true;
  nodes_.clear();
  members_.clear();
  decoded_.clear();
  replaced_.clear();
  // Decoding never lengthens a string, so this never reallocates while views into it exist.
  decoded_.reserve(text.size());
  std::vector<Member> pending;
  if (Reader(*this, text, pending).ReadDocument())
    return true;
  nodes_.clear();
  members_.clear();
  return false;
}

const JsonTree::Member* JsonTree::find(const Node& object, std::string_view key) const {
  if (object.kind != Kind::Object)
    return nullptr;
  auto range = std::span(members_).subspan(object.members.first, object.members.count);
  auto found = range.end();
  if (order_ == Order::ByKey) {
    found =
        std::lower_bound(range.begin(), range.end(), key,
                         [](const Member& m, std::string_view k) { return keyLess(m.key(), k); });
  } else {
    found =
        std::find_if(range.begin(), range.end(), [&](const Member& m) { return m.key() == key; });
  }
  if (found == range.end() || found->key() != key || found->erased)
    return nullptr;
  return &*found;
}

std::optional<JsonTree::Value> JsonTree::Value::Find(std::string_view key) const {
  const Member* found = tree_->find(node(), key);
  if (!found)
    return std::nullopt;
  return Value(tree_, found->node);
}

void JsonTree::SetString(Value string, std::string text) {
  printableAsciiOnly_ = false;  // the new text is not looked at
  nodes_[string.index_].text = replaced_.emplace_back(std::move(text));
}

void JsonTree::Erase(Value object, std::string_view key) {
  const Member* found = find(object.node(), key);
  if (!found)
    return;
  members_[static_cast<size_t>(found - members_.data())].erased = 1;
  --nodes_[object.index_].live;
}

}  // namespace vqctl::json
