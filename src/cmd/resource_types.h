// `vqctl types`: the resource types the server hosts, one a line.
#pragma once

#include <memory>

#include "cmd/cmd_ctx.h"

namespace vqctl::cmd {

struct ResourceTypesCmdOptions {
  CmdCtx& cmdCtx;
  std::unique_ptr<OutErr> outErr;

  Status Complete(cli::Command& command, const cli::Args& args);
  Status Run();
};

std::unique_ptr<cli::Command> NewResourceTypesCmd(CmdCtx& cmdCtx);

}  // namespace vqctl::cmd
