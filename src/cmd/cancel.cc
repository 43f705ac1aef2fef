// `vqctl cancel job NAME`: one CancelJobV2 call and the server's message.
#include "cmd/cancel.h"

#include "cmd/family.h"
#include "pkg/factory.h"
#include "render/write.h"
#include "workflow/appliance/cluster_mgmt/vqctl/jobs.pb.h"

namespace vqctl::cmd {

namespace pb = pkg::pb::vqctl;

namespace {

// Builds the cancel command and carries it out in two steps. NewCancelCmd ties a shared options
// object to the command, Complete checks the word count and stores the job name, and Run sends
// that name with the cancelled status and prints the reply. Run relies on Name, so Complete must
// have succeeded first.
constexpr const char* kCancelExample = R"(# cancel a job
vqctl cancel job rzjob-0001

# cancel a job from a specific namespace
vqctl cancel job rzjob-0001 --namespace perf-test)";

const ArgCount kCancelArgs = ExactArgs(2, "invalid arguments, usage: 'vqctl cancel job NAME'");

}  // namespace

Status CancelCmdOptions::Complete(cli::Command&, const cli::Args& args) {
  // The count is two because "job" is an argument as well: in `vqctl cancel job rzjob-0001`,
  // args[0] is "job" and args[1] is "rzjob-0001". The check must pass before args[1] is read.
  if (auto st = kCancelArgs.Check(args); !st)
    return st;
  Name = args[1];
  // Protobuf string fields must hold UTF-8, so a malformed name is refused before a request is
  // built.
  if (auto st = RequireUtf8("NAME", Name); !st)
    return st;
  return {};
}

Status CancelCmdOptions::Run() {
  pb::CancelJobRequest request;
  request.set_job_id(Name);
  request.set_job_status(pb::JOB_STATUS_CANCELLED);
  grpc::ClientContext context;
  pb::CancelJobResponse response;
  grpc::Status status = client->CancelJobV2(&context, request, &response);
  if (!status.ok())
    return callFailure(status);
  return render::WriteServerLine(outErr->Out(), response.message());
}

std::unique_ptr<cli::Command> NewCancelCmd(CmdCtx& cmdCtx) {
  auto cmd = std::make_unique<cli::Command>("cancel job [NAME]", "Cancel job");
  cmd->Long =
      "Cancels a running job created by this user. This releases all resources and sets the job "
      "to a cancelled state.";
  cmd->Example = cli::Indent(kCancelExample);
  auto opts = std::make_shared<CancelCmdOptions>(cmdCtx);
  // Accepted for compatibility of scripts; the server decides who may cancel what.
  cmd->Flags()
      .Bool(&opts->Force, "force", 'f', false, "Whether to cancel a job owned by other users.")
      .Hidden = true;
  Attach(*cmd, opts, kCompleteThenRun);
  SetDefaults(*cmd);
  return cmd;
}

}  // namespace vqctl::cmd
