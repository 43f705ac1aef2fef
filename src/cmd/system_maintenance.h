// The `system-maintenance` command group: create memory BIST, VDDC and wafer-diagnostic
// workflows (with the power-profile checks), and show workflows and their jobs.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <absl/time/time.h>
#include <google/protobuf/repeated_ptr_field.h>

#include "cmd/cmd_ctx.h"
#include "cmd/family.h"
#include "pkg/client_factory.h"
#include "workflow/appliance/cluster_mgmt/tervanix/common.pb.h"
#include "workflow/appliance/cluster_mgmt/vqadm/system_maintenance.pb.h"

namespace vqctl::cmd {

extern const std::vector<std::string> SupportedPowerProfiles;

// What the subcommands of the family share: the administrative client, the output format and the
// writers.
struct sysMaintCmdCtx : FamilyCmdCtx<pkg::VqAdmV1Client> {
  using FamilyCmdCtx::FamilyCmdCtx;
};

// `--systems`: required; a single "all" in any case means every system (an empty list).
Result<std::vector<std::string>> getSystemsFromStringSlice(const std::vector<std::string>& systems);

// The memory the maintenance pods ask for: 32 GiB, except wafer-diag runs (80 GiB without
// variants or with variant 0 or 1, 4 GiB for variant 4 alone).
tervanix::ResourceInfo getSystemMaintenanceResourceInfo(
    const pkg::pb::vqadm::CreateSystemMaintenanceRequest& request);

// The checks of a create command's request before its client is made: the power profile's name,
// the texts, and whether the server and the systems take the profile.
Status checkSystemMaintenanceRequest(CmdCtx& cmdCtx,
                                     const pkg::pb::vqadm::CreateSystemMaintenanceRequest& request);
// The submission and the output of a create command. Errors of the administrative service are
// returned as they come.
Status createSystemMaintenance(const pkg::VqAdmV1Client& adm, const pkg::WallClock& clock,
                               const pkg::pb::vqadm::CreateSystemMaintenanceRequest& request,
                               const render::Format& outputFormat, const OutErr& outErr);

std::string mapJobStatusToHuman(int jobStatus);
std::string mapWorkflowTypeToHuman(int workflowType);
// "(count) sorted,names", cut after 60 bytes (at a character boundary) with "..."; empty for none.
std::string systemsCell(std::vector<std::string> systems);
// "(2/1/3) SUCCEEDED/FAILED/TOTAL" from the number of jobs per status, in status order.
std::string statusCell(const std::map<int, int64_t>& jobsByStatus);

Status displaySystemMaintenanceJobsTable(
    const google::protobuf::RepeatedPtrField<pkg::pb::vqadm::SystemMaintenanceJob>& jobs,
    absl::Time now, const OutErr& outErr);
Status displaySystemMaintenanceWorkflowsTable(
    const google::protobuf::RepeatedPtrField<pkg::pb::vqadm::SystemMaintenanceWorkflow>& workflows,
    absl::Time now, const OutErr& outErr);

std::unique_ptr<cli::Command> NewSysMaintCmd(CmdCtx& cmdCtx);

}  // namespace vqctl::cmd
