// One JSON or YAML document from the messages of a generic answer. Each message is read with the
// one reader entry (json/read.h), loses its hidden fields, and is written as the document's items
// into a text of its own; the texts are put together in message order at the end.
#include "render/documents.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "json/access.h"
#include "json/read.h"
#include "json/writer.h"
#include "json/yaml.h"
#include "pkg/util.h"
#include "render/field_priority.h"
#include "render/sanitize.h"
#include "render/write.h"

namespace vqctl::render {

namespace pb = ::cluster::cluster_mgmt_pb::vqctl;

namespace {

std::string contentTypeName(pb::SerializationMethod method) {
  const std::string& name = pb::SerializationMethod_Name(method);
  return name.empty() ? std::to_string(static_cast<int>(method)) : name;
}

template <class Node>
std::string_view jsonKind(const Node& value) {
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

// What a message adds to a document that may have come as several.
enum class Added {
  Items,         // its "items" (none if "items" is no list) go into the one list
  Whole,         // the first message has no "items": it is the document, as it is
  MissingItems,  // a later message has no "items"
};

// Items are written as each message is read, so only one message's tree is held at a time per
// renderer thread; the merged tree of a long job list would take many times the memory of its
// text. Every item is written as one that follows another: which item opens the document is known
// only once the messages before it are rendered, so the merge gives that one the opening instead.
// The full reader's items are handed over, not copied; the fast reader's are views.
template <class Format, class Node>
Added addMessage(std::string& out, Node&& doc, size_t idx) {
  auto items = json::FindMember(doc, "items");
  if (!items) {
    if (idx > 0)
      return Added::MissingItems;
    Format::whole(out, std::forward<Node>(doc));
    return Added::Whole;
  }
  if (items->is_array()) {
    json::ForEachJsonElement(
        *items, [&](auto&& item) { Format::item(out, std::forward<decltype(item)>(item)); });
  }
  return Added::Items;
}

// The fast reader takes the common case: an object, and for YAML one whose keys need no
// cleaning. Everything else (and every error) goes to the full reader, so both give the same
// text.
template <class Format>
Result<Added> addRawMessage(std::string& out, json::JsonTree& tree, const GenericMessage& msg,
                            size_t idx, int debugLevel) {
  if (auto st = checkJsonContent(msg, idx); !st)
    return std::unexpected(st.error());
  auto document = json::Read(msg.GetRaw(), tree, [](json::JsonTree& read) {
    return read.Root().is_object() && Format::prepare(read);
  });
  if (!document) {
    // The reader's message may quote what it last read of the server's text.
    return Failf("failed to deserialize response (idx {}) from server, {}", idx,
                 pkg::PrintableText(document.error().Message()));
  }
  return document->Visit([&](auto& read) -> Result<Added> {
    if (auto&& root = json::RootOf(read); !root.is_object()) {
      return Failf("failed to deserialize response (idx {}) from server, {}", idx,
                   fmt::format("the document is {}, not an object", jsonKind(root)));
    }
    applyFieldPriority(read, debugLevel);
    return addMessage<Format>(out, json::RootOf(read), idx);
  });
}

// What one message adds to the document, rendered on its own.
struct renderedMessage {
  Result<Added> added = Added::Items;
  std::string text;
};

// The reader's tree is kept from one message to the next, so that its memory is faulted in once.
// A message's text is written into room for twice the message, which the indented or compact
// messages of servers do not outgrow (docs/performance.md); a text that needs more grows as any
// string does. Room that is not written is never touched, so it takes no memory.
struct messageRenderer {
  json::JsonTree tree;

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

// The JSON and YAML forms of a document that may have come as several messages.
struct JsonFormat {
  static constexpr std::string_view open = "{\n  \"items\": [";  // before the first item
  static constexpr std::string_view separator = ",";  // before every item, which the first drops
  static constexpr std::string_view close = "\n  ]\n}\n";  // after the last item
  static constexpr std::string_view noItems = "{\n  \"items\": null\n}\n";

  static bool prepare(json::JsonTree&) { return true; }
  template <class Node>
  static void whole(std::string& out, const Node& doc) {
    json::AppendJson(out, doc, 2, 0);
    out.push_back('\n');
  }
  template <class Node>
  static void item(std::string& out, const Node& item) {
    out += ",\n    ";
    json::AppendJson(out, item, 2, 2);
  }
};

// Sequence entries stand at their key's indentation; the document ends with an empty line. The
// full reader's document is cleaned as it is written, the fast reader's in place before.
struct YamlFormat {
  static constexpr std::string_view open = "items:\n";
  static constexpr std::string_view separator = "";
  static constexpr std::string_view close = "\n";
  static constexpr std::string_view noItems = "items: null\n\n";

  static bool prepare(json::JsonTree& tree) { return sanitizeTreeForYaml(tree); }
  static void whole(std::string& out, nlohmann::json& doc) {
    out += json::WriteYaml(sanitizeForYaml(std::move(doc)));
    out.push_back('\n');
  }
  static void whole(std::string& out, const json::JsonTree::Value& doc) {
    out += json::WriteYaml(doc);
    out.push_back('\n');
  }
  static void item(std::string& out, nlohmann::json& item) {
    json::AppendYamlSequenceEntry(out, sanitizeForYaml(std::move(item)), 0);
  }
  static void item(std::string& out, const json::JsonTree::Value& item) {
    json::AppendYamlSequenceEntry(out, item, 0);
  }
};

// The threads that render messages beside the caller's: one fewer than the renderers the CPUs
// allow. Each holds a message's tree (several times the message's size) beside the text being
// built, so there are two renderers at most: a third raised the peak more than it saved
// (docs/performance.md).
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
  return JoinPieces(*pieces);
}

}  // namespace

Result<std::string> RenderJson(const std::vector<GenericMessage>& msgs, int debugLevel) {
  return renderMerged<JsonFormat>(msgs, debugLevel);
}

Result<std::string> RenderYaml(const std::vector<GenericMessage>& msgs, int debugLevel) {
  return renderMerged<YamlFormat>(msgs, debugLevel);
}

struct ArrivingDocument::State {
  explicit State(FormatKind kind, int debugLevel) {
    if (kind == FormatKind::Yaml) {
      renderer.emplace<mergedRenderer<YamlFormat>>(debugLevel);
    } else {
      renderer.emplace<mergedRenderer<JsonFormat>>(debugLevel);
    }
  }

  std::variant<std::monostate, mergedRenderer<JsonFormat>, mergedRenderer<YamlFormat>> renderer;
};

ArrivingDocument::ArrivingDocument(FormatKind kind, int debugLevel)
    : state_(std::make_unique<State>(kind, debugLevel)) {}
ArrivingDocument::~ArrivingDocument() = default;
ArrivingDocument::ArrivingDocument(ArrivingDocument&&) noexcept = default;
ArrivingDocument& ArrivingDocument::operator=(ArrivingDocument&&) noexcept = default;

void ArrivingDocument::Add(GenericMessage msg) {
  if (auto* json = std::get_if<mergedRenderer<JsonFormat>>(&state_->renderer)) {
    json->Add(std::move(msg));
  } else {
    std::get<mergedRenderer<YamlFormat>>(state_->renderer).Add(std::move(msg));
  }
}

Result<std::vector<std::string>> ArrivingDocument::Finish() && {
  if (auto* json = std::get_if<mergedRenderer<JsonFormat>>(&state_->renderer))
    return std::move(*json).Finish();
  return std::move(std::get<mergedRenderer<YamlFormat>>(state_->renderer)).Finish();
}

}  // namespace vqctl::render
