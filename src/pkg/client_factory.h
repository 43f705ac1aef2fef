// The seam through which commands obtain service clients; the connection behind it is the
// factory's business, and tests inject their own factory.
#pragma once

#include <memory>

#include "pkg/error.h"
#include "workflow/appliance/cluster_mgmt/cluster.grpc.pb.h"
#include "workflow/appliance/cluster_mgmt/vqadm/vqadm.grpc.pb.h"
#include "workflow/appliance/cluster_mgmt/vqctl/vqctl.grpc.pb.h"

namespace vqctl::pkg {

namespace pb = ::cluster::cluster_mgmt_pb;
using VqCtlV1Client = std::shared_ptr<pb::vqctl::VqCtlV1::StubInterface>;
using VqAdmV1Client = std::shared_ptr<pb::vqadm::VqAdmV1::StubInterface>;
using ClusterV1Client = std::shared_ptr<pb::ClusterManagement::StubInterface>;

// Carries what every call of one invocation shares. The tool's calls have no deadline of their
// own; commands with a time limit enforce it around the calls.
class ClientFactory {
 public:
  virtual ~ClientFactory() = default;
  virtual Status Close() = 0;
  virtual Result<ClusterV1Client> NewClusterV1() = 0;
  virtual Result<VqAdmV1Client> NewVqAdmV1() = 0;
  virtual Result<VqCtlV1Client> NewVqCtlV1() = 0;
};

}  // namespace vqctl::pkg
