/*
 * Makes one blocking unary call through gRPC's generic stub, which takes byte buffers instead of
 * message types, so nothing is serialized or parsed here.
 */
#include "support/raw_call.h"

#include <future>
#include <vector>

#include <grpcpp/generic/generic_stub.h>

namespace vqctl::testing {

std::expected<std::string, grpc::Status> CallRaw(const std::shared_ptr<grpc::Channel>& channel,
                                                 const char* method, const std::string& request) {
  grpc::GenericStub stub(channel);
  grpc::ClientContext context;
  grpc::Slice requestBytes(request);
  grpc::ByteBuffer sent(&requestBytes, 1);
  grpc::ByteBuffer received;
  std::promise<grpc::Status> done;
  stub.UnaryCall(&context, method, grpc::StubOptions(), &sent, &received,
                 [&done](grpc::Status status) { done.set_value(std::move(status)); });
  // Waits for the callback, because the call uses the context, buffers and promise on this stack
  // until then.
  if (grpc::Status status = done.get_future().get(); !status.ok())
    return std::unexpected(status);
  // The reply may be split over several slices, joined here in order.
  std::vector<grpc::Slice> slices;
  if (grpc::Status status = received.Dump(&slices); !status.ok())
    return std::unexpected(status);
  std::string wire;
  for (const auto& slice : slices)
    wire.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
  return wire;
}

}  // namespace vqctl::testing
