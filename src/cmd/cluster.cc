// `vqctl cluster`: a group without an action of its own; run alone it shows its help.
#include "cmd/cluster.h"

#include "cmd/family.h"
#include "cmd/topology.h"

namespace vqctl::cmd {

namespace {

constexpr const char* kClusterExample = R"(
# Get detailed cluster topology information
vqctl cluster topology

# Get only switch information
vqctl cluster topology --switch-only)";

}  // namespace

std::unique_ptr<cli::Command> NewClusterCmd(CmdCtx& cmdCtx) {
  auto cmd = std::make_unique<cli::Command>("cluster", "Manage cluster resources and information");
  cmd->Long = "Manage Tervanix cluster resources, view status and topology information.";
  cmd->Example = kClusterExample;
  cmd->AddCommand(NewClusterTopologyCmd(cmdCtx));
  SetDefaults(*cmd);
  return cmd;
}

}  // namespace vqctl::cmd
