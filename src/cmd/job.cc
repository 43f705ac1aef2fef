// The `job` group: shared pre-run steps, job get and the choice of the job-list query,
// set-priority, and the topology table.
#include "cmd/job.h"
#include "cmd/family.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cmd/job_list.h"
#include "pkg/factory.h"
#include "render/format.h"
#include "render/table.h"
#include "render/typed.h"
#include "render/write.h"
#include "workflow/appliance/cluster_mgmt/vqctl/v1/meta.pb.h"

namespace vqctl::cmd {

namespace pb = pkg::pb::vqctl;

namespace {

// Builds the `job` group, whose subcommands each keep an options record over the shared job
// context. Getting and listing go through the same generic query code as `vqctl get`, setting a
// priority prints the server's own message, and the topology arrives as a typed message that is
// laid out as a table here. Argument counts are refused by validators, which is why the Complete
// methods index the arguments without checking. The client and the output format are settled in
// the pre-run hook, and Complete and Run follow in the action.
constexpr const char* kJobHelpHint = "Run 'vqctl job --help' for usage";
constexpr const char* kRegularOutputUsage = "Output format. One of table, json, or yaml.";

constexpr const char* kGetExample = R"(# get job
vqctl job get rzjob-test

# get job with json format
vqctl job get rzjob-test -ojson)";

constexpr const char* kListLong = R"(List jobs in order of decreasing job priorities.
For jobs with the same priority, sort by age in descending order.
)";

constexpr const char* kListExample = R"(# list jobs
vqctl job list

# list jobs with json format
vqctl job list -ojson)";

constexpr const char* kSetPriorityLong = R"(
Valid priority values are between p0 and p3, as well as between 0 and 399, where p0 and 0 stands for highest priority
Note that p0 and the value range [0, 99] could only be applied by admin users.
Regular users could only set priority between p1 and p3, as well as between 100 and 399.
priority value mapping:
P0 - [0, 99]
P1 - [100, 199]
P2 - [200, 299]
P3 - [300, 399]

Job priorities can only be modified by users with the same group ID (gid) as the user who submitted the job.)";

constexpr const char* kSetPriorityExample = R"(# set job priority by bucket name
vqctl job set-priority rzjob-test p1

# set job priority by priority value
vqctl job set-priority rzjob-test 150)";

constexpr const char* kTopologyExample = R"(# get job topology
vqctl job topology rzjob-test

# get job topology for specific namespace
vqctl job topology rzjob-test --namespace my-namespace)";

// Feeds only the long help text, in this order; the table takes its headers from kTopologyColumns.
const std::vector<std::pair<std::string, std::string>> kTopologyColumnHelp = {
    {"POD", "The name of the pod"},
    {"NODE", "The name of the physical node (AX, BX, ...) that the pod assigned and runs on"},
    {"NICS", "NICs of pod ingress/egress traffic goes through"},
    {"NODE_LEAF_SWITCH", "The leaf switch that assigned node connects with"},
    {"EGRESS_TARGETS", "The target node/system of egress network traffic"},
    {"SYSTEM_PORTS", "The system and ports that the pod talks to"},
    {"SYSTEM_AFFINITY_SWITCH",
     "The leaf switch that the system connects with (may not be the same as the pod when spine "
     "traffic occurs)"},
    {"POD_PREFERRED_PORTS",
     "The preferred vq ports from the stack compile hint that the pod should target"},
    {"IS_ONE_HOP", "Whether the pod communicates with the target in one hop (true/false)"},
    {"MEMORY_MIB", "The memory allocation for the pod in MiB"},
};

// Cells are matched to these names by position alone, so the order must agree with the one in
// which printTopologyTable adds them: eight text fields, then the one-hop flag, the bandwidth and
// the memory.
const std::vector<std::string> kTopologyColumns = {"POD",
                                                   "NODE",
                                                   "NICS",
                                                   "NODE_LEAF_SWITCH",
                                                   "EGRESS_TARGETS",
                                                   "SYSTEM_PORTS",
                                                   "SYSTEM_AFFINITY_SWITCH",
                                                   "POD_PREFERRED_PORTS",
                                                   "IS_ONE_HOP",
                                                   "WIO_BANDWIDTH",
                                                   "MEMORY_MIB"};

std::string topologyLong() {
  std::string text = "Get topology information for a job:\n";
  // The name and its colon are padded to 26 characters so that the help texts line up: "POD:" gets
  // 22 spaces, and the longest, "SYSTEM_AFFINITY_SWITCH:", gets 3. A name of 25 characters or more
  // would touch its help text.
  for (const auto& [column, help] : kTopologyColumnHelp)
    text += fmt::format("{:<26}{}\n", column + ":", help);
  return text;
}

// The exact counts are a precondition of the Complete methods, which read args[0] and args[1]
// directly.
const ArgCount kSetPriorityArgs = ExactArgs(2, "requires exactly two arguments: NAME and PRIORITY");
const ArgCount kTopologyArgs = ExactArgs(1, "requires exactly one argument: JOB_NAME");

}  // namespace

// Both texts have passed the Utf8Args step by the time Run calls this, so they can go into the
// request's text fields.
Status jobCmdCtx::SetPriority(const std::string& name, const std::string& priority) {
  // Buckets and ranges are the server's rules; the text goes as typed.
  pb::UpdateJobPriorityRequest request;
  request.set_job_id(name);
  request.set_job_priority(priority);
  grpc::ClientContext context;
  pb::UpdateJobPriorityResponse response;
  // The response is read only after an OK status; a failure returns before anything is printed.
  if (grpc::Status status = client->UpdateJobPriority(&context, request, &response); !status.ok())
    return callFailure(status);
  return render::WriteServerLine(outErr->Out(), response.message());
}

Status jobCmdCtx::handleProtoOutput(
    const std::function<Result<pb::GetJobTopologyResponse>()>& call) {
  // Only the table has a function of its own; the other formats are left to the typed renderer.
  // The writer passed in is ignored because topologyAsTable uses the record's outErr, the same one
  // handleTypedAnswer hands to the renderer.
  const render::TypedTables<pb::GetJobTopologyResponse> tables{
      .ByFormat = {{render::FormatKind::Table,
                    [this](const pb::GetJobTopologyResponse& response, const OutErr&) {
                      return topologyAsTable(response);
                    }}}};
  return handleTypedAnswer(*this, call, tables);
}

Status jobCmdCtx::topologyAsTable(const pb::GetJobTopologyResponse& response) {
  return printTopologyTable(response.connections(), response.memory_allocations(), *outErr);
}

// Joins the two lists by pod id and prints one row per connection. A pod with three connections
// gets three rows that repeat its memory, and a pod that appears only in the memory list is not
// shown.
Status printTopologyTable(
    const google::protobuf::RepeatedPtrField<pb::JobTopologyConnection>& connections,
    const google::protobuf::RepeatedPtrField<pb::JobTopologyTaskResource>& memory,
    const OutErr& outErr) {
  // No connections means no table at all, even when memory allocations came back; the user gets
  // this sentence and a successful result.
  if (connections.empty()) {
    return render::WriteOut(
        outErr.Out(),
        "No topology connections found for this job. This could happen when the job "
        "is too old.\n");
  }
  // Indexed once so that each row can look its pod up. If a pod id occurs twice in the list, the
  // later entry wins.
  std::map<std::string, std::string> memoryByPod;
  for (const auto& allocation : memory)
    memoryByPod[allocation.pod_id()] = allocation.pod_memory_mib();

  // Pointers are sorted instead of the messages, which are const here and would be costly to copy.
  // They stay valid because the caller's list is not changed during the call.
  std::vector<const pb::JobTopologyConnection*> sorted;
  for (const auto& connection : connections)
    sorted.push_back(&connection);
  // Ids compare as text, so "pod-10" comes before "pod-2". The sort is not stable: connections of
  // the same pod end up together but in no promised order. The explicit return type avoids copying
  // a string for each comparison.
  std::ranges::sort(sorted, {}, [](const auto* c) -> const std::string& { return c->pod_id(); });

  pkg::pb::vqctl::v1::Table table;
  for (const auto& column : kTopologyColumns)
    table.add_columns()->set_name(column);
  for (const auto* c : sorted) {
    auto* row = table.add_rows();
    // These are the first eight columns of kTopologyColumns, in the same order; swapping two
    // entries would put values under the wrong header without any error.
    for (const std::string& cell :
         {c->pod_id(), c->node_name(), c->nics(), c->node_leaf_switch(), c->egress_targets(),
          c->system_ports(), c->system_affinity_switch(), c->pod_preferred_vq_ports()})
      row->add_cells(cell);
    row->add_cells(c->is_one_hop() ? "true" : "false");
    row->add_cells(std::to_string(c->wio_bandwidth()));
    // A pod without a memory entry still gets an empty last cell, so each row has eleven cells,
    // one per column.
    auto mem = memoryByPod.find(c->pod_id());
    row->add_cells(mem == memoryByPod.end() ? "" : mem->second);
  }
  return render::DisplayTable(table, {}, outErr);
}

namespace {

// ---- the subcommands: each an options record over the family's context ----

struct jobGetCmdOptions : jobCmdCtx {
  using jobCmdCtx::jobCmdCtx;
  std::string Name;

  // RequireNameArg has already refused zero or several arguments, so index 0 exists.
  Status Complete(cli::Command&, const cli::Args& args) {
    Name = args[0];
    return {};
  }
  // The job alone, with no filters at all.
  Status Run() {
    // The format shapes the request as well as the printing, so it must be settled by now;
    // kJobSteps puts the Output step ahead of Run.
    return GetAndRender(client,
                        UnaryGetRequest(kJobsType, Name, render::RequestFormFor(Output), {}),
                        GenericOutputOf(*this));
  }
};

struct jobListCmdOptions : jobCmdCtx {
  using jobCmdCtx::jobCmdCtx;
  std::string LabelsString;
  // Only the four filters of the flags; the query names the type "jobs".
  JobListQuery Query;

  // The labels are checked and split here, after the client step, so a client failure is reported
  // before a bad label.
  Status Complete(cli::Command&, const cli::Args&) {
    if (auto st = RequireUtf8("--labels", LabelsString); !st)
      return st;
    auto labels = extractLabels(LabelsString);
    if (!labels)
      return std::unexpected(labels.error());
    Query.Labels = std::move(*labels);
    return {};
  }
  // This is the same call that `vqctl get jobs` makes, so a change to the shared query affects
  // both commands.
  Status Run() { return ListJobsOrGet(client, Query, GenericOutputOf(*this)); }
};

struct jobSetPriorityCmdOptions : jobCmdCtx {
  using jobCmdCtx::jobCmdCtx;
  std::string Name;
  std::string Priority;

  // The priority stays text: `set-priority rzjob-test 150` gives the name "rzjob-test" and the
  // priority "150".
  Status Complete(cli::Command&, const cli::Args& args) {
    Name = args[0];
    Priority = args[1];
    return {};
  }
  Status Run() { return SetPriority(Name, Priority); }
};

struct jobTopologyCmdOptions : jobCmdCtx {
  using jobCmdCtx::jobCmdCtx;
  std::string Name;

  Status Complete(cli::Command&, const cli::Args& args) {
    Name = args[0];
    return {};
  }
  Status Run() {
    // The call is passed as a function so that the shared code makes it and then deals with
    // failure and format in one place. It runs before Run returns, so capturing this is enough.
    return handleProtoOutput([this]() -> Result<pb::GetJobTopologyResponse> {
      pb::GetJobTopologyRequest request;
      request.set_job_id(Name);
      // The namespace is sent explicitly, since a job is looked up here by name and namespace
      // together.
      request.set_job_namespace(cmdCtx.Namespace.Name);
      grpc::ClientContext context;
      pb::GetJobTopologyResponse response;
      grpc::Status status = client->GetJobTopology(&context, request, &response);
      // The error is passed on unformatted; handleTypedAnswer puts it into the tool's words, and
      // formatting it here too would do that twice.
      return answerOf(status, std::move(response));
    });
  }
};

// The steps of the subcommands that name jobs: argument texts, the client and the output format
// come before the parser's check of required flags.
const Steps kJobSteps = {Step::Utf8Args,      Step::Client,   Step::Output,
                         Step::RequiredFlags, Step::Complete, Step::Run};

std::unique_ptr<cli::Command> newGetCmd(CmdCtx& cmdCtx) {
  auto cmd = std::make_unique<cli::Command>("get NAME", "get a job");
  cmd->Example = cli::Indent(kGetExample);
  auto opts = std::make_shared<jobGetCmdOptions>(cmdCtx);
  opts->BindOutput(*cmd, GenericOutputFlag(kRegularOutputUsage));
  cmd->ArgsValidator = RequireNameArg(kJobHelpHint);
  // The client step precedes the output step, so when both would fail the user sees the client's
  // error and not the refused format.
  Attach(*cmd, opts, kJobSteps);
  return cmd;
}

std::unique_ptr<cli::Command> newListCmd(CmdCtx& cmdCtx) {
  auto cmd = std::make_unique<cli::Command>("list", "list jobs");
  cmd->Long = "\n" + cli::Indent(kListLong);
  cmd->Example = cli::Indent(kListExample);
  auto opts = std::make_shared<jobListCmdOptions>(cmdCtx);
  opts->BindOutput(*cmd, GenericOutputFlag(kRegularOutputUsage));
  auto& f = cmd->Flags();
  // The flags write into the record through pointers, which hold because the hooks set by Attach
  // share its ownership.
  f.String(&opts->LabelsString, "labels", 'l', "",
           "Resource matching labels, comma-separated key-value pairs in format of 'key=value'.");
  f.Bool(&opts->Query.CurrentUserOnly, "my-jobs", 'm', false, "Only show my jobs");
  f.Bool(&opts->Query.AllStates, "all-states", 'a', false, "Show job in all states");
  f.Int32(&opts->Query.Limit, "max-jobs", 0, 5000,
          "Maximum number of jobs to return (0 means no limit).");
  cmd->ArgsValidator = DisallowPosArg(kJobHelpHint);
  // There is no Utf8Args step: the command takes no positional arguments and registers no
  // Utf8Texts, and Complete checks the labels itself.
  Attach(*cmd, opts, {Step::Client, Step::Output, Step::RequiredFlags, Step::Complete, Step::Run});
  return cmd;
}

std::unique_ptr<cli::Command> newSetPriorityCmd(CmdCtx& cmdCtx) {
  auto cmd = std::make_unique<cli::Command>("set-priority NAME PRIORITY",
                                            "set priority of an existing job");
  cmd->Long = cli::Indent(kSetPriorityLong);
  cmd->Example = cli::Indent(kSetPriorityExample);
  auto opts = std::make_shared<jobSetPriorityCmdOptions>(cmdCtx);
  // Kept for the shape of the command line; the server's message is printed whatever it says.
  opts->BindOutput(*cmd, ConfirmationOutputFlag(false));
  cmd->ArgsValidator = kSetPriorityArgs.Validator();
  // The Output step passes for any -o value, because ConfirmationOutputFlag(false) leaves the
  // check empty.
  Attach(*cmd, opts, kJobSteps);
  return cmd;
}

std::unique_ptr<cli::Command> newTopologyCmd(CmdCtx& cmdCtx) {
  auto cmd = std::make_unique<cli::Command>("topology JOB_NAME", "get job topology information");
  cmd->Long = cli::Indent(topologyLong());
  cmd->Example = cli::Indent(kTopologyExample);
  auto opts = std::make_shared<jobTopologyCmdOptions>(cmdCtx);
  // The typed answer's renderer refuses an unknown format, after the call.
  OutputFlag output = GenericOutputFlag(kRegularOutputUsage);
  // An empty check makes the Output step succeed for any name, while completion still offers the
  // registered formats.
  output.BeforeTheCall = nullptr;
  opts->BindOutput(*cmd, std::move(output));
  cmd->ArgsValidator = kTopologyArgs.Validator();
  Attach(*cmd, opts, kJobSteps);
  return cmd;
}

}  // namespace

std::unique_ptr<cli::Command> NewJobCmd(CmdCtx& cmdCtx) {
  auto cmd = std::make_unique<cli::Command>("job", "Job management commands");
  cmd->Long = "List/Get jobs and set priority for jobs (experimental)";
  // Without a subcommand there is nothing to run, so plain `vqctl job` shows the group's help.
  cmd->RunE = PrintOwnHelp;
  cmd->AddCommand(newGetCmd(cmdCtx));
  cmd->AddCommand(newListCmd(cmdCtx));
  cmd->AddCommand(newSetPriorityCmd(cmdCtx));
  cmd->AddCommand(newTopologyCmd(cmdCtx));
  return cmd;
}

}  // namespace vqctl::cmd
