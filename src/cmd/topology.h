// `vqctl cluster topology`: how nodes and systems are cabled to the cluster's switches.
#pragma once

#include <functional>
#include <memory>

#include "cmd/cmd_ctx.h"
#include "cmd/family.h"
#include "pkg/client_factory.h"
#include "workflow/appliance/cluster_mgmt/vqctl/cluster_topology.pb.h"

namespace vqctl::cmd {

struct ClusterTopologyOptions : FamilyCmdCtx<pkg::VqCtlV1Client> {
  using FamilyCmdCtx::FamilyCmdCtx;
  bool SwitchOnly = false;

  Status Complete(cli::Command& command, const cli::Args& args);
  Status Run();
  // Performs the call first, then renders its answer by `Output`.
  Status handleProtoOutput(
      const std::function<Result<pkg::pb::vqctl::GetClusterTopologyResponse>()>& call);
  Status topologyAsTable(const pkg::pb::vqctl::GetClusterTopologyResponse& response);
};

// One row per connection, then the port-affinity lines and the warnings, each sorted.
Status printDetailedView(const pkg::pb::vqctl::GetClusterTopologyResponse& response,
                         const OutErr& outErr);
// One row per switch: the first connection received on it.
Status printSwitchOnlyView(const pkg::pb::vqctl::GetClusterTopologyResponse& response,
                           const OutErr& outErr);

std::unique_ptr<cli::Command> NewClusterTopologyCmd(CmdCtx& cmdCtx);

}  // namespace vqctl::cmd
