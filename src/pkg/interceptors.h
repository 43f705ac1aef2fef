// Call interceptors that attach the caller's identity, namespace and client versions to every
// call, and turn TLS handshake failures into a message that says what to check.
#pragma once

#include <atomic>
#include <memory>
#include <string_view>
#include <vector>

#include <grpcpp/support/client_interceptor.h>

#include "pkg/client_settings.h"

namespace vqctl::pkg {

// Outermost first: the auth interceptors, the namespace interceptors, then (unary calls only)
// the certificate-error and client-metadata interceptors. They read `settings` and
// `userAuthEnabled` (which the server's answer sets) of the connection they serve, which
// outlives them.
std::vector<std::unique_ptr<grpc::experimental::ClientInterceptorFactoryInterface>>
NewInterceptorChain(const ClientSettings& settings, const std::atomic<bool>& userAuthEnabled);

// True when a call's error text reports a failed TLS handshake, in any of the wordings of the
// gRPC runtime.
bool IsHandshakeFailure(std::string_view message);

}  // namespace vqctl::pkg
