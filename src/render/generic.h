// Generic answers: the answers that carry the server's own encoding (GetResponse, ListJobResponse,
// PatchResponse), printed by format as the server's table, JSON or YAML.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "pkg/error.h"
#include "pkg/out_err.h"
#include "workflow/appliance/cluster_mgmt/vqctl/resources.pb.h"

namespace vqctl::render {

// An answer that carries the server's serialization as raw bytes plus its content type. Built
// from such a message by value, so a caller that moves the message in hands over the bytes
// without copying them.
class GenericMessage {
 public:
  GenericMessage(::cluster::cluster_mgmt_pb::vqctl::SerializationMethod contentType,
                 std::string raw)
      : contentType_(contentType), raw_(std::move(raw)) {}
  template <class M>
  requires requires(M m) {
    m.content_type();
    m.mutable_raw();
  }
  explicit GenericMessage(M message)
      : contentType_(message.content_type()), raw_(std::move(*message.mutable_raw())) {}

  ::cluster::cluster_mgmt_pb::vqctl::SerializationMethod GetContentType() const {
    return contentType_;
  }
  const std::string& GetRaw() const { return raw_; }

 private:
  ::cluster::cluster_mgmt_pb::vqctl::SerializationMethod contentType_;
  std::string raw_;
};

// Renders one complete answer, which may have arrived as several messages (stream chunks).
using OutputMarshaller =
    std::function<Status(const std::vector<GenericMessage>&, const pkg::OutErr&, int debugLevel)>;

Status TableMarshaller(const std::vector<GenericMessage>& msgs, const pkg::OutErr& outErr,
                       int debugLevel);
Status JsonMarshaller(const std::vector<GenericMessage>& msgs, const pkg::OutErr& outErr,
                      int debugLevel);
Status YamlMarshaller(const std::vector<GenericMessage>& msgs, const pkg::OutErr& outErr,
                      int debugLevel);

// Prints `msgs` with the marshaller of `output` and returns the marshaller's failure.
Status MarshalOutput(const std::vector<GenericMessage>& msgs, const pkg::OutErr& outErr,
                     const std::string& output, int debugLevel);
// Like MarshalOutput, but a marshaller failure is written to the error stream and is not
// returned: the command still succeeds.
Status RenderOutput(const std::vector<GenericMessage>& msgs, const pkg::OutErr& outErr,
                    const std::string& output, int debugLevel);

// The merged table the table marshaller prints, rendered whole so that a failure prints nothing.
Result<std::string> RenderTable(const std::vector<GenericMessage>& msgs);

}  // namespace vqctl::render
