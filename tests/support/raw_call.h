// A unary call whose request and reply stay in wire form, for tests of what a server sends byte
// for byte, whether or not it parses.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include <grpcpp/channel.h>
#include <grpcpp/support/status.h>

namespace vqctl::testing {

// Sends `request` as it is to `method` (its full path) and returns the reply's bytes.
std::expected<std::string, grpc::Status> CallRaw(const std::shared_ptr<grpc::Channel>& channel,
                                                 const char* method, const std::string& request);

}  // namespace vqctl::testing
