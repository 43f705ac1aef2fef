// `vqctl get`, the job-list stream with its fall-back to the unary call, and label filters.
#include "cmd/get.h"

#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cmd/family.h"
#include "cmd/output.h"
#include "pkg/factory.h"
#include "pkg/util.h"

namespace vqctl::cmd {

namespace pb = pkg::pb::vqctl;

namespace {

constexpr const char* kGetExample = R"(# List the jobs
vqctl get jobs

# List the jobs of namespace perf-test, optionally of one workflow only
vqctl get jobs --namespace perf-test [--workflow wf-test]

# List the jobs that carry a label
vqctl get jobs -l key1=value1

# List the jobs that carry both labels
vqctl get jobs -l key1=value1,key2=value2

# Show one job as JSON
vqctl get job rzjob-0001 -ojson

# Show one job as YAML, with the fields of debug level 1 too
vqctl -d1 get job rzjob-0001 -oyaml

# Show one job of namespace perf-test
vqctl get job rzjob-0001 --namespace perf-test

# List the volumes
vqctl get volumes

# Show the status of all nodes and systems (CPU as a five-minute average, memory)
vqctl get cluster

# Show only the nodes and systems in error
vqctl get cluster --error-only

# List the nodes
vqctl get node

# List the systems
vqctl get system

# List the nodegroups
vqctl get nodegroup

# Show the installed software versions
vqctl get version)";

const ArgCount kGetArgs =
    MinArgs(1, "missing required argument TYPE. Run 'vqctl types' to see available resource types");

bool isJobList(const std::string& type, const std::string& name) {
  return name.empty() && (type == "job" || type == "jobs");
}

}  // namespace

Result<std::map<std::string, std::string>> extractLabels(const std::string& text) {
  std::map<std::string, std::string> labels;
  if (text.empty())
    return labels;
  for (const std::string& piece : pkg::SplitAll(text, ',')) {
    std::vector<std::string> kv = pkg::SplitAll(piece, '=');
    if (kv.size() != 2) {
      return Failf(
          "unexpected labels: '{}' (should be comma-separated key-value pairs with the format of "
          "'key=value'",
          text);
    }
    labels[pkg::TrimSpace(kv[0])] = pkg::TrimSpace(kv[1]);
  }
  return labels;
}

Status GetAndRender(const pkg::VqCtlV1Client& client, const pb::GetRequest& request,
                    const GenericOutput& to) {
  grpc::ClientContext context;
  pb::GetResponse response;
  if (grpc::Status status = client->Get(&context, request, &response); !status.ok())
    return callFailure(status);
  std::vector<GenericMessage> msgs;
  msgs.emplace_back(std::move(response));
  return RenderOutput(msgs, to.outErr, to.output, to.debugLevel);
}

Status ListJobsOrGet(const pkg::VqCtlV1Client& client, const pb::ListJobRequest& request,
                     const std::function<pb::GetRequest()>& fallback, const GenericOutput& to) {
  auto listed = ListJobs(request, client, to.outErr, to.output, to.debugLevel);
  if (listed)
    return {};
  // A server without the stream answers the same question through Get.
  if (listed.error().Code() != grpc::StatusCode::UNIMPLEMENTED)
    return std::unexpected(pkg::FormatGrpcError(listed.error()));
  return GetAndRender(client, fallback(), to);
}

Status ListJobs(const pb::ListJobRequest& request, const pkg::VqCtlV1Client& client,
                const OutErr& outErr, const std::string& output, int debugLevel) {
  grpc::ClientContext context;
  auto reader = client->ListJobs(&context, request);
  AnswerRenderer answer(output, debugLevel);  // a chunk is rendered as it arrives
  pb::ListJobResponse chunk;
  while (reader->Read(&chunk))
    answer.Add(GenericMessage(std::move(chunk)));
  grpc::Status status = reader->Finish();
  if (!status.ok())
    return std::unexpected(Error::FromStatus(status));
  return std::move(answer).Print(outErr);
}

pb::ListOptions GetCmdOptions::toListOptionsForJob() const {
  pb::ListOptions options;
  pb::ListJobOptions* job = options.mutable_job_options();
  job->mutable_label_filters()->insert(Labels.begin(), Labels.end());
  job->set_all_states(GetAllStates);
  job->set_limit(Limit);
  job->set_workflow_id(Workflow);
  job->set_current_user_only(GetCurrentUserJobs);
  job->set_show_pending_status(ShowPendingStatus);
  options.set_sort_by(SortBy);
  options.set_order_by(OrderBy);
  return options;
}

pb::GetRequest GetCmdOptions::getRequest(const GenericRequestForm& form) const {
  pb::GetRequest request;
  request.set_type(Type);
  request.set_name(Name);
  request.set_accept(form.Accept);
  request.set_representation(form.Representation);
  pb::GetOptions* options = request.mutable_options();
  options->mutable_label_filters()->insert(Labels.begin(), Labels.end());
  options->set_all_states(GetAllStates);
  // The process's real user id, not the identity sent as call metadata.
  options->set_uid(GetCurrentUserJobs ? static_cast<int64_t>(::getuid()) : -1);
  options->set_system_only(SystemOnly);
  options->set_node_only(NodeOnly);
  options->set_error_only(ErrorOnly);
  options->set_system(SystemName);
  options->set_role(Role);
  options->set_version(PlatformVersion);
  options->set_limit(Limit);
  options->set_sort_by(SortBy);
  options->set_order_by(OrderBy);
  options->set_workflow_id(Workflow);
  options->set_current_user_only(GetCurrentUserJobs);
  options->set_show_pending_status(ShowPendingStatus);
  return request;
}

Status GetCmdOptions::checkTexts() const {
  for (const auto& [what, value] : {std::pair<const char*, const std::string&>{"TYPE", Type},
                                    {"NAME", Name},
                                    {"--labels", LabelsString},
                                    {"--workflow", Workflow},
                                    {"--system", SystemName},
                                    {"--role", Role},
                                    {"--version", PlatformVersion}}) {
    if (auto st = RequireUtf8(what, value); !st)
      return st;
  }
  return {};
}

Status GetCmdOptions::Complete(cli::Command&, const cli::Args& args) {
  if (!PlatformVersionNotEqual.empty())
    PlatformVersion = "!" + PlatformVersionNotEqual;
  if (auto st = kGetArgs.Check(args); !st)
    return st;
  Type = args[0];
  if (args.size() >= 2)
    Name = args[1];
  if (auto st = checkTexts(); !st)
    return st;
  auto labels = extractLabels(LabelsString);
  if (!labels)
    return std::unexpected(labels.error());
  Labels = std::move(*labels);
  if (SortBy != "age" && SortBy != "priority")
    return Failf("invalid sort type: {}, allowed types: [priority, age]", SortBy);
  if (OrderBy != "asc" && OrderBy != "desc")
    return Failf("invalid order type: {}, allowed types: [desc, asc]", OrderBy);
  return {};
}

Status GetCmdOptions::Run() {
  const GenericRequestForm form = RequestFormFor(Output.Name());
  const GenericOutput to{
      .outErr = *outErr, .output = Output.Name(), .debugLevel = cmdCtx.DebugLevel};
  if (!isJobList(Type, Name))
    return GetAndRender(client, getRequest(form), to);
  pb::ListJobRequest request;
  request.set_accept(form.Accept);
  request.set_representation(form.Representation);
  *request.mutable_options() = toListOptionsForJob();
  return ListJobsOrGet(
      client, request, [&] { return getRequest(form); }, to);
}

std::unique_ptr<cli::Command> NewGetCmd(CmdCtx& cmdCtx) {
  auto cmd =
      std::make_unique<cli::Command>("get TYPE [NAME] [-o json|yaml] [-l labels]", "Get resources");
  cmd->Long =
      "Get resources of a given type.\n\nThe types which the server supports can be discovered "
      "using the 'vqctl types' command.";
  cmd->Example = cli::Indent(kGetExample);

  auto opts = std::make_shared<GetCmdOptions>(cmdCtx);
  auto& f = cmd->Flags();
  opts->BindOutput(*cmd, GenericOutputFlag());
  f.String(&opts->LabelsString, "labels", 'l', "",
           "Resource matching labels, comma-separated key-value pairs in format of 'key=value'.");
  f.Bool(&opts->GetCurrentUserJobs, "my-jobs", 'm', false, "Only show my jobs");
  f.Bool(&opts->GetAllStates, "all-states", 'a', false, "Show cluster/job in all states");
  f.Bool(&opts->SystemOnly, "system-only", 0, false, "Show only systems in cluster status output");
  f.Bool(&opts->NodeOnly, "node-only", 0, false, "Show only nodes in cluster status output");
  f.Bool(&opts->ErrorOnly, "error-only", 'e', false,
         "Show only error nodes/systems in cluster status output");
  f.String(&opts->SystemName, "system", 0, "", "Filter systems by specific name in output");
  f.String(&opts->Workflow, "workflow", 0, "", "Filter jobs by specific workflow id");
  f.String(&opts->Role, "role", 0, "",
           "Show nodes/systems with specified role only, e.g "
           "management/coordinator/brelix/kestrom/activation/worker");
  f.String(&opts->PlatformVersion, "version", 0, "",
           "Show nodes/systems with specified platform version, e.g. version=v1 or version!=v1");
  // `--version!=v1` reaches the parser as the flag "version!" with the value "v1".
  f.String(&opts->PlatformVersionNotEqual, "version!", 0, "",
           "Show nodes/systems without specified platform version, e.g. version!=v1")
      .Hidden = true;
  f.Int32(&opts->Limit, "max-jobs", 0, 5000,
          "Maximum number of results to return (0 means no limit).");
  f.String(&opts->SortBy, "sort", 0, "priority",
           "Sort criteria of returned jobs, e.g. priority/age (default is scheduling priority "
           "based on combination of queue/job priority/age, age is the duration since job "
           "created)");
  f.String(&opts->OrderBy, "order", 0, "desc",
           "Sort order of returned jobs, e.g. desc/asc (default is desc, highest/oldest first)");
  f.Bool(&opts->ShowPendingStatus, "pending-status", 0, false,
         "Show pending reason and information for pending jobs.");

  Attach(*cmd, opts, {Step::Complete, Step::Output, Step::Client, Step::Run});
  SetDefaults(*cmd);
  return cmd;
}

}  // namespace vqctl::cmd
