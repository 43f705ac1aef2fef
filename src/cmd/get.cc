// `vqctl get`: its flags, the order of its checks, and which query a TYPE and NAME make.
#include "cmd/get.h"

#include "cmd/family.h"
#include "cmd/job_list.h"
#include "render/format.h"

namespace vqctl::cmd {

namespace {

// Turns a TYPE, an optional NAME and the filter flags into one query and renders the answer. The
// flags write straight into the options record, mostly into its Query; Complete adds the arguments
// and labels and refuses bad values. Run then picks the path: a job type without a name goes to
// the shared job list, anything else becomes a single request. The steps run as Complete, Output,
// Client, Run, so a bad argument is reported before a bad format, and both before a client is
// made.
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

// There is no upper limit: Complete reads the first two arguments and leaves further ones unread.
const ArgCount kGetArgs =
    MinArgs(1, "missing required argument TYPE. Run 'vqctl types' to see available resource types");

// The match is exact: `get job` and `get jobs` are lists, while `get job rzjob-0001` has a name
// and is not.
bool isJobList(const std::string& type, const std::string& name) {
  return name.empty() && (type == "job" || type == "jobs");
}

}  // namespace

Status GetCmdOptions::checkTexts() const {
  const GetJobFilters& get = *Query.Get;
  // The first entry spells out the pair type for the rest, which hold their values by reference.
  // The order here decides which message the user sees: if both TYPE and NAME are bad, TYPE is
  // reported.
  for (const auto& [what, value] : {std::pair<const char*, const std::string&>{"TYPE", Query.Type},
                                    {"NAME", Name},
                                    {"--labels", LabelsString},
                                    {"--workflow", get.Workflow},
                                    {"--system", get.System},
                                    {"--role", get.Role},
                                    {"--version", get.PlatformVersion}}) {
    if (auto st = RequireUtf8(what, value); !st)
      return st;
  }
  return {};
}

Status GetCmdOptions::Complete(cli::Command&, const cli::Args& args) {
  GetJobFilters& get = *Query.Get;
  // The exclusion travels in the same field with a leading mark: `--version!=v1` becomes "!v1",
  // replacing any --version value. Doing this before checkTexts means the joined text is checked
  // too.
  if (!PlatformVersionNotEqual.empty())
    get.PlatformVersion = "!" + PlatformVersionNotEqual;
  if (auto st = kGetArgs.Check(args); !st)
    return st;
  Query.Type = args[0];
  if (args.size() >= 2)
    Name = args[1];
  // The check reads TYPE and NAME from the record, so both must be stored by now; it also comes
  // before the labels are split.
  if (auto st = checkTexts(); !st)
    return st;
  auto labels = extractLabels(LabelsString);
  if (!labels)
    return std::unexpected(labels.error());
  Query.Labels = std::move(*labels);
  // Sort and order are checked for every TYPE, not just for jobs. The flag defaults, priority and
  // desc, pass.
  if (get.SortBy != "age" && get.SortBy != "priority")
    return Failf("invalid sort type: {}, allowed types: [priority, age]", get.SortBy);
  if (get.OrderBy != "asc" && get.OrderBy != "desc")
    return Failf("invalid order type: {}, allowed types: [desc, asc]", get.OrderBy);
  return {};
}

Status GetCmdOptions::Run() {
  const GenericOutput to = GenericOutputOf(*this);
  // A single job by name takes this path as well. The output format also decides the form of the
  // request, not only how the answer is printed.
  if (!isJobList(Query.Type, Name))
    return GetAndRender(client, GetRequestFor(Query, Name, render::RequestFormFor(Output)), to);
  return ListJobsOrGet(client, Query, to);
}

std::unique_ptr<cli::Command> NewGetCmd(CmdCtx& cmdCtx) {
  auto cmd =
      std::make_unique<cli::Command>("get TYPE [NAME] [-o json|yaml] [-l labels]", "Get resources");
  cmd->Long =
      "Get resources of a given type.\n\nThe types which the server supports can be discovered "
      "using the 'vqctl types' command.";
  cmd->Example = cli::Indent(kGetExample);

  // The record refers to cmdCtx, which must outlive the command; the hooks share ownership of the
  // record itself.
  auto opts = std::make_shared<GetCmdOptions>(cmdCtx);
  auto& f = cmd->Flags();
  // Flags bound through this reference keep addresses inside the filters, so Query.Get must not be
  // reset or replaced afterwards.
  GetJobFilters& get = *opts->Query.Get;
  opts->BindOutput(*cmd, GenericOutputFlag());
  f.String(&opts->LabelsString, "labels", 'l', "",
           "Resource matching labels, comma-separated key-value pairs in format of 'key=value'.");
  f.Bool(&opts->Query.CurrentUserOnly, "my-jobs", 'm', false, "Only show my jobs");
  f.Bool(&opts->Query.AllStates, "all-states", 'a', false, "Show cluster/job in all states");
  f.Bool(&get.SystemOnly, "system-only", 0, false, "Show only systems in cluster status output");
  f.Bool(&get.NodeOnly, "node-only", 0, false, "Show only nodes in cluster status output");
  f.Bool(&get.ErrorOnly, "error-only", 'e', false,
         "Show only error nodes/systems in cluster status output");
  f.String(&get.System, "system", 0, "", "Filter systems by specific name in output");
  f.String(&get.Workflow, "workflow", 0, "", "Filter jobs by specific workflow id");
  f.String(&get.Role, "role", 0, "",
           "Show nodes/systems with specified role only, e.g "
           "management/coordinator/brelix/kestrom/activation/worker");
  f.String(&get.PlatformVersion, "version", 0, "",
           "Show nodes/systems with specified platform version, e.g. version=v1 or version!=v1");
  // `--version!=v1` reaches the parser as the flag "version!" with the value "v1".
  f.String(&opts->PlatformVersionNotEqual, "version!", 0, "",
           "Show nodes/systems without specified platform version, e.g. version!=v1")
      .Hidden = true;
  f.Int32(&opts->Query.Limit, "max-jobs", 0, 5000,
          "Maximum number of results to return (0 means no limit).");
  f.String(&get.SortBy, "sort", 0, "priority",
           "Sort criteria of returned jobs, e.g. priority/age (default is scheduling priority "
           "based on combination of queue/job priority/age, age is the duration since job "
           "created)");
  f.String(&get.OrderBy, "order", 0, "desc",
           "Sort order of returned jobs, e.g. desc/asc (default is desc, highest/oldest first)");
  f.Bool(&get.ShowPendingStatus, "pending-status", 0, false,
         "Show pending reason and information for pending jobs.");

  // With no RequiredFlags step, all four run in the command's action, after the parser's check of
  // required flags.
  Attach(*cmd, opts, {Step::Complete, Step::Output, Step::Client, Step::Run});
  SetDefaults(*cmd);
  return cmd;
}

}  // namespace vqctl::cmd
