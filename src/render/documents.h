// The JSON and YAML documents of generic answers: one document from the messages of an answer,
// each message rendered as it arrives, on a second thread too where a second CPU is free.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pkg/error.h"
#include "pkg/out_err.h"
#include "render/generic.h"

namespace vqctl::render {

// The documents the JSON and YAML marshallers print, rendered whole so that a failure prints
// nothing.
Result<std::string> RenderJson(const std::vector<GenericMessage>& msgs, int debugLevel);
Result<std::string> RenderYaml(const std::vector<GenericMessage>& msgs, int debugLevel);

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
  Status Print(const pkg::OutErr& outErr) &&;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vqctl::render
