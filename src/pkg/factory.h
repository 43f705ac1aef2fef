// The client factory: one gRPC connection to the cluster server per invocation, with transport
// security, the namespace-aware authority, the call interceptors and the retry policy.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include <grpcpp/channel.h>

#include "cmd/cmd_ctx.h"
#include "pkg/client_factory.h"
#include "pkg/config.h"

namespace vqctl::pkg {

class ClientFactoryImpl : public ClientFactory {
 public:
  ClientFactoryImpl(Cluster cluster, NamespaceCertAuthority nsCertAuth, cmd::CmdCtx& cmdCtx);

  Status Close() override;
  Result<ClusterV1Client> NewClusterV1(const CallContext& ctx) override;
  Result<VqAdmV1Client> NewVqAdmV1(const CallContext& ctx) override;
  Result<VqCtlV1Client> NewVqCtlV1(const CallContext& ctx) override;

  bool IsUserAuthEnabled() const { return isUserAuthEnabled_.load(); }
  cmd::CmdCtx& CommandContext() const { return cmdCtx_; }

 private:
  Result<std::shared_ptr<grpc::Channel>> getConn();
  Status loadServerConfig(const CallContext& ctx);

  Cluster cluster_;
  NamespaceCertAuthority nsCertAuth_;
  cmd::CmdCtx& cmdCtx_;
  std::shared_ptr<grpc::Channel> conn_;
  std::mutex mu_;
  std::atomic<bool> isUserAuthEnabled_{false};
};

std::shared_ptr<ClientFactoryImpl> NewClientFactory(Cluster cluster,
                                                    NamespaceCertAuthority nsCertAuth,
                                                    cmd::CmdCtx& cmdCtx);

// The message users see for a failed call: the server's text without the status code, with
// internal resource names replaced by the names users know.
Error FormatGrpcError(const Error& err);

Result<std::string> buildNsAwareAuthority(const std::string& base, const std::string& ns);

}  // namespace vqctl::pkg
