// The JSON and YAML documents of generic answers: one document from the messages of an answer,
// each message rendered as it arrives, on a second thread too where a second CPU is free.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pkg/error.h"
#include "render/format.h"
#include "render/generic_message.h"

namespace vqctl::render {

// The documents the JSON and YAML marshallers print, rendered whole so that a failure prints
// nothing.
Result<std::string> RenderJson(const std::vector<GenericMessage>& msgs, int debugLevel);
Result<std::string> RenderYaml(const std::vector<GenericMessage>& msgs, int debugLevel);

// A JSON or YAML document rendered from the messages of one answer as they arrive: each message
// where it is added, or on a second thread while the caller goes on receiving.
class ArrivingDocument {
 public:
  ArrivingDocument(FormatKind kind, int debugLevel);  // kind: Json or Yaml
  ~ArrivingDocument();
  ArrivingDocument(ArrivingDocument&&) noexcept;
  ArrivingDocument& operator=(ArrivingDocument&&) noexcept;

  void Add(GenericMessage msg);
  // The document's text in pieces, to be written one after another, or its first failure in
  // message order.
  Result<std::vector<std::string>> Finish() &&;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vqctl::render
