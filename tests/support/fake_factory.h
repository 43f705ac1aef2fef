// A client factory that skips the configuration: every client talks over one insecure channel
// to a given address, so tests can drive commands or parts of them against the fake server.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include <grpcpp/channel.h>

#include "pkg/client_factory.h"

namespace vqctl::testing {

class ChannelFactory final : public pkg::ClientFactory {
 public:
  explicit ChannelFactory(const std::string& address);
  Status Close() override;
  Result<pkg::ClusterV1Client> NewClusterV1() override;
  Result<pkg::VqAdmV1Client> NewVqAdmV1() override;
  Result<pkg::VqCtlV1Client> NewVqCtlV1() override;

  // How often Close was called.
  int Closes() const { return closes_; }

 private:
  std::shared_ptr<grpc::Channel> channel_;
  std::atomic<int> closes_ = 0;
};

}  // namespace vqctl::testing
