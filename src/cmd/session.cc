// The `session` group: the flags that become a session spec, the family's context and pre-run
// steps, and the subcommands create, get, list, delete, debug-update and the pending-jobs pair.
#include "cmd/session.h"
#include "cmd/family.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cmd/label.h"
#include "pkg/factory.h"
#include "pkg/util.h"
#include "render/typed.h"
#include "render/write.h"

namespace vqctl::cmd {

// Turns session flags into protobuf requests, sends them to the admin service and prints the
// answers. For the commands built on sessionCmdCtx, bind installs a pre-run chain that checks the
// output format and texts, then sets up writers and client; Complete fills the request and Run
// sends it, so each step relies on the one before. The pending-jobs pair does without that chain:
// it checks in Complete and connects in Run. Parsing writes through pointers into the options
// objects, which therefore must stay in place while their command lives.
std::string withoutSpaces(std::string text) {
  std::erase(text, ' ');
  return text;
}

// Separates a flag that was left out from one given as empty text. The difference matters in "set"
// mode of debug-update, where an empty value asks for a list to be emptied.
bool isGiven(const std::string& flagValue) {
  return flagValue != kUnsetFlag;
}

namespace {

// Used both to check --workload-type and to name the choices in the error message, so the two
// cannot drift apart.
const std::vector<std::string> kWorkloadTypes = {"inference", "training", "sdk"};

template <class Names>
void setNames(google::protobuf::RepeatedPtrField<std::string>* field, const Names& names) {
  // Clearing first makes this a replacement: a second call does not add to the names of the first,
  // and an empty list leaves the field empty.
  field->Clear();
  field->Add(names.begin(), names.end());
}

// The names of one debug flag. In "set" mode an empty value is one empty name, the marker for a
// list that is to be emptied; in the other modes it names nothing.
std::vector<std::string> debugNameList(const std::string& value, const std::string& mode) {
  if (!isGiven(value))
    return {};
  // Spaces go everywhere, not just around commas: "sys0, sys1" becomes "sys0,sys1" and then the
  // two names sys0 and sys1.
  std::string names = withoutSpaces(value);
  // Tested after the spaces are gone, so a value of blanks alone counts as empty too.
  if (names.empty() && mode != "set")
    return {};
  return pkg::SplitAll(names, ',');
}

}  // namespace

// ---- the resource-spec flags ----

void sessionSetResourceSpecFlags::bind(cli::Command& command, bool createMode) {
  // The flag set receives pointers to this object's members, so the object must not move or die
  // before the command line is parsed.
  auto& f = command.Flags();
  f.Uint32(&SystemCount, "system-count", 0, 0, "System count needed");
  f.Uint32(&ParallelExecuteCount, "parallel-execute-count", 0, 0,
           "Optional concurrent executes needed, will affect granted coordinator nodes and "
           "populated nodegroups.");
  f.Uint32(&ParallelCompileCount, "parallel-compile-count", 0, 0,
           "Optional concurrent compiles needed, will affect granted coordinator nodes. The "
           "system releases held coordinator nodes if current parallel-compile-count is "
           "substantially greater than requested");
  f.Uint32(&LargeMemoryRackCount, "large-memory-rack-count", 0, 0,
           "Optional large memory (1TB) racks for large models");
  f.Uint32(&XLargeMemoryRackCount, "xlarge-memory-rack-count", 0, 0,
           "Optional extra large memory (2.3TB) racks for extra large models");
  f.Bool(&SuppressAffinityErrors, "suppress-affinity-errors", 0, false,
         "Ignore errors from VQ port affinity requirements");
  // The two forms of the command take different flags. The unset marker as default of
  // --redundancy-sessions lets a flag left out be told from one given empty.
  if (createMode) {
    f.Bool(&Redundant, "redundant", 0, false, "Enable redundant mode for new created session");
    f.String(&WorkloadType, "workload-type", 0, "", "Workload type of the session");
  } else {
    f.String(&RedundancySessions, "redundancy-sessions", 0, std::string(kUnsetFlag),
             "Optional redundancy sessions to provide fault tolerance in case of session "
             "resources went to error");
  }
  f.String(&AutoNodeLabels, "auto-node-labels", 0, std::string(kUnsetFlag),
           "Comma separated list of auto node labels to set for this session");
  // The default is empty text and not the unset marker, so an empty --labels value means the same
  // as no flag.
  f.String(&Labels, "labels", 0, "",
           "Optional comma separated list of labels to apply. a=b,c=,d-,e will set a=b, c='', "
           "e='' and remove the label d");
}

// Carries over only the counts, the affinity switch and the auto node labels. The create command
// puts redundant mode, workload type and labels into the request itself, outside the spec.
pbadm::SessionSpec sessionSetResourceSpecFlags::toSessionSpec() const {
  pbadm::SessionSpec spec;
  spec.set_update_mode(pbadm::SET_RESOURCE_SPEC);
  auto* counts = spec.mutable_resource_spec();
  // The counts are sent as they stand. A flag left out and a flag given as 0 both arrive as 0, so
  // `create qa-test` without flags asks for an empty session.
  counts->set_system_count(SystemCount);
  counts->set_large_memory_rack_count(LargeMemoryRackCount);
  counts->set_parallel_compile_count(ParallelCompileCount);
  counts->set_parallel_execute_count(ParallelExecuteCount);
  counts->set_xlarge_memory_rack_count(XLargeMemoryRackCount);
  spec.set_suppress_affinity_errors(SuppressAffinityErrors);
  // An empty value gives an empty list, which the wire cannot tell from no list.
  if (isGiven(AutoNodeLabels) && !AutoNodeLabels.empty())
    setNames(spec.mutable_auto_node_labels(), pkg::SplitAll(withoutSpaces(AutoNodeLabels), ','));
  return spec;
}

// ---- the debug-update flags ----

void sessionDebugUpdateFlags::bind(cli::Command& command) {
  auto& f = command.Flags();
  const std::string unset(kUnsetFlag);
  // Since "set" is the default mode, a command line without --mode replaces resources and does not
  // add to them.
  f.String(&UpdateMode, "mode", 'm', "set",
           "Update mode: append, remove, remove-all, or set, default as set");
  f.String(&SystemNameStr, "system-names", 0, unset, "System names to add/remove");
  f.String(&NodegroupNameStr, "nodegroup-names", 0, unset, "Nodegroup names to add/remove");
  f.String(&CoordinatorNodeNameStr, "coordinator-node-names", 0, unset,
           "Coordinator node names to add/remove");
  f.String(&ActivationNodeNameStr, "activation-node-names", 0, unset,
           "Activation node names to add/remove");
  // On by default, which is why toSessionSpec refuses activation node names until this is switched
  // off explicitly.
  f.Bool(&AutoSetActivationNodes, "auto-set-activation-nodes", 0, true,
         "Automatically select activation nodes to match systems with best affinity coverage in "
         "respective resource stamps");
  f.Bool(&SuppressAffinityErrors, "suppress-affinity-errors", 0, false,
         "Ignore errors from VQ port affinity requirements");
  f.String(&InferenceDriverNodeNameStr, "inference-driver-node-names", 0, unset,
           "Inference driver node names to add/remove");
  f.Uint32(&AutoSetInferenceDriverNodeCount, "auto-set-inference-driver-node-count", 0, 0,
           "Automatically select Inference driver nodes count that was specified by user");
  f.String(&BrelixNodeNameStr, "brelix-node-names", 0, unset, "Brelix node names to add/remove");
  f.Uint32(&AutoSetBrelixNodeCount, "auto-set-brelix-node-count", 0, 0,
           "Automatically select Brelix nodes count that was specified by user");
  f.String(&ManagementNodeNameStr, "management-node-names", 0, unset,
           "Management node names to add/remove")
      .Hidden = true;
}

// Works in three stages: read the name lists, refuse flags that contradict each other, then check
// the mode's own rules and translate it. The spec is built only after every check has passed, so a
// failure leaves nothing half filled. A clash between flags is reported before an unknown mode.
Result<pbadm::SessionSpec> sessionDebugUpdateFlags::toSessionSpec() const {
  const std::string& mode = UpdateMode;
  const auto systems = debugNameList(SystemNameStr, mode);
  const auto nodegroups = debugNameList(NodegroupNameStr, mode);
  // The hidden management flag is only a fallback. Once --coordinator-node-names is given, even as
  // empty text, the management names are ignored.
  const auto coordinators = debugNameList(
      isGiven(CoordinatorNodeNameStr) ? CoordinatorNodeNameStr : ManagementNodeNameStr, mode);
  const auto activation = debugNameList(ActivationNodeNameStr, mode);
  const auto brelix = debugNameList(BrelixNodeNameStr, mode);
  const auto inferenceDrivers = debugNameList(InferenceDriverNodeNameStr, mode);

  // In "set" mode an empty --activation-node-names value clashes as well, because it yields a list
  // of one empty name and not an empty list.
  if (!activation.empty() && AutoSetActivationNodes) {
    return Fail(
        "please specify either the '--activation-node-names' or '--auto-set-activation-nodes' "
        "option (note --auto-set-activation-nodes is enabled by default, set "
        "--auto-set-activation-nodes=false to set activation node names)");
  }
  // A count of 0 means that no automatic choice was asked for, so only a positive count
  // contradicts the names.
  if (!inferenceDrivers.empty() && AutoSetInferenceDriverNodeCount > 0) {
    return Fail(
        "please specify either the '--inference-driver-node-names' or "
        "'--auto-set-inference-driver-node-count' option");
  }
  if (!brelix.empty() && AutoSetBrelixNodeCount > 0) {
    return Fail(
        "please specify either the '--brelix-node-names' or '--auto-set-brelix-node-count' "
        "option");
  }
  // Tests the lists, not their contents: in "set" mode an empty --system-names value gives one
  // empty name, which makes this true and lets a request to empty the systems through.
  const bool anyNames = !systems.empty() || !nodegroups.empty() || !coordinators.empty() ||
                        !activation.empty() || !brelix.empty() || !inferenceDrivers.empty();
  // The activation switch is left out on purpose of the check below: it is true by default and
  // would make every command line look as if it asked for resources.
  const bool anyResources =
      anyNames || AutoSetInferenceDriverNodeCount > 0 || AutoSetBrelixNodeCount > 0;

  pbadm::SessionUpdateMode updateMode = pbadm::UNSPECIFIED;
  if (mode == "set" || mode == "append" || mode == "remove") {
    // A bare `debug-update qa-test` ends here: the mode is "set", no list has a name and both
    // counts are 0, so the message reads "can't update/set with empty resources".
    if (!anyResources) {
      return Failf("can't {} with empty resources, please specify the resource names",
                   mode == "set" ? "update/set" : mode);
    }
    // The last branch can only mean "remove", as the enclosing test lets just three modes in.
    updateMode = mode == "set"      ? pbadm::DEBUG_SET
                 : mode == "append" ? pbadm::DEBUG_APPEND
                                    : pbadm::DEBUG_REMOVE;
  } else if (mode == "remove-all") {
    // Empty name flags pass, because debugNameList returns no names for them outside "set" mode.
    // The activation switch is not checked, since its default would make remove-all fail every
    // time.
    if (anyNames) {
      return Fail(
          "remove-all mode will remove all assigned resources, please don't set the resource "
          "names");
    }
    if (AutoSetInferenceDriverNodeCount > 0) {
      return Fail(
          "remove-all mode will remove all assigned resources, please don't specify "
          "'--auto-set-inference-driver-node-count' option");
    }
    if (AutoSetBrelixNodeCount > 0) {
      return Fail(
          "remove-all mode will remove all assigned resources, please don't specify "
          "'--auto-set-brelix-node-count' option");
    }
    updateMode = pbadm::DEBUG_REMOVE_ALL;
  } else {
    return Failf("unrecognized mode '{}'. valid modes: append, remove, remove-all, set", mode);
  }

  pbadm::SessionSpec spec;
  spec.set_update_mode(updateMode);
  // Taking the mutable pointer marks the resources message as present, so it is sent even when
  // remove-all leaves all the lists empty.
  auto* resources = spec.mutable_resources();
  setNames(resources->mutable_systems(), systems);
  setNames(resources->mutable_nodegroups(), nodegroups);
  setNames(resources->mutable_coordinator_nodes(), coordinators);
  // Both fields get the same names, whichever of the two flags they came from. Keep the two lines
  // together when changing one.
  setNames(resources->mutable_management_nodes(), coordinators);
  setNames(resources->mutable_activation_nodes(), activation);
  resources->set_auto_select_activation_nodes(AutoSetActivationNodes);
  setNames(resources->mutable_inference_driver_nodes(), inferenceDrivers);
  resources->set_auto_select_inference_driver_node_count(AutoSetInferenceDriverNodeCount);
  setNames(resources->mutable_brelix_nodes(), brelix);
  resources->set_auto_select_brelix_node_count(AutoSetBrelixNodeCount);
  spec.set_suppress_affinity_errors(SuppressAffinityErrors);
  return spec;
}

// ---- label operations ----

std::vector<pbadm::UserLabelOperation> labelsToOperations(
    const std::map<std::string, std::string>& labelsToUpsert,
    const std::vector<std::string>& labelsToRemove) {
  // Upserts come first, in key order because they come from a map, then the removals in the order
  // given. For upserts a=b and c='' and the removal d the result is UPSERT a, UPSERT c, REMOVE d.
  // A removal carries no value.
  std::vector<pbadm::UserLabelOperation> operations;
  for (const auto& [key, value] : labelsToUpsert) {
    auto& op = operations.emplace_back();
    op.set_op(pbadm::UserLabelOperation::UPSERT);
    op.set_key(key);
    op.set_value(value);
  }
  for (const auto& key : labelsToRemove) {
    auto& op = operations.emplace_back();
    op.set_op(pbadm::UserLabelOperation::REMOVE);
    op.set_key(key);
  }
  return operations;
}

// Spaces are not stripped here, unlike in the node name lists. Empty text is not singled out
// either, so the create command calls this only when --labels has a value.
Result<std::vector<pbadm::UserLabelOperation>> labelOperations(const std::string& labels) {
  auto parsed = parseLabels(pkg::SplitAll(labels, ','));
  if (!parsed)
    return std::unexpected(parsed.error());
  // The first part of the parsed pair holds the labels to set, the second the keys to remove.
  return labelsToOperations(parsed->first, parsed->second);
}

// ---- the family's context ----

namespace {

Status requireSessionAdmin(const CmdCtx& cmdCtx, std::string_view api) {
  // Relies on the value NewVqCtlCmd stored in the context, so a refusal needs no call to the
  // server.
  if (cmdCtx.OnMgmtNode)
    return {};
  return Failf("permission denied, session {} api is only allowed for cluster admin usage", api);
}

template <class Message>
render::TypedTables<Message> sessionTables() {
  return {.ByFormat = {{render::FormatKind::Table,
                        [](const Message& message, const OutErr& outErr) {
                          return sessionAsTable(message, false, outErr);
                        }},
                       {render::FormatKind::Wide, [](const Message& message, const OutErr& outErr) {
                          return sessionAsTable(message, true, outErr);
                        }}}};
}

}  // namespace

void sessionCmdCtx::bind(cli::Command& command) {
  const std::vector<std::string> formats = {"table", "wide", "json", "yaml"};
  BindOutput(command, {.Default = "table",
                       .Help = "Output format. One of table, json, or yaml.",
                       .Offered = formats,
                       .BeforeTheCall = AcceptOnly(
                           formats,
                           "unable to find appropriate output handler for given output '{}', "
                           "options: table, wide, json, yaml")});
  command.SilenceUsage = true;
}

Status sessionCmdCtx::requireAdmin(std::string_view api) const {
  return requireSessionAdmin(cmdCtx, api);
}

// For calls that return the session by value. The list overload below instead passes in the
// response to fill and expects the raw gRPC status back.
Status sessionCmdCtx::handleProtoOutput(const std::function<Result<pbadm::Session>()>& call) {
  return handleTypedAnswer(*this, call, sessionTables<pbadm::Session>());
}

Status sessionCmdCtx::handleProtoOutput(
    const std::function<grpc::Status(pbadm::ListSessionResponse&)>& call) {
  return handleLongListAnswer(*this, call, sessionTables<pbadm::ListSessionResponse>());
}

// Returns the answer without printing it, so a command can wrap the call in handleProtoOutput. It
// uses the client that the pre-run chain has set.
Result<pbadm::Session> sessionCmdCtx::updateSession(const pbadm::UpdateSessionRequest& request) {
  return vqAdmCall(client, &pbadm::VqAdmV1::StubInterface::UpdateSession, request);
}

// ---- the subcommands ----

namespace {

constexpr const char* kCreateExample = R"(# create a session with all resources specified
vqctl session create qa-test \
  --system-count 4 \
  --large-memory-rack-count 1 \
  --xlarge-memory-rack-count 1 \
  --parallel-compile-count 3 \
  --parallel-execute-count 2

# create an empty session
vqctl session create qa-test

# create a session for compiles only
vqctl session create qa-test --parallel-compile-count 2

# create a session with a workload type
vqctl session create qa-test --workload-type inference

# create a session with labels
vqctl session create qa-test --labels no-val=,key=value)";

constexpr const char* kGetExample = R"(# get session with additional runtime stats
vqctl session get qa-test -owide

# get session in json format
vqctl session get qa-test -ojson)";

constexpr const char* kListExample = R"(# list sessions in yaml format (with unassigned at the end)
vqctl session list -oyaml

# list unassigned resources only
vqctl session list --unassigned-only)";

constexpr const char* kDeleteLong = R"(Deletes the session record. Requires the session to
have no jobs executing at time of deletion.
)";

constexpr const char* kDeleteExample = R"(# delete a session
vqctl session delete qa-test

# scale down a session prior to delete
vqctl session update qa-test --system-count 0 --parallel-compile-count 0)";

constexpr const char* kDebugUpdateLong = R"(Directly manipulates the resources in a session.

This command is intended for debugging purposes. It will not prevent updates resulting in
unusable sessions (e.g. only depopulated nodegroups).

There are 3 modes: append, remove, set. Append and remove incrementally change the
composition of the session. Set entirely replaces the resources in the session with
the given resources.
)";

// Naming activation nodes needs the automatic choice of activation nodes switched off.
constexpr const char* kDebugUpdateExample =
    R"(# append a coordinator node and an activation node to a session
vqctl session debug-update -m append qa-test --coordinator-node-names coord-9 \
  --activation-node-names ax-0 --auto-set-activation-nodes=false

# remove systems from a session
vqctl session debug-update -m remove qa-test --system-names sys0,sys1

# remove all resources from a session
vqctl session debug-update -m remove-all qa-test

# set the exact resources of a session
vqctl session debug-update -m set qa-test \
  --system-names sys0,sys1 \
  --nodegroup-names ng0 \
  --coordinator-node-names coord-9 \
  --activation-node-names ax-0 \
  --auto-set-activation-nodes=false)";

constexpr const char* kPauseLong =
    R"(Pause pending jobs in a session to prevent them from being scheduled.
This will pause all pending jobs regardless of their workload type.
Jobs that are already running will continue to run.)";

constexpr const char* kPauseExample = R"(# pause all pending jobs in a session
vqctl session pause-pending-jobs my-session

# pause all pending jobs in a session and print the answer as json
vqctl session pause-pending-jobs my-session -o json)";

constexpr const char* kUnpauseLong =
    R"(Unpause all pending jobs in a session to allow them to be scheduled.
This will unpause all pending jobs regardless of their workload type.)";

constexpr const char* kUnpauseExample = R"(# unpause all pending jobs in a session
vqctl session unpause-pending-jobs my-session

# unpause all pending jobs in a session and print the answer as json
vqctl session unpause-pending-jobs my-session -o json)";

using Stub = pbadm::VqAdmV1::StubInterface;

// Has no requireAdmin call, unlike create, list, delete and debug-update. That is why the group's
// help for other nodes still offers the Get command.
struct sessionGetCmdOptions : sessionCmdCtx {
  using sessionCmdCtx::sessionCmdCtx;
  pbadm::GetSessionRequest request;

  Status Complete(cli::Command&, const cli::Args& args) {
    // Reading the first argument without a test is fine only because the command's validator,
    // RequireNameArg, has already insisted on exactly one.
    request.set_name(args[0]);
    return {};
  }
  Status Run() {
    return handleProtoOutput([this] { return vqAdmCall(client, &Stub::GetSession, request); });
  }
};

struct sessionCreateCmdOptions : sessionCmdCtx {
  explicit sessionCreateCmdOptions(CmdCtx& ctx) : sessionCmdCtx(ctx) {
    Utf8Texts = {{"--workload-type", &flags.WorkloadType},
                 {"--labels", &flags.Labels},
                 {"--auto-node-labels", &flags.AutoNodeLabels}};
  }
  sessionSetResourceSpecFlags flags;
  pbadm::CreateSessionRequest request;

  Status Complete(cli::Command&, const cli::Args& args) {
    // Comes first, so a user without the rights hears about that and not about a wrong flag value.
    if (auto st = requireAdmin("create"); !st)
      return st;
    request.set_name(args[0]);
    *request.mutable_spec() = flags.toSessionSpec();
    // A key is added only when its flag was given; otherwise it is absent and not stored as
    // "false" or as empty text.
    auto& properties = *request.mutable_properties();
    if (flags.Redundant)
      properties[kRedundantModeKey] = "true";
    // Empty text means that no type was chosen and passes. Anything else must match the list
    // exactly, so "Training" is refused while "training" is accepted.
    if (!flags.WorkloadType.empty() &&
        std::ranges::find(kWorkloadTypes, flags.WorkloadType) == kWorkloadTypes.end()) {
      return Failf("invalid workload type. Valid options are [{}]", fmt::join(kWorkloadTypes, " "));
    }
    if (!flags.WorkloadType.empty())
      properties[kWorkloadTypeKey] = flags.WorkloadType;
    if (!flags.Labels.empty()) {
      // A label that cannot be parsed ends Complete with an error, so Run never sends a session
      // with only part of its labels.
      auto operations = labelOperations(flags.Labels);
      if (!operations)
        return std::unexpected(operations.error());
      request.mutable_user_label_operations()->Add(operations->begin(), operations->end());
    }
    return {};
  }
  Status Run() {
    return handleProtoOutput([this] { return vqAdmCall(client, &Stub::CreateSession, request); });
  }
};

struct sessionListCmdOptions : sessionCmdCtx {
  explicit sessionListCmdOptions(CmdCtx& ctx) : sessionCmdCtx(ctx) {
    Utf8Texts = {{"--auto-node-label-filter", &AutoNodeLabelFilter}};
  }
  bool UnassignedOnly = false;
  bool Redundant = false;
  std::string AutoNodeLabelFilter;
  pbadm::ListSessionRequest request;

  Status Complete(cli::Command&, const cli::Args&) {
    if (auto st = requireAdmin("list"); !st)
      return st;
    request.set_show_unassigned(UnassignedOnly);
    request.set_redundant(Redundant);
    if (!AutoNodeLabelFilter.empty())
      request.set_auto_node_label_filter(AutoNodeLabelFilter);
    return {};
  }
  Status Run() {
    return handleProtoOutput([this](pbadm::ListSessionResponse& answer) {
      grpc::ClientContext context;
      return client->ListSession(&context, request, &answer);
    });
  }
};

struct sessionDeleteCmdOptions : sessionCmdCtx {
  using sessionCmdCtx::sessionCmdCtx;
  pbadm::DeleteSessionRequest request;

  Status Complete(cli::Command&, const cli::Args& args) {
    if (auto st = requireAdmin("delete"); !st)
      return st;
    request.set_name(args[0]);
    return {};
  }
  // --output is checked but does not change what is printed.
  Status Run() {
    auto reply = vqAdmCall(client, &Stub::DeleteSession, request);
    if (!reply)
      return std::unexpected(pkg::FormatGrpcError(reply.error()));
    return render::WriteServerLine(outErr->Out(), reply->message());
  }
};

struct sessionDebugUpdateCmdOptions : sessionCmdCtx {
  explicit sessionDebugUpdateCmdOptions(CmdCtx& ctx) : sessionCmdCtx(ctx) {
    Utf8Texts = {{"--system-names", &flags.SystemNameStr},
                 {"--nodegroup-names", &flags.NodegroupNameStr},
                 {"--coordinator-node-names", &flags.CoordinatorNodeNameStr},
                 {"--activation-node-names", &flags.ActivationNodeNameStr},
                 {"--inference-driver-node-names", &flags.InferenceDriverNodeNameStr},
                 {"--brelix-node-names", &flags.BrelixNodeNameStr},
                 {"--management-node-names", &flags.ManagementNodeNameStr}};
  }
  sessionDebugUpdateFlags flags;
  pbadm::UpdateSessionRequest request;

  Status Complete(cli::Command&, const cli::Args& args) {
    if (auto st = requireAdmin("debug-update"); !st)
      return st;
    // Converted before the request is touched: contradicting flags or an unknown mode end here,
    // and only a complete spec is moved into the request.
    auto spec = flags.toSessionSpec();
    if (!spec)
      return std::unexpected(spec.error());
    request.set_name(args[0]);
    *request.mutable_spec() = std::move(*spec);
    return {};
  }
  Status Run() {
    return handleProtoOutput([this] { return updateSession(request); });
  }
};

// The pending-jobs pair has no context of its own: its checks and client come in its run.
template <class Request, class Response>
struct pendingJobsCmdOptions : FamilyCmdCtx<pkg::VqAdmV1Client> {
  using Method = grpc::Status (Stub::*)(grpc::ClientContext*, const Request&, Response*);

  pendingJobsCmdOptions(CmdCtx& ctx, std::string_view api, Method method)
      : FamilyCmdCtx(ctx), api(api), method(method) {}
  std::string_view api;
  Method method;
  Request request;

  Status Complete(cli::Command&, const cli::Args& args) {
    if (auto st = requireSessionAdmin(cmdCtx, api); !st)
      return st;
    if (auto st = RequireUtf8("argument", args[0]); !st)
      return st;
    request.set_name(args[0]);
    return {};
  }
  Status Run() {
    auto reply = vqAdmCall(client, method, request);
    if (!reply)
      return std::unexpected(pkg::FormatGrpcError(reply.error()));
    if (Output == render::FormatKind::Json)
      return render::AsJson(*reply, *outErr);
    if (Output == render::FormatKind::Yaml)
      return render::AsYaml(*reply, *outErr);
    return render::WriteServerLine(outErr->Out(), reply->message());
  }
};

std::unique_ptr<cli::Command> newGetCmd(CmdCtx& cmdCtx) {
  auto cmd = std::make_unique<cli::Command>("get NAME", "get a session");
  cmd->Example = cli::Indent(kGetExample);
  auto opts = std::make_shared<sessionGetCmdOptions>(cmdCtx);
  opts->bind(*cmd);
  cmd->ArgsValidator = RequireNameArg(kSessionHelpHint);
  Attach(*cmd, opts, kSessionSteps);
  return cmd;
}

std::unique_ptr<cli::Command> newCreateCmd(CmdCtx& cmdCtx) {
  auto cmd = std::make_unique<cli::Command>("create NAME", "create a new session");
  cmd->Example = cli::Indent(kCreateExample);
  auto opts = std::make_shared<sessionCreateCmdOptions>(cmdCtx);
  opts->bind(*cmd);
  opts->flags.bind(*cmd, true);
  cmd->ArgsValidator = RequireNameArg(kSessionHelpHint);
  Attach(*cmd, opts, kSessionSteps);
  return cmd;
}

std::unique_ptr<cli::Command> newListCmd(CmdCtx& cmdCtx) {
  auto cmd = std::make_unique<cli::Command>("list", "list all sessions");
  cmd->Example = cli::Indent(kListExample);
  auto opts = std::make_shared<sessionListCmdOptions>(cmdCtx);
  opts->bind(*cmd);
  auto& f = cmd->Flags();
  f.Bool(&opts->UnassignedOnly, "unassigned-only", 'u', false,
         "Display a row of unassigned resources");
  f.Bool(&opts->Redundant, "redundant", 0, false, "List redundant mode sessions only");
  f.String(&opts->AutoNodeLabelFilter, "auto-node-label-filter", 0, "",
           "Filter sessions by auto-node-label (server-side)");
  cmd->ArgsValidator = DisallowPosArg(kSessionHelpHint);
  Attach(*cmd, opts, kSessionSteps);
  return cmd;
}

std::unique_ptr<cli::Command> newDeleteCmd(CmdCtx& cmdCtx) {
  auto cmd = std::make_unique<cli::Command>("delete NAME", "delete a session");
  cmd->Long = cli::Indent(kDeleteLong);
  cmd->Example = cli::Indent(kDeleteExample);
  auto opts = std::make_shared<sessionDeleteCmdOptions>(cmdCtx);
  opts->bind(*cmd);
  cmd->ArgsValidator = RequireNameArg(kSessionHelpHint);
  Attach(*cmd, opts, kSessionSteps);
  return cmd;
}

std::unique_ptr<cli::Command> newDebugUpdateCmd(CmdCtx& cmdCtx) {
  auto cmd = std::make_unique<cli::Command>(
      "debug-update NAME", "add/remove/remove-all/set specific resources on an existing session");
  cmd->Long = kDebugUpdateLong;
  cmd->Example = cli::Indent(kDebugUpdateExample);
  auto opts = std::make_shared<sessionDebugUpdateCmdOptions>(cmdCtx);
  opts->bind(*cmd);
  opts->flags.bind(*cmd);
  cmd->ArgsValidator = RequireNameArg(kSessionHelpHint);
  Attach(*cmd, opts, kSessionSteps);
  return cmd;
}

template <class Request, class Response>
std::unique_ptr<cli::Command> newPendingJobsCmd(
    CmdCtx& cmdCtx, std::string_view api, std::string shortText, const char* longText,
    const char* example, typename pendingJobsCmdOptions<Request, Response>::Method method) {
  auto cmd = std::make_unique<cli::Command>(fmt::format("{} SESSION_NAME [flags]", api),
                                            std::move(shortText));
  cmd->Long = cli::Indent(longText);
  cmd->Example = cli::Indent(example);
  auto opts = std::make_shared<pendingJobsCmdOptions<Request, Response>>(cmdCtx, api, method);
  // Any other format prints the server's message.
  opts->BindOutput(
      *cmd, {.Default = "", .Help = "Output format (json|yaml)", .Offered = {"json", "yaml"}});
  cmd->ArgsValidator = RequireNameArg(kSessionHelpHint);
  Attach(*cmd, opts, kCompleteThenRun);
  return cmd;
}

}  // namespace

std::unique_ptr<cli::Command> NewSessionCmd(CmdCtx& cmdCtx) {
  auto cmd = std::make_unique<cli::Command>("session", "Session management commands");
  // The node decides only the wording. The subcommands are added either way, and those reserved
  // for administrators refuse when they are run.
  cmd->Long = cmdCtx.OnMgmtNode ? "Create/Update/Get/List/Delete sessions for resource reservation"
                                : "View session information (Get command only). Other session "
                                  "management commands require administrator privileges.";
  // Without a subcommand there is nothing to do, so `vqctl session` prints its own help.
  cmd->RunE = PrintOwnHelp;
  cmd->AddCommand(newGetCmd(cmdCtx));
  cmd->AddCommand(newCreateCmd(cmdCtx));
  cmd->AddCommand(newSessionUpdateCmd(cmdCtx));
  cmd->AddCommand(newListCmd(cmdCtx));
  cmd->AddCommand(newDeleteCmd(cmdCtx));
  cmd->AddCommand(newDebugUpdateCmd(cmdCtx));
  cmd->AddCommand(newPendingJobsCmd<pbadm::SessionPausePendingJobsRequest,
                                    pbadm::SessionPausePendingJobsResponse>(
      cmdCtx, "pause-pending-jobs", "pause all pending jobs in a session", kPauseLong,
      kPauseExample, &Stub::SessionPausePendingJobs));
  cmd->AddCommand(newPendingJobsCmd<pbadm::SessionUnpausePendingJobsRequest,
                                    pbadm::SessionUnpausePendingJobsResponse>(
      cmdCtx, "unpause-pending-jobs", "unpause all pending jobs in a session", kUnpauseLong,
      kUnpauseExample, &Stub::SessionUnpausePendingJobs));
  return cmd;
}

}  // namespace vqctl::cmd
