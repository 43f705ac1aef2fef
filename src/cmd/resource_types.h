// `vqctl types`: the resource types the server hosts, one a line.
#pragma once

#include <memory>

#include "cmd/cmd_ctx.h"
#include "cmd/family.h"
#include "pkg/client_factory.h"

namespace vqctl::cmd {

struct ResourceTypesCmdOptions : FamilyCmdCtx<pkg::VqCtlV1Client> {
  using FamilyCmdCtx::FamilyCmdCtx;

  Status Complete(cli::Command& command, const cli::Args& args);
  Status Run();
};

std::unique_ptr<cli::Command> NewResourceTypesCmd(CmdCtx& cmdCtx);

}  // namespace vqctl::cmd
