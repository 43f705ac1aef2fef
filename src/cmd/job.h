// The `job` command group: get and list jobs, set a job's priority, and show its network topology.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <google/protobuf/repeated_ptr_field.h>

#include "cmd/cmd_ctx.h"
#include "cmd/family.h"
#include "pkg/client_factory.h"
#include "workflow/appliance/cluster_mgmt/vqctl/jobs.pb.h"

namespace vqctl::cmd {

// What the flags, the pre-run steps and the run hook of one `job` subcommand share.
struct jobCmdCtx : FamilyCmdCtx<pkg::VqCtlV1Client> {
  using FamilyCmdCtx::FamilyCmdCtx;

  Status SetPriority(const std::string& name, const std::string& priority);
  // Performs the call first, then renders its answer by `Output`.
  Status handleProtoOutput(
      const std::function<Result<pkg::pb::vqctl::GetJobTopologyResponse>()>& call);
  Status topologyAsTable(const pkg::pb::vqctl::GetJobTopologyResponse& response);
};

Status printTopologyTable(
    const google::protobuf::RepeatedPtrField<pkg::pb::vqctl::JobTopologyConnection>& connections,
    const google::protobuf::RepeatedPtrField<pkg::pb::vqctl::JobTopologyTaskResource>& memory,
    const OutErr& outErr);

std::unique_ptr<cli::Command> NewJobCmd(CmdCtx& cmdCtx);

}  // namespace vqctl::cmd
