// The sample systems' history and care: the event log, health updates of systems and their
// ports, and maintenance workflows.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "sample_cluster.h"

namespace vqctl::devserver {

using namespace std::chrono_literals;

// Supplies the sample event log and maintenance workflows, dated back from a start time, and the
// calls that read and extend them. A health update rewrites a system's JSON status in `objects_`
// and appends an event to `events_`, which the listing then filters. Creating maintenance makes
// one job per system name, checks each name against `objects_`, and stores the result in
// `maintenance_`, where the get and list calls read it.
std::vector<pbctl::SystemEvent> sampleEvents(TimePoint started) {
  std::vector<pbctl::SystemEvent> events;
  // Returns a pointer into the vector, which the next `add` may invalidate by reallocating. Each
  // event's details must therefore be filled in before another event is added.
  auto add = [&](const std::string& system, std::chrono::seconds ago, const std::string& note) {
    pbctl::SystemEvent event;
    event.set_system_name(system);
    event.set_system_hostname(system + "-cm");
    event.set_note(note);
    *event.mutable_timestamp() = toProto(started - ago);
    events.push_back(event);
    return &events.back();
  };
  auto* stall = add("system-001", 26h, "execution stalled for 300s")->mutable_stall_event();
  stall->set_job_name("wsjob-e01d77");
  stall->set_job_namespace(kJobNamespace);
  stall->set_model("llama-7b");
  // The note's text and the event's timestamp both use `started - 5h`; change them together or the
  // log contradicts itself.
  auto* change =
      add("system-003", 5h,
          fmt::format("admin@{}: Port n04 was set to error, CRC errors", compactTime(started - 5h)))
          ->mutable_state_change_event();
  change->set_state("error");
  change->set_port("n04");
  change->set_caller("vqctl");
  auto* back = add("system-002", 3 * 24h, "system recovered after firmware update")
                   ->mutable_state_change_event();
  back->set_state("ok");
  back->set_caller("system-monitor");
  // Carries neither a stall nor a state change, so a listing narrowed to either type leaves it
  // out.
  add("system-004", 40h, "heartbeat missed for 90s");
  // At 20 days old this lies outside the default window of `listEvents`, so it shows only when the
  // request gives an earlier start time.
  auto* stall2 = add("system-003", 20 * 24h, "execution stalled for 600s")->mutable_stall_event();
  stall2->set_job_name("wsjob-5be2f1");
  stall2->set_job_namespace(kJobNamespace);
  stall2->set_model("vit-huge");
  return events;
}

Reply<pbctl::ListSystemEventsResponse> SampleCluster::listEvents(
    const pbctl::ListSystemEventsRequest& request, const Metadata&) {
  auto now = Clock::now();
  // Without a start time the window opens 14 days before now, even if an end time is given. An end
  // older than that, with no start, therefore matches nothing. Both bounds are inclusive.
  TimePoint from = request.has_start_time() ? fromProto(request.start_time()) : now - 14 * 24h;
  TimePoint to = request.has_end_time() ? fromProto(request.end_time()) : now;
  pbctl::ListSystemEventsResponse reply;
  for (const auto& event : events_) {
    // An empty field means no filter. When both system name and hostname are given, an event must
    // match both.
    if (!request.system_name().empty() && event.system_name() != request.system_name())
      continue;
    if (!request.system_hostname().empty() && event.system_hostname() != request.system_hostname())
      continue;
    // Only these two types narrow the list; with another type value, events of every kind pass.
    if (request.type() == pbctl::SYSTEM_EVENT_TYPE_STALL && !event.has_stall_event())
      continue;
    if (request.type() == pbctl::SYSTEM_EVENT_TYPE_STATE_CHANGE && !event.has_state_change_event())
      continue;
    // Matches are returned in the order they were stored, not sorted by time; the sample events
    // themselves are not chronological.
    TimePoint at = fromProto(event.timestamp());
    if (at < from || at > to)
      continue;
    *reply.add_events() = event;
  }
  return reply;
}

Reply<pbadm::UpdateSystemStatusResponse> SampleCluster::updateSystem(
    const pbadm::UpdateSystemStatusRequest& request, const Metadata&) {
  for (auto& system : objects_["systems"]) {
    if (str(system, "meta", "name") != request.system_name())
      continue;
    // A reference into the stored object, so the assignments below change the system in place.
    auto& status = system["status"];
    // The set drops duplicates and sorts, so marking the same port unhealthy twice counts it once
    // in `portsUp`.
    std::set<std::string> ports;
    for (const auto& port : status["unhealthyPorts"])
      ports.insert(port.get<std::string>());
    if (!request.port().empty()) {
      if (request.healthy()) {
        ports.erase(request.port());
      } else {
        ports.insert(request.port());
      }
    } else if (request.healthy()) {
      // Without a port, a healthy update clears every bad port, while an unhealthy one leaves the
      // port list as it was.
      ports.clear();
    }
    // With a port, the system is healthy only once no bad port remains. If n04 and n07 are bad and
    // n04 is marked healthy, n07 stays, giving 11 ports up and state ERROR. Without a port the
    // request decides alone, so a system can be ERROR with all 12 ports up.
    bool healthy = request.port().empty() ? request.healthy() : ports.empty();
    status["unhealthyPorts"] = std::vector<std::string>(ports.begin(), ports.end());
    status["portsUp"] = 12 - static_cast<int>(ports.size());
    status["state"] = healthy ? "OK" : "ERROR";
    // The reset flag wins over a message sent with it; the event below still records that message
    // as its note.
    status["message"] = request.should_reset_message() ? "" : request.message();

    pbctl::SystemEvent event;
    event.set_system_name(request.system_name());
    event.set_system_hostname(str(system, "spec", "hostname"));
    event.set_note(request.message());
    *event.mutable_timestamp() = toProto(Clock::now());
    auto* change = event.mutable_state_change_event();
    // Records what was requested, not the system's resulting state: healing one of two bad ports
    // logs "ok" while the status stays ERROR.
    change->set_state(request.healthy() ? "ok" : "error");
    change->set_port(request.port());
    change->set_caller(request.caller());
    events_.push_back(event);

    pbadm::UpdateSystemStatusResponse reply;
    std::string what = request.port().empty() ? fmt::format("System {}", request.system_name())
                                              : fmt::format("Port {} of system {}", request.port(),
                                                            request.system_name());
    reply.set_message(
        fmt::format("{} marked {}", what, request.healthy() ? "healthy" : "unhealthy"));
    return reply;
  }
  return refuse(grpc::StatusCode::NOT_FOUND,
                fmt::format("system \"{}\" not found", request.system_name()));
}

namespace {

// The label under which the tool finds a job's workflow.
constexpr const char* kWorkflowIdLabel = "tervanix/workflow-id";

// Copies the namespace, type, id and creation time from the workflow, so those must be set before
// the first job is made. Execution and completion times and notes are left to the caller.
pbadm::SystemMaintenanceJob maintenanceJob(const pbadm::SystemMaintenanceWorkflow& workflow,
                                           const std::string& id, const std::string& system,
                                           pbadm::JobStatus status) {
  pbadm::SystemMaintenanceJob job;
  job.set_job_id(id);
  job.set_namespace_(workflow.namespace_());
  job.set_workflow_type(workflow.workflow_type());
  job.set_status(status);
  job.add_systems(system);
  job.set_priority(50);
  (*job.mutable_labels())[kWorkflowIdLabel] = workflow.workflow_id();
  *job.mutable_create_time() = workflow.create_time();
  job.mutable_user()->set_username("admin");
  job.mutable_user()->set_uid(0);
  return job;
}

// `count` workflows of one to three jobs each, an hour apart, for benchmarks.
std::vector<pbadm::SystemMaintenanceWorkflow> generatedMaintenance(int count, TimePoint started) {
  static const pbadm::JobStatus kStatuses[] = {
      pbadm::JOB_STATUS_SUCCEEDED, pbadm::JOB_STATUS_FAILED, pbadm::JOB_STATUS_IN_PROGRESS,
      pbadm::JOB_STATUS_IN_QUEUE};
  std::vector<pbadm::SystemMaintenanceWorkflow> workflows;
  // Needs a count that is not negative, since the cast would turn one into a huge size;
  // `sampleMaintenance` calls this only for counts above zero.
  workflows.reserve(static_cast<size_t>(count));
  // Oldest first: the last workflow is dated one hour before the start.
  for (int i = 0; i < count; ++i) {
    pbadm::SystemMaintenanceWorkflow& workflow = workflows.emplace_back();
    workflow.set_workflow_id(fmt::format("wf-gen-{:06}", i));
    workflow.set_namespace_("system-maintenance");
    workflow.set_workflow_type(i % 2 ? pbadm::SYSTEM_MAINTENANCE_TYPE_WAFER_DIAG
                                     : pbadm::SYSTEM_MAINTENANCE_TYPE_MEM_BIST);
    *workflow.mutable_create_time() = toProto(started - std::chrono::hours(count - i));
    // Workflow 5 gets 5 % 3 + 1 = 3 jobs, on system-005 to system-007, with statuses failed, in
    // progress and in queue. System numbers wrap at 200, so workflow 199 uses system-199 and
    // system-000.
    for (int j = 0; j <= i % 3; ++j) {
      *workflow.add_jobs() =
          maintenanceJob(workflow, fmt::format("wsjob-g{:06}-{}", i, j),
                         fmt::format("system-{:03}", (i + j) % 200), kStatuses[(i + j) % 4]);
    }
  }
  return workflows;
}

}  // namespace

// A memory BIST that ran yesterday (one system passed, one failed) and a wafer diagnostic that is
// still running on one system while another waits; or the generated workflows.
std::vector<pbadm::SystemMaintenanceWorkflow> sampleMaintenance(const SampleOptions& options,
                                                                TimePoint started) {
  if (options.maintenance > 0)
    return generatedMaintenance(options.maintenance, started);
  pbadm::SystemMaintenanceWorkflow membist;
  membist.set_workflow_id("wf-maint-5c2e91");
  membist.set_namespace_("system-maintenance");
  membist.set_workflow_type(pbadm::SYSTEM_MAINTENANCE_TYPE_MEM_BIST);
  *membist.mutable_create_time() = toProto(started - 30h);
  auto passed = maintenanceJob(membist, "wsjob-m3b7d0", "system-003", pbadm::JOB_STATUS_SUCCEEDED);
  // `add_jobs` below takes a copy, so notes and times have to be set on the job before it is
  // added.
  passed.set_notes("membist passed, 0 failing banks");
  *passed.mutable_execution_time() = toProto(started - 30h + 2min);
  *passed.mutable_completion_time() = toProto(started - 29h);
  auto failed = maintenanceJob(membist, "wsjob-m3b7d1", "system-004", pbadm::JOB_STATUS_FAILED);
  failed.set_notes("2 failing banks at offset 0");
  *failed.mutable_execution_time() = toProto(started - 30h + 3min);
  *failed.mutable_completion_time() = toProto(started - 28h - 40min);
  *membist.add_jobs() = passed;
  *membist.add_jobs() = failed;

  pbadm::SystemMaintenanceWorkflow diag;
  diag.set_workflow_id("wf-maint-6d1f02");
  diag.set_namespace_("system-maintenance");
  diag.set_workflow_type(pbadm::SYSTEM_MAINTENANCE_TYPE_WAFER_DIAG);
  *diag.mutable_create_time() = toProto(started - 50min);
  // Has an execution time but no completion time, as it is still running; the queued job after it
  // has neither.
  auto running = maintenanceJob(diag, "wsjob-w1a0c4", "system-001", pbadm::JOB_STATUS_IN_PROGRESS);
  *running.mutable_execution_time() = toProto(started - 45min);
  *diag.add_jobs() = running;
  *diag.add_jobs() = maintenanceJob(diag, "wsjob-w1a0c5", "system-002", pbadm::JOB_STATUS_IN_QUEUE);
  return {membist, diag};
}

Reply<pbadm::CreateSystemMaintenanceResponse> SampleCluster::createMaintenance(
    const pbadm::CreateSystemMaintenanceRequest& request, const Metadata& metadata) {
  std::vector<std::string> systems(request.systems().begin(), request.systems().end());
  // An empty list in the request means every known system.
  if (systems.empty()) {
    for (const auto& system : objects_["systems"])
      systems.push_back(str(system, "meta", "name"));
  }
  // Read once, so the workflow and all its jobs share the same creation time.
  auto now = Clock::now();
  pbadm::SystemMaintenanceWorkflow workflow;
  // The counter advances on dry runs too, so they use up ids. A count of 1 gives wf-maint-3a0001.
  workflow.set_workflow_id(fmt::format("wf-maint-{:06x}", 0x3a0000 + ++maintenanceCount_));
  workflow.set_namespace_("system-maintenance");
  workflow.set_workflow_type(request.workflow_type());
  *workflow.mutable_create_time() = toProto(now);
  pbadm::CreateSystemMaintenanceResponse reply;
  for (const auto& name : systems) {
    pbadm::SystemMaintenanceJob job;
    // The low 20 bits of the hash give five hex digits. Hashing the workflow id with the name
    // gives a system a new job id in each workflow, barring collisions, but a name listed twice in
    // one request gets the same id twice.
    job.set_job_id(fmt::format("wsjob-m{:05x}",
                               std::hash<std::string>{}(workflow.workflow_id() + name) & 0xfffffu));
    job.set_namespace_("system-maintenance");
    job.set_workflow_type(request.workflow_type());
    // A dry run returns the same jobs with the status unspecified, as none of them is created.
    job.set_status(request.dryrun() ? pbadm::JOB_STATUS_UNSPECIFIED : pbadm::JOB_STATUS_CREATED);
    job.add_systems(name);
    job.set_priority(50);
    (*job.mutable_labels())[kWorkflowIdLabel] = workflow.workflow_id();
    *job.mutable_create_time() = toProto(now);
    // The uid falls back to 0 when the metadata yields none.
    job.mutable_user()->set_uid(callerUid(metadata).value_or(0));
    bool known = std::any_of(objects_["systems"].begin(), objects_["systems"].end(),
                             [&](const json& s) { return str(s, "meta", "name") == name; });
    // An unknown system does not fail the call: its job goes to the failed list with a note, stays
    // out of the workflow, and the remaining names are still handled.
    if (!known) {
      job.set_notes(fmt::format("system {} not found", name));
      *reply.add_failed_jobs() = job;
      continue;
    }
    *reply.add_jobs() = job;
    *workflow.add_jobs() = job;
  }
  // Neither a dry run nor a request whose names are all unknown is stored, so looking up its
  // workflow id later gives NOT_FOUND.
  if (!request.dryrun() && workflow.jobs_size() > 0)
    maintenance_.push_back(workflow);
  return reply;
}

Reply<pbadm::GetSystemMaintenanceResponse> SampleCluster::getMaintenance(
    const pbadm::GetSystemMaintenanceRequest& request, const Metadata&) {
  for (const auto& workflow : maintenance_) {
    if (workflow.workflow_id() != request.workflow_id())
      continue;
    // Returns only the jobs; each carries the workflow id in its label, along with the type and
    // creation time.
    pbadm::GetSystemMaintenanceResponse reply;
    *reply.mutable_jobs() = workflow.jobs();
    return reply;
  }
  return refuse(grpc::StatusCode::NOT_FOUND,
                fmt::format("workflow \"{}\" not found", request.workflow_id()));
}

Reply<pbadm::ListSystemMaintenanceResponse> SampleCluster::listMaintenance(
    const pbadm::ListSystemMaintenanceRequest&, const Metadata&) {
  pbadm::ListSystemMaintenanceResponse reply;
  // The request is ignored: all workflows are returned with their jobs, in stored order, without
  // filter or paging.
  for (const auto& workflow : maintenance_)
    *reply.add_workflows() = workflow;
  return reply;
}

}  // namespace vqctl::devserver
