// `vqctl clear-worker-cache`: one ClearWorkerCache call and the server's message.
#include "cmd/clear.h"

#include "cmd/family.h"
#include "pkg/factory.h"
#include "render/write.h"
#include "workflow/appliance/cluster_mgmt/vqctl/debug_artifact.pb.h"

namespace vqctl::cmd {

namespace pb = pkg::pb::vqctl;

namespace {

// Gives the command nothing to interpret: Complete only rejects a command line with arguments, and
// Run makes one blocking call with an empty request, then passes the server's message on or turns
// a failed status into the command's error.
const ArgCount kClearWorkerCacheArgs =
    NoArgs("the clear-worker-cache command does not take any arguments");

}  // namespace

Status ClearWorkerCacheCmdOptions::Complete(cli::Command&, const cli::Args& args) {
  if (auto st = kClearWorkerCacheArgs.Check(args); !st)
    return st;
  return {};
}

Status ClearWorkerCacheCmdOptions::Run() {
  grpc::ClientContext context;
  pb::ClearWorkerCacheResponse response;
  // No field of the request is set, so a temporary is enough: it lives until this full statement
  // ends, by which time the synchronous call has returned.
  grpc::Status status =
      client->ClearWorkerCache(&context, pb::ClearWorkerCacheRequest(), &response);
  if (!status.ok())
    return callFailure(status);
  return render::WriteServerLine(outErr->Out(), response.message());
}

std::unique_ptr<cli::Command> NewClearWorkerCacheCmd(CmdCtx& cmdCtx) {
  auto cmd = std::make_unique<cli::Command>("clear-worker-cache", "Clear the worker cache");
  cmd->Long = "Clear the worker cache on all worker nodes.";
  cmd->Example = cli::Indent("vqctl clear-worker-caches");
  auto opts = std::make_shared<ClearWorkerCacheCmdOptions>(cmdCtx);
  Attach(*cmd, opts, kCompleteThenRun);
  SetDefaults(*cmd);
  return cmd;
}

}  // namespace vqctl::cmd
