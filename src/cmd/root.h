// The root command `vqctl`: global flags, the pre-run hook that prepares the command context,
// the post-run hook, and the process entry.
#pragma once

#include <memory>

#include "cmd/cmd_ctx.h"

namespace vqctl::cmd {

struct VqCtlFlags {
  std::string CfgPath;
  std::string Namespace;
  int DebugLevel = 0;
  std::string VerboseLevel;
};

std::unique_ptr<cli::Command> NewVqCtlCmd(CmdCtx& cmdCtx);

// Builds the tree on `cmdCtx` and runs it on `args` (without the program name), writing to the
// given streams; returns the exit status. The binary's main and the in-process tests share it.
int ExecuteWith(CmdCtx& cmdCtx, const cli::Args& args, std::ostream& out, std::ostream& err,
                std::istream& in);
int Execute(int argc, char** argv);

}  // namespace vqctl::cmd
