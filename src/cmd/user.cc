// `vqctl user block|unblock|list-blocked`: one VqAdmV1 call each, refused by the client itself
// unless it runs as root on a management node.
#include "cmd/user.h"

#include <fmt/format.h>

#include "pkg/factory.h"
#include "render/table.h"
#include "render/typed.h"
#include "render/write.h"
#include "workflow/appliance/cluster_mgmt/vqctl/v1/meta.pb.h"

namespace vqctl::cmd {

namespace pb = pkg::pb::vqadm;

namespace {

// Builds the user command group, whose subcommands change or list the users barred from running
// jobs. Each subcommand checks in Complete that the caller is root on a management node, and makes
// its one gRPC call in Run, so a refused caller never reaches the call. Block and unblock share
// their checks, their call and their command setup through checkUserChange, changeUser and
// newUserChangeCmd, and differ in the request type and the stub method. The listing goes through
// the typed output code instead, because it can be shown in several formats.
constexpr const char* kUserExample = R"(
# Block a user
vqctl user block --user-id 1

# Unblock a user
vqctl user unblock --user-id 1

# List all blocked users
vqctl user list-blocked)";

constexpr const char* kBlockExample = R"(# Block a user
vqctl user block --user-id 1)";

constexpr const char* kUnblockExample = R"(# Unblock a user
vqctl user unblock --user-id 1)";

constexpr const char* kListBlockedExample = R"(# List all blocked users
vqctl user list-blocked

# List all blocked users in JSON format
vqctl user list-blocked -o json

# List all blocked users in YAML format
vqctl user list-blocked -o yaml)";

// Request is named by the caller and call points to the matching method of the stub interface, so
// one body serves both changes. The request needs a set_user_id, and both methods must answer with
// UserResponse.
template <class Request>
Status changeUser(userCmdCtx& opts, grpc::Status (pb::VqAdmV1::StubInterface::*call)(
                                        grpc::ClientContext*, const Request&, pb::UserResponse*)) {
  Request request;
  request.set_user_id(opts.UserId);
  grpc::ClientContext context;
  pb::UserResponse response;
  // The method pointer is applied to the dereferenced client, and the response is read only after
  // an OK status. On failure the message is left alone and the status is turned into the command's
  // error.
  if (grpc::Status status = ((*opts.client).*call)(&context, request, &response); !status.ok())
    return callFailure(status);
  return render::WriteServerLine(opts.outErr->Out(), response.message());
}

// Admission control comes first, then the user id: root is never blocked.
Status checkUserChange(const userCmdCtx& opts, const std::string& type) {
  if (auto st = expectClusterAdmin(opts.cmdCtx, type); !st)
    return st;
  // This is reached only by an administrator: user id 0 given by anyone else yields the permission
  // error above, not this one.
  if (opts.UserId == 0)
    return Fail("root user cannot be block/unblock");
  return {};
}

}  // namespace

// Both conditions must hold: uid 0 on another node is refused, and so is uid 1000 on a management
// node. The type text only fills in the error message and has no effect on the decision.
Status expectClusterAdmin(const CmdCtx& cmdCtx, const std::string& type) {
  if (cmdCtx.OnMgmtNode && cmdCtx.Uid == 0)
    return {};
  return Failf(
      "permission denied, User {} job admission control command is only allowed for cluster "
      "admin usage",
      type);
}

Status UserBlockOptions::Complete(cli::Command&, const cli::Args&) {
  return checkUserChange(*this, "block");
}

Status UserBlockOptions::Run() {
  return changeUser<pb::UserBlockRequest>(*this, &pb::VqAdmV1::StubInterface::UserBlock);
}

Status UserUnblockOptions::Complete(cli::Command&, const cli::Args&) {
  return checkUserChange(*this, "unblock");
}

Status UserUnblockOptions::Run() {
  return changeUser<pb::UserUnblockRequest>(*this, &pb::VqAdmV1::StubInterface::UserUnblock);
}

// The administrator check is called directly, not through checkUserChange: this command has no
// user id flag, so UserId stays 0 and would be refused as root.
Status UserListBlockedOptions::Complete(cli::Command&, const cli::Args&) {
  return expectClusterAdmin(cmdCtx, "list-blocked");
}

Status UserListBlockedOptions::Run() {
  // Table and Unset share one renderer, so the list looks the same under either format kind.
  const render::TypedTables<pb::UserListBlockedResponse> tables{
      .ByFormat = {{render::FormatKind::Table, userAsTable},
                   {render::FormatKind::Unset, userAsTable}}};
  return handleTypedAnswer(*this,
                           std::function<Result<pb::UserListBlockedResponse>()>(
                               [this]() -> Result<pb::UserListBlockedResponse> {
                                 grpc::ClientContext context;
                                 pb::UserListBlockedResponse response;
                                 // The temporary request lives until the end of this full
                                 // expression, which is long enough because the call is
                                 // synchronous.
                                 grpc::Status status = client->UserListBlocked(
                                     &context, pb::UserListBlockedRequest(), &response);
                                 return answerOf(status, std::move(response));
                               }),
                           tables);
}

// Rows keep the order of the response, and with no blocked users the table has its headers and no
// rows. The signed conversion matters only from 2^63 up: 2^64 - 1 would print as -1.
Status userAsTable(const pb::UserListBlockedResponse& response, const OutErr& outErr) {
  pkg::pb::vqctl::v1::Table table;
  table.add_columns()->set_name("USER ID");
  table.add_columns()->set_name("BLOCKED SINCE");
  for (const auto& user : response.users()) {
    auto* row = table.add_rows();
    // Shown as a signed 64-bit number; real user ids are far below 2^63.
    row->add_cells(std::to_string(static_cast<int64_t>(user.user_id())));
    row->add_cells(user.blocked_since());
  }
  return render::DisplayTable(table, {}, outErr);
}

namespace {

// The same text serves as the short and the long description. SilenceUsage is set here so that the
// commands built on this helper all get it.
std::unique_ptr<cli::Command> newUserCmd(const std::string& use, const std::string& text,
                                         const char* example) {
  auto cmd = std::make_unique<cli::Command>(use, text);
  cmd->Long = text;
  cmd->Example = cli::Indent(example);
  cmd->SilenceUsage = true;
  return cmd;
}

// Options has to be constructible from a CmdCtx and provide UserId, Complete and Run, as the two
// change commands do.
template <class Options>
std::unique_ptr<cli::Command> newUserChangeCmd(CmdCtx& cmdCtx, const std::string& use,
                                               const std::string& text, const char* example,
                                               const std::string& usage) {
  auto cmd = newUserCmd(use, text, example);
  auto opts = std::make_shared<Options>(cmdCtx);
  // The flag stores into opts->UserId, so the options must outlive parsing; they are shared with
  // Attach. The default of 0 is the very id checkUserChange refuses, so an id that was never set
  // cannot get as far as the call.
  cmd->Flags().Uint64(&opts->UserId, "user-id", 0, 0, usage).Required = true;
  Attach(*cmd, opts, kCompleteThenRun);
  return cmd;
}

}  // namespace

std::unique_ptr<cli::Command> NewUserBlockCmd(CmdCtx& cmdCtx) {
  return newUserChangeCmd<UserBlockOptions>(cmdCtx, "block", "Block a user from running job",
                                            kBlockExample, "Specified user id to block");
}

std::unique_ptr<cli::Command> NewUserUnBlockCmd(CmdCtx& cmdCtx) {
  return newUserChangeCmd<UserUnblockOptions>(cmdCtx, "unblock", "Unblock a user from running job",
                                              kUnblockExample, "Specified user id to unblock");
}

std::unique_ptr<cli::Command> NewUserListBlockedCmd(CmdCtx& cmdCtx) {
  auto cmd = newUserCmd("list-blocked", "List all the blocked users from the session",
                        kListBlockedExample);
  auto opts = std::make_shared<UserListBlockedOptions>(cmdCtx);
  // The output flag is bound before Attach, and Run later picks the renderer through
  // handleTypedAnswer.
  opts->BindOutput(*cmd, TypedOutputFlag());
  Attach(*cmd, opts, kCompleteThenRun);
  return cmd;
}

// The parent only groups the subcommands: it has no options and no Attach, so the checks and calls
// all belong to the children.
std::unique_ptr<cli::Command> NewUserCmd(CmdCtx& cmdCtx) {
  auto cmd = std::make_unique<cli::Command>("user", "User job admission control commands");
  cmd->Long = "Block/Unblock/List-blocked users from running job in the session.";
  cmd->Example = cli::Indent(kUserExample);
  cmd->AddCommand(NewUserBlockCmd(cmdCtx));
  cmd->AddCommand(NewUserUnBlockCmd(cmdCtx));
  cmd->AddCommand(NewUserListBlockedCmd(cmdCtx));
  return cmd;
}

}  // namespace vqctl::cmd
