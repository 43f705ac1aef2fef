// Table, JSON and YAML rendering of server answers, field-priority masking, and the proto3 JSON
// form of typed messages.
#include "cmd/output.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/json_util.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <system_error>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "pkg/json_tree.h"
#include "pkg/json_writer.h"
#include "pkg/memory.h"
#include "pkg/util.h"
#include "pkg/yaml_writer.h"

namespace vqctl::cmd {

namespace pb = pkg::pb::vqctl;
using nlohmann::json;
using nlohmann::ordered_json;

const std::map<std::string, OutputMarshaller> outputHandler = {
    {"table", TableMarshaller},
    {"json", JsonMarshaller},
    {"yaml", YamlMarshaller},
};

const std::set<std::string> acceptedOutFmt = {"json", "yaml"};

namespace {

// ---- tables ----

std::vector<std::string> columnNames(const pb::v1::Table& table) {
  std::vector<std::string> names;
  for (const auto& column : table.columns())
    names.push_back(column.name());
  return names;
}

std::string upperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Characters, not bytes: each undecodable byte counts as one.
size_t charCount(std::string_view text) {
  if (std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return text.size();
  }
  size_t count = 0;
  for (size_t i = 0; i < text.size(); i += pkg::DecodeUtf8Rune(text, i).Length)
    ++count;
  return count;
}

template <class CellAt>
void appendTableLine(std::string& out, const std::vector<size_t>& widths, CellAt cellAt) {
  for (size_t c = 0; c < widths.size(); ++c) {
    std::string_view cell = cellAt(c);
    out.append(cell);
    if (c + 1 < widths.size()) {
      size_t used = charCount(cell);
      size_t target = widths[c] + 2;
      if (used < target)
        out.append(target - used, ' ');
    }
  }
  out.push_back('\n');
}

Result<pb::v1::Table> decodeTable(const GenericMessage& msg, size_t idx) {
  if (msg.GetContentType() != pb::PROTOBUF_METHOD)
    return Failf("attempted to serialize non-protobuf table, msg idx {}", idx);
  pb::v1::Table table;
  if (!table.ParseFromString(msg.GetRaw())) {
    return Failf("unparsable response (idx {}) from server, {}", idx,
                 "proto: cannot parse invalid wire-format data");
  }
  return table;
}

bool sameColumns(const pb::v1::Table& a, const pb::v1::Table& b) {
  return columnNames(a) == columnNames(b);
}

// ---- JSON documents ----

void applyTreeFieldPriority(pkg::JsonTree& tree, int level);
bool sanitizeTreeForYaml(pkg::JsonTree& tree);

std::string contentTypeName(pb::SerializationMethod method) {
  const std::string& name = pb::SerializationMethod_Name(method);
  return name.empty() ? std::to_string(static_cast<int>(method)) : name;
}

std::string_view jsonKind(const json& value) {
  if (value.is_array())
    return "an array";
  if (value.is_null())
    return "null";
  return "a scalar";
}

Status checkJsonContent(const GenericMessage& msg, size_t idx) {
  if (msg.GetContentType() != pb::JSON_METHOD) {
    return Failf("content-type '{}' in msg (idx {}) is not json-serializable",
                 contentTypeName(msg.GetContentType()), idx);
  }
  return {};
}

// The full reader: every document, every error.
Result<json> decodeObject(const GenericMessage& msg, size_t idx, int debugLevel) {
  auto doc = pkg::ParseJsonAsDoubles(msg.GetRaw());
  if (!doc) {
    // The reader's message may quote what it last read of the server's text.
    return Failf("failed to deserialize response (idx {}) from server, {}", idx,
                 pkg::PrintableText(doc.error().Message()));
  }
  if (!doc->is_object()) {
    return Failf("failed to deserialize response (idx {}) from server, {}", idx,
                 fmt::format("the document is {}, not an object", jsonKind(*doc)));
  }
  applyFieldPriority(*doc, debugLevel);
  return doc;
}

const json* findMember(const json& object, std::string_view key) {
  auto found = object.find(std::string(key));
  return found == object.end() ? nullptr : &*found;
}

json* findMember(json& object, std::string_view key) {
  auto found = object.find(std::string(key));
  return found == object.end() ? nullptr : &*found;
}

std::optional<pkg::JsonTree::Value> findMember(const pkg::JsonTree::Value& object,
                                               std::string_view key) {
  return object.Find(key);
}

// The full reader's items are handed over, not copied; the fast reader's are views.
void forEachItem(json& items, const std::function<void(json&&)>& f) {
  for (auto& item : items)
    f(std::move(item));
}

void forEachItem(const pkg::JsonTree::Value& items,
                 const std::function<void(const pkg::JsonTree::Value&)>& f) {
  items.ForEachElement(f);
}

// What a message adds to a document that may have come as several.
enum class Added {
  Items,         // its "items" (none if "items" is no list) go into the one list
  Whole,         // the first message has no "items": it is the document, as it is
  MissingItems,  // a later message has no "items"
};

// Items are written as each message is decoded, so only one message's tree is held at a time per
// renderer thread; the merged tree of a long job list would take many times the memory of its
// text. Every item is written as one that follows another: which item opens the document is known
// only once the messages before it are rendered, so the merge gives that one the opening instead.
template <class Format, class Doc>
Added addMessage(std::string& out, Doc& doc, size_t idx) {
  auto items = findMember(doc, "items");
  if (!items) {
    if (idx > 0)
      return Added::MissingItems;
    Format::whole(out, std::move(doc));
    return Added::Whole;
  }
  if (items->is_array())
    forEachItem(*items,
                [&](auto&& item) { Format::item(out, std::forward<decltype(item)>(item)); });
  return Added::Items;
}

// The fast reader takes the common case; everything else (and every error) goes to the full
// reader, so both give the same text.
template <class Format>
Result<Added> addRawMessage(std::string& out, pkg::JsonTree& tree, const GenericMessage& msg,
                            size_t idx, int debugLevel) {
  if (auto st = checkJsonContent(msg, idx); !st)
    return std::unexpected(st.error());
  if (tree.Parse(msg.GetRaw()) && tree.Root().is_object()) {
    applyTreeFieldPriority(tree, debugLevel);
    if (Format::prepare(tree)) {
      pkg::JsonTree::Value root = tree.Root();
      return addMessage<Format>(out, root, idx);
    }
  }
  auto doc = decodeObject(msg, idx, debugLevel);
  if (!doc)
    return std::unexpected(doc.error());
  return addMessage<Format>(out, *doc, idx);
}

// What one message adds to the document, rendered on its own.
struct renderedMessage {
  Result<Added> added = Added::Items;
  std::string text;
};

// The reader's tree is kept from one message to the next, so that its memory is faulted in once.
// A message's text is written into room for twice the message: a job list's text took 1.05 (from
// indented messages) to 1.74 (from compact ones) times its message, and a text that needs more
// grows as any string does. Room that is not written is never touched, so it takes no memory.
struct messageRenderer {
  pkg::JsonTree tree;

  template <class Format>
  renderedMessage Render(const GenericMessage& msg, size_t idx, int debugLevel) {
    constexpr size_t kSmallestRoom = 4096;
    std::string text;
    text.reserve(2 * msg.GetRaw().size() + kSmallestRoom);
    Result<Added> added = addRawMessage<Format>(text, tree, msg, idx, debugLevel);
    if (!added)
      return {std::move(added), {}};
    return {*added, std::move(text)};
  }
};

// A text rendered in pieces, as one string.
std::string joinPieces(const std::vector<std::string>& pieces) {
  size_t size = 0;
  for (const std::string& piece : pieces)
    size += piece.size();
  std::string text;
  text.reserve(size);
  for (const std::string& piece : pieces)
    text += piece;
  return text;
}

Status writePieces(std::ostream& stream, const std::vector<std::string>& pieces) {
  for (const std::string& piece : pieces) {
    if (auto st = WriteOut(stream, piece); !st)
      return st;
  }
  return {};
}

// The threads that render messages beside the caller's: one fewer than the renderers the CPUs
// allow. Each holds a message's tree (several times the message's size) beside the text being
// built, so two renderers keep the peak low while halving the time.
size_t renderThreadCount() {
  constexpr size_t kMostRenderers = 2;
  return std::min(pkg::UsableCpus(), kMostRenderers) - 1;
}

// One document from messages that arrive one at a time. Each message is rendered on its own,
// either where it arrives or, when a thread is free for it, on that thread while the caller goes
// on receiving; the pieces are put together in message order at the end. A single answer starts
// no thread. The first failure, in message order, is the document's; how many messages there
// were is known only at the end. The text is kept as the messages' pieces and written one after
// another, so it is never copied whole.
template <class Format>
class mergedRenderer {
 public:
  explicit mergedRenderer(int debugLevel) : debugLevel_(debugLevel) {}
  mergedRenderer(const mergedRenderer&) = delete;
  mergedRenderer& operator=(const mergedRenderer&) = delete;
  ~mergedRenderer() { stopThreads(); }

  // A message that is not handed over is copied if a thread takes it.
  template <class Message>
  void Add(Message&& msg) {
    std::unique_lock lock(mu_);
    const size_t idx = rendered_.size();
    rendered_.emplace_back();
    if (idx == 1)
      startThreads();
    if (waiting_.size() < threads_.size()) {
      waiting_.push_back({idx, GenericMessage(std::forward<Message>(msg))});
      changed_.notify_one();
      return;
    }
    // Every thread has work: the caller renders this one rather than let messages pile up.
    lock.unlock();
    renderedMessage done = here_.Render<Format>(msg, idx, debugLevel_);
    lock.lock();
    rendered_[idx] = std::move(done);
  }

  // The document's text in pieces, to be written one after another.
  Result<std::vector<std::string>> Finish() && {
    stopThreads();
    std::vector<std::string> pieces;
    bool anyItem = false;
    for (size_t idx = 0; idx < rendered_.size(); ++idx) {
      renderedMessage& msg = rendered_[idx];
      if (!msg.added)
        return std::unexpected(msg.added.error());
      if (*msg.added == Added::Whole) {
        if (rendered_.size() > 1)  // the lone first object was not alone after all
          return missingItems(0);
        pieces.push_back(std::move(msg.text));
        return pieces;
      }
      if (*msg.added == Added::MissingItems)
        return missingItems(idx);
      if (msg.text.empty())
        continue;
      if (!anyItem) {
        pieces.emplace_back(Format::open);
        msg.text.erase(0, Format::separator.size());
      }
      anyItem = true;
      pieces.push_back(std::move(msg.text));
    }
    pieces.emplace_back(anyItem ? Format::close : Format::noItems);
    return pieces;
  }

 private:
  struct waitingMessage {
    size_t idx;
    GenericMessage msg;
  };

  Result<std::vector<std::string>> missingItems(size_t idx) const {
    return Failf("failed to find 'items' array from server list responses (idx {}, total {})", idx,
                 rendered_.size());
  }

  // Where no thread can be started, the caller renders every message.
  void startThreads() {
    const size_t count = renderThreadCount();
    try {
      for (size_t i = 0; i < count; ++i)
        threads_.emplace_back(&mergedRenderer::renderWaiting, this);
    } catch (const std::system_error&) {
    }
  }

  // Renders waiting messages until there are none and no more will come.
  void renderWaiting() {
    messageRenderer renderer;
    std::unique_lock lock(mu_);
    for (;;) {
      changed_.wait(lock, [&] { return closed_ || !waiting_.empty(); });
      if (waiting_.empty())
        return;
      waitingMessage next = std::move(waiting_.front());
      waiting_.pop_front();
      lock.unlock();
      renderedMessage done = renderer.Render<Format>(next.msg, next.idx, debugLevel_);
      lock.lock();
      rendered_[next.idx] = std::move(done);
    }
  }

  // The threads render every message handed over before they stop.
  void stopThreads() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_)
      thread.join();
    threads_.clear();
  }

  const int debugLevel_;
  messageRenderer here_;  // the caller's
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<renderedMessage> rendered_;  // by message index; filled in by whichever thread
  std::deque<waitingMessage> waiting_;
  std::vector<std::thread> threads_;
  bool closed_ = false;
};

template <class Format>
Result<std::string> renderMerged(const std::vector<GenericMessage>& msgs, int debugLevel) {
  mergedRenderer<Format> renderer(debugLevel);
  for (const auto& msg : msgs)
    renderer.Add(msg);
  auto pieces = std::move(renderer).Finish();
  if (!pieces)
    return std::unexpected(pieces.error());
  return joinPieces(*pieces);
}

std::vector<std::string_view> splitPath(std::string_view path) {
  std::vector<std::string_view> keys;
  size_t start = 0;
  for (size_t dot = path.find('.'); dot != std::string_view::npos; dot = path.find('.', start)) {
    keys.push_back(path.substr(start, dot - start));
    start = dot + 1;
  }
  keys.push_back(path.substr(start));
  return keys;
}

double numberValue(const json& value) {
  return value.get<double>();
}

double numberValue(const pkg::JsonTree::Value& value) {
  return value.number();
}

// The paths to hide, read before any is removed: an entry may name "meta" itself. The fast
// reader's keys stay where they are when members are erased, so its paths are views.
template <class Doc>
auto pathsAbove(const Doc& object, int level) {
  using Path =
      std::conditional_t<std::is_same_v<Doc, pkg::JsonTree::Value>, std::string_view, std::string>;
  std::vector<Path> paths;
  auto meta = findMember(object, "meta");
  if (!meta || !meta->is_object())
    return paths;
  auto priorities = findMember(*meta, "fieldPriority");
  if (!priorities || !priorities->is_object())
    return paths;
  pkg::ForEachJsonMember(*priorities, [&](std::string_view key, const auto& priority) {
    // Compared as doubles: a priority such as 1e300 has no integer to truncate to.
    if (priority.is_number() && static_cast<double>(level) < std::trunc(numberValue(priority)))
      paths.emplace_back(key);
  });
  return paths;
}

// Walks the path's keys in place: it runs for every entry of every job of a long list.
void maskTreeField(pkg::JsonTree& tree, pkg::JsonTree::Value object, std::string_view path) {
  for (size_t dot = path.find('.'); dot != std::string_view::npos; dot = path.find('.')) {
    auto next = object.Find(path.substr(0, dot));
    if (!next || !next->is_object())
      return;
    object = *next;
    path.remove_prefix(dot + 1);
  }
  tree.Erase(object, path);
}

void applyTreeFieldPriority(pkg::JsonTree& tree, pkg::JsonTree::Value object, int level) {
  for (std::string_view path : pathsAbove(object, level))
    maskTreeField(tree, object, path);
}

void applyTreeFieldPriority(pkg::JsonTree& tree, int level) {
  pkg::JsonTree::Value root = tree.Root();
  auto items = root.Find("items");
  if (!items) {
    applyTreeFieldPriority(tree, root, level);
  } else if (items->is_array()) {
    items->ForEachElement([&](const pkg::JsonTree::Value& item) {
      if (item.is_object())
        applyTreeFieldPriority(tree, item, level);
    });
  }
}

// Appended in place: documents can be tens of megabytes.
std::string withLineBreak(std::string text) {
  text.push_back('\n');
  return text;
}

// Most strings hold only characters YAML output keeps; those are left untouched.
bool needsSanitizing(std::string_view text) {
  for (unsigned char c : text) {
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c >= 0x7F)
      return true;
  }
  return false;
}

bool sanitizeStrings(pkg::JsonTree& tree, const pkg::JsonTree::Value& value) {
  if (value.is_string()) {
    if (needsSanitizing(value.string()))
      tree.SetString(value, SanitizeStringForYaml(value.string()));
    return true;
  }
  bool keysClean = true;
  if (value.is_object()) {
    value.ForEachMember([&](std::string_view key, const pkg::JsonTree::Value& member) {
      keysClean = keysClean && !needsSanitizing(key) && sanitizeStrings(tree, member);
    });
  } else if (value.is_array()) {
    value.ForEachElement([&](const pkg::JsonTree::Value& element) {
      keysClean = keysClean && sanitizeStrings(tree, element);
    });
  }
  return keysClean;
}

// False when a key would change: the full reader then renames it, which may merge members.
bool sanitizeTreeForYaml(pkg::JsonTree& tree) {
  if (tree.PrintableAsciiOnly())
    return true;  // nothing to clean, so no walk through every string
  return sanitizeStrings(tree, tree.Root());
}

// The JSON and YAML forms of a document that may have come as several messages.
struct JsonFormat {
  static constexpr std::string_view open = "{\n  \"items\": [";  // before the first item
  static constexpr std::string_view separator = ",";  // before every item, which the first drops
  static constexpr std::string_view close = "\n  ]\n}\n";  // after the last item
  static constexpr std::string_view noItems = "{\n  \"items\": null\n}\n";

  static bool prepare(pkg::JsonTree&) { return true; }
  template <class Doc>
  static void whole(std::string& out, const Doc& doc) {
    pkg::AppendJson(out, doc, 2, 0);
    out.push_back('\n');
  }
  template <class Doc>
  static void item(std::string& out, const Doc& item) {
    out += ",\n    ";
    pkg::AppendJson(out, item, 2, 2);
  }
};

// Sequence entries stand at their key's indentation; the document ends with an empty line.
struct YamlFormat {
  static constexpr std::string_view open = "items:\n";
  static constexpr std::string_view separator = "";
  static constexpr std::string_view close = "\n";
  static constexpr std::string_view noItems = "items: null\n\n";

  static bool prepare(pkg::JsonTree& tree) { return sanitizeTreeForYaml(tree); }
  static void whole(std::string& out, json&& doc) {
    out += pkg::WriteYaml(sanitizeForYaml(std::move(doc)));
    out.push_back('\n');
  }
  static void whole(std::string& out, const pkg::JsonTree::Value& doc) {
    out += pkg::WriteYaml(doc);
    out.push_back('\n');
  }
  static void item(std::string& out, json&& item) {
    pkg::AppendYamlSequenceEntry(out, sanitizeForYaml(std::move(item)), 0);
  }
  static void item(std::string& out, const pkg::JsonTree::Value& item) {
    pkg::AppendYamlSequenceEntry(out, item, 0);
  }
};

// ---- typed messages ----

bool isWellKnownType(const google::protobuf::Descriptor* descriptor) {
  return descriptor->file()->package() == "google.protobuf";
}

// The library writes a map in the order of its hash table, which differs from run to run.
ordered_json sortedByKey(ordered_json object) {
  std::vector<std::pair<std::string, ordered_json>> entries;
  for (auto it = object.begin(); it != object.end(); ++it)
    entries.emplace_back(it.key(), std::move(it.value()));
  std::ranges::sort(entries, {}, [](const auto& entry) { return entry.first; });
  ordered_json sorted = ordered_json::object();
  for (auto& [key, value] : entries)
    sorted[key] = std::move(value);
  return sorted;
}

// The library leaves unset message fields out and prints unset members of a one-of; the canonical
// form has null for the first and nothing for the second, in declaration order. No map of the
// wire contract holds messages, so map values keep the library's rendering.
ordered_json withUnpopulatedFields(const google::protobuf::Message& message, ordered_json doc) {
  const google::protobuf::Descriptor* descriptor = message.GetDescriptor();
  if (!doc.is_object() || isWellKnownType(descriptor))
    return doc;
  const google::protobuf::Reflection* reflection = message.GetReflection();
  ordered_json out = ordered_json::object();
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const google::protobuf::FieldDescriptor* field = descriptor->field(i);
    const bool isMessage = field->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE;
    const bool inOneof = field->containing_oneof() != nullptr;
    auto found = doc.find(field->json_name());
    if (found == doc.end()) {
      if (isMessage && !field->is_repeated() && !inOneof)
        out[field->json_name()] = nullptr;
      continue;
    }
    if (inOneof && !reflection->HasField(message, field))
      continue;
    ordered_json value = std::move(*found);
    if (field->is_map() && value.is_object()) {
      value = sortedByKey(std::move(value));
    } else if (isMessage && field->is_repeated() && !field->is_map() && value.is_array()) {
      const int size = reflection->FieldSize(message, field);
      for (int j = 0; j < size && static_cast<size_t>(j) < value.size(); ++j) {
        value[static_cast<size_t>(j)] =
            withUnpopulatedFields(reflection->GetRepeatedMessage(message, field, j),
                                  std::move(value[static_cast<size_t>(j)]));
      }
    } else if (isMessage && !field->is_repeated()) {
      value = withUnpopulatedFields(reflection->GetMessage(message, field), std::move(value));
    }
    out[field->json_name()] = std::move(value);
  }
  return out;
}

// The fast reader's form of withUnpopulatedFields: the same members in the same order, written as
// they are found. A container's opening and each member's line are written as in WriteJson.
// The layout both canonical writers share: members and elements one per line, two blanks per
// level, and an empty object or array closed on the line it opens.
class indentedJson {
 protected:
  explicit indentedJson(std::string& out) : out_(out) {}

  void separator(size_t index, char open, int depth) {
    out_.push_back(index == 0 ? open : ',');
    newline(depth + 1);
  }
  void key(std::string_view name, size_t index, char open, int depth) {
    const char separator = index == 0 ? open : ',';
    pkg::AppendJsonMemberStart(out_, {&separator, 1}, 2 * static_cast<size_t>(depth + 1), name,
                               ": ");
  }
  void close(size_t written, char open, char close, int depth) {
    if (written == 0) {
      out_.push_back(open);
    } else {
      newline(depth);
    }
    out_.push_back(close);
  }
  void newline(int depth) {
    out_.push_back('\n');
    out_.append(2 * static_cast<size_t>(depth), ' ');
  }

  std::string& out_;
};

class canonicalWriter : indentedJson {
 public:
  explicit canonicalWriter(std::string& out) : indentedJson(out) {}

  void Message(const google::protobuf::Message& message, const pkg::JsonTree::Value& doc,
               int depth) {
    const google::protobuf::Descriptor* descriptor = message.GetDescriptor();
    if (!doc.is_object() || isWellKnownType(descriptor)) {
      pkg::AppendJson(out_, doc, 2, depth);
      return;
    }
    const google::protobuf::Reflection* reflection = message.GetReflection();
    size_t written = 0;
    for (int i = 0; i < descriptor->field_count(); ++i) {
      const google::protobuf::FieldDescriptor* field = descriptor->field(i);
      const bool isMessage =
          field->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE;
      const bool inOneof = field->containing_oneof() != nullptr;
      auto found = doc.Find(field->json_name());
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
        pkg::AppendJson(out_, *found, 2, depth + 1);
      }
    }
    close(written, '{', '}', depth);
  }

 private:
  void messages(const google::protobuf::Message& message,
                const google::protobuf::FieldDescriptor* field, const pkg::JsonTree::Value& array,
                int depth) {
    const google::protobuf::Reflection* reflection = message.GetReflection();
    const int size = reflection->FieldSize(message, field);
    size_t index = 0;
    array.ForEachElement([&](const pkg::JsonTree::Value& element) {
      separator(index, '[', depth);
      if (static_cast<int>(index) < size) {
        Message(reflection->GetRepeatedMessage(message, field, static_cast<int>(index)), element,
                depth + 1);
      } else {
        pkg::AppendJson(out_, element, 2, depth + 1);
      }
      ++index;
    });
    close(index, '[', ']', depth);
  }

  // The library writes a map in the order of its hash table, which differs from run to run.
  void sortedMap(const pkg::JsonTree::Value& map, int depth) {
    std::vector<std::pair<std::string_view, pkg::JsonTree::Value>> entries;
    map.ForEachMember([&](std::string_view key, const pkg::JsonTree::Value& value) {
      entries.emplace_back(key, value);
    });
    std::ranges::sort(entries, {}, [](const auto& entry) { return entry.first; });
    for (size_t i = 0; i < entries.size(); ++i) {
      key(entries[i].first, i, '{', depth);
      pkg::AppendJson(out_, entries[i].second, 2, depth + 1);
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
          pkg::AppendJsonString(out_, field->default_value_enum()->name());
          break;
        default:
          out_ += "0";
          break;
      }
    }
  }
};

// Writes the canonical form straight from the message, without the library's printer and a
// second reading of its text: for a list of thousands of items those took most of the time. It
// takes what typed answers hold (proto3 messages of strings, integers, booleans, enums, nested
// messages and maps of such scalars) and gives up on anything else: floating-point or byte
// values, well-known types, maps of messages, text that is not UTF-8. The caller then takes the
// library's path, which prints the same text wherever this writer does not give up.
class reflectionWriter : indentedJson {
 public:
  // With `before`, a long list of messages is written in slices on several threads, and the
  // text written up to the end of each slice but the last is moved there as a piece of its own;
  // the text goes on in `out`. Without it, everything is written to `out` on this thread.
  explicit reflectionWriter(std::string& out, std::vector<std::string>* before = nullptr)
      : indentedJson(out), before_(before) {}

  bool Message(const google::protobuf::Message& message, int depth) {
    const google::protobuf::Descriptor* descriptor = message.GetDescriptor();
    if (descriptor->full_name() == "google.protobuf.Timestamp")
      return timestamp(message);
    if (isWellKnownType(descriptor) ||
        descriptor->file()->syntax() != google::protobuf::FileDescriptor::SYNTAX_PROTO3)
      return false;
    const google::protobuf::Reflection* reflection = message.GetReflection();
    size_t written = 0;
    for (int i = 0; i < descriptor->field_count(); ++i) {
      const google::protobuf::FieldDescriptor* field = descriptor->field(i);
      // One-of members, proto3 optional fields among them, are printed only when set.
      if (field->containing_oneof() != nullptr && !reflection->HasField(message, field))
        continue;
      key(field->json_name(), written++, '{', depth);
      if (!value(message, *reflection, field, depth + 1))
        return false;
    }
    close(written, '{', '}', depth);
    return true;
  }

 private:
  using Field = google::protobuf::FieldDescriptor;

  // The message's reflection is passed down: asking a message for it costs a call of its own,
  // and a list of thousands of messages asks for every field.
  bool value(const google::protobuf::Message& message,
             const google::protobuf::Reflection& reflection, const Field* field, int depth) {
    if (field->is_map())
      return map(message, reflection, field, depth);
    if (field->is_repeated())
      return repeated(message, reflection, field, depth);
    if (field->cpp_type() != Field::CPPTYPE_MESSAGE)
      return scalar(message, reflection, field, -1);
    if (!reflection.HasField(message, field)) {
      out_ += "null";
      return true;
    }
    return Message(reflection.GetMessage(message, field), depth);
  }

  bool repeated(const google::protobuf::Message& message,
                const google::protobuf::Reflection& reflection, const Field* field, int depth) {
    const int size = reflection.FieldSize(message, field);
    const size_t start = out_.size();
    if (!elements(message, reflection, field, depth, 0, std::min(size, 1)))
      return false;
    const size_t firstBytes = out_.size() - start;
    const size_t writers =
        before_ != nullptr && size >= kSharedList && field->cpp_type() == Field::CPPTYPE_MESSAGE
            ? writerCount()
            : 1;
    if (writers == 1 && size >= kLongList)
      makeRoomFor(static_cast<size_t>(size - 1), firstBytes);
    const bool rest =
        writers > 1 ? sharedElements(message, reflection, field, depth, size, firstBytes, writers)
                    : elements(message, reflection, field, depth, 1, size);
    if (!rest)
      return false;
    close(static_cast<size_t>(size), '[', ']', depth);
    return true;
  }

  // Elements [first, last) of a repeated field, each after its separator.
  bool elements(const google::protobuf::Message& message,
                const google::protobuf::Reflection& reflection, const Field* field, int depth,
                int first, int last) {
    for (int i = first; i < last; ++i) {
      separator(static_cast<size_t>(i), '[', depth);
      const bool done = field->cpp_type() == Field::CPPTYPE_MESSAGE
                            ? Message(reflection.GetRepeatedMessage(message, field, i), depth + 1)
                            : scalar(message, reflection, field, i);
      if (!done)
        return false;
    }
    return true;
  }

  // The elements after the first of a long list of messages, in as many slices as `writers`: the
  // caller writes the first slice where it writes the rest, and each other slice is written on a
  // thread of its own into a text of its own, which becomes a piece of the answer so that nothing
  // is copied after. A list of thousands of sessions or workflows spends most of its printing here,
  // and its elements are independent; reading a message from several threads is safe while none
  // changes it. A slice whose thread cannot be started is written by the caller, still into its own
  // text.
  bool sharedElements(const google::protobuf::Message& message,
                      const google::protobuf::Reflection& reflection, const Field* field, int depth,
                      int size, size_t firstBytes, size_t writers) {
    struct slice {
      int first;
      int last;
      std::string text;
      bool done = false;
    };
    const int perSlice = (size - 1 + static_cast<int>(writers) - 1) / static_cast<int>(writers);
    std::vector<slice> slices;
    for (int first = 1; first < size; first += perSlice)
      slices.push_back({first, std::min(size, first + perSlice)});
    auto write = [&](slice& s) {
      s.done =
          reflectionWriter(s.text).elements(message, reflection, field, depth, s.first, s.last);
    };
    std::vector<std::thread> threads;
    size_t started = 1;
    for (; started < slices.size(); ++started) {
      slice& s = slices[started];
      // Reserved here, on the heap set up for the answer, rather than in the thread's own.
      s.text.reserve(roomFor(static_cast<size_t>(s.last - s.first), firstBytes));
      try {
        threads.emplace_back(write, std::ref(s));
      } catch (const std::system_error&) {
        break;
      }
    }
    makeRoomFor(static_cast<size_t>(slices[0].last - slices[0].first), firstBytes);
    bool done = elements(message, reflection, field, depth, slices[0].first, slices[0].last);
    for (size_t k = started; k < slices.size(); ++k)
      write(slices[k]);
    for (std::thread& thread : threads)
      thread.join();
    if (!done || !std::ranges::all_of(slices.begin() + 1, slices.end(), &slice::done))
      return false;
    before_->push_back(std::move(out_));
    out_.clear();
    for (size_t k = 1; k < slices.size(); ++k)
      before_->push_back(std::move(slices[k].text));
    return true;
  }

  // Room for `count` more elements of up to twice `each` bytes, the size of the first: that one
  // may well be among the smallest (a workflow's first took 750 bytes, against 1,320 on average).
  // Grown by doubling, the text of a long list was copied into ever larger buffers, and the
  // kernel zeroed each new one: about two and a half times the memory of the text, touched for
  // the first time. Room that is not written is never touched.
  void makeRoomFor(size_t count, size_t each) { out_.reserve(out_.size() + roomFor(count, each)); }
  static size_t roomFor(size_t count, size_t each) { return 2 * count * each; }
  static constexpr int kLongList = 64;
  // Long enough that the threads save more than their start costs.
  static constexpr int kSharedList = 1024;
  // More writers print faster still, but the whole command gains little beyond four, for more CPU
  // in all (docs/performance.md).
  static constexpr size_t kMostWriters = 4;
  static size_t writerCount() { return std::min(pkg::UsableCpus(), kMostWriters); }

  std::vector<std::string>* before_;

  // Entries in the order of their keys' text, as the library's path sorts them.
  bool map(const google::protobuf::Message& message, const google::protobuf::Reflection& reflection,
           const Field* field, int depth) {
    const Field* keyField = field->message_type()->map_key();
    const Field* valueField = field->message_type()->map_value();
    if (valueField->cpp_type() == Field::CPPTYPE_MESSAGE)
      return false;
    const int size = reflection.FieldSize(message, field);
    std::vector<std::pair<std::string, const google::protobuf::Message*>> entries;
    entries.reserve(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i) {
      const google::protobuf::Message& entry = reflection.GetRepeatedMessage(message, field, i);
      auto text = keyText(entry, keyField);
      if (!text)
        return false;
      entries.emplace_back(std::move(*text), &entry);
    }
    std::ranges::sort(entries, {}, [](const auto& entry) { return entry.first; });
    for (size_t i = 0; i < entries.size(); ++i) {
      key(entries[i].first, i, '{', depth);
      // Every entry is of the map's one entry type, so the first one's reflection serves all.
      if (!scalar(*entries[i].second, *entries.front().second->GetReflection(), valueField, -1))
        return false;
    }
    close(entries.size(), '{', '}', depth);
    return true;
  }

  // RFC 3339 in UTC with 0, 3, 6 or 9 digits of fraction, as few as the nanoseconds need; a time
  // outside years 1 to 9999 is the library's to refuse with its own words.
  bool timestamp(const google::protobuf::Message& message) {
    constexpr int64_t kFirst = -62135596800;  // 0001-01-01T00:00:00Z
    constexpr int64_t kLast = 253402300799;   // 9999-12-31T23:59:59Z
    constexpr int64_t kDay = 86400;
    const google::protobuf::Descriptor* descriptor = message.GetDescriptor();
    const google::protobuf::Reflection* r = message.GetReflection();
    const Field* secondsField = descriptor->FindFieldByNumber(1);
    const Field* nanosField = descriptor->FindFieldByNumber(2);
    if (secondsField == nullptr || nanosField == nullptr)
      return false;
    const int64_t seconds = r->GetInt64(message, secondsField);
    const int32_t nanos = r->GetInt32(message, nanosField);
    if (seconds < kFirst || seconds > kLast || nanos < 0 || nanos > 999'999'999)
      return false;
    const int64_t days = seconds >= 0 ? seconds / kDay : (seconds - kDay + 1) / kDay;
    const int64_t ofDay = seconds - days * kDay;
    // Days since 1970-01-01 to a proleptic Gregorian date.
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t dayOfEra = z - era * 146097;
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
    const int64_t day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    const int64_t month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    // Written digit by digit: a list of thousands of workflows holds several times as many
    // timestamps, and formatting each through a format string was a tenth of its printing.
    std::array<char, 40> text;
    char* at = text.data();
    *at++ = '"';
    at = zeroPadded(at, year, 4);
    *at++ = '-';
    at = zeroPadded(at, month, 2);
    *at++ = '-';
    at = zeroPadded(at, day, 2);
    *at++ = 'T';
    at = zeroPadded(at, ofDay / 3600, 2);
    *at++ = ':';
    at = zeroPadded(at, ofDay / 60 % 60, 2);
    *at++ = ':';
    at = zeroPadded(at, ofDay % 60, 2);
    if (nanos % 1'000'000 == 0 && nanos != 0) {
      *at++ = '.';
      at = zeroPadded(at, nanos / 1'000'000, 3);
    } else if (nanos % 1'000 == 0 && nanos != 0) {
      *at++ = '.';
      at = zeroPadded(at, nanos / 1'000, 6);
    } else if (nanos != 0) {
      *at++ = '.';
      at = zeroPadded(at, nanos, 9);
    }
    *at++ = 'Z';
    *at++ = '"';
    out_.append(text.data(), static_cast<size_t>(at - text.data()));
    return true;
  }

  // The `width` last decimal digits of `value` (0 <= value < 10^width) at `at`; past them.
  static char* zeroPadded(char* at, int64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
      at[i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    return at + width;
  }

  // A map key as the JSON mapping names it: integers and booleans as their text.
  static std::optional<std::string> keyText(const google::protobuf::Message& entry,
                                            const Field* field) {
    const google::protobuf::Reflection* r = entry.GetReflection();
    switch (field->cpp_type()) {
      case Field::CPPTYPE_STRING: {
        std::string text = r->GetString(entry, field);
        if (!pkg::IsValidUtf8(text))
          return std::nullopt;
        return text;
      }
      case Field::CPPTYPE_INT32:
        return std::to_string(r->GetInt32(entry, field));
      case Field::CPPTYPE_UINT32:
        return std::to_string(r->GetUInt32(entry, field));
      case Field::CPPTYPE_INT64:
        return std::to_string(r->GetInt64(entry, field));
      case Field::CPPTYPE_UINT64:
        return std::to_string(r->GetUInt64(entry, field));
      case Field::CPPTYPE_BOOL:
        return r->GetBool(entry, field) ? "true" : "false";
      default:
        return std::nullopt;
    }
  }

  // `number` in decimal, between two `quotes`.
  template <class Integer>
  void appendInteger(Integer number, std::string_view quotes = {}) {
    std::array<char, 24> digits;
    auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), number);
    out_.append(quotes);
    out_.append(digits.data(), static_cast<size_t>(end - digits.data()));
    out_.append(quotes);
  }

  // The field's value, or its element `index` when it is repeated.
  bool scalar(const google::protobuf::Message& message, const google::protobuf::Reflection& r,
              const Field* field, int index) {
    const bool one = index < 0;
    switch (field->cpp_type()) {
      case Field::CPPTYPE_INT32:
        appendInteger(one ? r.GetInt32(message, field) : r.GetRepeatedInt32(message, field, index));
        return true;
      case Field::CPPTYPE_UINT32:
        appendInteger(one ? r.GetUInt32(message, field)
                          : r.GetRepeatedUInt32(message, field, index));
        return true;
      case Field::CPPTYPE_INT64:  // 64-bit integers are strings in the JSON mapping
        appendInteger(one ? r.GetInt64(message, field) : r.GetRepeatedInt64(message, field, index),
                      "\"");
        return true;
      case Field::CPPTYPE_UINT64:
        appendInteger(
            one ? r.GetUInt64(message, field) : r.GetRepeatedUInt64(message, field, index), "\"");
        return true;
      case Field::CPPTYPE_BOOL:
        out_ += (one ? r.GetBool(message, field) : r.GetRepeatedBool(message, field, index))
                    ? "true"
                    : "false";
        return true;
      case Field::CPPTYPE_ENUM: {
        const int number =
            one ? r.GetEnumValue(message, field) : r.GetRepeatedEnumValue(message, field, index);
        const auto* known = field->enum_type()->FindValueByNumber(number);
        if (known != nullptr) {
          pkg::AppendJsonString(out_, known->name());
        } else {
          out_ += std::to_string(number);  // a value this client does not know by name
        }
        return true;
      }
      case Field::CPPTYPE_STRING: {
        std::string scratch;
        const std::string& text =
            one ? r.GetStringReference(message, field, &scratch)
                : r.GetRepeatedStringReference(message, field, index, &scratch);
        if (field->type() == Field::TYPE_BYTES ? !text.empty() : !pkg::IsValidUtf8(text))
          return false;
        pkg::AppendJsonString(out_, text);
        return true;
      }
      case Field::CPPTYPE_FLOAT:
      case Field::CPPTYPE_DOUBLE: {
        const double number =
            field->cpp_type() == Field::CPPTYPE_FLOAT
                ? (one ? r.GetFloat(message, field) : r.GetRepeatedFloat(message, field, index))
                : (one ? r.GetDouble(message, field) : r.GetRepeatedDouble(message, field, index));
        if (number != 0 || std::signbit(number))
          return false;
        out_ += '0';
        return true;
      }
      default:
        return false;
    }
  }
};

// With `allFields`, fields that hold their default are printed too; the library then builds a
// tree of the whole message first, which takes several times the time and memory.
Result<std::string> messageToCompactJson(const google::protobuf::Message& message, bool allFields) {
  google::protobuf::util::JsonPrintOptions options;
  options.always_print_primitive_fields = allFields;
  std::string compact;
  auto status = google::protobuf::util::MessageToJsonString(message, &compact, options);
  if (!status.ok())
    return Fail(std::string(status.message().data(), status.message().size()));
  return compact;
}

}  // namespace

// ---- writing ----

Status WriteOut(std::ostream& stream, std::string_view text) {
  stream.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!stream)
    return Fail("failed to write output");
  return {};
}

Status WriteServerLine(std::ostream& stream, std::string_view text) {
  return WriteOut(stream, pkg::PrintableText(text) + "\n");
}

// ---- tables ----

std::string FormatTable(const pb::v1::Table& table, const std::vector<std::string>& notes) {
  // Every text of a table may be the server's, and each is shown as PrintableText shows it. Most
  // cells are plain and are printed from the table itself; only the others are kept escaped here,
  // by the cell they stand for.
  std::unordered_map<const std::string*, std::string> escaped;
  auto shown = [&escaped](const std::string& text) -> std::string_view {
    if (escaped.empty() || pkg::IsPlainText(text))
      return text;
    auto found = escaped.find(&text);
    return found == escaped.end() ? std::string_view(text) : std::string_view(found->second);
  };
  auto measured = [&escaped](const std::string& text) -> size_t {
    if (pkg::IsPlainText(text))
      return text.size();
    std::string printable = pkg::PrintableText(text);
    if (printable == text)
      return text.size();
    const size_t size = printable.size();
    escaped.emplace(&text, std::move(printable));
    return size;
  };
  std::vector<std::string> header = columnNames(table);
  std::vector<size_t> widths;
  for (auto& name : header) {
    name = pkg::PrintableText(upperAscii(std::move(name)));
    widths.push_back(name.size());
  }
  for (const auto& row : table.rows()) {
    const size_t n = std::min(widths.size(), static_cast<size_t>(row.cells_size()));
    for (size_t c = 0; c < n; ++c)
      widths[c] = std::max(widths[c], measured(row.cells(static_cast<int>(c))));
  }
  std::string out;
  appendTableLine(out, widths, [&](size_t c) -> std::string_view { return header[c]; });
  for (const auto& row : table.rows()) {
    appendTableLine(out, widths, [&](size_t c) -> std::string_view {
      if (c < static_cast<size_t>(row.cells_size()))
        return shown(row.cells(static_cast<int>(c)));
      return {};
    });
  }
  for (const auto& note : notes) {
    out += pkg::PrintableText(note);
    out.push_back('\n');
  }
  return out;
}

pb::v1::Table& NewListTable(int rows) {
  auto& table = pkg::NewKeptMessage<pb::v1::Table>();
  table.mutable_rows()->Reserve(rows);
  return table;
}

Status DisplayTable(const pb::v1::Table& table, const std::vector<std::string>& notes,
                    const OutErr& outErr) {
  return WriteOut(outErr.Out(), FormatTable(table, notes));
}

Result<std::string> RenderTable(const std::vector<GenericMessage>& msgs) {
  pb::v1::Table merged;
  bool haveColumns = false;
  for (size_t idx = 0; idx < msgs.size(); ++idx) {
    auto table = decodeTable(msgs[idx], idx);
    if (!table)
      return std::unexpected(table.error());
    if (!haveColumns && table->columns_size() > 0) {
      *merged.mutable_columns() = table->columns();
      haveColumns = true;
    } else if (haveColumns && !sameColumns(*table, merged)) {
      // The names are the server's.
      return Fail(pkg::PrintableText(fmt::format(
          "table column definition of msg idx {} ([{}]) differ from 1st msg ([{}])", idx,
          fmt::join(columnNames(*table), " "), fmt::join(columnNames(merged), " "))));
    }
    for (auto& row : *table->mutable_rows())
      *merged.add_rows() = std::move(row);
  }
  return FormatTable(merged);
}

Status TableMarshaller(const std::vector<GenericMessage>& msgs, const OutErr& outErr, int) {
  auto text = RenderTable(msgs);
  if (!text)
    return std::unexpected(text.error());
  return WriteOut(outErr.Out(), *text);
}

// ---- JSON and YAML ----

void maskField(json& object, std::string_view path) {
  std::vector<std::string_view> keys = splitPath(path);
  json* current = &object;
  for (size_t i = 0; i + 1 < keys.size(); ++i) {
    auto next = current->find(std::string(keys[i]));
    if (next == current->end() || !next->is_object())
      return;
    current = &*next;
  }
  if (current->is_object())
    current->erase(std::string(keys.back()));
}

void applyFieldPriority(json& object, int level) {
  if (!object.is_object())
    return;
  auto items = object.find("items");
  if (items != object.end()) {
    if (items->is_array()) {
      for (auto& item : *items)
        applyFieldPriority(item, level);
    }
    return;
  }
  for (const std::string& path : pathsAbove(object, level))
    maskField(object, path);
}

Result<std::string> RenderJson(const std::vector<GenericMessage>& msgs, int debugLevel) {
  return renderMerged<JsonFormat>(msgs, debugLevel);
}

Result<std::string> RenderYaml(const std::vector<GenericMessage>& msgs, int debugLevel) {
  return renderMerged<YamlFormat>(msgs, debugLevel);
}

std::vector<std::string> RegisteredFormats() {
  std::vector<std::string> names;
  for (const auto& [name, marshaller] : outputHandler)
    names.push_back(name);
  return names;
}

Status CheckOutputFormat(const std::string& output) {
  if (outputHandler.contains(output))
    return {};
  return Failf("unable to find appropriate output handler for given output '{}', options: [{}]",
               output, fmt::join(RegisteredFormats(), " "));
}

GenericRequestForm RequestFormFor(const std::string& output) {
  if (output == "table" || output.empty())
    return {.Accept = pb::PROTOBUF_METHOD, .Representation = pb::TABLE_REPRESENTATION};
  return {.Accept = pb::JSON_METHOD, .Representation = pb::OBJECT_REPRESENTATION};
}

Status MarshalOutput(const std::vector<GenericMessage>& msgs, const OutErr& outErr,
                     const std::string& output, int debugLevel) {
  if (auto st = CheckOutputFormat(output); !st)
    return st;
  return outputHandler.at(output)(msgs, outErr, debugLevel);
}

Status RenderOutput(const std::vector<GenericMessage>& msgs, const OutErr& outErr,
                    const std::string& output, int debugLevel) {
  if (auto st = CheckOutputFormat(output); !st)
    return st;
  if (auto st = MarshalOutput(msgs, outErr, output, debugLevel); !st)
    return WriteOut(outErr.Err(), st.error().Message() + "\n");
  return {};
}

Status UnsupportedOutputFormat(const std::string& output) {
  return Failf("unsupported output format: {}", output);
}

Status JsonMarshaller(const std::vector<GenericMessage>& msgs, const OutErr& outErr,
                      int debugLevel) {
  auto text = RenderJson(msgs, debugLevel);
  if (!text)
    return std::unexpected(text.error());
  return WriteOut(outErr.Out(), *text);
}

Status YamlMarshaller(const std::vector<GenericMessage>& msgs, const OutErr& outErr,
                      int debugLevel) {
  auto text = RenderYaml(msgs, debugLevel);
  if (!text)
    return std::unexpected(text.error());
  return WriteOut(outErr.Out(), *text);
}

std::string SanitizeStringForYaml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    pkg::Utf8Rune rune = pkg::DecodeUtf8Rune(text, i);
    char32_t cp = rune.CodePoint;
    if (!rune.Valid) {
      pkg::AppendUtf8(out, U'\uFFFD');
    } else if (cp == '\t' || cp == '\n' || cp == '\r' || (cp >= 0x20 && cp <= 0x7E) || cp >= 0xA0) {
      out.append(text.substr(i, rune.Length));
    }
    i += rune.Length;
  }
  return out;
}

json sanitizeForYaml(json value) {
  if (value.is_string()) {
    auto& text = value.get_ref<std::string&>();
    if (needsSanitizing(text))
      text = SanitizeStringForYaml(text);
  } else if (value.is_array()) {
    for (auto& element : value)
      element = sanitizeForYaml(std::move(element));
  } else if (value.is_object()) {
    bool keysClean = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      it.value() = sanitizeForYaml(std::move(it.value()));
      keysClean = keysClean && !needsSanitizing(it.key());
    }
    if (!keysClean) {
      json renamed = json::object();
      for (auto it = value.begin(); it != value.end(); ++it)
        renamed[SanitizeStringForYaml(it.key())] = std::move(it.value());
      return renamed;
    }
  }
  return value;
}

// ---- typed messages ----

namespace {

// WriteMessageJson's text in pieces to be written one after another (see reflectionWriter).
bool writeMessageJsonPieces(const google::protobuf::Message& message,
                            std::vector<std::string>& pieces) {
  std::string last;
  if (!reflectionWriter(last, &pieces).Message(message, 0))
    return false;
  pieces.push_back(std::move(last));
  return true;
}

}  // namespace

bool WriteMessageJson(const google::protobuf::Message& message, std::string& out) {
  std::vector<std::string> pieces;
  if (!writeMessageJsonPieces(message, pieces))
    return false;
  if (pieces.size() == 1 && out.empty()) {
    out = std::move(pieces.front());
  } else {
    out += joinPieces(pieces);
  }
  return true;
}

Result<std::string> MessageToJson(const google::protobuf::Message& message) {
  if (std::string out; WriteMessageJson(message, out))
    return withLineBreak(std::move(out));
  return LibraryMessageToJson(message);
}

Result<std::string> LibraryMessageToJson(const google::protobuf::Message& message) {
  auto populated = messageToCompactJson(message, false);
  if (!populated)
    return std::unexpected(populated.error());
  if (pkg::JsonTree tree; tree.Parse(*populated, pkg::JsonTree::Order::AsGiven)) {
    std::string out;
    out.reserve(3 * populated->size());
    canonicalWriter(out).Message(message, tree.Root(), 0);
    return withLineBreak(std::move(out));
  }
  auto compact = messageToCompactJson(message, true);
  if (!compact)
    return std::unexpected(compact.error());
  auto doc = pkg::ParseOrderedJsonAsDoubles(*compact);
  if (!doc)
    return std::unexpected(doc.error());
  return withLineBreak(pkg::WriteJson(withUnpopulatedFields(message, std::move(*doc))));
}

Result<std::string> MessageToYaml(const google::protobuf::Message& message) {
  auto text = MessageToJson(message);
  if (!text)
    return std::unexpected(text.error());
  if (pkg::JsonTree tree; tree.Parse(*text))
    return withLineBreak(pkg::WriteYaml(tree.Root()));
  auto doc = pkg::ParseJsonAsDoubles(*text);
  if (!doc)
    return std::unexpected(doc.error());
  return withLineBreak(pkg::WriteYaml(*doc));
}

// The pieces of a long list are written as they are, never joined.
Status AsJson(const google::protobuf::Message& message, const OutErr& outErr) {
  if (std::vector<std::string> pieces; writeMessageJsonPieces(message, pieces)) {
    pieces.back().push_back('\n');
    return writePieces(outErr.Out(), pieces);
  }
  auto text = LibraryMessageToJson(message);
  if (!text)
    return std::unexpected(text.error());
  return WriteOut(outErr.Out(), *text);
}

Status AsYaml(const google::protobuf::Message& message, const OutErr& outErr) {
  auto text = MessageToYaml(message);
  if (!text)
    return std::unexpected(text.error());
  return WriteOut(outErr.Out(), *text);
}

// ---- answers rendered as they arrive ----

// Messages of a job list are a megabyte or so; a server may send larger ones.
constexpr size_t kLargestKeptBuffer = 32 << 20;

struct AnswerRenderer::State {
  std::string output;
  int debugLevel = 0;
  std::variant<std::vector<GenericMessage>, mergedRenderer<JsonFormat>, mergedRenderer<YamlFormat>>
      renderer;
};

AnswerRenderer::AnswerRenderer(std::string output, int debugLevel)
    : state_(std::make_unique<State>()) {
  state_->output = std::move(output);
  state_->debugLevel = debugLevel;
  if (state_->output == "json") {
    state_->renderer.emplace<mergedRenderer<JsonFormat>>(debugLevel);
  } else if (state_->output == "yaml") {
    state_->renderer.emplace<mergedRenderer<YamlFormat>>(debugLevel);
  }
  // A document is held as one large text per message, which needs only that freed buffers stay in
  // the process for the next message; a table is built from many small parsed pieces, which the
  // reserved heap serves without a page fault for each.
  if (std::holds_alternative<std::vector<GenericMessage>>(state_->renderer)) {
    pkg::ReserveHugePageHeap(kLargeAnswerHeap);
  } else {
    pkg::KeepLargeBuffers(kLargestKeptBuffer);
  }
}

AnswerRenderer::~AnswerRenderer() = default;

void AnswerRenderer::Add(GenericMessage msg) {
  if (auto* json = std::get_if<mergedRenderer<JsonFormat>>(&state_->renderer)) {
    json->Add(std::move(msg));
  } else if (auto* yaml = std::get_if<mergedRenderer<YamlFormat>>(&state_->renderer)) {
    yaml->Add(std::move(msg));
  } else {
    std::get<std::vector<GenericMessage>>(state_->renderer).push_back(std::move(msg));
  }
}

Status AnswerRenderer::Print(const OutErr& outErr) && {
  Result<std::vector<std::string>> text;
  if (auto* json = std::get_if<mergedRenderer<JsonFormat>>(&state_->renderer)) {
    text = std::move(*json).Finish();
  } else if (auto* yaml = std::get_if<mergedRenderer<YamlFormat>>(&state_->renderer)) {
    text = std::move(*yaml).Finish();
  } else {
    return RenderOutput(std::get<std::vector<GenericMessage>>(state_->renderer), outErr,
                        state_->output, state_->debugLevel);
  }
  if (!text)
    return WriteOut(outErr.Err(), text.error().Message() + "\n");
  return writePieces(outErr.Out(), *text);
}

// ---- list cells ----

std::string arrayCol(const std::vector<std::string>& vals, int length) {
  std::string joined = fmt::format("{}", fmt::join(vals, ","));
  const size_t limit = static_cast<size_t>(std::max(length, 3));
  if (joined.size() <= limit)
    return joined;
  return joined.substr(0, limit - 3) + "...";
}

std::string arrayColWithCount(const std::vector<std::string>& vals, int length, bool wideMode) {
  if (!wideMode)
    return std::to_string(vals.size());
  std::vector<std::string> sorted = vals;
  std::ranges::sort(sorted);
  return arrayCol({fmt::format("({}) {}", sorted.size(), fmt::join(sorted, ","))}, length);
}

}  // namespace vqctl::cmd
