// The `system-maintenance` group: workflow creation with its checks and power-profile
// compatibility, the workflow and job queries, and their tables.
#include "cmd/system_maintenance.h"
#include "cmd/family.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "json/float_text.h"
#include "json/utf8.h"
#include "pkg/semver.h"
#include "pkg/times.h"
#include "pkg/util.h"
#include "render/last_answer.h"
#include "render/table.h"
#include "render/typed.h"
#include "workflow/appliance/cluster_mgmt/vqctl/v1/meta.pb.h"

namespace vqctl::cmd {

namespace pb = pkg::pb;
using pb::vqadm::CreateSystemMaintenanceRequest;
using pb::vqadm::SystemMaintenanceJob;
using pb::vqadm::SystemMaintenanceWorkflow;

// Creates system maintenance workflows and shows existing ones. The three create commands share a
// base options struct: Complete turns the flags into one request, Validate checks its text and
// power profile, and Run sends it and renders the jobs in the reply. Complete must fill the type's
// own payload before the shared fields, because the memory request is worked out from that
// payload. The get and list commands fill a small request and render jobs or whole workflows, with
// the tables built from one reading of the clock so that ages agree across rows.
const std::vector<std::string> SupportedPowerProfiles = {"950_core_1460_io",
                                                         "1000_core_1460_io",
                                                         "1050_core_1460_io",
                                                         "1100_core_1460_io",
                                                         "1150_core_1460_io",
                                                         "1200_core_1460_io",
                                                         "none"};

namespace {

constexpr const char* kSysMaintHelpHint = "Run 'vqctl system-maintenance --help' for usage";
// Label key under which a job carries its workflow's id; the jobs table looks it up for the
// WORKFLOW_ID column.
constexpr const char* kWorkflowIdLabel = "tervanix/workflow-id";
// Both bounds are inclusive, so -50 and 50 are accepted.
constexpr int32_t minVddcOffset = -50;
constexpr int32_t maxVddcOffset = 50;
// Sizes need 64 bits: 80 times this is 85899345920, far beyond a 32-bit integer.
constexpr int64_t oneGiB = int64_t{1} << 30;
constexpr int64_t defaultSysMaintMemGB = 32;
constexpr int64_t waferDiagLargeMemGB = 80;
constexpr int64_t waferDiagSmallMemGB = 4;
// Counted in bytes, not characters, and before the "..." is added, so a shortened cell can take up
// to 63 bytes.
constexpr size_t kSystemsCellBytes = 60;

constexpr const char* kMembistLong = R"(Create membist maintenance workflow.
Membist tests memory BIST functionality with configurable VDDC voltage offset.)";
constexpr const char* kMembistExample =
    R"(vqctl system-maintenance create membist --systems system1,system2 --vddc-offset 30
vqctl system-maintenance create membist --systems ALL --skip-failed-ops --allow-error
vqctl system-maintenance create membist --systems system1 --dryrun)";

constexpr const char* kVddcLong =
    R"(Create VDDC maintenance workflow to set or unset voltage offsets.
Use 'set' to apply a voltage offset, 'unset' to restore default voltage.)";
constexpr const char* kVddcExample =
    R"(vqctl system-maintenance create vddc set --systems ALL --vddc-offset -30
vqctl system-maintenance create vddc unset --systems system1,system2
vqctl system-maintenance create vddc set --systems system1 --vddc-offset 25 --dryrun)";

constexpr const char* kWaferDiagLong = R"(Create wafer diagnostic maintenance workflow.
Wafer-diag runs comprehensive hardware diagnostics with configurable test parameters.)";
constexpr const char* kWaferDiagExample =
    R"(vqctl system-maintenance create wafer-diag --systems system1,system2 --variants 0,2,3 --duration 10.0
vqctl system-maintenance create wafer-diag --systems ALL --memconfig --no-math --continue-after-fail
vqctl system-maintenance create wafer-diag --systems system1 --nxcore-image registry.cluster.local/nxcore:latest --testmode)";

constexpr const char* kGetLong = R"(Get the jobs of a system maintenance workflow.
The first argument is the workflow id.
The second argument is the output format. The supported ones are table (default), json, and yaml.)";
constexpr const char* kGetExample = R"(vqctl system-maintenance get workflow-test
vqctl system-maintenance get workflow-test -o json
vqctl system-maintenance get workflow-test -o json --namespace job-operator
)";
constexpr const char* kListExample = R"(vqctl system-maintenance list
vqctl system-maintenance list -o json
vqctl system-maintenance list -o json --namespace job-operator 
)";

// Falls back to the bare number, so a value this build's enum does not know still shows up in the
// table.
std::string enumCell(const google::protobuf::EnumDescriptor* descriptor, int value) {
  if (const auto* named = descriptor->FindValueByNumber(value))
    return named->name();
  return std::to_string(value);
}

// Presence is passed separately because the getter of an unset protobuf field returns a default
// timestamp, which would read as 1970.
std::optional<absl::Time> timeOf(bool present, const google::protobuf::Timestamp& ts) {
  if (!present)
    return std::nullopt;
  return pkg::FromTimestamp(ts);
}

// A cut inside a multi-byte character would leave half of it on the screen.
std::string cutAtCharacter(const std::string& text, size_t limit) {
  size_t end = 0;
  while (end < text.size()) {
    // Moves on by whole characters and keeps the last boundary within the limit. With a limit of
    // 60, a three-byte character starting at byte 59 would end at 62, so the cut falls at 59.
    const size_t next = end + json::DecodeUtf8Rune(text, end).Length;
    if (next > limit)
      break;
    end = next;
  }
  return text.substr(0, end);
}

// Keeps the gRPC status as an error without adding text. It has the shape of a callback because
// the list command passes it on to the renderer.
Status callFailed(const grpc::Status& status) {
  return std::unexpected(Error::FromStatus(status));
}

// Covers the free text that ends up in protobuf string fields. Reading wafer_diag() on a membist
// or vddc request returns an empty default and does not create the payload, so the last check is
// harmless there.
Status requestTextIsUtf8(const CreateSystemMaintenanceRequest& request) {
  for (const std::string& system : request.systems()) {
    if (auto st = RequireUtf8("--systems", system); !st)
      return st;
  }
  if (auto st = RequireUtf8("--power-profile", request.power_profile()); !st)
    return st;
  return RequireUtf8("--nxcore-image", request.wafer_diag().nxcore_image());
}

// Steps that only matter when a power profile is asked for: the server must be recent enough and,
// outside dry runs, every system must take a profile.
Status checkPowerProfileSupport(CmdCtx& cmdCtx, const CreateSystemMaintenanceRequest& request) {
  // Makes its own cluster client because the create commands validate before their own client
  // step.
  auto cluster = NewServiceClient<pkg::ClusterV1Client>(*cmdCtx.ClientFactory);
  if (!cluster)
    return Failf("failed to get cluster server client: {}", cluster.error().Message());
  grpc::ClientContext context;
  const pb::GetServerConfigRequest configRequest;
  pb::GetServerConfigResponse config;
  if (grpc::Status status = (*cluster)->GetServerConfig(&context, configRequest, &config);
      !status.ok())
    return Failf("failed to get server config: {}", Error::FromStatus(status).Message());
  const std::string& versionText = config.cluster_server_semantic_version();
  auto version = pkg::ParseSemVer(versionText);
  if (!version) {
    return Failf("failed to parse client semantic version string: {} from context: {}",
                 pkg::PrintableText(versionText), version.error().Message());
  }
  const auto minimum = pkg::MinServerVersion(pkg::kFeatureSysMaintPowerProfile);
  // The check applies only if a minimum is known for the feature, and a server exactly at the
  // minimum passes.
  if (minimum && pkg::CompareSemVer(*version, *minimum) < 0) {
    return Failf(
        "cluster server version {} does not support power profile settings for system "
        "maintenance jobs",
        version->String());
  }
  // A dry run still needs a recent enough server, but it stops before the per-system comparison.
  if (request.dryrun())
    return {};
  const auto& supported = config.power_profile_supported_systems();
  // Collects every system that takes no profile, so one error names them all. For ALL the request
  // holds no names, and this loop has nothing to compare.
  std::vector<std::string> unsupported;
  for (const std::string& system : request.systems()) {
    if (std::find(supported.begin(), supported.end(), system) == supported.end())
      unsupported.push_back(system);
  }
  if (!unsupported.empty())
    return Failf("systems [{}] does not support setting power profile",
                 fmt::join(unsupported, ","));
  return {};
}

// Sets only the Otherwise entry and leaves the other members at their defaults, for answers that
// have a single table layout.
template <class Message>
render::TypedTables<Message> tablesOf(std::function<Status(const Message&, const OutErr&)> table) {
  return {.Otherwise = std::move(table)};
}

}  // namespace

// ---- shared pieces ----

Result<std::vector<std::string>> getSystemsFromStringSlice(
    const std::vector<std::string>& systems) {
  // A missing flag has to fail here, because an empty list is what ALL turns into below.
  if (systems.empty())
    return Fail("--systems flag is required");
  // ALL counts in any letter case but only as the sole entry: {"All"} becomes an empty list, while
  // {"all", "system1"} is returned as two system names.
  if (systems.size() == 1 && pkg::LowerAscii(systems[0]) == "all")
    return std::vector<std::string>{};
  return systems;
}

// Picks the memory from the payload already in the request. Membist and vddc get 32 GiB. For
// wafer-diag, no variants gives 80, exactly {4} gives 4, any list with 0 or 1 gives 80, and the
// rest, such as {2,3}, keep 32. {1,4} therefore gets 80, since the single-variant case does not
// apply.
tervanix::ResourceInfo getSystemMaintenanceResourceInfo(
    const CreateSystemMaintenanceRequest& request) {
  int64_t memGB = defaultSysMaintMemGB;
  if (request.has_wafer_diag()) {
    const auto& variants = request.wafer_diag().variants();
    if (variants.empty()) {
      memGB = waferDiagLargeMemGB;
    } else if (variants.size() == 1 && variants[0] == 4) {
      memGB = waferDiagSmallMemGB;
    } else if (std::ranges::any_of(variants, [](int32_t v) { return v == 0 || v == 1; })) {
      memGB = waferDiagLargeMemGB;
    }
  }
  tervanix::ResourceInfo info;
  info.set_memory_bytes(memGB * oneGiB);
  return info;
}

Status checkSystemMaintenanceRequest(CmdCtx& cmdCtx,
                                     const CreateSystemMaintenanceRequest& request) {
  if (!request.power_profile().empty()) {
    // The skip flag bypasses only this built-in list; the server version and system checks below
    // still run. "none" is an entry of the list, so it counts as a given profile and goes through
    // those checks too.
    if (!request.skip_power_profile_check() &&
        std::ranges::find(SupportedPowerProfiles, request.power_profile()) ==
            SupportedPowerProfiles.end()) {
      return Failf(
          "unsupported power profile {}. Supported profiles: {}. Hint: if this profile is newly "
          "supported by the system software, rerun with --skip-power-profile-check to bypass",
          pkg::Quote(request.power_profile()), fmt::join(SupportedPowerProfiles, ", "));
    }
  }
  // Runs with or without a profile, and before the server is contacted.
  if (auto st = requestTextIsUtf8(request); !st)
    return st;
  // Without a profile there is nothing to ask the server, so validation makes no call.
  if (!request.power_profile().empty())
    return checkPowerProfileSupport(cmdCtx, request);
  return {};
}

Status createSystemMaintenance(const pkg::VqAdmV1Client& adm, const pkg::WallClock& clock,
                               const CreateSystemMaintenanceRequest& request,
                               const render::Format& outputFormat, const OutErr& outErr) {
  grpc::ClientContext context;
  pb::vqadm::CreateSystemMaintenanceResponse response;
  if (grpc::Status status = adm->CreateSystemMaintenance(&context, request, &response);
      !status.ok())
    return callFailed(status);
  // Read once, after the reply is in, and copied into the lambda, so every row measures its age
  // against the same moment.
  const absl::Time now = clock();
  return render::RenderTypedAnswer(response, outputFormat, outErr,
                                   tablesOf<pb::vqadm::CreateSystemMaintenanceResponse>(
                                       [now](const auto& answer, const OutErr& to) {
                                         return displaySystemMaintenanceJobsTable(answer.jobs(),
                                                                                  now, to);
                                       }));
}

// The listed numbers get fixed short names, for example 2 gives IN_PROGRESS. Any other number goes
// through the enum descriptor and, failing that, is printed as digits.
std::string mapJobStatusToHuman(int jobStatus) {
  static const std::map<int, std::string> kNames = {
      {0, "UNSPECIFIED"}, {1, "CREATED"},   {2, "IN_PROGRESS"}, {3, "SUCCEEDED"},
      {4, "FAILED"},      {5, "CANCELLED"}, {6, "DELETED"},     {7, "SCHEDULED"},
      {8, "IN_QUEUE"},    {9, "INIT"},      {10, "FAILING"}};
  if (auto it = kNames.find(jobStatus); it != kNames.end())
    return it->second;
  return enumCell(pb::vqadm::JobStatus_descriptor(), jobStatus);
}

std::string mapWorkflowTypeToHuman(int workflowType) {
  switch (workflowType) {
    case pb::vqadm::SYSTEM_MAINTENANCE_TYPE_MEM_BIST:
      return "membist";
    case pb::vqadm::SYSTEM_MAINTENANCE_TYPE_VDDC:
      return "vddc";
    case pb::vqadm::SYSTEM_MAINTENANCE_TYPE_WAFER_DIAG:
      return "wafer-diag";
    // An unlisted type shows its enum name or number instead of failing the whole table.
    default:
      return enumCell(pb::vqadm::SystemMaintenanceType_descriptor(), workflowType);
  }
}

// Takes the list by value because it sorts it. {"system2", "system1"} gives "(2) system1,system2".
// The count stands in front so that it survives when a long list is cut.
std::string systemsCell(std::vector<std::string> systems) {
  if (systems.empty())
    return "";
  std::ranges::sort(systems);
  std::string cell = fmt::format("({}) {}", systems.size(), fmt::join(systems, ","));
  // A cell of exactly 60 bytes is kept whole; only longer ones are cut and get the dots.
  if (cell.size() <= kSystemsCellBytes)
    return cell;
  return cutAtCharacter(cell, kSystemsCellBytes) + "...";
}

// Builds counts and names side by side, in the map's key order. Two jobs with status 3 and one
// with status 4 give "(2/1/3) SUCCEEDED/FAILED/TOTAL", and an empty map gives "(0) TOTAL".
std::string statusCell(const std::map<int, int64_t>& jobsByStatus) {
  std::string statusStr;
  std::string countStr = "(";
  int64_t total = 0;
  for (const auto& [status, count] : jobsByStatus) {
    // Skipping zero here keeps both strings in step, since each status adds one part to each of
    // them.
    if (count == 0)
      continue;
    statusStr += mapJobStatusToHuman(status) + "/";
    countStr += std::to_string(count) + "/";
    total += count;
  }
  return fmt::format("{}{}) {}TOTAL", countStr, total, statusStr);
}

Status displaySystemMaintenanceJobsTable(
    const google::protobuf::RepeatedPtrField<SystemMaintenanceJob>& jobs, absl::Time now,
    const OutErr& outErr) {
  // Captures by reference, so it may only be used while this call is running. Its cells must be
  // added in the order of the columns.
  auto fill = [&](pb::vqctl::v1::Table& table) {
    for (const char* column : {"SESSION", "NAME", "TYPE", "PRIORITY", "AGE", "DURATION", "PHASE",
                               "SYSTEMS", "USER", "NOTES", "WORKFLOW_ID"})
      table.add_columns()->set_name(column);
    for (const auto& job : jobs) {
      const auto created = timeOf(job.has_create_time(), job.create_time());
      const auto executed = timeOf(job.has_execution_time(), job.execution_time());
      const auto completed = timeOf(job.has_completion_time(), job.completion_time());
      // Uses find because the label may be missing, and a protobuf map's at() aborts on an absent
      // key.
      const auto label = job.labels().find(kWorkflowIdLabel);
      auto* row = table.add_rows();
      row->add_cells(job.namespace_());
      row->add_cells(job.job_id());
      row->add_cells(mapWorkflowTypeToHuman(job.workflow_type()));
      // Integer division gives the priority class, with the exact value in brackets: 250 becomes
      // "P2 (250)".
      row->add_cells(fmt::format("P{} ({})", job.priority() / 100, job.priority()));
      row->add_cells(created ? pkg::HumanDuration(now - *created) : "0s");
      // A job that has started but not finished is measured up to now, so its duration keeps
      // growing. One that never started shows "0s", even if it has a completion time.
      row->add_cells(executed ? pkg::HumanDuration(completed.value_or(now) - *executed) : "0s");
      row->add_cells(mapJobStatusToHuman(job.status()));
      row->add_cells(systemsCell({job.systems().begin(), job.systems().end()}));
      row->add_cells(job.has_user() ? job.user().username() : "");
      row->add_cells(job.notes());
      row->add_cells(label == job.labels().end() ? "" : label->second);
    }
  };
  return render::DisplayListTable(jobs.size(), fill, {}, outErr);
}

Status displaySystemMaintenanceWorkflowsTable(
    const google::protobuf::RepeatedPtrField<SystemMaintenanceWorkflow>& workflows, absl::Time now,
    const OutErr& outErr) {
  auto fill = [&](pb::vqctl::v1::Table& table) {
    for (const char* column :
         {"SESSION", "WORKFLOW_ID", "TYPE", "AGE", "DURATION", "STATUS", "SYSTEMS"})
      table.add_columns()->set_name(column);
    for (const auto& workflow : workflows) {
      // The duration spans from the first start to the last end among jobs that have started. With
      // one job from 10:00 to 10:30 and another running since 10:10, at 11:00 it is one hour.
      std::optional<absl::Time> earliestExecTime;
      std::optional<absl::Time> latestCompletionTime;
      std::vector<std::string> systems;
      // Every status counts, in status order; the ones past FAILING follow it.
      std::map<int, int64_t> jobsByStatus;
      for (const auto& job : workflow.jobs()) {
        if (job.has_execution_time()) {
          const absl::Time executed = pkg::FromTimestamp(job.execution_time());
          if (!earliestExecTime || executed < *earliestExecTime)
            earliestExecTime = executed;
          if (!job.has_completion_time()) {
            // A job still running means the workflow is too, so the span is stretched to now.
            latestCompletionTime = now;
          } else if (const absl::Time completed = pkg::FromTimestamp(job.completion_time());
                     !latestCompletionTime || completed > *latestCompletionTime) {
            latestCompletionTime = completed;
          }
        }
        // Names are appended job by job without removing duplicates, so a system used by two jobs
        // is listed and counted twice.
        systems.insert(systems.end(), job.systems().begin(), job.systems().end());
        // The map creates a status with count zero on first sight, so only statuses that occur
        // appear in the cell.
        ++jobsByStatus[job.status()];
      }
      const auto created = timeOf(workflow.has_create_time(), workflow.create_time());
      auto* row = table.add_rows();
      row->add_cells(workflow.namespace_());
      row->add_cells(workflow.workflow_id());
      row->add_cells(mapWorkflowTypeToHuman(workflow.workflow_type()));
      row->add_cells(created ? pkg::HumanDuration(now - *created) : "0s");
      // The end can be dereferenced whenever the start is set: each job that has an execution time
      // leaves both of them filled.
      row->add_cells(
          earliestExecTime ? pkg::HumanDuration(*latestCompletionTime - *earliestExecTime) : "0s");
      row->add_cells(statusCell(jobsByStatus));
      row->add_cells(systemsCell(std::move(systems)));
    }
  };
  return render::DisplayListTable(workflows.size(), fill, {}, outErr);
}

// ---- create ----

namespace {

// The flags every create command has, and the request fields they fill.
struct sysMaintCreateOptions : sysMaintCmdCtx {
  using sysMaintCmdCtx::sysMaintCmdCtx;

  std::vector<std::string> systems;
  std::string powerProfile;
  bool skipPowerProfileCheck = false;
  bool allowError = false;
  bool skipSystemTaintingOnFailure = false;
  bool injectFailure = false;
  bool dryrun = false;
  // Filled by Complete, then read by Validate and Run, so changes to the flag fields after
  // Complete have no effect.
  CreateSystemMaintenanceRequest request;

  // Assign replaces what was there. For ALL it leaves the list empty.
  Status completeSystems() {
    auto resolved = getSystemsFromStringSlice(systems);
    if (!resolved)
      return std::unexpected(resolved.error());
    request.mutable_systems()->Assign(resolved->begin(), resolved->end());
    return {};
  }
  Status checkInjectFailure() const {
    if (injectFailure && !dryrun)
      return Fail("--inject-failure can only be used with --dryrun");
    return {};
  }
  // Call this after the type's payload is set. The memory is derived from the request itself, so
  // calling it earlier would give every wafer-diag run the default 32 GiB.
  void fillSharedFields() {
    request.set_allow_error(allowError);
    request.set_dryrun(dryrun);
    request.set_skip_system_tainting_on_failure(skipSystemTaintingOnFailure);
    request.set_inject_failure(injectFailure);
    request.set_power_profile(powerProfile);
    request.set_skip_power_profile_check(skipPowerProfileCheck);
    *request.mutable_resource_info() = getSystemMaintenanceResourceInfo(request);
  }
  // Needs only cmdCtx and the request, not the client member, which is why it can run before the
  // client step.
  Status Validate() { return checkSystemMaintenanceRequest(cmdCtx, request); }
  Status Run() { return createSystemMaintenance(client, cmdCtx.Now, request, Output, *outErr); }
};

void addSharedCreateFlags(cli::Command& cmd, sysMaintCreateOptions& opts,
                          const std::string& systemsUsage) {
  auto& f = cmd.Flags();
  f.StringSlice(&opts.systems, "systems", 0, {}, systemsUsage);
  f.String(&opts.powerProfile, "power-profile", 0, "", "Power profile configuration");
  f.Bool(&opts.skipPowerProfileCheck, "skip-power-profile-check", 0, false,
         "Skip power profile validation in vqctl");
  f.Bool(&opts.allowError, "allow-error", 0, false,
         "Allow execution against systems in error state");
  f.Bool(&opts.skipSystemTaintingOnFailure, "skip-system-tainting-on-failure", 0, false,
         "Skip tainting system on job failure");
  // Hidden flags still work but stay out of the help; checkInjectFailure ties this one to
  // --dryrun.
  f.Bool(&opts.injectFailure, "inject-failure", 0, false,
         "Inject failure into the system maintenance pod execution (for testing)")
      .Hidden = true;
  f.Bool(&opts.dryrun, "dryrun", 0, false, "Execute in dryrun mode");
  opts.BindOutput(cmd, TypedOutputFlag("Output format (table|json|yaml)"));
}

struct membistOpts : sysMaintCreateOptions {
  using sysMaintCreateOptions::sysMaintCreateOptions;

  int32_t vddcOffset = 0;
  bool skipFailedOps = false;

  Status Complete(cli::Command&, const cli::Args&) {
    if (auto st = completeSystems(); !st)
      return st;
    if (vddcOffset < minVddcOffset || vddcOffset > maxVddcOffset) {
      return Failf("invalid voltage value: {}, must be a non-zero value between {} and {}",
                   vddcOffset, minVddcOffset, maxVddcOffset);
    }
    if (auto st = checkInjectFailure(); !st)
      return st;
    request.set_workflow_type(pb::vqadm::SYSTEM_MAINTENANCE_TYPE_MEM_BIST);
    // The mutable accessor marks the payload as present even when the offset is zero and no
    // operations are skipped.
    request.mutable_membist()->set_vddc_voltage_offset(vddcOffset);
    request.mutable_membist()->set_skip_failed_ops(skipFailedOps);
    fillSharedFields();
    return {};
  }
};

struct vddcOpts : sysMaintCreateOptions {
  using sysMaintCreateOptions::sysMaintCreateOptions;

  int32_t vddcOffset = 0;

  Status Complete(cli::Command&, const cli::Args& args) {
    if (auto st = completeSystems(); !st)
      return st;
    if (args.empty())
      return Fail("vddc maintenance type requires input argument: set/unset");
    // Zero is what `unset` sends. An offset typed along with `unset` is ignored.
    int32_t offset = 0;
    if (args[0] == "set") {
      // Zero is refused for `set` because it is the value that `unset` sends, and it is also what
      // the flag holds when left out.
      if (vddcOffset == 0 || vddcOffset < minVddcOffset || vddcOffset > maxVddcOffset) {
        return Failf(
            "vddc set requires input flag: --vddc-offset, with a non-zero value between {} and "
            "{}, current value {} is invalid",
            minVddcOffset, maxVddcOffset, vddcOffset);
      }
      offset = vddcOffset;
    } else if (args[0] != "unset") {
      return Failf("invalid operation type: {}, must be 'set' or 'unset'", args[0]);
    }
    if (auto st = checkInjectFailure(); !st)
      return st;
    request.set_workflow_type(pb::vqadm::SYSTEM_MAINTENANCE_TYPE_VDDC);
    request.mutable_vddc()->set_vddc_voltage_offset(offset);
    fillSharedFields();
    return {};
  }
};

struct waferDiagOpts : sysMaintCreateOptions {
  using sysMaintCreateOptions::sysMaintCreateOptions;

  std::vector<int32_t> variants;
  float duration = 0;
  // Matches the default given to the flag below; the check in Complete refuses zero, so this
  // cannot start at 0 as duration does.
  float sleepScale = 1;
  bool memconfig = false;
  bool noMath = false;
  bool continueAfterFail = false;
  bool coredumpOnFail = false;
  bool skipConfigApiCheck = false;
  bool testmode = false;
  std::string nxcoreImage;

  Status Complete(cli::Command&, const cli::Args&) {
    if (auto st = completeSystems(); !st)
      return st;
    // Only the sign is checked here; variant numbers without a known meaning on this side are
    // passed on to the server.
    for (int32_t variant : variants) {
      if (variant < 0)
        return Failf("invalid variant value: {}, must be non-negative", variant);
    }
    if (duration < 0)
      return Failf("invalid duration: {}, must be non-negative",
                   json::FormatFloatShortest(duration));
    // Stricter than the duration check: a duration of 0 is its default and passes, while a scale
    // of 0 is refused.
    if (sleepScale <= 0) {
      return Failf("invalid sleep scale: {}, must be greater than 0",
                   json::FormatFloatShortest(sleepScale));
    }
    if (auto st = checkInjectFailure(); !st)
      return st;
    request.set_workflow_type(pb::vqadm::SYSTEM_MAINTENANCE_TYPE_WAFER_DIAG);
    auto* payload = request.mutable_wafer_diag();
    payload->mutable_variants()->Assign(variants.begin(), variants.end());
    payload->set_duration(duration);
    payload->set_sleep_scale(sleepScale);
    payload->set_memconfig(memconfig);
    payload->set_no_math(noMath);
    payload->set_continue_after_fail(continueAfterFail);
    payload->set_coredump_on_fail(coredumpOnFail);
    payload->set_skip_config_api_check(skipConfigApiCheck);
    payload->set_testmode(testmode);
    payload->set_nxcore_image(nxcoreImage);
    // Comes after the variants are in the payload, so that `--variants 4` alone asks for 4 GiB.
    fillSharedFields();
    return {};
  }
};

// Shared builder of the create commands. The caller supplies the texts and a function that adds
// the flags of its own type. That function is called before this one returns and is not kept, so
// it must bind flags to the options object and not to locals of its own.
template <class Options>
std::unique_ptr<cli::Command> newCreateCmd(
    CmdCtx& cmdCtx, std::string use, std::string shortText, const char* longText,
    const char* example, const std::string& systemsUsage,
    const std::function<void(cli::FlagSet&, Options&)>& own) {
  auto cmd = std::make_unique<cli::Command>(std::move(use), std::move(shortText));
  cmd->Long = cli::Indent(longText);
  cmd->Example = cli::Indent(example);
  // The flags hold raw pointers into this object, so it is shared with Attach and must outlive
  // parsing.
  auto opts = std::make_shared<Options>(cmdCtx);
  addSharedCreateFlags(*cmd, *opts, systemsUsage);
  own(cmd->Flags(), *opts);
  // The request's own checks, the power profile's included, come before the client.
  Attach(*cmd, opts, {Step::Complete, Step::Validate, Step::Client, Step::Run});
  return cmd;
}

std::unique_ptr<cli::Command> newSysMaintCreateMembistCmd(CmdCtx& cmdCtx) {
  return newCreateCmd<membistOpts>(
      cmdCtx, "membist --systems <system-names> [flags]", "create membist maintenance workflow",
      kMembistLong, kMembistExample, "Systems to run membist on (required)",
      [](cli::FlagSet& f, membistOpts& opts) {
        f.Int32(&opts.vddcOffset, "vddc-offset", 0, 0, "VDDC voltage offset (-50 to 50)");
        f.Bool(&opts.skipFailedOps, "skip-failed-ops", 0, false, "Skip failed operations");
      });
}

// The set or unset word is a positional argument, not a flag; vddcOpts::Complete checks it.
std::unique_ptr<cli::Command> newSysMaintCreateVddcCmd(CmdCtx& cmdCtx) {
  return newCreateCmd<vddcOpts>(cmdCtx, "vddc <set|unset> --systems <system-names> [flags]",
                                "create vddc maintenance workflow", kVddcLong, kVddcExample,
                                "Systems to run VDDC on (required)",
                                [](cli::FlagSet& f, vddcOpts& opts) {
                                  f.Int32(&opts.vddcOffset, "vddc-offset", 0, 0,
                                          "VDDC voltage offset (-50 to 50, required for 'set')");
                                });
}

std::unique_ptr<cli::Command> newSysMaintCreateWaferDiagCmd(CmdCtx& cmdCtx) {
  return newCreateCmd<waferDiagOpts>(
      cmdCtx, "wafer-diag --systems <system-names> [flags]",
      "create wafer diagnostic maintenance workflow", kWaferDiagLong, kWaferDiagExample,
      "Systems to run wafer-diag on (required)", [](cli::FlagSet& f, waferDiagOpts& opts) {
        // An empty default matters: no variants at all selects the large memory size.
        f.Int32Slice(&opts.variants, "variants", 0, {}, "Test variants to run (comma-separated)");
        f.Float32(&opts.duration, "duration", 0, 0,
                  "Test duration in seconds (experimental feature: old nxcore might not have "
                  "proper support)");
        f.Float32(&opts.sleepScale, "sleep-scale", 0, 1, "Sleep scale factor");
        f.Bool(&opts.memconfig, "memconfig", 0, false, "Enable memconfig testing");
        f.Bool(&opts.noMath, "no-math", 0, false, "Skip math operations");
        f.Bool(&opts.continueAfterFail, "continue-after-fail", 0, false,
               "Continue execution after failures");
        f.Bool(&opts.coredumpOnFail, "coredump-on-fail", 0, false, "Generate coredump on failure");
        f.Bool(&opts.skipConfigApiCheck, "skip-config-api-check", 0, false,
               "Skip configuration API checks");
        f.Bool(&opts.testmode, "testmode", 0, false,
               "Run in test mode (lower resource requirements)");
        f.String(&opts.nxcoreImage, "nxcore-image", 0, "",
                 "Override nxcore image (e.g., 'registry.cluster.local/nxcore:tag' or "
                 "'registry.example.com/nxcore:tag')");
      });
}

std::unique_ptr<cli::Command> newSysMaintCreateCmd(CmdCtx& cmdCtx) {
  auto cmd = std::make_unique<cli::Command>("create", "create system maintenance workflows");
  cmd->Long = "Create system maintenance workflows for different maintenance types";
  // `create` needs a maintenance type, so on its own it only prints help.
  cmd->RunE = PrintOwnHelp;
  cmd->AddCommand(newSysMaintCreateMembistCmd(cmdCtx));
  cmd->AddCommand(newSysMaintCreateVddcCmd(cmdCtx));
  cmd->AddCommand(newSysMaintCreateWaferDiagCmd(cmdCtx));
  return cmd;
}

// ---- get and list ----

struct sysMaintGetCmdOptions : sysMaintCmdCtx {
  using sysMaintCmdCtx::sysMaintCmdCtx;
  bool allStates = false;
  pb::vqadm::GetSystemMaintenanceRequest request;

  Status Complete(cli::Command&, const cli::Args& args) {
    // Relies on RequireNameArg, set as the command's argument check, for the first argument to
    // exist.
    request.set_workflow_id(args[0]);
    request.set_all_states(allStates);
    return {};
  }
  Status Run() {
    grpc::ClientContext context;
    pb::vqadm::GetSystemMaintenanceResponse response;
    if (grpc::Status status = client->GetSystemMaintenance(&context, request, &response);
        !status.ok())
      return callFailed(status);
    // Read after the reply so that the ages include the time the call took; all rows share it.
    const absl::Time now = cmdCtx.Now();
    return render::RenderTypedAnswer(response, Output, *outErr,
                                     tablesOf<pb::vqadm::GetSystemMaintenanceResponse>(
                                         [now](const auto& answer, const OutErr& to) {
                                           return displaySystemMaintenanceJobsTable(answer.jobs(),
                                                                                    now, to);
                                         }));
  }
};

struct sysMaintListCmdOptions : sysMaintCmdCtx {
  using sysMaintCmdCtx::sysMaintCmdCtx;
  bool allStates = false;
  pb::vqadm::ListSystemMaintenanceRequest request;

  Status Complete(cli::Command&, const cli::Args&) {
    request.set_all_states(allStates);
    return {};
  }
  Status Run() {
    using Response = pb::vqadm::ListSystemMaintenanceResponse;
    // The time is read once the answer is in, as the table is made.
    return render::ParseAndRenderLongList<Response>(
        [this](Response& response) {
          // A gRPC client context serves a single call, so it is made inside the callback and each
          // invocation gets a fresh one.
          grpc::ClientContext context;
          return client->ListSystemMaintenance(&context, request, &response);
        },
        callFailed, Output, *outErr,
        tablesOf<Response>([this](const auto& answer, const OutErr& to) {
          return displaySystemMaintenanceWorkflowsTable(answer.workflows(), cmdCtx.Now(), to);
        }));
  }
};

// The flag stores the address of allStates, so the reference must be to a field of the options
// object and not to a temporary copy.
void addQueryFlags(cli::Command& cmd, bool& allStates, sysMaintCmdCtx& opts,
                   const std::string& allStatesUsage) {
  cmd.Flags().Bool(&allStates, "all-states", 'a', false, allStatesUsage);
  opts.BindOutput(cmd, TypedOutputFlag("Output format. One of table, json, or yaml"));
}

std::unique_ptr<cli::Command> newSysMaintGetCmd(CmdCtx& cmdCtx) {
  auto cmd = std::make_unique<cli::Command>("get <WORKFLOW_ID> [-o {table|json|yaml}]",
                                            "get the jobs of a system maintenance workflow");
  cmd->Long = cli::Indent(kGetLong);
  cmd->Example = cli::Indent(kGetExample);
  auto opts = std::make_shared<sysMaintGetCmdOptions>(cmdCtx);
  addQueryFlags(*cmd, opts->allStates, *opts, "Show jobs in all states");
  cmd->ArgsValidator = RequireNameArg(kSysMaintHelpHint);
  // The workflow id's encoding is checked before a client is made, since Complete copies it into a
  // protobuf string.
  Attach(*cmd, opts,
         {Step::Utf8Args, Step::Client, Step::RequiredFlags, Step::Complete, Step::Run});
  return cmd;
}

std::unique_ptr<cli::Command> newSysMaintListCmd(CmdCtx& cmdCtx) {
  auto cmd = std::make_unique<cli::Command>("list [-o {table|json|yaml}]",
                                            "list all system maintenance workflows in a namespace");
  cmd->Long = cli::Indent("List all system maintenance workflows in a namespace.");
  cmd->Example = cli::Indent(kListExample);
  auto opts = std::make_shared<sysMaintListCmdOptions>(cmdCtx);
  addQueryFlags(*cmd, opts->allStates, *opts, "Show workflows in all states");
  // Takes no name argument, so unlike `get` it has no step that checks argument encoding.
  Attach(*cmd, opts, {Step::Client, Step::RequiredFlags, Step::Complete, Step::Run});
  return cmd;
}

}  // namespace

// Only this constructor is visible outside; the subcommand builders are local to the file, so a
// new subcommand has to be added here or under `create`.
std::unique_ptr<cli::Command> NewSysMaintCmd(CmdCtx& cmdCtx) {
  auto cmd = std::make_unique<cli::Command>("system-maintenance", "System maintenance commands");
  cmd->Long = "Commands for create/retrieve system maintenance workflows";
  cmd->RunE = PrintOwnHelp;
  cmd->AddCommand(newSysMaintCreateCmd(cmdCtx));
  cmd->AddCommand(newSysMaintGetCmd(cmdCtx));
  cmd->AddCommand(newSysMaintListCmd(cmdCtx));
  return cmd;
}

}  // namespace vqctl::cmd
