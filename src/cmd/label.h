// `vqctl label`: sets and removes labels on one resource through the server's generic merge patch.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cmd/cmd_ctx.h"
#include "cmd/family.h"
#include "pkg/client_factory.h"

namespace vqctl::cmd {

struct LabelCmdOptions : FamilyCmdCtx<pkg::VqCtlV1Client> {
  using FamilyCmdCtx::FamilyCmdCtx;
  std::string Type;
  std::string Name;
  std::map<std::string, std::string> Labels;
  std::vector<std::string> RemoveLabels;

  // Checks the arguments, after the output format, before any remote call.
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
