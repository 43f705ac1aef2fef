// The client factory: one gRPC connection to the cluster server per invocation, with transport
// security, the namespace-aware authority, the call interceptors and the retry policy.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <grpcpp/channel.h>

#include "pkg/client_factory.h"
#include "pkg/client_settings.h"
#include "pkg/config.h"

namespace vqctl::pkg {

class ClientFactoryImpl : public ClientFactory {
 public:
  ClientFactoryImpl(Cluster cluster, NamespaceCertAuthority nsCertAuth, ClientSettings settings);

  Status Close() override;
  Result<ClusterV1Client> NewClusterV1() override;
  Result<VqAdmV1Client> NewVqAdmV1() override;
  Result<VqCtlV1Client> NewVqCtlV1() override;

 private:
  Result<std::shared_ptr<grpc::Channel>> getConn();
  Status loadServerConfig();
  // A client of `Service` on the connection, once the server's configuration is read.
  template <typename Service>
  Result<std::shared_ptr<typename Service::StubInterface>> newClient();

  Cluster cluster_;
  NamespaceCertAuthority nsCertAuth_;
  ClientSettings settings_;
  std::shared_ptr<grpc::Channel> conn_;
  std::mutex mu_;
  std::atomic<bool> isUserAuthEnabled_{false};
};

std::shared_ptr<ClientFactoryImpl> NewClientFactory(Cluster cluster,
                                                    NamespaceCertAuthority nsCertAuth,
                                                    ClientSettings settings);

// The message users see for a failed call: the server's text without the status code, with
// internal resource names replaced by the names users know and control characters escaped
// (PrintableText).
Error FormatGrpcError(const Error& err);

// Refuses a server address that the connection library would not dial as written: a port outside
// 1 to 65535 (it takes the port modulo 65536) or an IPv6 literal without brackets. The error
// gives the reason only; the caller names the address and where it came from.
Status CheckServerAddress(std::string_view server);

Result<std::string> buildNsAwareAuthority(const std::string& base, const std::string& ns);

}  // namespace vqctl::pkg
