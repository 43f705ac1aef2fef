// The `job` command group: get and list jobs, set a job's priority, and show its network topology.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <google/protobuf/repeated_ptr_field.h>

#include "cmd/cmd_ctx.h"
#include "pkg/client_factory.h"
#include "workflow/appliance/cluster_mgmt/vqctl/jobs.pb.h"

namespace vqctl::cmd {

struct jobListOptions {
  std::string LabelsString;
  bool GetCurrentUserJobs = false;
  bool GetAllStates = false;
  int32_t Limit = 5000;
};

struct jobCmdCtx {
  CmdCtx& cmdCtx;
  std::string Output;
  std::unique_ptr<OutErr> outErr;
  pkg::VqCtlV1Client client;
  jobListOptions listOptions;

  // One job by name, or the job list when `name` is empty.
  Status Get(const pkg::CallContext& ctx, const std::string& name);
  Status SetPriority(const pkg::CallContext& ctx, const std::string& name,
                     const std::string& priority);
  // Performs the call first, then renders its answer by `Output`.
  Status handleProtoOutput(
      const std::function<Result<pkg::pb::vqctl::GetJobTopologyResponse>()>& call);
  Status topologyAsTable(const pkg::pb::vqctl::GetJobTopologyResponse& response);
};

using PreRunE = cli::Hook;
using JobPreRunE = std::function<PreRunE(jobCmdCtx&)>;

// Runs the steps in order with the same command and arguments; the first error stops the chain.
PreRunE chainedPreRunE(jobCmdCtx& jobCtx, std::initializer_list<JobPreRunE> steps);
PreRunE clientSetup(jobCmdCtx& jobCtx);
PreRunE expectRegularOutput(jobCmdCtx& jobCtx);

Status printTopologyTable(
    const google::protobuf::RepeatedPtrField<pkg::pb::vqctl::JobTopologyConnection>& connections,
    const google::protobuf::RepeatedPtrField<pkg::pb::vqctl::JobTopologyTaskResource>& memory,
    const OutErr& outErr);

std::unique_ptr<cli::Command> NewJobCmd(CmdCtx& cmdCtx);

}  // namespace vqctl::cmd
