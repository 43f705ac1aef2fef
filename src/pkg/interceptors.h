// Call interceptors that attach the caller's identity, namespace and client versions to every
// call, and turn TLS handshake failures into a message that says what to check.
#pragma once

#include <memory>
#include <vector>

#include <grpcpp/support/client_interceptor.h>

namespace vqctl::pkg {

class ClientFactoryImpl;

// Outermost first: the auth interceptors, the namespace interceptors, then (unary calls only)
// the certificate-error and client-metadata interceptors.
std::vector<std::unique_ptr<grpc::experimental::ClientInterceptorFactoryInterface>>
NewInterceptorChain(ClientFactoryImpl& factory);

// True when a call's error text reports a failed TLS handshake, in any of the wordings of the
// gRPC runtime.
bool IsHandshakeFailure(std::string_view message);

}  // namespace vqctl::pkg
