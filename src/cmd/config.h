// The `config` family: view the client configuration and edit its clusters and contexts.
#pragma once

#include <memory>

#include "cmd/cmd_ctx.h"

namespace vqctl::cmd {

std::unique_ptr<cli::Command> NewConfigCmd(CmdCtx& cmdCtx);

}  // namespace vqctl::cmd
