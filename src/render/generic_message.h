// A generic answer's message: the server's serialization as raw bytes and its content type, as
// GetResponse, ListJobResponse and PatchResponse carry it.
#pragma once

#include <string>
#include <utility>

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

}  // namespace vqctl::render
