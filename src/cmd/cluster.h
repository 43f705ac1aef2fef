// `vqctl cluster`: the group of cluster-wide information commands.
#pragma once

#include <memory>

#include "cmd/cmd_ctx.h"

namespace vqctl::cmd {

std::unique_ptr<cli::Command> NewClusterCmd(CmdCtx& cmdCtx);

}  // namespace vqctl::cmd
