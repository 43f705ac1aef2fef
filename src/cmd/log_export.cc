// `vqctl log-export`: the checks, the job lookup and task filter, starting and following the
// export on the server, and the time limit over all of it.
#include "cmd/log_export.h"

#include <algorithm>
#include <iostream>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cmd/family.h"
#include "pkg/detachable.h"
#include "pkg/factory.h"
#include "pkg/spinner.h"
#include "pkg/util.h"
#include "workflow/appliance/cluster_mgmt/vqctl/v1/job.pb.h"

namespace vqctl::cmd {
namespace {

namespace pbctl = pkg::pb::vqctl;

// Exports a job's logs by running the whole flow on a worker thread while the command waits for it
// up to a deadline. The worker checks the arguments, looks up the job, asks the server to create
// an export, polls that export until it ends and then delivers the result according to the target
// type. Its lookup, create and poll calls go through a shared gate, and its input and output go
// through detachable wrappers. If the deadline passes first, the command closes the gate, detaches
// the wrappers and returns, leaving the worker behind with its own copy of the options.
const ArgCount kLogExportArgs = MinArgs(1, "missing required argument NAME");

// One list feeds the flag's choices, the check in Complete and its error text. The request builder
// branches on the same names, so a new type needs a branch there too, or it would be sent as a
// local export.
const std::vector<std::string> kTargetTypes = {localTargetType, debugTargetType, nfsTargetType};

constexpr const char* kUse =
    "log-export NAME [-b] [-c] [-p <path>] [--target-type <target-type>] [--tasks <tasks>] "
    "[--copy-nfs-logs] [--num-lines <numLines>] [--timeout <seconds>] [--force]";
constexpr const char* kLong =
    "Gather and download logs and artifacts from the cluster for a given job that is owned by the "
    "user group.";
constexpr const char* kExample =
    "\nvqctl log-export rzjob-0001\n\n"
    "vqctl log-export rzjob-0001 --timeout 3600 --tasks activation,weight\n\n"
    "vqctl log-export rzjob-0001 --timeout 3600 --binaries --compile-artifacts --tasks "
    "coordinator-0,chief-0\n\n"
    "vqctl log-export rzjob-0001 -b -c -p ./jobs";

constexpr const char* kGatheringSuffix = " Gathering log data within cluster...";
constexpr const char* kGatheringDone = "Gathering log data within cluster...\n";
// Used as the gate's message, as the initial value of a client not yet made, and when a pause
// between polls is cut short.
constexpr const char* kAbandoned = "the log export was abandoned at its time limit";
// How long an abandoned worker may take to leave the client factory after its call was
// cancelled; only a call the gate cannot cancel (the factory's own) can take that long.
constexpr std::chrono::seconds kAbandonGrace{1};
// Longer limits wait without a deadline (and keep the deadline arithmetic from overflowing).
constexpr uint64_t kMaxTimeoutSeconds = 100ULL * 365 * 24 * 3600;

// What the waiting flow and the worker share; the worker keeps it alive for as long as it runs.
struct workerRun {
  LogExportCmdOptions opts;
  cli::Args args;
  // Guards result only. The worker uses opts and args without it, and the waiting side touches
  // nothing of opts but the gate once the thread has started.
  std::mutex mu;
  std::condition_variable finished;
  // Empty until the worker has finished, whether it succeeded or failed; the wait tests this
  // rather than the notification itself.
  std::optional<Status> result;
};

// Carries a refused lookup as data, so that applyCallerRules can decide whether it matters for
// this caller. On a failed call found keeps its default of true and failure is set; only a
// NOT_FOUND answer clears found.
struct jobLookup {
  bool found = true;
  std::optional<Error> failure;
};

// Pods are named after their job; the filter names them without that prefix.
Status checkTasks(LogExportCmdOptions& opts, const pkg::pb::vqctl::v1::Job& job) {
  const std::string prefix = opts.Name + "-";
  // For a job rzjob-1, "rzjob-1-chief-0" becomes "chief-0"; a name without the prefix is kept
  // whole.
  auto known = [&prefix](const std::string& name) {
    return name.starts_with(prefix) ? name.substr(prefix.size()) : name;
  };
  // A filter entry may name a whole replica type, such as "chief", or a single instance, such as
  // "chief-0", so both sets are collected.
  std::set<std::string> replicaTypes, tasks;
  for (const auto& group : job.status().replicas()) {
    replicaTypes.insert(known(group.type()));
    for (const auto& instance : group.instances())
      tasks.insert(known(instance.name()));
  }
  std::vector<std::string> valid, invalid;
  for (const std::string& piece : pkg::SplitAll(opts.Tasks, ',')) {
    std::string task = pkg::LowerAscii(piece);
    bool isKnown = replicaTypes.contains(task) || tasks.contains(task);
    (isKnown ? valid : invalid).push_back(std::move(task));
  }
  // Unknown entries are gathered first so that one error can list them all; opts.Tasks is still
  // unchanged at this point.
  if (!invalid.empty()) {
    return Failf("found invalid task(s): [{}]. Please use `vqctl -d2 get job` to check the tasks.",
                 fmt::join(invalid, " "));
  }
  // The filter is rewritten in normal form: "Weight-0,chief" goes to the server as
  // "chief,weight-0". Duplicates are kept.
  std::ranges::sort(valid);
  opts.Tasks = fmt::format("{}", fmt::join(valid, ","));
  return {};
}

Result<jobLookup> lookupJob(LogExportCmdOptions& opts, const pkg::VqCtlV1Client& client) {
  pbctl::GetRequest request;
  request.set_type("jobs");
  request.set_name(opts.Name);
  // Asks for the serialized message instead of JSON, because the raw bytes are parsed as a Job
  // below.
  request.set_accept(pbctl::PROTOBUF_METHOD);
  pbctl::GetResponse response;
  auto status = opts.gate->Call(
      [&](grpc::ClientContext& context) { return client->Get(&context, request, &response); });
  // There are two layers of failure here. An error in the outer result comes from the gate and
  // ends the flow for everyone, while the gRPC status inside it is the server's answer and is
  // passed on for applyCallerRules to judge.
  if (!status)
    return std::unexpected(status.error());
  if (status->error_code() == grpc::StatusCode::NOT_FOUND)
    return jobLookup{.found = false};
  if (!status->ok())
    return jobLookup{.failure = Error::FromStatus(*status)};
  pkg::pb::vqctl::v1::Job job;
  if (!job.ParseFromString(response.raw())) {
    return Fail(
        "failed to deserialize response from server: proto: cannot parse invalid wire-format "
        "data");
  }
  // A job that reports no replicas gives nothing to compare with, so the filter then goes to the
  // server as typed. The same holds for root when the lookup failed, since this point is not
  // reached.
  if (!opts.Tasks.empty() && job.status().replicas_size() > 0) {
    if (auto st = checkTasks(opts, job); !st)
      return std::unexpected(st.error());
  }
  return jobLookup{};
}

// Root may export the logs of jobs it cannot see; everybody else must find the job.
Status applyCallerRules(const LogExportCmdOptions& opts, const jobLookup& lookup) {
  // Uid 0 passes both for a missing job and for a failed lookup call; an unparsable job or an
  // invalid task has already ended the flow in lookupJob.
  if (opts.cmdCtx.Uid == 0)
    return {};
  if (!lookup.found) {
    return Failf("job '{}/{}' is not found. {}", opts.cmdCtx.Namespace, opts.Name,
                 "Please contact sysadmins for support.");
  }
  if (lookup.failure)
    return std::unexpected(pkg::FormatGrpcError(*lookup.failure));
  return {};
}

pbctl::CreateLogExportRequest createRequest(const LogExportCmdOptions& opts) {
  pbctl::CreateLogExportRequest request;
  request.set_name(opts.Name);
  request.set_binaries(opts.Binaries);
  request.set_level(opts.Level);
  request.set_num_lines(static_cast<int64_t>(opts.NumLines));
  request.set_include_compile_artifacts(opts.IncludeCompileArtifacts);
  // Only root can get cluster logs: uid 1000 sends true whatever the flag says, and uid 0 sends
  // the flag's value.
  request.set_skip_cluster_logs(opts.cmdCtx.Uid != 0 || opts.SkipClusterLogs);
  request.set_timeout_seconds(static_cast<int64_t>(opts.TimeoutSeconds));
  request.set_tasks(opts.Tasks);
  request.set_copy_nfs_logs(opts.CopyNfsLogs);
  if (opts.TargetType == debugTargetType) {
    request.set_export_target_type(pbctl::EXPORT_TARGET_TYPE_DEBUG_VOLUME);
  } else if (opts.TargetType == nfsTargetType) {
    request.set_export_target_type(pbctl::EXPORT_TARGET_TYPE_NFS);
    // The path is sent only for NFS, where the server writes to it; for a local export it stays on
    // the client's side.
    request.set_output_path(opts.Path);
  } else {
    // Complete has already refused unknown target types, so what is left here is the local one.
    request.set_export_target_type(pbctl::EXPORT_TARGET_TYPE_CLIENT_LOCAL);
  }
  return request;
}

Status createExport(LogExportCmdOptions& opts, const pkg::VqCtlV1Client& client) {
  const pbctl::CreateLogExportRequest request = createRequest(opts);
  pbctl::CreateLogExportResponse response;
  auto status = opts.gate->Call([&](grpc::ClientContext& context) {
    return client->CreateLogExport(&context, request, &response);
  });
  if (!status)
    return std::unexpected(status.error());
  if (!status->ok())
    return std::unexpected(pkg::FormatGrpcError(Error::FromStatus(*status)));
  // Must be stored before followExport runs, which polls by this id and names it in its messages.
  opts.LogExportJobId = response.export_id();
  // Refused before the wait for the gathering rather than after it.
  if (opts.TargetType == localTargetType)
    return CheckExportIdIsFileName(opts.LogExportJobId);
  return {};
}

Status deliverExport(LogExportCmdOptions& opts) {
  std::ostream& out = opts.outErr->Out();
  // Only the local target still has work to do after the gathering; for the other two the server
  // has already placed the files, and the user is just told where.
  if (opts.TargetType == localTargetType)
    return downloadLogArchive(opts);
  if (opts.TargetType == debugTargetType) {
    out << "Logs are exported to the debug volume\n" << std::flush;
  } else {
    out << "Logs are exported under "
        << pkg::PrintableText(JoinCleanPath(opts.Path, opts.LogExportJobId)) << '\n'
        << std::flush;
  }
  return {};
}

Status followExport(LogExportCmdOptions& opts, const pkg::VqCtlV1Client& client) {
  std::ostream& out = opts.outErr->Out();
  pkg::Spinner spinner(out);
  spinner.SetSuffix(kGatheringSuffix);
  spinner.Start();
  pbctl::GetLogExportRequest request;
  request.set_export_id(opts.LogExportJobId);
  // Ends only by a return: on a final status, a failed call or an interrupted pause. The break
  // statements below leave the switch, not this loop, and so lead to the next poll.
  for (;;) {
    pbctl::GetLogExportResponse response;
    auto status = opts.gate->Call([&](grpc::ClientContext& context) {
      return client->GetLogExport(&context, request, &response);
    });
    if (!status)
      return std::unexpected(status.error());
    if (!status->ok())
      return std::unexpected(pkg::FormatGrpcError(Error::FromStatus(*status)));
    switch (response.status()) {
      case pbctl::LOG_EXPORT_STATUS_RUNNING:
        out << pkg::PrintableText(response.status_detail()) << '\n' << std::flush;
        // The wait goes through the gate so that abandoning the worker can cut it short; a plain
        // sleep could not be interrupted.
        if (!opts.gate->Pause(opts.cmdCtx.Timings.PollDelay))
          return Fail(kAbandoned);
        break;
      case pbctl::LOG_EXPORT_STATUS_COMPLETED:
        // Finishes the spinner before delivery, which writes to the same output stream.
        spinner.Done(kGatheringDone);
        return deliverExport(opts);
      case pbctl::LOG_EXPORT_STATUS_FAILED:
        spinner.Stop();
        out << fmt::format("Cluster reported an error: log-extract job failed: {}\n",
                           pkg::PrintableText(opts.LogExportJobId))
            << pkg::PrintableText(response.status_detail()) << '\n'
            << std::flush;
        return {};
      case pbctl::LOG_EXPORT_STATUS_UNSPECIFIED:
        spinner.Stop();
        out << fmt::format("Cluster reported an error: unspecified : {}\n",
                           pkg::PrintableText(opts.LogExportJobId))
            << std::flush;
        return {};
      default:
        break;  // A status this client does not know yet: ask again.
    }
  }
}

// Runs on the worker thread, so the argument checks count against the time limit as well, and
// their errors reach the command through the stored result.
Status completeAndRun(LogExportCmdOptions& opts, const cli::Args& args) {
  if (auto st = opts.Complete(args); !st)
    return st;
  return opts.Run();
}

// Held by both sides: the worker reaches the streams through its options, and the command keeps
// these pointers so that it can detach them at the limit.
struct workerIo {
  std::shared_ptr<pkg::DetachableOutErr> outErr;
  std::shared_ptr<pkg::DetachableAnswers> answers;
};

// The worker's own copy of the options, with what it needs of the command and its context.
LogExportCmdOptions workerOptions(const LogExportCmdOptions& flags, const CmdCtx& cmdCtx,
                                  const workerIo& io) {
  // A copy, because the flag record belongs to the command and a worker left behind may outlive
  // it.
  LogExportCmdOptions opts = flags;
  opts.cmdCtx = LogExportEnv{.ClientFactory = cmdCtx.ClientFactory,
                             .Namespace = cmdCtx.Namespace.Name,
                             .Uid = cmdCtx.Uid,
                             .OnMgmtNode = cmdCtx.OnMgmtNode,
                             .SingleNodeCluster = cmdCtx.SingleNodeCluster,
                             .Timings = cmdCtx.LogExport,
                             .Fs = pkg::NewOsArchiveFs()};
  opts.outErr = io.outErr;
  opts.answers = io.answers;
  // A fresh gate for each run, since an abandoned one must not affect a later run of the same
  // command.
  opts.gate = std::make_shared<pkg::WorkerGate>(kAbandoned);
  return opts;
}

std::chrono::steady_clock::time_point deadlineAfter(uint64_t seconds) {
  // A limit of 3600 gives a deadline one hour from now; anything above 3,153,600,000 seconds gives
  // the largest time point instead of a sum.
  if (seconds > kMaxTimeoutSeconds)
    return std::chrono::steady_clock::time_point::max();
  return std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
}

// The worker is abandoned at the limit, not joined: it may be waiting on the server or on the
// user. The gate and the detached streams keep it away from everything the command owns.
Status runWithTimeLimit(LogExportCmdOptions opts, const cli::Args& args, const workerIo& io) {
  if (opts.TimeoutSeconds == 0)
    return Failf("Timeout {} (in seconds) needs to be a positive integer.", opts.TimeoutSeconds);
  // Copied out because opts is moved into the shared record below, and the timeout message still
  // needs the number.
  const uint64_t timeoutSeconds = opts.TimeoutSeconds;
  const auto deadline = deadlineAfter(timeoutSeconds);
  auto run = std::make_shared<workerRun>(std::move(opts), args);
  std::thread worker;
  try {
    // The lambda captures the shared pointer by value, which keeps the options, the mutex and the
    // condition variable alive after a detach.
    worker = std::thread([run] {
      // The work is done before the lock is taken. If mu were held during it, the waiting side
      // could not reacquire the mutex at the deadline and the limit would have no effect.
      Status result = completeAndRun(run->opts, run->args);
      std::lock_guard lock(run->mu);
      run->result = std::move(result);
      run->finished.notify_all();
    });
  } catch (const std::system_error& e) {
    return Failf("unable to start the log export: {}", e.what());
  }
  std::unique_lock lock(run->mu);
  // The predicate covers a worker that finishes before the wait begins as well as spurious
  // wake-ups. It is tested once more at the deadline, so a result that is just in time still
  // counts.
  if (run->finished.wait_until(lock, deadline, [&run] { return run->result.has_value(); })) {
    Status result = std::move(*run->result);
    lock.unlock();
    // The result is already stored, so the join only waits for the thread's last few steps.
    worker.join();
    return result;
  }
  // Released so that the worker can still store its late result and end; nobody reads that result
  // any more.
  lock.unlock();
  worker.detach();
  // The gate is closed before the streams are detached, so pending calls are cancelled first and
  // the worker then loses its way to the command's input and output.
  run->opts.gate->Abandon(kAbandonGrace);
  io.outErr->Detach();
  io.answers->Detach();
  return Failf("Job timed out after {} seconds.", timeoutSeconds);
}

// The flags write through pointers into o, so that record has to live as long as the flag set
// does.
void addFlags(cli::FlagSet& flags, LogExportCmdOptions& o) {
  flags.String(&o.Path, "path", 'p', ".", "If gathering is complete, download log archive here.")
      .Path = cli::PathKind::kDirectory;
  flags.Uint64(&o.NumLines, "num-lines", 0, 0,
               "If non-zero retrieve n last lines for each log. (default: 0)");
  flags.Bool(&o.Binaries, "binaries", 'b', false,
             "Include binary debugging artifacts. (default: false)");
  flags.Bool(&o.IncludeCompileArtifacts, "compile-artifacts", 'c', false,
             "Include all compile artifacts including elfs. (default: false)");
  // The same number sets the client's deadline and is sent to the server in the create request.
  // Zero is accepted by the parser but refused by runWithTimeLimit.
  flags.Uint64(&o.TimeoutSeconds, "timeout", 0, 3600,
               "The maximum duration in seconds where log export could elapse.");
  flags.String(&o.Tasks, "tasks", 0, "",
               "A comma-separated filter specifying the tasks which should only be exported. If "
               "not specified, all tasks will get exported. Example: '--tasks "
               "coordinator-0,chief-0' exports 1 coordinator and 1 chief, whereas '--tasks "
               "chief' exports all chiefs . (default: \"\")");
  flags
      .String(&o.TargetType, "target-type", 0, localTargetType,
              "One of \"local\", \"debug-volume\" and \"nfs\". Artifacts will be sent back to "
              "users' local disk only when \"local\" target type is used. When "
              "\"debug-volume\" target type is used, the artifacts will be stored in the "
              "appliance for debug purposes. When \"nfs\" target type is used, the artifacts "
              "can be stored on an NFS directory. (default: \"local\") ")
      .Choices = kTargetTypes;
  flags.Bool(&o.CopyNfsLogs, "copy-nfs-logs", 0, false,
             "Copy logs from NFS instead of creating symlinks. (default: false)");
  flags
      .Bool(&o.SkipClusterLogs, "skip-cluster-logs", 0, false,
            "Skip cluster management logs. Non-root users will always skip. (default: false)")
      .Hidden = true;
  flags.Bool(&o.Force, "force", 0, false,
             "Force log export even from within the cluster (not recommended). (default: false)");
}

}  // namespace

Result<pkg::VqCtlV1Client> NewLogExportClient(const LogExportCmdOptions& options) {
  // A Result needs some initial content; the factory's outcome, good or bad, replaces it once
  // Borrow runs the lambda.
  Result<pkg::VqCtlV1Client> client = Fail(kAbandoned);
  auto borrowed = options.gate->Borrow(
      [&] { client = NewServiceClient<pkg::VqCtlV1Client>(*options.cmdCtx.ClientFactory); });
  // Tells a refusal by the gate apart from a failure of the factory, which is returned in client
  // itself.
  if (!borrowed)
    return std::unexpected(borrowed.error());
  return client;
}

// ---- the command ----

Status validateMgmtNodeLogExport(bool singleNodeCluster, bool force, std::ostream& out) {
  // Tested before force, so a single-node cluster passes with this warning whether or not --force
  // was given.
  if (singleNodeCluster) {
    out << "Warning: Allowing log-export without --force since cluster is single-node. This may "
           "cause disk pressure.\n"
        << std::flush;
    return {};
  }
  if (!force) {
    return Fail(
        "log export is not allowed from within the cluster unless --force is specified. Running "
        "log export on the management node may cause disk pressure. Please run this command from "
        "a user node or specify --force if you understand the risks");
  }
  out << "Warning: Exporting logs inside the cluster is not recommended and may cause disk "
         "pressure.\n"
      << std::flush;
  return {};
}

Status LogExportCmdOptions::Complete(const cli::Args& args) {
  if (auto st = kLogExportArgs.Check(args); !st)
    return st;
  Name = args.front();
  // The name and the task filter become string fields of protobuf requests, which must hold valid
  // UTF-8, so they are checked before any call.
  if (auto st = RequireUtf8("NAME", Name); !st)
    return st;
  if (auto st = RequireUtf8("--tasks", Tasks); !st)
    return st;
  if (std::ranges::find(kTargetTypes, TargetType) == kTargetTypes.end())
    return Failf("target type needs to be one of [{}]", fmt::join(kTargetTypes, " "));
  // Only a run on the management node needs this permission. The warnings go to the worker's
  // detachable output, not straight to the command's stream.
  if (cmdCtx.OnMgmtNode) {
    if (auto st = validateMgmtNodeLogExport(cmdCtx.SingleNodeCluster, Force, outErr->Out()); !st)
      return Failf("failed to validate log export: {}", st.error().Message());
  }
  return {};
}

Status LogExportCmdOptions::Run() {
  auto made = NewLogExportClient(*this);
  if (!made)
    return std::unexpected(made.error());
  const pkg::VqCtlV1Client& client = *made;
  auto lookup = lookupJob(*this, client);
  if (!lookup)
    return std::unexpected(lookup.error());
  // Has to stand between lookup and creation, so that a caller who may not export this job never
  // starts one on the server.
  if (auto st = applyCallerRules(*this, *lookup); !st)
    return st;
  if (auto st = createExport(*this, client); !st)
    return st;
  return followExport(*this, client);
}

std::unique_ptr<cli::Command> NewLogExportCmd(CmdCtx& cmdCtx) {
  auto cmd = std::make_unique<cli::Command>(kUse, "Gather and download logs.");
  cmd->Long = kLong;
  cmd->Example = cli::Indent(kExample);
  // Shared with the RunE closure, which keeps the record alive for the flag pointers registered on
  // the next line.
  auto flags = std::make_shared<LogExportCmdOptions>();
  addFlags(cmd->Flags(), *flags);
  // cmdCtx is captured by reference and must outlive the command. It is read only when the command
  // runs, so values filled in after construction are seen.
  cmd->RunE = [&cmdCtx, flags](cli::Command& self, const cli::Args& args) -> Status {
    workerIo io{
        .outErr = std::make_shared<pkg::DetachableOutErr>(self.OutOrStdout(), self.ErrOrStderr()),
        .answers = std::make_shared<pkg::DetachableAnswers>(self.InOrStdin())};
    // The worker gets io through its options, and the same io is passed again so that the waiting
    // side can detach it.
    return runWithTimeLimit(workerOptions(*flags, cmdCtx, io), args, io);
  };
  SetDefaults(*cmd);
  return cmd;
}

}  // namespace vqctl::cmd
