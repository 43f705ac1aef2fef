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

// What the three subcommands share: the administrative client and the user id of block and
// unblock.
struct userCmdCtx : FamilyCmdCtx<pkg::VqAdmV1Client> {
  using FamilyCmdCtx::FamilyCmdCtx;
  uint64_t UserId = 0;
};

struct UserBlockOptions : userCmdCtx {
  using userCmdCtx::userCmdCtx;
  Status Complete(cli::Command& command, const cli::Args& args);
  Status Run();
};

struct UserUnblockOptions : userCmdCtx {
  using userCmdCtx::userCmdCtx;
  Status Complete(cli::Command& command, const cli::Args& args);
  Status Run();
};

struct UserListBlockedOptions : userCmdCtx {
  using userCmdCtx::userCmdCtx;
  Status Complete(cli::Command& command, const cli::Args& args);
  Status Run();
};

// Admission control is for the root user on a management node; the client refuses anyone else.
Status expectClusterAdmin(const CmdCtx& cmdCtx, const std::string& type);

Status userAsTable(const pkg::pb::vqadm::UserListBlockedResponse& response, const OutErr& outErr);

std::unique_ptr<cli::Command> NewUserCmd(CmdCtx& cmdCtx);
std::unique_ptr<cli::Command> NewUserBlockCmd(CmdCtx& cmdCtx);
std::unique_ptr<cli::Command> NewUserUnBlockCmd(CmdCtx& cmdCtx);
std::unique_ptr<cli::Command> NewUserListBlockedCmd(CmdCtx& cmdCtx);

}  // namespace vqctl::cmd
