// Generic answers by format: the server's tables merged into one, and the marshallers that print
// each format.
#include "render/generic.h"

#include <optional>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "pkg/util.h"
#include "render/documents.h"
#include "render/format.h"
#include "render/last_answer.h"
#include "render/table.h"
#include "render/write.h"
#include "workflow/appliance/cluster_mgmt/vqctl/v1/meta.pb.h"

namespace vqctl::render {

namespace pb = ::cluster::cluster_mgmt_pb::vqctl;

namespace {

// The content type is checked before the bytes are parsed, so an answer in another encoding gets
// its own message. `idx` counts from 0 and serves only the messages.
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
  return ColumnNames(a) == ColumnNames(b);
}

// The marshaller of a registered format.
OutputMarshaller marshallerOf(FormatKind kind) {
  switch (kind) {
    case FormatKind::Json:
      return JsonMarshaller;
    case FormatKind::Yaml:
      return YamlMarshaller;
    // Table shares this branch with every kind that has no marshaller. MarshalOutput calls
    // CheckOutputFormat first, so only Table reaches it from there.
    default:
      return TableMarshaller;
  }
}

Status printRendered(const Result<std::string>& text, const pkg::OutErr& outErr) {
  if (!text)
    return std::unexpected(text.error());
  return WriteOut(outErr.Out(), *text);
}

}  // namespace

// Merges the rows of all messages, in message order, under one set of columns. The first message
// that has columns sets them, and each later one must repeat the same names. Nothing is formatted
// until every message has been decoded, so one bad message fails the whole table.
Result<std::string> RenderTable(const std::vector<GenericMessage>& msgs) {
  pb::v1::Table merged;
  bool haveColumns = false;
  for (size_t idx = 0; idx < msgs.size(); ++idx) {
    auto table = decodeTable(msgs[idx], idx);
    if (!table)
      return std::unexpected(table.error());
    // Messages without columns are let through until some message brings them, and their rows are
    // kept. With columns [], [A B], [A B] the second message sets A B and the third is compared
    // with it; an empty set after that counts as a difference and fails.
    if (!haveColumns && table->columns_size() > 0) {
      *merged.mutable_columns() = table->columns();
      haveColumns = true;
    } else if (haveColumns && !sameColumns(*table, merged)) {
      // The names are the server's.
      return Fail(pkg::PrintableText(fmt::format(
          "table column definition of msg idx {} ([{}]) differ from 1st msg ([{}])", idx,
          fmt::join(ColumnNames(*table), " "), fmt::join(ColumnNames(merged), " "))));
    }
    // The rows can be moved out because `table` is this iteration's own decoded copy; the messages
    // in `msgs` stay as they were.
    for (auto& row : *table->mutable_rows())
      *merged.add_rows() = std::move(row);
  }
  return FormatTable(merged);
}

Status TableMarshaller(const std::vector<GenericMessage>& msgs, const pkg::OutErr& outErr, int) {
  return printRendered(RenderTable(msgs), outErr);
}

Status JsonMarshaller(const std::vector<GenericMessage>& msgs, const pkg::OutErr& outErr,
                      int debugLevel) {
  return printRendered(RenderJson(msgs, debugLevel), outErr);
}

Status YamlMarshaller(const std::vector<GenericMessage>& msgs, const pkg::OutErr& outErr,
                      int debugLevel) {
  return printRendered(RenderYaml(msgs, debugLevel), outErr);
}

// Returns every failure to the caller and prints none of them, unlike RenderOutput.
Status MarshalOutput(const std::vector<GenericMessage>& msgs, const pkg::OutErr& outErr,
                     const Format& format, int debugLevel) {
  if (auto st = CheckOutputFormat(format); !st)
    return st;
  return marshallerOf(format.Kind())(msgs, outErr, debugLevel);
}

// An unregistered format is returned as a failure. A failure after that check is printed to the
// error stream instead, and the status returned is then that of this printing.
Status RenderOutput(const std::vector<GenericMessage>& msgs, const pkg::OutErr& outErr,
                    const Format& format, int debugLevel) {
  // Checked here as well as in MarshalOutput, so that a bad format is returned rather than printed
  // as a failed rendering.
  if (auto st = CheckOutputFormat(format); !st)
    return st;
  if (auto st = MarshalOutput(msgs, outErr, format, debugLevel); !st)
    return WriteOut(outErr.Err(), st.error().Message() + "\n");
  return {};
}

// Only one of `document` and `msgs` is filled. The constructor decides which by creating the
// document or not, and Add and Print follow that choice.
struct AnswerRenderer::State {
  Format format;
  int debugLevel = 0;
  std::optional<ArrivingDocument> document;  // JSON and YAML
  std::vector<GenericMessage> msgs;          // every other format, rendered at the end
};

AnswerRenderer::AnswerRenderer(const Format& format, int debugLevel)
    : state_(std::make_unique<State>()) {
  state_->format = format;
  state_->debugLevel = debugLevel;
  if (const FormatKind kind = format.Kind(); kind == FormatKind::Json || kind == FormatKind::Yaml) {
    state_->document.emplace(kind, debugLevel);
  }
  // A document is held as one large text per message, which needs only that freed buffers stay in
  // the process for the next message; a table is built from many small parsed pieces, which the
  // reserved heap serves without a page fault for each.
  if (state_->document) {
    KeepBuffersForLargeTexts();
  } else {
    ReserveHeapForManyParts();
  }
}

// Defined here because destroying the unique_ptr needs the complete State, which the header only
// declares.
AnswerRenderer::~AnswerRenderer() = default;

void AnswerRenderer::Add(GenericMessage msg) {
  if (state_->document) {
    state_->document->Add(std::move(msg));
  } else {
    state_->msgs.push_back(std::move(msg));
  }
}

// Called on an rvalue, as the document is used up by Finish. A document's failure is printed to
// the error stream as in RenderOutput, and nothing of its text is written before Finish has
// succeeded.
Status AnswerRenderer::Print(const pkg::OutErr& outErr) && {
  // A format such as "wide" is refused only at this point, after its messages have been collected;
  // the constructor does not check it.
  if (!state_->document)
    return RenderOutput(state_->msgs, outErr, state_->format, state_->debugLevel);
  auto text = std::move(*state_->document).Finish();
  if (!text)
    return WriteOut(outErr.Err(), text.error().Message() + "\n");
  return WritePieces(outErr.Out(), *text);
}

}  // namespace vqctl::render
