// `vqctl clear-worker-cache`: asks the server to clear the cache on every worker node.
#pragma once

#include <memory>

#include "cmd/cmd_ctx.h"
#include "cmd/family.h"
#include "pkg/client_factory.h"

namespace vqctl::cmd {

struct ClearWorkerCacheCmdOptions : FamilyCmdCtx<pkg::VqCtlV1Client> {
  using FamilyCmdCtx::FamilyCmdCtx;

  Status Complete(cli::Command& command, const cli::Args& args);
  Status Run();
};

std::unique_ptr<cli::Command> NewClearWorkerCacheCmd(CmdCtx& cmdCtx);

}  // namespace vqctl::cmd
