// Service clients over one insecure channel.
#include "support/fake_factory.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

namespace vqctl::testing {

// Creating the channel does not connect: gRPC dials on first use, so a bad address shows up as a
// failed call, not here.
ChannelFactory::ChannelFactory(const std::string& address)
    : channel_(grpc::CreateChannel(address, grpc::InsecureChannelCredentials())) {}

Status ChannelFactory::Close() {
  // Only counts; the channel stays open, so clients made earlier can still call after Close.
  ++closes_;
  return {};
}

Result<pkg::ClusterV1Client> ChannelFactory::NewClusterV1() {
  // Each stub shares ownership of the one channel, so it may outlive this factory.
  return pkg::ClusterV1Client(pkg::pb::ClusterManagement::NewStub(channel_));
}

Result<pkg::VqAdmV1Client> ChannelFactory::NewVqAdmV1() {
  return pkg::VqAdmV1Client(pkg::pb::vqadm::VqAdmV1::NewStub(channel_));
}

Result<pkg::VqCtlV1Client> ChannelFactory::NewVqCtlV1() {
  return pkg::VqCtlV1Client(pkg::pb::vqctl::VqCtlV1::NewStub(channel_));
}

}  // namespace vqctl::testing
