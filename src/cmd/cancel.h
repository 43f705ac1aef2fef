// `vqctl cancel job`: asks the server to move a job to the cancelled state.
#pragma once

#include <memory>
#include <string>

#include "cmd/cmd_ctx.h"
#include "cmd/family.h"
#include "pkg/client_factory.h"

namespace vqctl::cmd {

struct CancelCmdOptions : FamilyCmdCtx<pkg::VqCtlV1Client> {
  using FamilyCmdCtx::FamilyCmdCtx;
  std::string Name;
  bool Force = false;

  // The run hook checks the arguments: the first only reads well ("cancel job") and is not
  // compared with anything.
  Status Complete(cli::Command& command, const cli::Args& args);
  Status Run();
};

std::unique_ptr<cli::Command> NewCancelCmd(CmdCtx& cmdCtx);

}  // namespace vqctl::cmd
