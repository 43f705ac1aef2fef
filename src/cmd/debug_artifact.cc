// `vqctl debug-artifact get|update`: one call each; dates are UTC calendar days.
#include "cmd/debug_artifact.h"

#include <fmt/format.h>

#include "cmd/family.h"
#include "pkg/dates.h"
#include "pkg/factory.h"
#include "pkg/util.h"
#include "render/write.h"
#include "workflow/appliance/cluster_mgmt/vqctl/debug_artifact.pb.h"

namespace vqctl::cmd {

namespace pb = pkg::pb::vqctl;

namespace {

// Shows or changes the retention deadline of one debug artifact and answers in plain sentences.
// Each subcommand is an options record whose steps run as Complete, Client, Run: Complete takes
// the job id from the first argument, and Run makes the single call and words the result. The
// update's Complete also settles which date will be sent, so Run works from one date text
// whichever flag was given. Both calls turn a failed status into a message through the same
// helper.
constexpr const char* kGroupExample = R"(
# Get status of a debug artifact
vqctl debug-artifact get rzjob-0001

# Update the retention date for a debug artifact
vqctl debug-artifact update rzjob-0001 --retention-deadline 2023-12-31

# Mark a debug artifact for deletion (sets retention to today's date)
vqctl debug-artifact update rzjob-0001 --mark-delete)";

constexpr const char* kGetExample = R"(
vqctl debug-artifact get rzjob-0001
)";

constexpr const char* kUpdateExample = R"(
vqctl debug-artifact update rzjob-0001 --retention-deadline 2023-12-31
vqctl debug-artifact update rzjob-0001 --mark-delete
)";

// Further arguments are ignored; the one used becomes the request's job id.
Result<std::string> jobIdArg(const cli::Args& args) {
  // Neither command here sets an ArgsValidator, so the count is checked at this point; reading
  // args[0] below depends on it.
  if (args.empty())
    return Fail("missing required argument JOB_ID");
  // The id goes into a protobuf text field, so other bytes are refused here, ahead of the client
  // step.
  if (auto st = RequireUtf8("JOB_ID", args[0]); !st)
    return std::unexpected(st.error());
  return args[0];
}

// NotFound names the artifact and the namespace the command ran in; other failures read as the
// server's message.
Error artifactCallError(const grpc::Status& status, const std::string& name, const CmdCtx& cmdCtx) {
  // Only this code is reworded. The namespace in the message comes from the command's context,
  // since neither request sets one.
  if (status.error_code() == grpc::StatusCode::NOT_FOUND) {
    return Error(fmt::format("debug artifact '{}' does not exist in namespace {}", name,
                             cmdCtx.Namespace.Name));
  }
  return pkg::FormatGrpcError(Error::FromStatus(status));
}

}  // namespace

Status DebugArtifactStatusOptions::Complete(cli::Command&, const cli::Args& args) {
  auto name = jobIdArg(args);
  if (!name)
    return std::unexpected(name.error());
  Name = std::move(*name);
  return {};
}

Status DebugArtifactStatusOptions::Run() {
  pb::GetDebugArtifactStatusRequest request;
  request.set_export_id(Name);
  grpc::ClientContext context;
  pb::GetDebugArtifactStatusResponse response;
  grpc::Status status = client->GetDebugArtifactStatus(&context, request, &response);
  if (!status.ok())
    return std::unexpected(artifactCallError(status, Name, cmdCtx));
  // An unset timestamp reads as 0 seconds, so without this test it would be printed as the first
  // day of 1970.
  if (!response.has_retention_deadline())
    return render::WriteOut(
        outErr->Out(), fmt::format("No retention timestamp set for debug artifact {}\n", Name));
  // The time of day is dropped: seconds 1703980800 and 1704067199 both read 2023-12-31.
  return render::WriteOut(outErr->Out(),
                          fmt::format("Debug artifact {} is set to be retained until: {}\n", Name,
                                      pkg::FormatDateUtc(response.retention_deadline().seconds())));
}

Status DebugArtifactUpdateOptions::Complete(cli::Command&, const cli::Args& args) {
  auto name = jobIdArg(args);
  if (!name)
    return std::unexpected(name.error());
  Name = std::move(*name);
  if (!RetentionDeadline.empty() && MarkDelete)
    return Fail("cannot specify both --retention-deadline and --mark-delete");
  // With the check above, exactly one of the flags gets through. The text is what is tested, so an
  // empty --retention-deadline counts as not given.
  if (RetentionDeadline.empty() && !MarkDelete)
    return Fail("must specify either --retention-deadline or --mark-delete");
  // The clock becomes a date text, so Run parses the same form for both flags: 15:30 UTC on
  // 2023-12-31 is stored as 2023-12-31.
  if (MarkDelete)
    RetentionDeadline = pkg::FormatDateUtc(cmdCtx.Now());
  return {};
}

Status DebugArtifactUpdateOptions::Run() {
  // The typed date is first parsed here, so a malformed one passes Complete and the client step
  // and is refused before the request is sent.
  auto deadline = pkg::ParseDateUtc(RetentionDeadline);
  if (!deadline)
    return Failf("invalid date format: {}", deadline.error().Message());
  pb::UpdateDebugArtifactStatusRequest request;
  request.set_export_id(Name);
  // The mutable accessor creates the timestamp, which marks the field as present even when the
  // seconds are 0.
  request.mutable_retention_deadline()->set_seconds(*deadline);
  request.mutable_retention_deadline()->set_nanos(0);
  grpc::ClientContext context;
  pb::UpdateDebugArtifactStatusResponse response;
  grpc::Status status = client->UpdateDebugArtifactStatus(&context, request, &response);
  if (!status.ok())
    return std::unexpected(artifactCallError(status, Name, cmdCtx));
  // MarkDelete changes only this wording; the request is an ordinary update that carries today's
  // date.
  const std::string outcome =
      MarkDelete
          ? fmt::format("Debug artifact {} has been marked for deletion.\n", Name)
          : fmt::format("Debug artifact {} will be retained until {}.\n", Name, RetentionDeadline);
  return render::WriteOut(outErr->Out(), pkg::PrintableText(response.message()) + "\n" + outcome);
}

namespace {

std::unique_ptr<cli::Command> newDebugArtifactGetCmd(CmdCtx& cmdCtx) {
  auto cmd =
      std::make_unique<cli::Command>("get JOB_ID", "Get the retention status of a debug artifact.");
  cmd->Long = "Get status including retention deadline of a debug artifact.";
  cmd->Example = kGetExample;
  auto opts = std::make_shared<DebugArtifactStatusOptions>(cmdCtx);
  // These steps hold no RequiredFlags, so Attach puts all three into RunE and sets no PreRunE.
  Attach(*cmd, opts, kCompleteThenRun);
  return cmd;
}

}  // namespace

std::unique_ptr<cli::Command> NewDebugArtifactUpdateCmd(CmdCtx& cmdCtx) {
  auto cmd =
      std::make_unique<cli::Command>("update JOB_ID (--retention-deadline <date> | --mark-delete)",
                                     "Update the retention timestamp for a debug artifact.");
  cmd->Long =
      "Update the retention timestamp for a debug artifact, using either a specific date or mark "
      "it for deletion.";
  cmd->Example = kUpdateExample;
  // The flags below write through pointers into this record; the hooks that Attach installs share
  // ownership and keep it alive after this function returns.
  auto opts = std::make_shared<DebugArtifactUpdateOptions>(cmdCtx);
  auto& f = cmd->Flags();
  f.String(&opts->RetentionDeadline, "retention-deadline", 0, "",
           "The date until which the artifact should be retained (YYYY-MM-DD format).");
  f.Bool(&opts->MarkDelete, "mark-delete", 0, false,
         "Mark the artifact for deletion by setting retention to today's date.");
  Attach(*cmd, opts, kCompleteThenRun);
  return cmd;
}

// Both subcommands' records hold cmdCtx by reference, so it must outlive the command returned
// here.
std::unique_ptr<cli::Command> NewDebugArtifactCmd(CmdCtx& cmdCtx) {
  auto cmd = std::make_unique<cli::Command>("debug-artifact", "Manage debug artifacts.");
  cmd->Long = "Manage debug artifacts retention status and expiration.";
  cmd->Example = kGroupExample;
  cmd->AddCommand(newDebugArtifactGetCmd(cmdCtx));
  cmd->AddCommand(NewDebugArtifactUpdateCmd(cmdCtx));
  SetDefaults(*cmd);
  return cmd;
}

}  // namespace vqctl::cmd
