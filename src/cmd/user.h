// `vqctl user`: the cluster administrator blocks users from running jobs, lets them run jobs
// again, and lists the blocked ones.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "cmd/cmd_ctx.h"
#include "cmd/family.h"
#include "pkg/client_factory.h"
#include "workflow/appliance/cluster_mgmt/vqadm/user.pb.h"

namespace vqctl::cmd {

// One per subcommand; `Type` is "block", "unblock" or "list-blocked".
struct UserCmdOptions : FamilyCmdCtx<pkg::VqAdmV1Client> {
  using FamilyCmdCtx::FamilyCmdCtx;
  std::string Type;
  uint64_t UserId = 0;

  Status Complete(cli::Command& command, const cli::Args& args);
  Status Run();
  // Performs the call first, then renders its answer by `Output`.
  Status handleProtoOutput(
      const std::function<Result<pkg::pb::vqadm::UserListBlockedResponse>()>& call);
};

// Admission control is for the root user on a management node; the client refuses anyone else.
Status expectClusterAdmin(const CmdCtx& cmdCtx, const std::string& type);

Status userAsTable(const pkg::pb::vqadm::UserListBlockedResponse& response, const OutErr& outErr);

std::unique_ptr<cli::Command> NewUserCmd(CmdCtx& cmdCtx);
std::unique_ptr<cli::Command> NewUserBlockCmd(CmdCtx& cmdCtx);
std::unique_ptr<cli::Command> NewUserUnBlockCmd(CmdCtx& cmdCtx);
std::unique_ptr<cli::Command> NewUserListBlockedCmd(CmdCtx& cmdCtx);

}  // namespace vqctl::cmd
