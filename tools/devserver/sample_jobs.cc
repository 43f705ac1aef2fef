// The sample jobs: the built-in handful or generated ones, how a job is shown (JSON, protobuf,
// table rows), the job list with its filters and order, and the job actions: get, list, label,
// cancel, priority and topology.
#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "sample_cluster.h"

namespace vqctl::devserver {
namespace {

using namespace std::chrono_literals;

// Puts the separator in front of a value once out holds text, so no separator trails and an empty
// list gives an empty string. A job on two systems shows as "system-001,system-002".
std::string joinList(const std::vector<std::string>& values, const char* separator = ",") {
  std::string out;
  for (const auto& value : values)
    out += (out.empty() ? "" : separator) + value;
  return out;
}

// RUNNING and QUEUED count as active. The answer decides whether makeJob gives a job an end time,
// whether a list shows it without allStates, and whether cancel accepts it.
bool isActive(const Job& job) {
  return job.phase == "RUNNING" || job.phase == "QUEUED";
}

// jobJson, jobProto and jobTopology all build pod names here, so a pod id from the topology can be
// matched with an instance of the job. The index starts at 0 within each replica type.
std::string podName(const Job& job, const std::string& type, int index) {
  return fmt::format("{}-{}-{}", job.name, type, index);
}

// Spreads pods over a fixed set of nodes by index, wrapping round: activation 5 gives 5 % 4 + 1 =
// 2, so ax-node-02. Types without a branch of their own, such as weight and worker, share the
// three wk nodes.
std::string podNode(const std::string& type, int index) {
  if (type == "coordinator" || type == "command")
    return "coord-node-01";
  if (type == "chief")
    return "mgmt-node-01";
  if (type == "activation")
    return fmt::format("ax-node-{:02}", index % 4 + 1);
  return fmt::format("wk-node-{:02}", index % 3 + 1);
}

// Derives the pod phase from the job alone, so the pods of one job always agree. The last return
// takes whatever the branches above leave over, which for the sample phases is SUCCEEDED.
std::string podPhase(const Job& job) {
  if (job.phase == "RUNNING")
    return "Running";
  if (job.phase == "QUEUED")
    return "Pending";
  if (job.phase == "FAILED")
    return "Failed";
  if (job.phase == "CANCELLED")
    return "Terminated";
  return "Succeeded";
}

// Sizes the replica groups by job kind; the number of systems matters only for the last case. Two
// systems give 4 activations and 2 workers. The max keeps a queued job without systems at 2
// activations and 1 worker instead of none.
std::vector<ReplicaGroup> replicasFor(const std::string& kind, int systems) {
  if (kind == "compile")
    return {{"coordinator", 1}};
  if (kind == "inference")
    return {{"coordinator", 1}, {"chief", 1}, {"activation", 2}};
  return {{"coordinator", 1},
          {"chief", 1},
          {"activation", 2 * std::max(systems, 1)},
          {"weight", 2},
          {"worker", std::max(systems, 1)}};
}

// Fills in what follows from the arguments: creation time, replicas and, for a job that is no
// longer active, its end. Times are counted back from now, so the caller's now fixes the whole
// data set.
Job makeJob(std::string name, std::string kind, std::string phase, std::string user, long long uid,
            int priority, std::vector<std::string> systems, std::chrono::seconds ago,
            std::map<std::string, std::string> labels, std::string workflow, TimePoint now) {
  Job job;
  job.name = std::move(name);
  job.kind = std::move(kind);
  job.phase = std::move(phase);
  job.user = std::move(user);
  job.uid = uid;
  job.gid = uid;
  job.priority = priority;
  job.systems = std::move(systems);
  job.created = now - ago;
  job.labels = std::move(labels);
  job.workflow = std::move(workflow);
  // Reads kind and systems from the job, because the parameters of the same names were moved from
  // above.
  job.replicas = replicasFor(job.kind, static_cast<int>(job.systems.size()));
  if (!isActive(job)) {
    // An ended job ran for half of its age: one created 30 h ago ended 15 h ago.
    job.ended = job.created + ago / 2;
    // Retention ends on a day boundary, seven days after the start of the current day, whatever
    // the time of day now is.
    job.retention = std::chrono::floor<std::chrono::days>(now) + std::chrono::days(7);
  }
  return job;
}

// A hand-picked mix that covers running, queued, succeeded, failed and cancelled jobs of three
// users. Some share a workflow, so that the workflow filter has something to group.
std::vector<Job> builtinJobs(TimePoint now) {
  std::vector<Job> jobs;
  jobs.push_back(makeJob("wsjob-6f2a9c", "execute", "RUNNING", "alice", 1001, 250,
                         {"system-001", "system-002"}, 2h + 14min,
                         {{"team", "nlp"}, {"model", "llama-7b"}}, "wf-3c81d0", now));
  jobs.push_back(makeJob("wsjob-a41e07", "compile", "RUNNING", "bob", 1002, 300, {}, 25min,
                         {{"team", "vision"}}, "wf-77ab12", now));
  jobs.push_back(makeJob("wsjob-c93b5d", "execute", "QUEUED", "alice", 1001, 150, {}, 12min,
                         {{"team", "nlp"}, {"model", "llama-13b"}}, "wf-3c81d0", now));
  // back() is the job pushed just above, so this line must stay directly after that push.
  jobs.back().pendingReason = "waiting for 2 systems; 0 of 2 free in session team-nlp";
  jobs.push_back(makeJob("wsjob-0d7e42", "inference", "RUNNING", "carol", 1003, 200, {"system-004"},
                         27h, {{"team", "serving"}, {"model", "mixtral-8x7b"}}, "wf-19e4aa", now));
  jobs.push_back(makeJob("wsjob-71d5a8", "compile", "QUEUED", "bob", 1002, 350, {}, 3min,
                         {{"team", "vision"}}, "wf-77ab12", now));
  jobs.back().pendingReason = "queued behind 1 job of higher priority";
  jobs.push_back(makeJob("wsjob-5be2f1", "execute", "SUCCEEDED", "bob", 1002, 250, {"system-003"},
                         30h, {{"team", "vision"}}, "wf-2d09f3", now));
  jobs.push_back(makeJob("wsjob-e01d77", "execute", "FAILED", "alice", 1001, 250,
                         {"system-001", "system-002"}, 9h, {{"team", "nlp"}}, "wf-3c81d0", now));
  jobs.push_back(makeJob("wsjob-9f4c30", "compile", "CANCELLED", "carol", 1003, 300, {}, 50h,
                         {{"team", "serving"}}, "wf-19e4aa", now));
  return jobs;
}

// Deterministic jobs for benchmarks; the odd multiplier keeps the 24-bit names distinct.
std::vector<Job> generatedJobs(int count, TimePoint now) {
  // Names and uids pair up as in the built-in jobs, so a filter by user id works the same on both
  // data sets.
  static const std::array<std::pair<const char*, long long>, 5> users = {
      {{"alice", 1001}, {"bob", 1002}, {"carol", 1003}, {"dmitri", 1004}, {"erin", 1005}}};
  // Repeated entries set the mix: of every ten jobs four run, two are queued and four have ended.
  // 1000 generated jobs thus list 600 unless ended ones are asked for. The cycle is twice as long
  // as that of the users, so each user meets the same two phases again and again; alice's jobs are
  // RUNNING or QUEUED.
  static const std::array<const char*, 10> phases = {
      "RUNNING", "RUNNING",   "RUNNING",   "RUNNING", "QUEUED",
      "QUEUED",  "SUCCEEDED", "SUCCEEDED", "FAILED",  "CANCELLED"};
  static const std::array<const char*, 3> kinds = {"execute", "compile", "inference"};
  std::vector<Job> jobs;
  jobs.reserve(count);
  for (int i = 0; i < count; ++i) {
    auto [user, uid] = users[i % users.size()];
    std::string kind = kinds[i % kinds.size()];
    std::vector<std::string> systems;
    // Compile jobs hold no system, as among the built-in jobs. The others take one of four in
    // turn.
    if (kind != "compile")
      systems.push_back(fmt::format("system-{:03}", i % 4 + 1));
    // The unsigned multiplication wraps by definition, and the mask keeps the low 24 bits: i = 1
    // gives wsjob-3779b1. Names stay distinct up to 2^24 jobs, which findJob relies on, since it
    // stops at the first match.
    auto name = fmt::format("wsjob-{:06x}", (static_cast<unsigned>(i) * 0x9E3779B1u) & 0xffffffu);
    // Priorities run from 100 to 399 and so stay out of p0; i = 10 gives 100 + 370 % 300 = 170.
    // Each job is 7 seconds older than the one before it. The integer division i / 10 comes first,
    // so ten consecutive jobs share a workflow.
    Job job = makeJob(std::move(name), kind, phases[i % phases.size()], user, uid,
                      100 + (i * 37) % 300, std::move(systems), std::chrono::seconds(60 + 7 * i),
                      {{"team", i % 2 ? "nlp" : "vision"}, {"batch", std::to_string(i / 1000)}},
                      fmt::format("wf-{:06x}", (i / 10 * 2654435761u) & 0xffffffu), now);
    // Replaces the replicas that makeJob worked out, so that each generated job renders just one
    // pod. As jobTopology gives coordinators no connection, these jobs report none.
    job.replicas = {{"coordinator", 1}};
    if (job.phase == "QUEUED")
      job.pendingReason = "waiting for free systems";
    jobs.push_back(std::move(job));
  }
  return jobs;
}

// Renders the full view of a job, which getJobs, jobChunks and patchJobLabels share. The caller
// chooses whether the pending reason may appear.
json jobJson(const Job& job, bool withPendingReason) {
  json meta = {{"type", "job"},
               {"name", job.name},
               {"namespace", kJobNamespace},
               {"workflow", job.workflow},
               {"createTime", rfc3339(job.created)},
               {"labels", job.labels},
               {"properties", {{"tervanix/job-type", job.kind}}},
               {"fieldPriority",
                {{"meta.properties", 1},
                 {"spec.image", 1},
                 {"spec.resources", 1},
                 {"status.replicas", 2},
                 {"status.conditions", 2}}}};
  // The bucket is the hundreds digit of the priority, so 250 falls in p2. memoryBytes is a string,
  // the way protobuf's JSON mapping writes 64-bit integers.
  json spec = {{"type", job.kind},
               {"priority", job.priority},
               {"priorityBucket", fmt::format("p{}", job.priority / 100)},
               {"user", {{"name", job.user}, {"uid", job.uid}, {"gid", job.gid}}},
               {"systemCount", job.systems.size()},
               {"image", kRuntimeImage},
               {"resources", {{"memoryBytes", "68719476736"}}}};
  json status = {{"phase", job.phase}, {"startTime", rfc3339(job.created)}};
  // The key is left out, not set to null, while the job has no end.
  if (job.ended)
    status["endTime"] = rfc3339(*job.ended);
  status["systems"] = job.systems;
  // The phase is checked as well, because cancel leaves the stored reason in place and a cancelled
  // job must not show it.
  if (withPendingReason && job.phase == "QUEUED")
    status["pendingReason"] = job.pendingReason;
  json replicas = json::array();
  for (const auto& group : job.replicas) {
    json instances = json::array();
    for (int i = 0; i < group.count; ++i) {
      instances.push_back({{"name", podName(job, group.type, i)},
                           {"node", podNode(group.type, i)},
                           {"phase", podPhase(job)}});
    }
    replicas.push_back({{"type", group.type}, {"instances", std::move(instances)}});
  }
  status["replicas"] = std::move(replicas);
  status["conditions"] =
      json::array({{{"type", "Scheduled"}, {"status", job.phase == "QUEUED" ? "False" : "True"}}});
  return {{"meta", std::move(meta)}, {"spec", std::move(spec)}, {"status", std::move(status)}};
}

// Carries the metadata and the replicas but not the phase, priority, user or systems of the job; a
// client that needs those asks for JSON or a table.
pbv1::Job jobProto(const Job& job) {
  pbv1::Job out;
  auto* meta = out.mutable_meta();
  meta->set_type("job");
  meta->set_name(job.name);
  // The generated setter ends in an underscore because namespace is a C++ keyword.
  meta->set_namespace_(kJobNamespace);
  meta->set_workflow(job.workflow);
  *meta->mutable_create_time() = toProto(job.created);
  for (const auto& [key, value] : job.labels)
    (*meta->mutable_labels())[key] = value;
  for (const auto& group : job.replicas) {
    auto* replica = out.mutable_status()->add_replicas();
    replica->set_type(group.type);
    for (int i = 0; i < group.count; ++i) {
      auto* instance = replica->add_instances();
      instance->set_name(podName(job, group.type, i));
      instance->set_node(podNode(group.type, i));
      instance->set_phase(podPhase(job));
    }
  }
  return out;
}

// The order here must match the cells of jobRow, as a table pairs them by position. The optional
// column comes last in both, so that it shifts no other.
std::vector<std::string> jobColumns(bool withPendingReason) {
  std::vector<std::string> columns = {"name", "age",    "duration", "phase",   "systems",
                                      "user", "labels", "priority", "workflow"};
  if (withPendingReason)
    columns.push_back("pending_reason");
  return columns;
}

// Age runs from creation to now, while duration stops at the end of the job: one created 30 h ago
// that ended after 15 h shows both figures. A priority of 250 reads "p2 (250)".
std::vector<std::string> jobRow(const Job& job, bool withPendingReason, TimePoint now) {
  std::vector<std::string> row = {job.name,
                                  age(job.created, now),
                                  age(job.created, job.ended.value_or(now)),
                                  job.phase,
                                  joinList(job.systems),
                                  job.user,
                                  joinMap(job.labels),
                                  fmt::format("p{} ({})", job.priority / 100, job.priority),
                                  job.workflow};
  // Jobs that are not queued get an empty cell, so that the row stays as wide as the header.
  if (withPendingReason)
    row.push_back(job.phase == "QUEUED" ? job.pendingReason : "");
  return row;
}

// What a list request selects, and in which order. getJobs and jobChunks set the first four fields
// by position, so those must keep their order.
struct JobQuery {
  bool allStates = false;
  // Borrowed from the request, which must outlive the query; null means no label filter.
  const google::protobuf::Map<std::string, std::string>* labels = nullptr;
  // Zero or less means no limit.
  int limit = 0;
  std::string workflow;
  // Unset selects the jobs of every user. A value that no job has, such as -1, selects nothing.
  std::optional<long long> uid;
  std::string sortBy;
  std::string orderBy;
  // Has no part in the selection; jobChunks carries it here for the rendering.
  bool showPending = false;
};

// Highest priority (lowest number) or oldest first for "desc", the server's default.
std::vector<const Job*> selectJobs(const std::vector<Job>& jobs, const JobQuery& query) {
  // The pointers lead into the caller's vector, so they hold only while that vector neither grows
  // nor shrinks. Copying no jobs keeps sorting cheap for large generated sets.
  std::vector<const Job*> out;
  for (const auto& job : jobs) {
    if (!query.allStates && !isActive(job))
      continue;
    if (query.labels && !labelsMatch(job.labels, *query.labels))
      continue;
    if (!query.workflow.empty() && job.workflow != query.workflow)
      continue;
    if (query.uid && job.uid != *query.uid)
      continue;
    out.push_back(&job);
  }
  auto older = [](const Job* a, const Job* b) { return a->created < b->created; };
  // Sorts by age when asked and otherwise by priority, with age to break ties; an unknown sortBy
  // counts as priority. The active built-in jobs come out with priorities 150, 200, 250, 300, 350.
  auto before = [&](const Job* a, const Job* b) {
    if (query.sortBy == "age")
      return older(a, b);
    if (a->priority != b->priority)
      return a->priority < b->priority;
    return older(a, b);
  };
  // A stable sort keeps jobs of equal priority and age in data set order, so repeated requests
  // give the same list.
  std::stable_sort(out.begin(), out.end(), before);
  // Reverses the finished order, ties included. Any value other than "asc" leaves the default
  // order.
  if (query.orderBy == "asc")
    std::reverse(out.begin(), out.end());
  // Cuts last, so that the limit keeps the head of the order asked for. With a limit of 2 the
  // active built-in jobs give priorities 150 and 200, or 350 and 300 for "asc".
  if (query.limit > 0 && static_cast<int>(out.size()) > query.limit)
    out.resize(query.limit);
  return out;
}

}  // namespace

std::vector<Job> sampleJobs(const SampleOptions& options, TimePoint now) {
  return options.jobs > 0 ? generatedJobs(options.jobs, now) : builtinJobs(now);
}

// Returns the bare std::unexpected, which converts to the Reply type of whichever handler calls
// it. The namespace appears only in the message; it plays no part in the lookup.
std::unexpected<grpc::Status> jobNotFound(const std::string& name, const std::string& ns) {
  return refuse(grpc::StatusCode::NOT_FOUND,
                fmt::format("job \"{}\" not found in namespace {}", name, ns));
}

// Returns a pointer into jobs_, through which the actions below change the job in place, or null
// when no name matches exactly.
Job* SampleCluster::findJob(const std::string& name) {
  for (auto& job : jobs_) {
    if (job.name == name)
      return &job;
  }
  return nullptr;
}

// Answers one job by name or a filtered list, as JSON, protobuf or a table. A lookup by name skips
// the filters, so it also finds ended jobs.
Reply<pbctl::GetResponse> SampleCluster::getJobs(const pbctl::GetRequest& request,
                                                 const Metadata& metadata) {
  pbctl::GetResponse reply;
  reply.set_type(request.type());
  bool asJson = request.accept() == pbctl::JSON_METHOD;
  // A table counts as protobuf too, because its raw bytes are a serialized message.
  reply.set_content_type(asJson ? pbctl::JSON_METHOD : pbctl::PROTOBUF_METHOD);
  const auto& options = request.options();
  bool pending = options.show_pending_status();
  auto now = Clock::now();
  std::vector<const Job*> selected;
  if (!request.name().empty()) {
    const Job* job = findJob(request.name());
    if (!job) {
      return jobNotFound(request.name(), callerNamespace(metadata));
    }
    selected.push_back(job);
    // Only a single job can come as a protobuf Job; a list that is not JSON is sent as a table
    // whatever representation was asked for.
    if (!asJson && request.representation() != pbctl::TABLE_REPRESENTATION) {
      reply.set_raw(jobProto(*job).SerializeAsString());
      return reply;
    }
    // A single job is a bare object, whereas a list wraps its jobs in "items".
    if (asJson) {
      reply.set_raw(jobJson(*job, pending).dump());
      return reply;
    }
  } else {
    JobQuery query{options.all_states(), &options.label_filters(), options.limit(),
                   options.workflow_id()};
    // A negative uid means no user filter. Zero is a real uid and does filter.
    if (options.uid() >= 0)
      query.uid = options.uid();
    query.sortBy = options.sort_by();
    query.orderBy = options.order_by();
    selected = selectJobs(jobs_, query);
  }
  if (asJson) {
    json items = json::array();
    for (const Job* job : selected)
      items.push_back(jobJson(*job, pending));
    reply.set_raw(json{{"items", std::move(items)}}.dump());
    return reply;
  }
  // Reached by lists and by a single job requested as a table, which becomes a table of one row.
  std::vector<std::vector<std::string>> rows;
  for (const Job* job : selected)
    rows.push_back(jobRow(*job, pending, now));
  reply.set_raw(testing::SerializeTable(jobColumns(pending), rows));
  return reply;
}

// Renders the chunks of one job-list request; called with mu_ held.
std::shared_ptr<const std::vector<pbctl::ListJobResponse>> SampleCluster::jobChunks(
    const pbctl::ListJobRequest& request, const Metadata& metadata) {
  const auto& options = request.options().job_options();
  JobQuery query{options.all_states(), &options.label_filters(), options.limit(),
                 options.workflow_id()};
  // A caller whose uid is unknown gets -1, which no sample job has, and so an empty list instead
  // of everybody's jobs.
  if (options.current_user_only())
    query.uid = callerUid(metadata).value_or(-1);
  query.sortBy = request.options().sort_by();
  query.orderBy = request.options().order_by();
  query.showPending = options.show_pending_status();

  // Generated lists take seconds to render, which would swamp what a benchmark measures; the
  // same request is answered from the last rendering until a job changes or ages a minute.
  std::string key = request.SerializeAsString() + "|" + std::to_string(query.uid.value_or(-2));
  auto now = Clock::now();
  if (options_.jobs > 0) {
    // The key holds the resolved uid beside the request, since two callers asking for their own
    // jobs send the same request. -2 stands for no user filter and stays apart from the -1 of an
    // unknown caller.
    auto it = chunkCache_.find(key);
    // Label, cancel and priority changes raise jobsVersion_, which outdates every cached rendering
    // at once. The time check is there because ages and durations are rendered as text.
    if (it != chunkCache_.end() && it->second.version == jobsVersion_ &&
        now - it->second.rendered < 1min) {
      return it->second.chunks;
    }
  }

  auto selected = selectJobs(jobs_, query);
  bool asJson = request.accept() == pbctl::JSON_METHOD;
  // 1000 generated jobs go out 10 at a time, and the five active built-in jobs as 4 and 1. The max
  // matters below 100 jobs, where the division gives 0 and the loop would never advance.
  std::size_t chunkSize = options_.jobs > 0 ? std::max(1, options_.jobs / 100) : 4;
  auto chunks = std::make_shared<std::vector<pbctl::ListJobResponse>>();
  // An empty list still answers one chunk, so the table keeps its header.
  for (std::size_t start = 0; start == 0 || start < selected.size(); start += chunkSize) {
    std::size_t end = std::min(selected.size(), start + chunkSize);
    pbctl::ListJobResponse chunk;
    chunk.set_content_type(asJson ? pbctl::JSON_METHOD : pbctl::PROTOBUF_METHOD);
    if (asJson) {
      json items = json::array();
      for (std::size_t i = start; i < end; ++i) {
        items.push_back(jobJson(*selected[i], query.showPending));
      }
      chunk.set_raw(json{{"items", std::move(items)}}.dump());
    } else {
      std::vector<std::vector<std::string>> rows;
      for (std::size_t i = start; i < end; ++i) {
        rows.push_back(jobRow(*selected[i], query.showPending, now));
      }
      // Each chunk is a table of its own with the same columns.
      chunk.set_raw(testing::SerializeTable(jobColumns(query.showPending), rows));
    }
    chunks->push_back(std::move(chunk));
  }
  if (options_.jobs > 0) {
    // Holds the cache to four renderings by dropping all of them before a fifth goes in. A stream
    // still sending an old one keeps it alive through its own shared_ptr.
    if (chunkCache_.size() >= 4)
      chunkCache_.clear();
    chunkCache_[key] = {jobsVersion_, now, chunks};
  }
  return chunks;
}

// Renders under the lock and streams after releasing it, so that a slow client does not hold up
// the other requests.
grpc::Status SampleCluster::listJobs(const pbctl::ListJobRequest& request, const Metadata& metadata,
                                     grpc::ServerWriter<pbctl::ListJobResponse>& writer) {
  std::shared_ptr<const std::vector<pbctl::ListJobResponse>> chunks;
  {
    std::lock_guard lock(mu_);
    chunks = jobChunks(request, metadata);
  }
  for (const auto& chunk : *chunks) {
    // Write returns false once the stream is broken, so the remaining chunks are pointless.
    if (!writer.Write(chunk)) {
      return grpc::Status(grpc::StatusCode::CANCELLED, "client went away");
    }
  }
  return grpc::Status::OK;
}

// Changes the labels in place and answers the whole updated job, without a pending reason.
Reply<json> SampleCluster::patchJobLabels(const std::string& name, const json& labels,
                                          const Metadata& metadata) {
  Job* job = findJob(name);
  if (!job)
    return jobNotFound(name, callerNamespace(metadata));
  applyLabelPatch(labels, job->labels);
  // Without this, a cached list could go on showing the old labels for up to a minute.
  ++jobsVersion_;
  return jobJson(*job, false);
}

Reply<pbctl::CancelJobResponse> SampleCluster::cancel(const pbctl::CancelJobRequest& request,
                                                      const Metadata& metadata) {
  Job* job = findJob(request.job_id());
  if (!job) {
    return jobNotFound(request.job_id(), callerNamespace(metadata));
  }
  // Cancelling twice is therefore an error: the second call finds the phase CANCELLED and names it
  // in the message.
  if (!isActive(*job)) {
    return refuse(grpc::StatusCode::FAILED_PRECONDITION,
                  fmt::format("job {} has already ended ({})", job->name, job->phase));
  }
  job->phase = "CANCELLED";
  // Stops the duration in jobRow, which would otherwise go on growing with the clock.
  job->ended = Clock::now();
  ++jobsVersion_;
  pbctl::CancelJobResponse reply;
  reply.set_message(fmt::format("Job {} cancelled", job->name));
  return reply;
}

// Takes a bucket or a number: "p2" sets 200 and "250" sets 250. The job is looked up first, then
// the text is checked, then the caller's right to use it.
Reply<pbctl::UpdateJobPriorityResponse> SampleCluster::setPriority(
    const pbctl::UpdateJobPriorityRequest& request, const Metadata& metadata) {
  Job* job = findJob(request.job_id());
  if (!job) {
    return jobNotFound(request.job_id(), callerNamespace(metadata));
  }
  const std::string& text = request.job_priority();
  // Stays -1 when neither form below matches, as for "p4", "-5" or an empty text, and is then
  // refused by the range check.
  int priority = -1;
  if (text.size() == 2 && (text[0] == 'p' || text[0] == 'P') && text[1] >= '0' && text[1] <= '3') {
    priority = (text[1] - '0') * 100;
  } else if (!text.empty() && text.size() <= 3 &&
             std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // At most three digits get here, so stoi can neither throw nor overflow. "400" still parses
    // and is left to the range check.
    priority = std::stoi(text);
  }
  if (priority < 0 || priority > 399) {
    return refuse(grpc::StatusCode::INVALID_ARGUMENT,
                  fmt::format("invalid priority \"{}\": use p0 to p3 or 0 to 399", text));
  }
  // Tests the number, not the spelling, so "p0" and "99" are treated alike. A caller without a uid
  // counts as -1 and is refused.
  if (priority < 100 && callerUid(metadata).value_or(-1) != 0) {
    return refuse(grpc::StatusCode::PERMISSION_DENIED,
                  "priority p0 (0 to 99) can only be set by admin users");
  }
  job->priority = priority;
  ++jobsVersion_;
  pbctl::UpdateJobPriorityResponse reply;
  reply.set_message(
      fmt::format("Job {} priority updated to {} (p{})", job->name, priority, priority / 100));
  return reply;
}

// Works out the network path of each pod from its index and the job's systems, so repeated calls
// agree while the job's data stays the same.
Reply<pbctl::GetJobTopologyResponse> SampleCluster::jobTopology(
    const pbctl::GetJobTopologyRequest& request, const Metadata& metadata) {
  const Job* job = findJob(request.job_id());
  if (!job) {
    const std::string& named = request.job_namespace();
    return jobNotFound(request.job_id(), named.empty() ? callerNamespace(metadata) : named);
  }
  pbctl::GetJobTopologyResponse reply;
  // Counts pods across the groups, while i starts again in each. It advances in the loop header,
  // so pods skipped by the continue count as well.
  int podIndex = 0;
  for (const auto& group : job->replicas) {
    for (int i = 0; i < group.count; ++i, ++podIndex) {
      std::string pod = podName(*job, group.type, i);
      auto* memory = reply.add_memory_allocations();
      memory->set_pod_id(pod);
      memory->set_pod_memory_mib(group.type == "activation" ? "65536" : "16384");
      // Such pods report memory but no connection. The check for empty systems also guards the
      // modulo below against division by zero.
      if (job->systems.empty() || group.type == "coordinator")
        continue;
      // Deals the pods of a group out over the systems in turn. On system-001 and system-002,
      // activation-3 gets 3 % 2 = 1, so system-002.
      const std::string& target = job->systems[i % job->systems.size()];
      // Even pods take eth1, the "a" leaf and ports n00 to n05; odd ones take eth2, the "b" leaf
      // and n06 to n11.
      bool firstHalf = i % 2 == 0;
      std::string stamp = (target == "system-001" || target == "system-002") ? "0" : "1";
      std::string leaf = fmt::format("leaf-sw-{}{}", stamp, firstHalf ? "a" : "b");
      auto* c = reply.add_connections();
      c->set_pod_id(pod);
      c->set_stamp_id("stamp-" + stamp);
      c->set_node_name(podNode(group.type, i));
      c->set_nics(firstHalf ? "eth1" : "eth2");
      c->set_node_leaf_switch(leaf);
      c->set_egress_targets(target);
      c->set_system_ports(target + (firstHalf ? ":n00-n05" : ":n06-n11"));
      // One pod reaches its system through the spine, as happens when ports are busy.
      bool viaSpine = podIndex == 3;
      // A pod through the spine sits on one leaf while its system port hangs off the other. For
      // wsjob-6f2a9c that is activation-1, pod 3 after coordinator, chief and activation-0: its
      // node is on leaf-sw-0b and its port on leaf-sw-0a.
      c->set_system_affinity_switch(
          viaSpine ? fmt::format("leaf-sw-{}{}", stamp, firstHalf ? "b" : "a") : leaf);
      c->set_pod_preferred_vq_ports(firstHalf ? "n00,n01,n02" : "n06,n07,n08");
      // Must agree with the two switches above: one hop when they are the same leaf, not when they
      // differ.
      c->set_is_one_hop(!viaSpine);
      c->set_wio_bandwidth(viaSpine ? 200 : 400);
    }
  }
  return reply;
}

}  // namespace vqctl::devserver
