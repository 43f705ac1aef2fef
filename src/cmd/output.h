// Rendering of server answers: aligned text tables, JSON and YAML for the generic answers that
// carry the server's own encoding, and JSON/YAML for typed response messages.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/message.h>
#include <nlohmann/json.hpp>

#include "cmd/cmd_ctx.h"
#include "pkg/client_factory.h"
#include "pkg/error.h"
#include "workflow/appliance/cluster_mgmt/vqctl/resources.pb.h"
#include "workflow/appliance/cluster_mgmt/vqctl/v1/meta.pb.h"

namespace vqctl::cmd {

// An answer that carries the server's serialization as raw bytes plus its content type
// (GetResponse, ListJobResponse, PatchResponse). Built from such a message by value, so a caller
// that moves the message in hands over the bytes without copying them.
class GenericMessage {
 public:
  GenericMessage(pkg::pb::vqctl::SerializationMethod contentType, std::string raw)
      : contentType_(contentType), raw_(std::move(raw)) {}
  template <class M>
  requires requires(M m) {
    m.content_type();
    m.mutable_raw();
  }
  explicit GenericMessage(M message)
      : contentType_(message.content_type()), raw_(std::move(*message.mutable_raw())) {}

  pkg::pb::vqctl::SerializationMethod GetContentType() const { return contentType_; }
  const std::string& GetRaw() const { return raw_; }

 private:
  pkg::pb::vqctl::SerializationMethod contentType_;
  std::string raw_;
};

// Renders one complete answer, which may have arrived as several messages (stream chunks).
using OutputMarshaller =
    std::function<Status(const std::vector<GenericMessage>&, const OutErr&, int debugLevel)>;

Status TableMarshaller(const std::vector<GenericMessage>& msgs, const OutErr& outErr,
                       int debugLevel);
Status JsonMarshaller(const std::vector<GenericMessage>& msgs, const OutErr& outErr,
                      int debugLevel);
Status YamlMarshaller(const std::vector<GenericMessage>& msgs, const OutErr& outErr,
                      int debugLevel);

// Format name ("table", "json", "yaml") to its marshaller.
extern const std::map<std::string, OutputMarshaller> outputHandler;
// The optional formats of commands whose normal output is a short confirmation.
extern const std::set<std::string> acceptedOutFmt;

// The names of the registered formats, in order: what CheckOutputFormat accepts.
std::vector<std::string> RegisteredFormats();
// Fails with the message that names the registered formats when `output` is not one of them.
Status CheckOutputFormat(const std::string& output);

// The encoding a generic answer is asked for: the server's table for "table" (or empty), JSON
// objects for every other format.
struct GenericRequestForm {
  pkg::pb::vqctl::SerializationMethod Accept;
  pkg::pb::vqctl::ObjectRepresentation Representation;
};
GenericRequestForm RequestFormFor(const std::string& output);

// Prints `msgs` with the marshaller of `output` and returns the marshaller's failure.
Status MarshalOutput(const std::vector<GenericMessage>& msgs, const OutErr& outErr,
                     const std::string& output, int debugLevel);
// Like MarshalOutput, but a marshaller failure is written to the error stream and is not
// returned: the command still succeeds.
Status RenderOutput(const std::vector<GenericMessage>& msgs, const OutErr& outErr,
                    const std::string& output, int debugLevel);

// Renders the messages of one answer as they arrive, so that the bytes of each can go once it is
// rendered; nothing is written before the whole answer is rendered, so a bad message prints
// nothing. JSON and YAML are rendered message by message, on a second thread too where a second
// CPU is free; other formats once all have come. It sets the heap up for the answer it holds, so
// it is made before the answer is asked for.
class AnswerRenderer {
 public:
  AnswerRenderer(std::string output, int debugLevel);
  ~AnswerRenderer();
  AnswerRenderer(const AnswerRenderer&) = delete;
  AnswerRenderer& operator=(const AnswerRenderer&) = delete;

  void Add(GenericMessage msg);
  // Prints the answer as RenderOutput prints all of its messages.
  Status Print(const OutErr& outErr) &&;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The documents the marshallers print, rendered whole so that a failure prints nothing.
Result<std::string> RenderTable(const std::vector<GenericMessage>& msgs);
Result<std::string> RenderJson(const std::vector<GenericMessage>& msgs, int debugLevel);
Result<std::string> RenderYaml(const std::vector<GenericMessage>& msgs, int debugLevel);

// Header line, one line per row, then each note line. A row with fewer cells than columns is
// padded with empty cells; cells beyond the last column are dropped, as no header names them.
// Names, cells and notes are shown as pkg::PrintableText shows them, and measured so.
Status DisplayTable(const pkg::pb::vqctl::v1::Table& table, const std::vector<std::string>& notes,
                    const OutErr& outErr);
std::string FormatTable(const pkg::pb::vqctl::v1::Table& table,
                        const std::vector<std::string>& notes = {});
// An empty table with room for `rows` rows, for a list that may hold thousands of items. It is
// made on an arena left to the process's end, like the list it shows: built the usual way, each
// cell of a 10,000-session table was a call of malloc, and freeing the table after printing it
// was a call of free for each, an eighth of the command's time between them.
pkg::pb::vqctl::v1::Table& NewListTable(int rows);

// Removes the fields whose priority (object.meta.fieldPriority, dotted path to number) is above
// `level`; for a list object, from each of its "items".
void applyFieldPriority(nlohmann::json& object, int level);
// Deletes the field at a dotted path; paths do not descend into arrays.
void maskField(nlohmann::json& object, std::string_view path);

// Keeps tab, line feed, carriage return, printable ASCII and everything from U+00A0 up; drops
// other control characters; bytes that are not UTF-8 become U+FFFD.
std::string SanitizeStringForYaml(std::string_view text);
nlohmann::json sanitizeForYaml(nlohmann::json value);

// What a format means for a typed answer: "json" and "yaml" are the proto3 JSON mapping and its
// YAML form; the command's own tables render the formats it names.
template <class Message>
using TableFunc = std::function<Status(const Message&, const OutErr&)>;
template <class Message>
struct TypedTables {
  std::vector<std::pair<std::string, TableFunc<Message>>> ByFormat;
  // Renders every other format; without it another format is an error.
  TableFunc<Message> Otherwise;
};

Status UnsupportedOutputFormat(const std::string& output);

// The heap reserved (pkg::ReserveHugePageHeap) before asking for a list that may hold thousands
// of items: a list of 10,000 sessions takes about 40 MiB once parsed and rendered.
inline constexpr size_t kLargeAnswerHeap = 64 << 20;

template <class Message>
Status RenderTypedAnswer(const Message& answer, const std::string& output, const OutErr& outErr,
                         const TypedTables<Message>& tables);

// A typed message in the canonical proto3 JSON mapping (every field, declaration order, two-blank
// indentation), or that document as YAML; each followed by a line break (YAML by two).
Status AsJson(const google::protobuf::Message& message, const OutErr& outErr);
Status AsYaml(const google::protobuf::Message& message, const OutErr& outErr);
Result<std::string> MessageToJson(const google::protobuf::Message& message);
// MessageToJson's text (without its line break) written straight from the message's fields, for
// what typed answers hold; false, leaving `out` unspecified, for anything else: floating-point or
// byte values, well-known types other than timestamps, maps of messages, text that is not UTF-8.
bool WriteMessageJson(const google::protobuf::Message& message, std::string& out);
// The same text made from the library's JSON printer: MessageToJson's way for what
// WriteMessageJson does not take, and what it is checked against.
Result<std::string> LibraryMessageToJson(const google::protobuf::Message& message);
Result<std::string> MessageToYaml(const google::protobuf::Message& message);

template <class Message>
Status RenderTypedAnswer(const Message& answer, const std::string& output, const OutErr& outErr,
                         const TypedTables<Message>& tables) {
  if (output == "json")
    return AsJson(answer, outErr);
  if (output == "yaml")
    return AsYaml(answer, outErr);
  for (const auto& [format, table] : tables.ByFormat) {
    if (format == output)
      return table(answer, outErr);
  }
  if (tables.Otherwise)
    return tables.Otherwise(answer, outErr);
  return UnsupportedOutputFormat(output);
}

// List cells: values joined by ",", cut to `length` bytes ending in "..." when longer.
std::string arrayCol(const std::vector<std::string>& vals, int length);
// The number of values; in wide mode "(count) sorted,values" cut like arrayCol.
std::string arrayColWithCount(const std::vector<std::string>& vals, int length, bool wideMode);

// Writes a rendered document in one piece; a stream that refuses it is an error.
Status WriteOut(std::ostream& stream, std::string_view text);
// Writes a server's text (a reply's message) as one line, as PrintableText shows it.
Status WriteServerLine(std::ostream& stream, std::string_view text);

}  // namespace vqctl::cmd
