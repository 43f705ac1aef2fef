// `vqctl session`: the administrator's commands over sessions (reservations of systems and
// nodes), the flags that become a session spec, the session table with its warnings, and the
// update with its dry run and confirmation.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/cmd_ctx.h"
#include "cmd/family.h"
#include "pkg/client_factory.h"
#include "workflow/appliance/cluster_mgmt/vqadm/session.pb.h"

namespace vqctl::cmd {

namespace pbadm = pkg::pb::vqadm;

inline constexpr const char* kSessionHelpHint = "Run 'vqctl session --help' for usage";

// The default of text flags that must tell "left out" from "given an empty value".
inline constexpr std::string_view kUnsetFlag = "*None*";
// The key prefix under which the server stores a session's user labels.
inline constexpr std::string_view kSessionUserLabelPrefix = "labels.tervanix.io/";

// Whether a flag defaulting to kUnsetFlag was given, even as an empty value.
bool isGiven(const std::string& flagValue);
// Name lists are typed with blanks after their commas; the server wants none.
std::string withoutSpaces(std::string text);

// Session annotation keys.
inline constexpr const char* kRedundantModeKey = "tervanix/redundant-mode";
inline constexpr const char* kAssignedRedundancyKey = "tervanix/assigned-redundancy";
inline constexpr const char* kWorkloadTypeKey = "tervanix/session-workload-type";
inline constexpr const char* kPausePendingJobsKey = "tervanix/session-pause-pending-jobs";
inline constexpr const char* kSessionWarningPrefix = "tervanix/session-warning";
inline constexpr const char* kConsolidatedWarningPrefix = "tervanix/consolidated-session-warning";
inline constexpr const char* kPortAffinityPrefix = "tervanix/session-port-affinity";

// The capability counts of create and update.
struct sessionSetResourceSpecFlags {
  uint32_t SystemCount = 0;
  uint32_t LargeMemoryRackCount = 0;
  uint32_t XLargeMemoryRackCount = 0;
  uint32_t ParallelCompileCount = 0;
  uint32_t ParallelExecuteCount = 0;
  std::string RedundancySessions{kUnsetFlag};
  bool Redundant = false;
  bool SuppressAffinityErrors = false;
  std::string WorkloadType;
  std::string Labels;
  std::string AutoNodeLabels{kUnsetFlag};

  // `createMode` registers the flags of create, otherwise those of update.
  void bind(cli::Command& command, bool createMode);
  pbadm::SessionSpec toSessionSpec() const;
};

// Explicit resource names of debug-update.
struct sessionDebugUpdateFlags {
  std::string UpdateMode = "set";
  std::string SystemNameStr{kUnsetFlag};
  std::string NodegroupNameStr{kUnsetFlag};
  std::string CoordinatorNodeNameStr{kUnsetFlag};
  std::string ActivationNodeNameStr{kUnsetFlag};
  bool AutoSetActivationNodes = true;
  bool SuppressAffinityErrors = false;
  std::string InferenceDriverNodeNameStr{kUnsetFlag};
  uint32_t AutoSetInferenceDriverNodeCount = 0;
  std::string BrelixNodeNameStr{kUnsetFlag};
  uint32_t AutoSetBrelixNodeCount = 0;
  std::string ManagementNodeNameStr{kUnsetFlag};

  void bind(cli::Command& command);
  Result<pbadm::SessionSpec> toSessionSpec() const;
};

// The operations of a --labels value: "a=b,c=,d-,e" sets a=b, c and e to empty values and
// removes d. Upserts come first (by key), then removals in the order given.
Result<std::vector<pbadm::UserLabelOperation>> labelOperations(const std::string& labels);
std::vector<pbadm::UserLabelOperation> labelsToOperations(
    const std::map<std::string, std::string>& labelsToUpsert,
    const std::vector<std::string>& labelsToRemove);

// One unary call of the VqAdmV1 service; a failure is the call's own error, not yet formatted.
template <class Request, class Response>
Result<Response> vqAdmCall(const pkg::VqAdmV1Client& client,
                           grpc::Status (pbadm::VqAdmV1::StubInterface::*method)(
                               grpc::ClientContext*, const Request&, Response*),
                           const Request& request) {
  grpc::ClientContext context;
  Response response;
  grpc::Status status = ((*client).*method)(&context, request, &response);
  return answerOf(status, std::move(response));
}

// The order of a session subcommand: the output format and the request's texts are checked and
// the client made before the parser's check of required flags.
inline const Steps kSessionSteps = {Step::Output,        Step::Utf8Args, Step::Client,
                                    Step::RequiredFlags, Step::Complete, Step::Run};

// What the flags, the pre-run steps and the run of one session subcommand share.
struct sessionCmdCtx : FamilyCmdCtx<pkg::VqAdmV1Client> {
  using FamilyCmdCtx::FamilyCmdCtx;

  // Registers --output; no usage text after an error.
  void bind(cli::Command& command);
  // Refuses the subcommand `api` off a management node.
  Status requireAdmin(std::string_view api) const;
  // Performs the call first, then renders its answer by `Output`.
  Status handleProtoOutput(const std::function<Result<pbadm::Session>()>& call);
  // The same for the session list, whose answer `call` fills in the message the renderer makes.
  Status handleProtoOutput(const std::function<grpc::Status(pbadm::ListSessionResponse&)>& call);
  // One UpdateSession call; a failure is not yet formatted.
  Result<pbadm::Session> updateSession(const pbadm::UpdateSessionRequest& request);
};

// Rows of counts, capabilities, redundancy, labels and state, then the notes: port affinity
// (one session only) and warnings.
Status sessionAsTable(const pbadm::Session& session, bool wide, const OutErr& outErr);
Status sessionAsTable(const pbadm::ListSessionResponse& list, bool wide, const OutErr& outErr);

// The change a dry-run reply announces, empty when nothing would change.
Result<std::string> summarizeDryRunResult(const pbadm::Session& reply);

std::unique_ptr<cli::Command> NewSessionCmd(CmdCtx& cmdCtx);
std::unique_ptr<cli::Command> newSessionUpdateCmd(CmdCtx& cmdCtx);

}  // namespace vqctl::cmd
