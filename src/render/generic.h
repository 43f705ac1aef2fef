// Generic answers: the answers that carry the server's own encoding (GetResponse, ListJobResponse,
// PatchResponse), printed by format as the server's table, JSON or YAML.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pkg/error.h"
#include "pkg/out_err.h"
#include "render/format.h"
#include "render/generic_message.h"

namespace vqctl::render {

// Renders one complete answer, which may have arrived as several messages (stream chunks).
using OutputMarshaller =
    std::function<Status(const std::vector<GenericMessage>&, const pkg::OutErr&, int debugLevel)>;

Status TableMarshaller(const std::vector<GenericMessage>& msgs, const pkg::OutErr& outErr,
                       int debugLevel);
Status JsonMarshaller(const std::vector<GenericMessage>& msgs, const pkg::OutErr& outErr,
                      int debugLevel);
Status YamlMarshaller(const std::vector<GenericMessage>& msgs, const pkg::OutErr& outErr,
                      int debugLevel);

// Prints `msgs` with the marshaller of `format` and returns the marshaller's failure.
Status MarshalOutput(const std::vector<GenericMessage>& msgs, const pkg::OutErr& outErr,
                     const Format& format, int debugLevel);
// Like MarshalOutput, but a marshaller failure is written to the error stream and is not
// returned: the command still succeeds.
Status RenderOutput(const std::vector<GenericMessage>& msgs, const pkg::OutErr& outErr,
                    const Format& format, int debugLevel);

// The merged table the table marshaller prints, rendered whole so that a failure prints nothing.
Result<std::string> RenderTable(const std::vector<GenericMessage>& msgs);

// Renders the messages of one answer as they arrive, so that the bytes of each can go once it is
// rendered; nothing is written before the whole answer is rendered, so a bad message prints
// nothing. JSON and YAML are rendered message by message, on a second thread too where a second
// CPU is free; other formats once all have come. It sets the heap up for the answer it holds, so
// it is made before the answer is asked for.
class AnswerRenderer {
 public:
  AnswerRenderer(const Format& format, int debugLevel);
  ~AnswerRenderer();
  AnswerRenderer(const AnswerRenderer&) = delete;
  AnswerRenderer& operator=(const AnswerRenderer&) = delete;

  void Add(GenericMessage msg);
  // Prints the answer as RenderOutput prints all of its messages.
  Status Print(const pkg::OutErr& outErr) &&;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vqctl::render
