// `vqctl debug-artifact`: shows and changes until when the cluster keeps a job's debug artifacts.
#pragma once

#include <memory>
#include <string>

#include "cmd/cmd_ctx.h"
#include "cmd/family.h"
#include "pkg/client_factory.h"

namespace vqctl::cmd {

struct DebugArtifactStatusOptions : FamilyCmdCtx<pkg::VqCtlV1Client> {
  using FamilyCmdCtx::FamilyCmdCtx;
  std::string Name;

  Status Complete(cli::Command& command, const cli::Args& args);
  Status Run();
};

struct DebugArtifactUpdateOptions : FamilyCmdCtx<pkg::VqCtlV1Client> {
  using FamilyCmdCtx::FamilyCmdCtx;
  std::string Name;
  // YYYY-MM-DD as typed, or today's UTC date with MarkDelete.
  std::string RetentionDeadline;
  bool MarkDelete = false;

  Status Complete(cli::Command& command, const cli::Args& args);
  Status Run();
};

std::unique_ptr<cli::Command> NewDebugArtifactCmd(CmdCtx& cmdCtx);
std::unique_ptr<cli::Command> NewDebugArtifactUpdateCmd(CmdCtx& cmdCtx);

}  // namespace vqctl::cmd
