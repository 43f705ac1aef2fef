// `vqctl label`: sets and removes labels on one resource through the server's generic merge patch.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cmd/cmd_ctx.h"

namespace vqctl::cmd {

struct LabelCmdOptions {
  std::string Type;
  std::string Name;
  std::map<std::string, std::string> Labels;
  std::vector<std::string> RemoveLabels;
  std::string Output;
  int DebugLevel = 0;
  CmdCtx& cmdCtx;
  std::unique_ptr<OutErr> outErr;

  // Checks the output format and the arguments, in that order, before any remote call.
  Status Complete(cli::Command& command, const cli::Args& args);
  Status Run();
};

using ParsedLabels = std::pair<std::map<std::string, std::string>, std::vector<std::string>>;

// "k=v" sets, "k-" removes, a bare word sets the empty value; more than one "=" is an error.
Result<ParsedLabels> parseLabels(const std::vector<std::string>& args);

// The merge-patch document: {"meta":{"labels":{...}}}, compact, keys sorted, null for removals.
Result<std::string> labelPatchBody(const std::map<std::string, std::string>& labels,
                                   const std::vector<std::string>& removeLabels);

std::unique_ptr<cli::Command> NewLabelCmd(CmdCtx& cmdCtx);

}  // namespace vqctl::cmd
