// `vqctl types`.
#include "cmd/resource_types.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cmd/family.h"
#include "pkg/factory.h"
#include "pkg/util.h"

namespace vqctl::cmd {
namespace {

// Asks the server for its resource types and prints their names, one per line and in the order the
// server sent them. Complete refuses arguments and creates the writers that Run prints through, so
// it has to run first. Run gets its client from the context's factory and passes on a failed
// connection or call before anything is printed.
const ArgCount kTypesArgs = NoArgs("the types command does not take any arguments");

}  // namespace

Status ResourceTypesCmdOptions::Complete(cli::Command&, const cli::Args& args) {
  if (auto st = kTypesArgs.Check(args); !st)
    return st;
  return {};
}

Status ResourceTypesCmdOptions::Run() {
  grpc::ClientContext context;
  pkg::pb::vqctl::ListResourceTypesRequest request;
  pkg::pb::vqctl::ListResourceTypesResponse response;
  grpc::Status status = client->ListResourceTypes(&context, request, &response);
  if (!status.ok())
    return callFailure(status);
  std::vector<std::string> names;
  for (const auto& item : response.items())
    names.push_back(pkg::PrintableText(item.name()));
  outErr->Out() << fmt::format("{}\n", fmt::join(names, "\n"));
  return {};
}

std::unique_ptr<cli::Command> NewResourceTypesCmd(CmdCtx& cmdCtx) {
  auto cmd = std::make_unique<cli::Command>("types", "Display resource types");
  cmd->Long =
      "Display resource types that the server hosts.\n\nThis is to be used in the TYPE argument "
      "of commands such as get or label.";
  cmd->Example = "  vqctl types";
  Attach(*cmd, std::make_shared<ResourceTypesCmdOptions>(cmdCtx), kCompleteThenRun);
  SetDefaults(*cmd);
  return cmd;
}

}  // namespace vqctl::cmd
