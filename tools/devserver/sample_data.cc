// The devserver's sample cluster: resources kept in memory, rendered as tables, JSON and
// protobuf objects the way each request asks, and changed by labels, cancels and sessions.
#include "sample_data.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <ctime>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <google/protobuf/util/time_util.h>
#include <nlohmann/json.hpp>

namespace vqctl::devserver {
namespace {

namespace pbctl = testing::pbctl;
namespace pbv1 = testing::pbv1;
namespace pbadm = testing::pbadm;
namespace pbcm = testing::pbcm;
namespace methods = testing::methods;
using testing::Metadata;
using testing::Reply;
using json = nlohmann::ordered_json;
using Clock = std::chrono::system_clock;
using TimePoint = Clock::time_point;
using namespace std::chrono_literals;

constexpr const char* kJobNamespace = "job-operator";
constexpr const char* kRuntimeImage = "registry.cluster.local/tervanix/ws-runtime:1.13.0";

// Wraps a status as the error side of a Reply, so a handler can return it directly whatever its
// response type is.
std::unexpected<grpc::Status> refuse(grpc::StatusCode code, std::string message) {
  return std::unexpected(grpc::Status(code, std::move(message)));
}

// Formats in UTC through a local tm, since gmtime's shared static one could be overwritten by a
// handler on another thread. The two formats in use need at most 20 characters for four-digit
// years, well inside the 32 bytes.
std::string utcText(TimePoint tp, const char* format) {
  std::time_t t = Clock::to_time_t(tp);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof(buf), format, &tm);
  return buf;
}

std::string rfc3339(TimePoint tp) {
  return utcText(tp, "%Y-%m-%dT%H:%M:%SZ");
}

// The form the client stamps notes with: YYYYMMDD-hhmmss.
std::string compactTime(TimePoint tp) {
  return utcText(tp, "%Y%m%d-%H%M%S");
}

// Shows the two largest units and drops the rest: 187200 s is 2 days with 14400 s over, so "2d4h".
// The limits are exclusive, so 59 s is "59s" and 60 s is "1m".
std::string age(TimePoint since, TimePoint now) {
  // The clamp turns a start in the future into "0s"; without it the first branch would print a
  // negative number.
  long s = std::max<long>(0, std::chrono::duration_cast<std::chrono::seconds>(now - since).count());
  if (s < 60)
    return fmt::format("{}s", s);
  if (s < 3600)
    return fmt::format("{}m", s / 60);
  if (s < 86400)
    return fmt::format("{}h{}m", s / 3600, s % 3600 / 60);
  return fmt::format("{}d{}h", s / 86400, s % 86400 / 3600);
}

// Carries whole seconds, since the value passes through time_t. A time sent through toProto and
// fromProto comes back without its fraction.
google::protobuf::Timestamp toProto(TimePoint tp) {
  return google::protobuf::util::TimeUtil::TimeTToTimestamp(Clock::to_time_t(tp));
}

TimePoint fromProto(const google::protobuf::Timestamp& ts) {
  return Clock::from_time_t(google::protobuf::util::TimeUtil::TimestampToTimeT(ts));
}

// Yields no uid both for an absent key and for text stoll throws on, so callers choose their own
// fallback with value_or and need no exception handling.
std::optional<long long> callerUid(const Metadata& metadata) {
  auto it = metadata.find("auth-uid");
  if (it == metadata.end())
    return std::nullopt;
  try {
    return std::stoll(it->second);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The map iterates in key order, so the text does not depend on how labels were added: team=nlp
// and model=llama-7b give "model=llama-7b,team=nlp".
std::string joinMap(const std::map<std::string, std::string>& values) {
  std::string out;
  for (const auto& [key, value] : values) {
    out += fmt::format("{}{}={}", out.empty() ? "" : ",", key, value);
  }
  return out;
}

std::string joinList(const std::vector<std::string>& values, const char* separator = ",") {
  std::string out;
  for (const auto& value : values)
    out += (out.empty() ? "" : separator) + value;
  return out;
}

// The filters are combined with AND, and a filter on an absent key fails. With no filters the loop
// does not run and the labels match.
bool labelsMatch(const std::map<std::string, std::string>& labels,
                 const google::protobuf::Map<std::string, std::string>& filters) {
  for (const auto& [key, value] : filters) {
    auto it = labels.find(key);
    if (it == labels.end() || it->second != value)
      return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Jobs

struct ReplicaGroup {
  std::string type;
  int count;
};

// One job of the sample. The kind and phase strings drive the rest: replicasFor picks the pods
// from the kind, and isActive, podPhase and the renderers branch on the phase. Times are absolute,
// so ages grow while the server runs.
struct Job {
  std::string name;
  std::string kind;   // compile, execute, inference
  std::string phase;  // RUNNING, QUEUED, SUCCEEDED, FAILED, CANCELLED
  std::string user;
  long long uid = 0;
  long long gid = 0;
  // Lower numbers come first. Divided by 100 it gives the bucket, so 250 is shown as p2;
  // setPriority keeps it within 0 to 399.
  int priority = 250;
  std::string workflow;
  // Rendered only while the phase is QUEUED, so text left here after a cancel stays hidden.
  std::string pendingReason;
  std::map<std::string, std::string> labels;
  std::vector<std::string> systems;
  std::vector<ReplicaGroup> replicas;
  TimePoint created;
  // Unset while the job is active. jobRow then counts the duration up to now instead.
  std::optional<TimePoint> ended;
  // How long the debug artifacts are kept. makeJob sets it for ended jobs, and
  // updateArtifactStatus can set it on a job in any phase.
  std::optional<TimePoint> retention;
};

// The split that decides whether a job is listed without allStates, whether it can be cancelled,
// and whether makeJob gives it an end time.
bool isActive(const Job& job) {
  return job.phase == "RUNNING" || job.phase == "QUEUED";
}

std::string podName(const Job& job, const std::string& type, int index) {
  return fmt::format("{}-{}-{}", job.name, type, index);
}

// Maps a pod to one of the sample nodes by wrapping its index, so pods beyond the node count share
// nodes: activation-5 lands on 5 % 4 + 1, ax-node-02. The moduli 4 and 3 match the ax and wk nodes
// in sampleNodes and have to change with them.
std::string podNode(const std::string& type, int index) {
  if (type == "coordinator" || type == "command")
    return "coord-node-01";
  if (type == "chief")
    return "mgmt-node-01";
  if (type == "activation")
    return fmt::format("ax-node-{:02}", index % 4 + 1);
  // The remaining types, weight and worker, share the worker nodes.
  return fmt::format("wk-node-{:02}", index % 3 + 1);
}

// A pod has no state of its own; it takes its job's phase in pod wording. Any phase not tested
// here, SUCCEEDED among them, becomes "Succeeded".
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

// The pods a job of this kind runs. With 2 systems an execute job gets 1 coordinator, 1 chief, 4
// activation, 2 weight and 2 worker pods, 10 in all. For the other two kinds the system count
// plays no part.
std::vector<ReplicaGroup> replicasFor(const std::string& kind, int systems) {
  if (kind == "compile")
    return {{"coordinator", 1}};
  if (kind == "inference")
    return {{"coordinator", 1}, {"chief", 1}, {"activation", 2}};
  // A queued execute job may hold no system yet; max() sizes it as if it had one, so it still
  // shows activation and worker pods.
  return {{"coordinator", 1},
          {"chief", 1},
          {"activation", 2 * std::max(systems, 1)},
          {"weight", 2},
          {"worker", std::max(systems, 1)}};
}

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
  job.replicas = replicasFor(job.kind, static_cast<int>(job.systems.size()));
  // An ended job ran for half its age: one created 30h ago ended 15h ago and shows a duration of
  // 15h. This test needs job.phase to be set already.
  if (!isActive(job)) {
    job.ended = job.created + ago / 2;
    // Rounded down to midnight UTC of the current day before the week is added, so the deadline
    // falls on a day boundary.
    job.retention = std::chrono::floor<std::chrono::days>(now) + std::chrono::days(7);
  }
  return job;
}

// The fixed jobs used when no job count is asked for: five active and three ended, covering the
// five phases and three kinds. Other sample data refers to them by name, such as the stall events
// naming wsjob-e01d77 and wsjob-5be2f1, so a renamed job has to be renamed there too.
std::vector<Job> builtinJobs(TimePoint now) {
  std::vector<Job> jobs;
  jobs.push_back(makeJob("wsjob-6f2a9c", "execute", "RUNNING", "alice", 1001, 250,
                         {"system-001", "system-002"}, 2h + 14min,
                         {{"team", "nlp"}, {"model", "llama-7b"}}, "wf-3c81d0", now));
  jobs.push_back(makeJob("wsjob-a41e07", "compile", "RUNNING", "bob", 1002, 300, {}, 25min,
                         {{"team", "vision"}}, "wf-77ab12", now));
  jobs.push_back(makeJob("wsjob-c93b5d", "execute", "QUEUED", "alice", 1001, 150, {}, 12min,
                         {{"team", "nlp"}, {"model", "llama-13b"}}, "wf-3c81d0", now));
  // makeJob takes no pending reason, so it is added to the job just pushed. It has to follow its
  // push_back directly, or it would land on another job.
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
  static const std::array<std::pair<const char*, long long>, 5> users = {
      {{"alice", 1001}, {"bob", 1002}, {"carol", 1003}, {"dmitri", 1004}, {"erin", 1005}}};
  static const std::array<const char*, 10> phases = {
      "RUNNING", "RUNNING",   "RUNNING",   "RUNNING", "QUEUED",
      "QUEUED",  "SUCCEEDED", "SUCCEEDED", "FAILED",  "CANCELLED"};
  static const std::array<const char*, 3> kinds = {"execute", "compile", "inference"};
  std::vector<Job> jobs;
  jobs.reserve(count);
  for (int i = 0; i < count; ++i) {
    // The user, kind and phase cycle with periods 5, 3 and 10. As 5 divides 10, a user is tied to
    // certain phases: index 4 and 9 are both erin's, one QUEUED and one CANCELLED.
    auto [user, uid] = users[i % users.size()];
    std::string kind = kinds[i % kinds.size()];
    std::vector<std::string> systems;
    if (kind != "compile")
      systems.push_back(fmt::format("system-{:03}", i % 4 + 1));
    // The cast makes the product wrap as unsigned arithmetic instead of overflowing an int. Index
    // 1 gives 0x9E3779B1 masked to 3779b1, so "wsjob-3779b1". The names stay distinct for up to
    // 2^24 jobs, since an odd factor is invertible modulo a power of two.
    auto name = fmt::format("wsjob-{:06x}", (static_cast<unsigned>(i) * 0x9E3779B1u) & 0xffffffu);
    // Index 10 gives priority 100 + 370 % 300 = 170 and an age of 130 s. Priorities stay within
    // 100 to 399, outside the p0 range reserved for admins, and a higher index is an older job.
    // Dividing the index by 10 before hashing makes ten jobs in a row share a workflow.
    Job job = makeJob(std::move(name), kind, phases[i % phases.size()], user, uid,
                      100 + (i * 37) % 300, std::move(systems), std::chrono::seconds(60 + 7 * i),
                      {{"team", i % 2 ? "nlp" : "vision"}, {"batch", std::to_string(i / 1000)}},
                      fmt::format("wf-{:06x}", (i / 10 * 2654435761u) & 0xffffffu), now);
    // Replaces the pods makeJob chose by a single one, which keeps the JSON of each generated job
    // small.
    job.replicas = {{"coordinator", 1}};
    if (job.phase == "QUEUED")
      job.pendingReason = "waiting for free systems";
    jobs.push_back(std::move(job));
  }
  return jobs;
}

// Renders a job as the JSON object the Get, list and patch replies carry. json is the ordered
// variant, so the keys come out in the order written here. Pods are not stored: they are expanded
// from the replica groups on each call, with podName, podNode and podPhase supplying the same
// values that jobProto uses.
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
  json spec = {{"type", job.kind},
               {"priority", job.priority},
               {"priorityBucket", fmt::format("p{}", job.priority / 100)},
               {"user", {{"name", job.user}, {"uid", job.uid}, {"gid", job.gid}}},
               {"systemCount", job.systems.size()},
               {"image", kRuntimeImage},
               {"resources", {{"memoryBytes", "68719476736"}}}};
  json status = {{"phase", job.phase}, {"startTime", rfc3339(job.created)}};
  if (job.ended)
    status["endTime"] = rfc3339(*job.ended);
  status["systems"] = job.systems;
  // Needs both the caller's request and a queued job, so the key is absent for a running job even
  // when pending status was asked for.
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
  // json::array makes the outer braces a list that holds one condition object. Scheduled is False
  // only while the job waits in the queue.
  status["conditions"] =
      json::array({{{"type", "Scheduled"}, {"status", job.phase == "QUEUED" ? "False" : "True"}}});
  return {{"meta", std::move(meta)}, {"spec", std::move(spec)}, {"status", std::move(status)}};
}

// The protobuf form of a job, used when a single job is fetched by name as neither JSON nor a
// table. It carries the metadata and the pods; the priority, user and systems appear only in the
// JSON and table forms.
pbv1::Job jobProto(const Job& job) {
  pbv1::Job out;
  auto* meta = out.mutable_meta();
  meta->set_type("job");
  meta->set_name(job.name);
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

// The header that goes with jobRow. Both take the same flag and list the cells in the same order;
// a column added to one has to be added to the other at the same place, or the cells shift under
// the wrong names.
std::vector<std::string> jobColumns(bool withPendingReason) {
  std::vector<std::string> columns = {"name", "age",    "duration", "phase",   "systems",
                                      "user", "labels", "priority", "workflow"};
  if (withPendingReason)
    columns.push_back("pending_reason");
  return columns;
}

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
  // Adds a cell even when there is no reason to show, so that the row stays as long as the header.
  if (withPendingReason)
    row.push_back(job.phase == "QUEUED" ? job.pendingReason : "");
  return row;
}

// What to select from the job list, and how to order it. getJobs and jobChunks fill the first four
// fields by position, so inserting or reordering fields above uid changes what they set.
struct JobQuery {
  bool allStates = false;
  // Borrowed from the request, not copied: the query must not outlive the request it was made
  // from. Null means no label filter.
  const google::protobuf::Map<std::string, std::string>* labels = nullptr;
  // 0 or less means no limit.
  int limit = 0;
  std::string workflow;
  // Unset lists the jobs of all users. A uid that no job has, such as -1, gives an empty list
  // instead.
  std::optional<long long> uid;
  std::string sortBy;
  std::string orderBy;
  // Not looked at by selectJobs; jobChunks keeps it here for rendering.
  bool showPending = false;
};

// Highest priority (lowest number) or oldest first for "desc", the server's default.
std::vector<const Job*> selectJobs(const std::vector<Job>& jobs, const JobQuery& query) {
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
  auto before = [&](const Job* a, const Job* b) {
    // Any other sortBy, the empty one included, sorts by priority with age as the tie-breaker.
    if (query.sortBy == "age")
      return older(a, b);
    if (a->priority != b->priority)
      return a->priority < b->priority;
    return older(a, b);
  };
  // Stable, so jobs with equal priority and creation time keep their order in the store and
  // repeated requests answer alike.
  std::stable_sort(out.begin(), out.end(), before);
  if (query.orderBy == "asc")
    std::reverse(out.begin(), out.end());
  // Cut after the sort and the reversal, so the limit keeps the first jobs of the order asked for.
  // Cutting earlier would keep whichever jobs happen to be stored first.
  if (query.limit > 0 && static_cast<int>(out.size()) > query.limit)
    out.resize(query.limit);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Nodes, systems, nodegroups, volumes, versions: kept as the JSON objects the server shows.

json meta(const std::string& type, const std::string& name, TimePoint created,
          std::map<std::string, std::string> labels, json fieldPriority) {
  return {{"type", type},
          {"name", name},
          {"createTime", rfc3339(created)},
          {"labels", std::move(labels)},
          {"fieldPriority", std::move(fieldPriority)}};
}

// Builds a node whose state follows from its error text: an empty text gives OK, anything else
// gives ERROR and is shown as the message. The creation time is fixed at 41 days before the start.
json nodeObject(const std::string& name, const std::string& role, const std::string& nodegroup,
                const std::string& stamp, double cpu, double memUsedGi, const std::string& version,
                const std::string& error, TimePoint now) {
  return {{"meta", meta("node", name, now - std::chrono::days(41), {{"role", role}},
                        {{"spec.hostname", 1}, {"status.nics", 1}})},
          {"spec",
           {{"role", role},
            {"nodegroup", nodegroup},
            {"stamp", stamp},
            {"hostname", name + ".cluster.example.test"}}},
          {"status",
           {{"state", error.empty() ? "OK" : "ERROR"},
            {"message", error},
            {"cpuPercent", cpu},
            {"memoryUsedGi", memUsedGi},
            {"memoryTotalGi", 251.6},
            {"version", version},
            {"nics", {"eth1", "eth2"}}}}};
}

// The node names are used elsewhere as plain text: podNode places pods on them, and the
// nodegroups, sessions and topologies list them. Two nodes run 1.12.2, which gives the version
// filter something to separate, and wk-node-02 is the one in ERROR.
std::vector<json> sampleNodes(TimePoint now) {
  return {
      nodeObject("mgmt-node-01", "management", "", "stamp-0", 18.2, 96.4, "1.13.0", "", now),
      nodeObject("mgmt-node-02", "management", "", "stamp-1", 9.7, 71.0, "1.13.0", "", now),
      nodeObject("coord-node-01", "coordinator", "", "stamp-0", 41.3, 130.2, "1.13.0", "", now),
      nodeObject("ax-node-01", "activation", "ng-0", "stamp-0", 63.0, 180.5, "1.13.0", "", now),
      nodeObject("ax-node-02", "activation", "ng-0", "stamp-0", 58.9, 176.1, "1.13.0", "", now),
      nodeObject("ax-node-03", "activation", "ng-1", "stamp-1", 2.1, 12.3, "1.13.0", "", now),
      nodeObject("ax-node-04", "activation", "ng-1", "stamp-1", 35.5, 90.0, "1.13.0", "", now),
      nodeObject("bx-node-01", "brelix", "ng-0", "stamp-0", 12.0, 40.8, "1.13.0", "", now),
      nodeObject("kx-node-01", "kestrom", "ng-1", "stamp-1", 4.4, 22.7, "1.12.2", "", now),
      nodeObject("ix-node-01", "inference-driver", "ng-1", "stamp-1", 27.8, 64.2, "1.13.0", "",
                 now),
      nodeObject("wk-node-01", "worker", "ng-0", "stamp-0", 71.6, 201.9, "1.13.0", "", now),
      nodeObject("wk-node-02", "worker", "ng-1", "stamp-1", 0.0, 0.0, "1.12.2",
                 "NIC eth2 link down since 06:12", now),
      nodeObject("wk-node-03", "worker", "ng-2", "stamp-1", 5.3, 18.0, "1.13.0", "", now),
  };
}

json systemObject(const std::string& name, const std::string& stamp, const std::string& session,
                  const std::string& version, std::vector<std::string> unhealthyPorts,
                  const std::string& message, TimePoint now) {
  // Taken before unhealthyPorts is moved into the object below. Either a bad port or a message is
  // enough for ERROR.
  bool ok = unhealthyPorts.empty() && message.empty();
  return {
      {"meta", meta("system", name, now - std::chrono::days(88), {{"stamp", stamp}},
                    {{"spec.hostname", 1}, {"status.unhealthyPorts", 1}})},
      {"spec", {{"role", "system"}, {"stamp", stamp}, {"hostname", name + "-cm"}, {"ports", 12}}},
      {"status",
       {{"state", ok ? "OK" : "ERROR"},
        {"message", message},
        {"session", session},
        {"version", version},
        {"portsUp", 12 - static_cast<int>(unhealthyPorts.size())},
        {"unhealthyPorts", std::move(unhealthyPorts)}}}};
}

// The first two systems sit in stamp-0 and the last two in stamp-1, an arrangement that
// jobTopology and clusterTopology repeat in their own code. system-003 has one bad port, so it
// shows 11/12 and ERROR.
std::vector<json> sampleSystems(TimePoint now) {
  return {systemObject("system-001", "stamp-0", "team-nlp", "1.13.0", {}, "", now),
          systemObject("system-002", "stamp-0", "team-nlp", "1.13.0", {}, "", now),
          systemObject("system-003", "stamp-1", "team-vision", "1.13.0", {"n04"},
                       "port n04 marked unhealthy by admin", now),
          systemObject("system-004", "stamp-1", "team-serving", "1.12.2", {}, "", now)};
}

// The node and session names refer to sampleNodes and sampleSessions by text alone; nothing checks
// that they exist. ng-2 has an empty session, matching its place in unassignedSession.
std::vector<json> sampleNodegroups(TimePoint now) {
  auto group = [&](const std::string& name, const std::string& memoryClass,
                   std::vector<std::string> nodes, const std::string& session) {
    return json{{"meta", meta("nodegroup", name, now - std::chrono::days(88), {}, json::object())},
                {"spec", {{"memoryClass", memoryClass}, {"nodes", std::move(nodes)}}},
                {"status", {{"state", "OK"}, {"session", session}}}};
  };
  return {
      group("ng-0", "regular", {"ax-node-01", "ax-node-02", "bx-node-01", "wk-node-01"},
            "team-nlp"),
      group("ng-1", "large", {"ax-node-03", "ax-node-04", "kx-node-01", "ix-node-01", "wk-node-02"},
            "team-serving"),
      group("ng-2", "xlarge", {"wk-node-03"}, "")};
}

// Volumes come in two shapes, with either an "nfs" or a "hostPath" object. The table row and
// volumeListProto test for "nfs" and take the other branch otherwise, so a volume needs one of the
// two keys.
std::vector<json> sampleVolumes(TimePoint now) {
  auto nfs = [&](const std::string& name, std::map<std::string, std::string> labels,
                 const std::string& server, const std::string& path,
                 const std::string& containerPath, bool readonly) {
    return json{{"meta", meta("volume", name, now - std::chrono::days(60), std::move(labels),
                              json::object())},
                {"nfs",
                 {{"server", server},
                  {"serverPath", path},
                  {"readonly", readonly},
                  {"containerPath", containerPath}}}};
  };
  return {nfs("training-data", {{"allow-venv", "true"}}, "nfs-01.cluster.example.test",
              "/export/training", "/mnt/training", false),
          nfs("workdir-logs", {{"workdir-logs", "true"}}, "nfs-01.cluster.example.test",
              "/export/logs", "/mnt/logs", false),
          nfs("compile-cache", {{"cached-compile", "true"}}, "10.40.0.12", "/srv/cache",
              "/mnt/compile-cache", false),
          nfs("datasets-ro", {}, "nfs-02.cluster.example.test", "/export/datasets", "/mnt/datasets",
              true),
          json{{"meta", meta("volume", "scratch", now - std::chrono::days(60), {}, json::object())},
               {"hostPath", {{"containerPath", "/scratch"}}}}};
}

// Components and their versions, kept under spec.version, whereas nodes and systems keep theirs
// under status.version. The firmware has no image, so its cell is empty.
std::vector<json> sampleVersions(TimePoint now) {
  auto component = [&](const std::string& name, const std::string& version,
                       const std::string& image) {
    return json{{"meta", meta("version", name, now - std::chrono::days(12), {}, json::object())},
                {"spec", {{"version", version}, {"image", image}}}};
  };
  return {component("cluster-server", "1.13.0", "registry.cluster.local/tervanix/cluster-server"),
          component("job-operator", "1.13.0", "registry.cluster.local/tervanix/job-operator"),
          component("ws-runtime", "1.13.0", kRuntimeImage),
          component("nxcore", "4.2.7", "registry.cluster.local/tervanix/nxcore"),
          component("system-firmware", "2.8.1", "")};
}

// Turns the JSON volumes into their protobuf message for requests that want neither JSON nor a
// table. Fields are read without a check for their presence, so the objects must have the shape
// sampleVolumes gives them.
pbv1::VolumeList volumeListProto(const std::vector<json>& volumes) {
  pbv1::VolumeList out;
  for (const auto& volume : volumes) {
    auto* item = out.add_items();
    item->mutable_meta()->set_type("volume");
    item->mutable_meta()->set_name(volume["meta"]["name"].get<std::string>());
    // patch stores label values as strings whatever JSON type they arrived in, so get<std::string>
    // works on a patched volume too.
    for (const auto& [key, value] : volume["meta"]["labels"].items()) {
      (*item->mutable_meta()->mutable_labels())[key] = value.get<std::string>();
    }
    if (volume.contains("nfs")) {
      const auto& nfs = volume["nfs"];
      auto* out = item->mutable_nfs();
      out->set_server(nfs["server"].get<std::string>());
      out->set_server_path(nfs["serverPath"].get<std::string>());
      out->set_readonly(nfs["readonly"].get<bool>());
      out->set_container_path(nfs["containerPath"].get<std::string>());
    } else {
      item->mutable_host_path()->set_container_path(
          volume["hostPath"]["containerPath"].get<std::string>());
    }
  }
  return out;
}

// Lets table cells and filters read fields that some kinds do not have: a volume has no
// status.state, for instance, and yields "". The presence checks come first because indexing a
// const object with an absent key is not allowed.
std::string str(const json& object, const char* a, const char* b) {
  if (!object.contains(a) || !object[a].contains(b))
    return "";
  const auto& value = object[a][b];
  // dump() puts quotes around a string, so strings take the other path; numbers and lists come out
  // as JSON text.
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// Collects the labels into a std::map first, so the cell is sorted by key even though the JSON
// object keeps insertion order.
std::string labelsCell(const json& object) {
  std::map<std::string, std::string> labels;
  for (const auto& [key, value] : object["meta"]["labels"].items())
    labels[key] = value;
  return joinMap(labels);
}

// A resource kind shown through Get: its table columns and how each object fills a row.
struct Kind {
  std::string singular;
  // Must have as many entries, in the same order, as row returns; get hands both to
  // SerializeTable.
  std::vector<std::string> columns;
  std::function<std::vector<std::string>(const json&)> row;
};

std::string memoryCell(const json& n) {
  return fmt::format("{:.1f}/{:.1f} GiB", n["status"]["memoryUsedGi"].get<double>(),
                     n["status"]["memoryTotalGi"].get<double>());
}

// The table layouts, keyed by the names canonicalType returns. Jobs have none because getJobs
// renders them from Job structs. Text cells go through str and tolerate an absent field; numeric
// cells read the field directly and expect it to be there.
std::map<std::string, Kind> kinds() {
  std::map<std::string, Kind> out;
  out["nodes"] = {"node",
                  {"name", "role", "nodegroup", "state", "cpu", "memory", "version", "message"},
                  [](const json& n) -> std::vector<std::string> {
                    return {str(n, "meta", "name"),
                            str(n, "spec", "role"),
                            str(n, "spec", "nodegroup"),
                            str(n, "status", "state"),
                            fmt::format("{:.1f}%", n["status"]["cpuPercent"].get<double>()),
                            memoryCell(n),
                            str(n, "status", "version"),
                            str(n, "status", "message")};
                  }};
  out["systems"] = {"system",
                    {"name", "state", "session", "ports_up", "version", "message"},
                    [](const json& s) -> std::vector<std::string> {
                      return {str(s, "meta", "name"),
                              str(s, "status", "state"),
                              str(s, "status", "session"),
                              fmt::format("{}/{}", s["status"]["portsUp"].get<int>(),
                                          s["spec"]["ports"].get<int>()),
                              str(s, "status", "version"),
                              str(s, "status", "message")};
                    }};
  out["nodegroups"] = {"nodegroup",
                       {"name", "memory_class", "nodes", "session", "state"},
                       [](const json& g) -> std::vector<std::string> {
                         // Shows how many nodes the group has, not their names; the names are in
                         // the JSON form.
                         return {str(g, "meta", "name"), str(g, "spec", "memoryClass"),
                                 std::to_string(g["spec"]["nodes"].size()),
                                 str(g, "status", "session"), str(g, "status", "state")};
                       }};
  out["volumes"] = {
      "volume",
      {"name", "type", "server_path", "container_path", "labels"},
      [](const json& v) -> std::vector<std::string> {
        // Decides the three cells that depend on the volume's shape; a hostPath volume has no
        // server path to show.
        bool nfs = v.contains("nfs");
        return {str(v, "meta", "name"), nfs ? "nfs" : "hostPath",
                nfs ? str(v, "nfs", "server") + ":" + str(v, "nfs", "serverPath") : "",
                nfs ? str(v, "nfs", "containerPath") : str(v, "hostPath", "containerPath"),
                labelsCell(v)};
      }};
  out["versions"] = {
      "version", {"name", "version", "image"}, [](const json& v) -> std::vector<std::string> {
        return {str(v, "meta", "name"), str(v, "spec", "version"), str(v, "spec", "image")};
      }};
  out["cluster"] = {
      "cluster",
      {"name", "type", "role", "state", "cpu", "memory", "version", "message"},
      [](const json& r) -> std::vector<std::string> {
        // The cluster view mixes nodes and systems in one table. Systems have no cpuPercent or
        // memory fields, so reading those numbers is guarded and their cells stay empty.
        bool isNode = str(r, "meta", "type") == "node";
        return {str(r, "meta", "name"),
                str(r, "meta", "type"),
                str(r, "spec", "role"),
                str(r, "status", "state"),
                isNode ? fmt::format("{:.1f}%", r["status"]["cpuPercent"].get<double>()) : "",
                isNode ? memoryCell(r) : "",
                str(r, "status", "version"),
                str(r, "status", "message")};
      }};
  return out;
}

// Accepts the singular and plural spellings the examples of the client use.
std::optional<std::string> canonicalType(const std::string& type) {
  // Maps both spellings to the plural, which is also the key of objects_ and kinds_. A new kind
  // needs an entry here and in those two maps. The lookup is exact, so a name in other letter case
  // is not found.
  static const std::map<std::string, std::string> aliases = {{"job", "jobs"},
                                                             {"jobs", "jobs"},
                                                             {"node", "nodes"},
                                                             {"nodes", "nodes"},
                                                             {"system", "systems"},
                                                             {"systems", "systems"},
                                                             {"nodegroup", "nodegroups"},
                                                             {"nodegroups", "nodegroups"},
                                                             {"volume", "volumes"},
                                                             {"volumes", "volumes"},
                                                             {"version", "versions"},
                                                             {"versions", "versions"},
                                                             {"cluster", "cluster"}};
  auto it = aliases.find(type);
  if (it == aliases.end())
    return std::nullopt;
  return it->second;
}

// The list filters of get, applied to the objects of every kind other than jobs when no name is
// given. The filters add up: an object is kept only if it passes each one that is set.
bool matchesClusterFilters(const json& object, const pbctl::GetOptions& options) {
  std::map<std::string, std::string> labels;
  for (const auto& [key, value] : object["meta"]["labels"].items())
    labels[key] = value;
  if (!labelsMatch(labels, options.label_filters()))
    return false;
  bool isSystem = str(object, "meta", "type") == "system";
  if (options.system_only() && !isSystem)
    return false;
  if (options.node_only() && isSystem)
    return false;
  if (options.error_only() && str(object, "status", "state") == "OK")
    return false;
  if (!options.role().empty() && str(object, "spec", "role") != options.role())
    return false;
  // Narrows the systems only. Nodes pass, so a cluster list for one system still shows the nodes.
  if (!options.system().empty() && isSystem && str(object, "meta", "name") != options.system()) {
    return false;
  }
  const std::string& version = options.version();
  if (!version.empty()) {
    // A leading '!' inverts the version filter. For an object on 1.12.2, "!1.13.0" compares false
    // against exclude = true and keeps it, while "1.13.0" compares false against false and drops
    // it.
    bool exclude = version[0] == '!';
    std::string wanted = exclude ? version.substr(1) : version;
    if ((str(object, "status", "version") == wanted) == exclude)
      return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Log archives: a stored (uncompressed) zip laid out once, with file contents generated on
// demand so that a large archive costs no memory.

std::uint32_t crc32Update(std::uint32_t crc, const char* data, std::size_t size) {
  // Built on first use. Initialisation of a local static is synchronised by the language, which
  // matters because each archive computes its checksums on a thread of its own.
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k)
        c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) {
    crc = table[(crc ^ static_cast<unsigned char>(data[i])) & 0xff] ^ (crc >> 8);
  }
  return ~crc;
}

// Multiplies a 32x32 bit matrix by a bit vector. matrix[i] is the column for bit i, and addition
// is XOR, so the vector 5 (bits 0 and 2) gives matrix[0] ^ matrix[2].
std::uint32_t gf2Times(const std::array<std::uint32_t, 32>& matrix, std::uint32_t vector) {
  std::uint32_t sum = 0;
  for (int i = 0; vector != 0; ++i, vector >>= 1) {
    if (vector & 1)
      sum ^= matrix[i];
  }
  return sum;
}

// The matrix times itself, column by column. If the matrix moves a CRC past n zero bits, the
// square moves it past 2n.
std::array<std::uint32_t, 32> gf2Square(const std::array<std::uint32_t, 32>& matrix) {
  std::array<std::uint32_t, 32> square{};
  for (int i = 0; i < 32; ++i)
    square[i] = gf2Times(matrix, matrix[i]);
  return square;
}

// The CRC of A followed by B from the CRCs of both and the length of B: zero bits are shifted
// through crcA by squaring the CRC's GF(2) matrix, log2(lengthB) times.
std::uint32_t crc32Combine(std::uint32_t crcA, std::uint32_t crcB, std::int64_t lengthB) {
  // An empty B leaves the CRC as it was. repeatedCrc relies on this when the size is a whole
  // number of blocks and the tail is 0.
  if (lengthB <= 0)
    return crcA;
  std::array<std::uint32_t, 32> shift{};  // one zero bit
  // Bit 0 is the one shifted out, which folds in the polynomial; each other bit i moves down to i
  // - 1. This is the table's inner step written as a matrix.
  shift[0] = 0xEDB88320u;
  for (int i = 1; i < 32; ++i)
    shift[i] = 1u << (i - 1);
  // Three squarings take the shift from 1 bit to 2, 4 and 8.
  shift = gf2Square(gf2Square(gf2Square(shift)));  // one zero byte
  // Walks the binary digits of the length while the matrix doubles its reach. For 5 bytes, binary
  // 101, it applies the 1-byte shift, skips the 2-byte one and applies the 4-byte one.
  for (; lengthB != 0; lengthB >>= 1) {
    if (lengthB & 1)
      crcA = gf2Times(shift, crcA);
    shift = gf2Square(shift);
  }
  return crcA ^ crcB;
}

// Appends the low bytes of the value, lowest first, as zip records store numbers: 0x04034b50 in 4
// bytes becomes 50 4b 03 04. Bits above the given width are dropped.
void putLe(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// A zip that exists as a plan instead of bytes. The constructor fixes the layout, so the size and
// signature are known at once, and starts the checksums on another thread. Read assembles the
// range asked for from headers and repeated text blocks. After the headers are built nothing in it
// changes, so several downloads can read one archive together.
class Archive {
 public:
  struct File {
    std::string name;
    std::int64_t size;
  };

  // The order matters: layout needs the names and sizes, and the signature needs the total size
  // that layout works out. The blocks are kept parallel to files_, one for each file at the same
  // index.
  Archive(std::vector<File> files, TimePoint created, std::string id)
      : files_(std::move(files)), created_(created) {
    for (const auto& file : files_)
      blocks_.push_back(makeBlock(taskOf(file.name)));
    layout();
    // Depends on the export's id and the total size, both fixed for the archive, so the pages of
    // one download carry the same signature.
    signature_ = fmt::format("{:016x}", std::hash<std::string>{}(id + std::to_string(size_)));
    // Works on copies of the files and blocks, so the task does not touch the object.
    // launch::async forces a thread of its own, which lets createExport return without waiting
    // while it holds the cluster's lock. Destroying the last copy of the future waits for the task
    // to finish.
    crcs_ = std::async(std::launch::async, [files = files_, blocks = blocks_] {
              return computeCrcs(files, blocks);
            }).share();
  }

  std::int64_t Size() const { return size_; }
  const std::string& Signature() const { return signature_; }

  // Returns the bytes from offset on, fewer than length when the archive ends first and none when
  // offset is past the end. Headers and contents are found by walking the segments and cutting out
  // the overlap with each.
  std::string Read(std::int64_t offset, std::int64_t length) {
    // Pages may be requested at the same time. The first one waits for the checksums and builds
    // the headers; others arriving meanwhile block here until the headers are complete.
    std::call_once(headersOnce_, [this] { buildHeaders(crcs_.get()); });
    std::string out;
    std::int64_t end = std::min(size_, offset + length);
    for (const auto& segment : segments_) {
      // The overlap of the request with this segment, in archive offsets. With a 60-byte header
      // and a 24576-byte file in front, a page of 32768 bytes from 0 takes those 24636 bytes and
      // then 8132 bytes from the segments that follow.
      std::int64_t from = std::max(offset, segment.offset);
      std::int64_t to = std::min(end, segment.offset + segment.size);
      if (from >= to)
        continue;
      if (segment.file < 0) {
        out += headers_[segment.header].substr(from - segment.offset, to - from);
      } else {
        appendContent(out, segment.file, from - segment.offset, to - from);
      }
    }
    return out;
  }

 private:
  // A stretch of the archive. Exactly one of file and header is set; the other stays -1, and Read
  // chooses by the sign of file. Segments lie in order and without gaps.
  struct Segment {
    std::int64_t offset;
    std::int64_t size;
    int file = -1;    // content of this file, or
    int header = -1;  // this header
  };

  // "job/activation-0.log" logs as "activation-0".
  static std::string taskOf(const std::string& path) {
    // Without a slash rfind returns npos, and npos + 1 wraps to 0, so the whole path is used.
    // Likewise a name without a dot is kept whole below.
    std::string name = path.substr(path.rfind('/') + 1);
    return name.substr(0, name.rfind('.'));
  }

  // Fixed-width log lines, so any byte range of a file is cheap to produce.
  static std::string makeBlock(const std::string& name) {
    std::string block;
    for (int i = 0; i < 512; ++i) {
      auto line = fmt::format("2025-03-01T12:{:02}:{:02}.{:03}Z INFO  [{}] step={:06} loss={:.4f}",
                              i / 60 % 60, i % 60, (i * 37) % 1000, name, i, 2.5 / (1 + i * 0.01));
      // Pads or cuts the line to 99 characters, so that with the newline it is 100 bytes whatever
      // the length of the task name.
      line.resize(99, ' ');
      block += line + "\n";
    }
    return block;
  }

  // A file is its block repeated and cut at `size`: the whole blocks' CRC is built by doubling,
  // so that a GiB costs microseconds instead of seconds of every export.
  static std::uint32_t repeatedCrc(const std::string& block, std::int64_t size) {
    const auto blockSize = static_cast<std::int64_t>(block.size());
    std::uint32_t blockCrc = crc32Update(0, block.data(), block.size());
    // A file of 1 GiB holds 20971 whole blocks of 51200 bytes, with a tail of 26624.
    const std::int64_t count = size / blockSize;
    std::uint32_t crc = 0;
    std::int64_t length = 0;  // of the blocks in `crc`
    // Reads count from its highest bit down. After each round `crc` covers (count >> bit) blocks:
    // a round doubles what is there and adds one block if the bit is set. For count 2, binary 10,
    // the first set bit adds a block and the next round doubles it.
    for (int bit = 62; bit >= 0; --bit) {
      // Skips the leading zero bits, where there is nothing to double yet.
      if (length > 0) {
        crc = crc32Combine(crc, crc, length);
        length *= 2;
      }
      if ((count >> bit) & 1) {
        crc = crc32Combine(crc, blockCrc, blockSize);
        length += blockSize;
      }
    }
    // The rest of the file is the start of one more block, so its checksum comes from the block's
    // first bytes.
    const std::int64_t tail = size % blockSize;
    return crc32Combine(crc, crc32Update(0, block.data(), tail), tail);
  }

  // Static, so it can run on the constructor's copies from another thread. The results are in file
  // order, which is how buildHeaders reads them.
  static std::vector<std::uint32_t> computeCrcs(const std::vector<File>& files,
                                                const std::vector<std::string>& blocks) {
    std::vector<std::uint32_t> crcs;
    for (std::size_t i = 0; i < files.size(); ++i)
      crcs.push_back(repeatedCrc(blocks[i], files[i].size));
    return crcs;
  }

  // Produces a range of a file from its block. The loop runs once for each block the range
  // touches: 500 bytes from offset 51000 are 200 from the end of the block and then 300 from its
  // start.
  void appendContent(std::string& out, int file, std::int64_t offset, std::int64_t length) const {
    const std::string& block = blocks_[file];
    auto blockSize = static_cast<std::int64_t>(block.size());
    while (length > 0) {
      std::int64_t at = offset % blockSize;
      std::int64_t n = std::min(length, blockSize - at);
      out.append(block, at, n);
      offset += n;
      length -= n;
    }
  }

  // The sizes of the fixed parts of the three zip records, names excluded. They have to agree with
  // what buildHeaders writes: 4 bytes of signature plus the 26 of putCommon make 30, for example.
  static constexpr int kLocalHeader = 30;
  static constexpr int kCentralHeader = 46;
  static constexpr int kEnd = 22;

  // Assigns an offset to every header and file before any header exists, which is possible because
  // a header's length depends on the file name alone. If buildHeaders wrote a different length,
  // the offsets in the archive's own directory would point to the wrong places.
  void layout() {
    std::int64_t at = 0;
    for (std::size_t i = 0; i < files_.size(); ++i) {
      localOffsets_.push_back(at);
      std::int64_t header = kLocalHeader + files_[i].name.size();
      // The header index equals the file index here; the directory at the end takes the index
      // after the last file. buildHeaders fills headers_ in that order.
      segments_.push_back({at, header, -1, static_cast<int>(i)});
      at += header;
      segments_.push_back({at, files_[i].size, static_cast<int>(i), -1});
      at += files_[i].size;
    }
    centralOffset_ = at;
    std::int64_t central = 0;
    // The directory holds one entry for each file, and its size is needed before the closing
    // record can be placed.
    for (const auto& file : files_)
      central += kCentralHeader + file.name.size();
    // The directory and the closing record are served as one segment. With no files at all this is
    // the whole archive, 22 bytes.
    segments_.push_back({at, central + kEnd, -1, static_cast<int>(files_.size())});
    size_ = at + central + kEnd;
  }

  // The packed time and date of zip headers, in UTC. 12:34:57 becomes 12 << 11 | 34 << 5 | 28, or
  // 25692; seconds are stored in steps of two. The year counts from 1980, while tm_year counts
  // from 1900, hence the 80.
  std::pair<std::uint16_t, std::uint16_t> dosTime() const {
    std::time_t t = Clock::to_time_t(created_);
    std::tm tm{};
    gmtime_r(&t, &tm);
    auto time = static_cast<std::uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
    auto date =
        static_cast<std::uint16_t>((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
    return {time, date};
  }

  // The 26 bytes that a local header and a directory entry have in common. Both must describe the
  // file identically, so both are written from here.
  void putCommon(std::string& out, const File& file, std::uint32_t crc) const {
    auto [time, date] = dosTime();
    putLe(out, 10, 2);  // version needed: stored entries
    putLe(out, 0, 2);   // flags
    putLe(out, 0, 2);   // method: stored
    putLe(out, time, 2);
    putLe(out, date, 2);
    putLe(out, crc, 4);
    // Written twice, as the compressed and the uncompressed size, which are equal for a stored
    // entry.
    putLe(out, file.size, 4);
    putLe(out, file.size, 4);
    putLe(out, file.name.size(), 2);
    putLe(out, 0, 2);  // extra length
  }

  // Writes the text of the headers in the order layout numbered them. It appends to headers_, so
  // it has to run exactly once; Read sees to that with call_once. It needs the finished checksums,
  // because a local header comes before the contents it describes.
  void buildHeaders(const std::vector<std::uint32_t>& crcs) {
    for (std::size_t i = 0; i < files_.size(); ++i) {
      std::string local;
      putLe(local, 0x04034b50, 4);
      putCommon(local, files_[i], crcs[i]);
      headers_.push_back(local + files_[i].name);
    }
    std::string central;
    for (std::size_t i = 0; i < files_.size(); ++i) {
      putLe(central, 0x02014b50, 4);
      putLe(central, 0x031e, 2);  // made by: unix, zip 3.0
      putCommon(central, files_[i], crcs[i]);
      putLe(central, 0, 2);  // comment length
      putLe(central, 0, 2);  // disk
      putLe(central, 1, 2);  // internal attributes: text
      // The Unix mode of a regular file with permissions rw-r--r--, in octal, placed in the upper
      // half of the external attributes.
      putLe(central, 0100644u << 16, 4);
      // Where the file's local header starts, which is how an unzip program finds the entry from
      // the directory.
      putLe(central, localOffsets_[i], 4);
      central += files_[i].name;
    }
    std::string end;
    putLe(end, 0x06054b50, 4);
    putLe(end, 0, 4);  // disk numbers
    // The entry count is stored twice: for this disk and for the whole archive.
    putLe(end, files_.size(), 2);
    putLe(end, files_.size(), 2);
    // The size of the directory alone; the closing record is kept in a separate string so that it
    // is not counted.
    putLe(end, central.size(), 4);
    putLe(end, centralOffset_, 4);
    putLe(end, 0, 2);
    headers_.push_back(central + end);
  }

  std::vector<File> files_;
  TimePoint created_;
  // Parallel to files_. About 50 KiB for each file, however large the file claims to be.
  std::vector<std::string> blocks_;
  std::vector<Segment> segments_;
  std::vector<std::int64_t> localOffsets_;
  // Where the directory starts, which is the end of the last file's contents.
  std::int64_t centralOffset_ = 0;
  std::int64_t size_ = 0;
  std::string signature_;
  std::shared_future<std::vector<std::uint32_t>> crcs_;
  std::once_flag headersOnce_;
  std::vector<std::string> headers_;
};

// Small pages by default so that even the small archives take several pages to download.
std::int64_t downloadPageBytes(const SampleOptions& options) {
  // The widening comes before the shift, so the multiplication by 1024 is done in 64 bits. A
  // pageKib of 64 gives 65536 bytes.
  if (options.pageKib > 0)
    return static_cast<std::int64_t>(options.pageKib) << 10;
  return options.archiveMib > 0 ? std::int64_t{1} << 20 : std::int64_t{32} << 10;
}

// The state of one export: first a countdown of polls, then a ready archive. The archive is built
// along with the export; the countdown only decides how long it is reported as running.
struct LogExport {
  std::string job;
  // Lowered by exportStatus alone. Until it reaches 0, download refuses the export.
  int runningPollsLeft = 0;
  pbctl::ExportTargetType target = pbctl::EXPORT_TARGET_TYPE_CLIENT_LOCAL;
  // Shared, so a download keeps its archive alive after it has let go of the cluster's lock.
  std::shared_ptr<Archive> archive;
};

// ---------------------------------------------------------------------------------------------
// Sessions

std::string userLabelKey(const std::string& key) {
  return kSessionUserLabelPrefix + key;
}

// Builds a session from plain lists. The system count of its spec is taken from the list, so the
// two agree at the start. The job counts are plain numbers given by the caller and are not
// computed from the job list.
pbadm::Session makeSession(const std::string& name, std::vector<std::string> systems,
                           std::vector<std::string> nodegroups, std::vector<std::string> activation,
                           std::vector<std::string> inference, unsigned compiles, unsigned executes,
                           unsigned running, unsigned queueing, const std::string& inactive,
                           std::map<std::string, std::string> properties) {
  pbadm::Session session;
  session.set_name(name);
  auto* resources = session.mutable_state()->mutable_resources();
  for (const auto& s : systems)
    resources->add_systems(s);
  for (const auto& g : nodegroups)
    resources->add_nodegroups(g);
  for (const auto& a : activation)
    resources->add_activation_nodes(a);
  for (const auto& i : inference)
    resources->add_inference_driver_nodes(i);
  // A session without systems gets no coordinator node, as with the unassigned one.
  if (!systems.empty())
    resources->add_coordinator_nodes("coord-node-01");
  auto* spec = session.mutable_state()->mutable_current_resource_spec();
  spec->set_system_count(systems.size());
  spec->set_parallel_compile_count(compiles);
  spec->set_parallel_execute_count(executes);
  session.mutable_status()->set_running_job_count(running);
  session.mutable_status()->set_queueing_job_count(queueing);
  session.mutable_status()->set_inactive_duration(inactive);
  for (auto& [key, value] : properties)
    (*session.mutable_properties())[key] = value;
  return session;
}

// Three sessions that together cover the property kinds: port affinity, paused jobs, a warning and
// assigned redundancy. Their systems and nodegroups repeat the session names stored in
// sampleSystems and sampleNodegroups.
std::vector<pbadm::Session> sampleSessions() {
  std::vector<pbadm::Session> sessions = {
      makeSession(
          "team-nlp", {"system-001", "system-002"}, {"ng-0"}, {"ax-node-01", "ax-node-02"}, {}, 2,
          1, 1, 1, "0s",
          {{userLabelKey("owner"), "alice"},
           {userLabelKey("cost-center"), "cc-4410"},
           {"tervanix/session-workload-type", "training"},
           {"tervanix/session-port-affinity-0", "ax-node-01 -> system-001 n00-n05 via leaf-sw-0a"},
           {"tervanix/session-port-affinity-1",
            "ax-node-02 -> system-002 n06-n11 via leaf-sw-0b"}}),
      makeSession("team-vision", {"system-003"}, {}, {}, {}, 1, 1, 1, 1, "0s",
                  {{userLabelKey("owner"), "bob"},
                   {"tervanix/session-workload-type", "training"},
                   {"tervanix/session-pause-pending-jobs", "true"},
                   {"tervanix/session-warning-0",
                    "Session team-vision: system-003 has an unhealthy port (n04)"}}),
      makeSession("team-serving", {"system-004"}, {"ng-1"}, {"ax-node-04"}, {"ix-node-01"}, 1, 1, 1,
                  0, "3h12m",
                  {{userLabelKey("owner"), "carol"},
                   {"tervanix/session-workload-type", "inference"},
                   {"tervanix/assigned-redundancy", "team-nlp__team-vision"}}),
  };
  // Gives the first session a past update, so that autoNodeLabels has "nlp-pool" to find; the
  // other two start with an empty history and so without auto node labels.
  auto* created = sessions[0].mutable_state()->add_update_history();
  created->set_succeeded(true);
  created->set_message("applied");
  created->set_request_uid("req-5a1f03c2");
  created->mutable_spec()->set_update_mode(pbadm::SET_RESOURCE_SPEC);
  *created->mutable_spec()->mutable_resource_spec() = sessions[0].state().current_resource_spec();
  created->mutable_spec()->add_auto_node_labels("nlp-pool");
  return sessions;
}

// A session's auto node labels are those of its latest update that named any.
std::set<std::string> autoNodeLabels(const pbadm::Session& session) {
  std::set<std::string> labels;
  for (const auto& update : session.state().update_history()) {
    // An update that names no labels leaves the earlier ones in force, so resizing team-nlp
    // without naming any keeps "nlp-pool".
    if (update.spec().auto_node_labels_size() == 0)
      continue;
    labels = {update.spec().auto_node_labels().begin(), update.spec().auto_node_labels().end()};
  }
  return labels;
}

// The resources no session holds, presented in the form of a session. It is made anew for a list
// that asks for it and is not stored in sessions_, so updates to sessions do not change it.
pbadm::Session unassignedSession() {
  return makeSession("*unassigned", {}, {"ng-2"}, {"ax-node-03"}, {}, 0, 0, 0, 0, "", {});
}

// Appends the names not yet held and keeps the order of the rest. The search covers names added in
// this call too, so a name given twice is added once.
void addNames(google::protobuf::RepeatedPtrField<std::string>* to,
              const google::protobuf::RepeatedPtrField<std::string>& names) {
  for (const auto& name : names) {
    if (std::find(to->begin(), to->end(), name) == to->end())
      *to->Add() = name;
  }
}

// Drops the named entries and keeps the others in order; a name that is not held is ignored. The
// survivors are collected in a second list, which then replaces the first.
void removeNames(google::protobuf::RepeatedPtrField<std::string>* from,
                 const google::protobuf::RepeatedPtrField<std::string>& names) {
  std::set<std::string> drop(names.begin(), names.end());
  google::protobuf::RepeatedPtrField<std::string> kept;
  for (const auto& name : *from) {
    if (!drop.count(name))
      *kept.Add() = name;
  }
  *from = std::move(kept);
}

// DEBUG_ modes name resources explicitly; a list holding one empty name means an empty list.
void applyDebugResources(pbadm::SessionResources* held, const pbadm::SessionSpec& spec) {
  const auto& named = spec.resources();
  // Runs one operation over the seven resource lists, pairing what the session holds with what the
  // request names. A new resource list needs a line here to take part in the append, remove and
  // set modes.
  auto each = [&](auto apply) {
    apply(held->mutable_systems(), named.systems());
    apply(held->mutable_nodegroups(), named.nodegroups());
    apply(held->mutable_management_nodes(), named.management_nodes());
    apply(held->mutable_activation_nodes(), named.activation_nodes());
    apply(held->mutable_coordinator_nodes(), named.coordinator_nodes());
    apply(held->mutable_inference_driver_nodes(), named.inference_driver_nodes());
    apply(held->mutable_brelix_nodes(), named.brelix_nodes());
  };
  switch (spec.update_mode()) {
    case pbadm::DEBUG_APPEND:
      each(addNames);
      break;
    case pbadm::DEBUG_REMOVE:
      each(removeNames);
      break;
    // Empties the whole message and ignores the names in the request.
    case pbadm::DEBUG_REMOVE_ALL:
      held->Clear();
      break;
    case pbadm::DEBUG_SET:
      // Clears before adding, for each of the seven lists, so a list the request leaves out ends
      // up empty too. The list [""] also ends up empty, without storing a resource with an empty
      // name.
      each([](auto* to, const auto& names) {
        to->Clear();
        if (!(names.size() == 1 && names[0].empty()))
          addNames(to, names);
      });
      break;
    // Other modes leave the resources as they are.
    default:
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// The cluster: every handler works on this state under one lock.

class SampleCluster : public std::enable_shared_from_this<SampleCluster> {
 public:
  // started_ is set before the body because the samples are dated relative to it; sampleEvents and
  // sampleMaintenance read the member directly. A positive job count replaces the built-in jobs by
  // generated ones, while the other resources stay the same.
  explicit SampleCluster(const SampleOptions& options) : options_(options), started_(Clock::now()) {
    jobs_ = options.jobs > 0 ? generatedJobs(options.jobs, started_) : builtinJobs(started_);
    objects_["nodes"] = sampleNodes(started_);
    objects_["systems"] = sampleSystems(started_);
    objects_["nodegroups"] = sampleNodegroups(started_);
    objects_["volumes"] = sampleVolumes(started_);
    objects_["versions"] = sampleVersions(started_);
    kinds_ = kinds();
    sessions_ = sampleSessions();
    events_ = sampleEvents();
    blocked_[1042] = started_ - std::chrono::days(3);
    maintenance_ = sampleMaintenance();
  }

  void Install(testing::FakeClusterServer& server);

 private:
  // Registers a member function as a handler that runs under the lock. mu_ is not recursive, so a
  // handler installed this way must not lock it again, and the helpers it calls must not either.
  template <class Req, class Resp>
  void on(testing::FakeClusterServer& server, testing::UnaryMethod<Req, Resp> method,
          Reply<Resp> (SampleCluster::*handler)(const Req&, const Metadata&)) {
    // The copy of this pointer in the lambda is what keeps the cluster alive after
    // InstallSampleData has returned.
    auto self = shared_from_this();
    server.Handle(method, [self, handler](const Req& request, const Metadata& metadata) {
      std::lock_guard lock(self->mu_);
      return (self.get()->*handler)(request, metadata);
    });
  }

  // -- get and the job list --
  Reply<pbctl::GetResponse> get(const pbctl::GetRequest& request, const Metadata& metadata);
  Reply<pbctl::GetResponse> getJobs(const pbctl::GetRequest& request, const Metadata& metadata);
  grpc::Status listJobs(const pbctl::ListJobRequest& request, const Metadata& metadata,
                        grpc::ServerWriter<pbctl::ListJobResponse>& writer);
  std::shared_ptr<const std::vector<pbctl::ListJobResponse>> jobChunks(
      const pbctl::ListJobRequest& request, const Metadata& metadata);
  std::vector<json> objectsOf(const std::string& type);
  Reply<pbctl::ListResourceTypesResponse> listTypes(const pbctl::ListResourceTypesRequest&,
                                                    const Metadata&);
  Reply<pbctl::PatchResponse> patch(const pbctl::PatchRequest& request, const Metadata&);
  Job* findJob(const std::string& name);

  // -- job actions --
  Reply<pbctl::CancelJobResponse> cancel(const pbctl::CancelJobRequest& request, const Metadata&);
  Reply<pbctl::UpdateJobPriorityResponse> setPriority(
      const pbctl::UpdateJobPriorityRequest& request, const Metadata& metadata);
  Reply<pbctl::GetJobTopologyResponse> jobTopology(const pbctl::GetJobTopologyRequest& request,
                                                   const Metadata&);
  Reply<pbctl::GetClusterTopologyResponse> clusterTopology(
      const pbctl::GetClusterTopologyRequest& request, const Metadata&);
  Reply<pbctl::GetDebugArtifactStatusResponse> artifactStatus(
      const pbctl::GetDebugArtifactStatusRequest& request, const Metadata&);
  Reply<pbctl::UpdateDebugArtifactStatusResponse> updateArtifactStatus(
      const pbctl::UpdateDebugArtifactStatusRequest& request, const Metadata&);
  Reply<pbctl::ClearWorkerCacheResponse> clearCache(const pbctl::ClearWorkerCacheRequest&,
                                                    const Metadata&);

  // -- log export --
  Reply<pbctl::CreateLogExportResponse> createExport(const pbctl::CreateLogExportRequest& request,
                                                     const Metadata&);
  Reply<pbctl::GetLogExportResponse> exportStatus(const pbctl::GetLogExportRequest& request,
                                                  const Metadata&);
  Reply<pbctl::DownloadLogExportResponse> download(const pbctl::DownloadLogExportRequest& request,
                                                   const Metadata&);

  // -- sessions and users --
  pbadm::Session* findSession(const std::string& name);
  Reply<pbadm::ListSessionResponse> listSessions(const pbadm::ListSessionRequest& request,
                                                 const Metadata&);
  Reply<pbadm::Session> getSession(const pbadm::GetSessionRequest& request, const Metadata&);
  Reply<pbadm::Session> createSession(const pbadm::CreateSessionRequest& request, const Metadata&);
  Reply<pbadm::Session> updateSession(const pbadm::UpdateSessionRequest& request, const Metadata&);
  Reply<pbadm::DeleteSessionResponse> deleteSession(const pbadm::DeleteSessionRequest& request,
                                                    const Metadata&);
  Reply<pbadm::SessionPausePendingJobsResponse> pause(
      const pbadm::SessionPausePendingJobsRequest& request, const Metadata&);
  Reply<pbadm::SessionUnpausePendingJobsResponse> unpause(
      const pbadm::SessionUnpausePendingJobsRequest& request, const Metadata&);
  Reply<pbadm::UserResponse> block(const pbadm::UserBlockRequest& request, const Metadata&);
  Reply<pbadm::UserResponse> unblock(const pbadm::UserUnblockRequest& request, const Metadata&);
  Reply<pbadm::UserListBlockedResponse> listBlocked(const pbadm::UserListBlockedRequest&,
                                                    const Metadata&);

  // -- systems --
  std::vector<pbctl::SystemEvent> sampleEvents() const;
  Reply<pbctl::ListSystemEventsResponse> listEvents(const pbctl::ListSystemEventsRequest& request,
                                                    const Metadata&);
  Reply<pbadm::UpdateSystemStatusResponse> updateSystem(
      const pbadm::UpdateSystemStatusRequest& request, const Metadata&);
  std::vector<pbadm::SystemMaintenanceWorkflow> sampleMaintenance() const;
  Reply<pbadm::CreateSystemMaintenanceResponse> createMaintenance(
      const pbadm::CreateSystemMaintenanceRequest& request, const Metadata& metadata);
  Reply<pbadm::GetSystemMaintenanceResponse> getMaintenance(
      const pbadm::GetSystemMaintenanceRequest& request, const Metadata&);
  Reply<pbadm::ListSystemMaintenanceResponse> listMaintenance(
      const pbadm::ListSystemMaintenanceRequest& request, const Metadata&);

  SampleOptions options_;
  TimePoint started_;
  // Guards the members below. Pointers from findJob and findSession, and those selectJobs returns,
  // are valid only while it is held.
  std::mutex mu_;
  std::vector<Job> jobs_;
  // Keyed by plural name. There is no "cluster" entry, as objectsOf composes that view, and no
  // "jobs" entry, as jobs live in jobs_.
  std::map<std::string, std::vector<json>> objects_;
  std::map<std::string, Kind> kinds_;
  // One rendered job list. It counts as current while the version equals jobsVersion_ and it is
  // less than a minute old, because the ages in it grow stale even when no job changes.
  struct RenderedChunks {
    int version;
    TimePoint rendered;
    std::shared_ptr<const std::vector<pbctl::ListJobResponse>> chunks;
  };
  int jobsVersion_ = 0;  // bumped by every change to a job
  std::map<std::string, RenderedChunks> chunkCache_;
  std::map<std::string, LogExport> exports_;
  // Makes export ids unique within one second, where the time part of the id is the same.
  int exportCount_ = 0;
  std::vector<pbadm::Session> sessions_;
  std::vector<pbctl::SystemEvent> events_;
  // Blocked uids with the time each block began; ordered, so listBlocked answers by ascending uid.
  std::map<unsigned long long, TimePoint> blocked_;
  std::vector<pbadm::SystemMaintenanceWorkflow> maintenance_;
  int maintenanceCount_ = 0;
};

void SampleCluster::Install(testing::FakeClusterServer& server) {
  on(server, methods::kGet, &SampleCluster::get);
  on(server, methods::kListResourceTypes, &SampleCluster::listTypes);
  on(server, methods::kPatch, &SampleCluster::patch);
  on(server, methods::kCancelJobV2, &SampleCluster::cancel);
  on(server, methods::kUpdateJobPriority, &SampleCluster::setPriority);
  on(server, methods::kGetJobTopology, &SampleCluster::jobTopology);
  on(server, methods::kGetClusterTopology, &SampleCluster::clusterTopology);
  on(server, methods::kGetDebugArtifactStatus, &SampleCluster::artifactStatus);
  on(server, methods::kUpdateDebugArtifactStatus, &SampleCluster::updateArtifactStatus);
  on(server, methods::kClearWorkerCache, &SampleCluster::clearCache);
  on(server, methods::kCreateLogExport, &SampleCluster::createExport);
  on(server, methods::kGetLogExport, &SampleCluster::exportStatus);
  on(server, methods::kListSystemEvents, &SampleCluster::listEvents);
  on(server, methods::kListSession, &SampleCluster::listSessions);
  on(server, methods::kGetSession, &SampleCluster::getSession);
  on(server, methods::kCreateSession, &SampleCluster::createSession);
  on(server, methods::kUpdateSession, &SampleCluster::updateSession);
  on(server, methods::kDeleteSession, &SampleCluster::deleteSession);
  on(server, methods::kSessionPausePendingJobs, &SampleCluster::pause);
  on(server, methods::kSessionUnpausePendingJobs, &SampleCluster::unpause);
  on(server, methods::kUserBlock, &SampleCluster::block);
  on(server, methods::kUserUnblock, &SampleCluster::unblock);
  on(server, methods::kUserListBlocked, &SampleCluster::listBlocked);
  on(server, methods::kUpdateSystemStatus, &SampleCluster::updateSystem);
  on(server, methods::kCreateSystemMaintenance, &SampleCluster::createMaintenance);
  on(server, methods::kGetSystemMaintenance, &SampleCluster::getMaintenance);
  on(server, methods::kListSystemMaintenance, &SampleCluster::listMaintenance);

  // Pages are served without the lock: an archive is immutable once made.
  auto self = shared_from_this();
  // Registered directly and not through on(), because download locks mu_ for its lookup and would
  // otherwise lock it twice on one thread.
  server.Handle(methods::kDownloadLogExport,
                [self](const pbctl::DownloadLogExportRequest& request, const Metadata& metadata) {
                  return self->download(request, metadata);
                });
  // A streaming call, which on() does not cover. listJobs also locks for itself, so that the lock
  // is released before anything is written to the client.
  server.Handle(methods::kListJobs,
                [self](const pbctl::ListJobRequest& request, const Metadata& metadata,
                       grpc::ServerWriter<pbctl::ListJobResponse>& writer) {
                  return self->listJobs(request, metadata, writer);
                });
  server.Handle(methods::kClusterGetServerConfig,
                [](const pbcm::GetServerConfigRequest&, const Metadata&) {
                  pbcm::GetServerConfigResponse reply;
                  reply.set_has_multi_mgmt_nodes(true);
                  reply.set_is_message_broker_available(true);
                  reply.set_cluster_server_semantic_version("1.13.0");
                  reply.set_job_operator_semantic_version("1.13.0");
                  reply.set_debugviz_url_prefix("https://debugviz.cluster.example.test/");
                  reply.set_is_power_profile_supported_by_systems(true);
                  reply.add_power_profile_supported_systems("system-001");
                  reply.add_power_profile_supported_systems("system-002");
                  return reply;
                });
}

Reply<pbctl::ListResourceTypesResponse> SampleCluster::listTypes(
    const pbctl::ListResourceTypesRequest&, const Metadata&) {
  pbctl::ListResourceTypesResponse reply;
  for (const char* name :
       {"cluster", "jobs", "nodegroups", "nodes", "systems", "versions", "volumes"}) {
    reply.add_items()->set_name(name);
  }
  return reply;
}

// A linear search that hands out a pointer into jobs_, which the caller may use to change the job.
// It is null when there is no such job.
Job* SampleCluster::findJob(const std::string& name) {
  for (auto& job : jobs_) {
    if (job.name == name)
      return &job;
  }
  return nullptr;
}

// Returns copies, so changes to the result do not reach the store; patch and updateSystem go to
// objects_ directly for that reason. The cluster view lists the systems first and then the nodes.
std::vector<json> SampleCluster::objectsOf(const std::string& type) {
  if (type != "cluster")
    return objects_[type];
  std::vector<json> all = objects_["systems"];
  for (const auto& node : objects_["nodes"])
    all.push_back(node);
  return all;
}

// Answers Get for jobs. A name picks one job whatever its phase and skips the filters; otherwise
// selectJobs applies them. The result is JSON, a table or, for a named job only, a protobuf
// message.
Reply<pbctl::GetResponse> SampleCluster::getJobs(const pbctl::GetRequest& request,
                                                 const Metadata&) {
  pbctl::GetResponse reply;
  reply.set_type(request.type());
  bool asJson = request.accept() == pbctl::JSON_METHOD;
  reply.set_content_type(asJson ? pbctl::JSON_METHOD : pbctl::PROTOBUF_METHOD);
  const auto& options = request.options();
  bool pending = options.show_pending_status();
  auto now = Clock::now();
  std::vector<const Job*> selected;
  if (!request.name().empty()) {
    const Job* job = findJob(request.name());
    if (!job) {
      return refuse(grpc::StatusCode::NOT_FOUND, fmt::format("job \"{}\" not found in namespace {}",
                                                             request.name(), kJobNamespace));
    }
    selected.push_back(job);
    // A list request falls through to a table instead, even when it does not ask for one.
    if (!asJson && request.representation() != pbctl::TABLE_REPRESENTATION) {
      reply.set_raw(jobProto(*job).SerializeAsString());
      return reply;
    }
    // A named job is answered as the bare object; lists wrap theirs in "items".
    if (asJson) {
      reply.set_raw(jobJson(*job, pending).dump());
      return reply;
    }
  } else {
    JobQuery query{options.all_states(), &options.label_filters(), options.limit(),
                   options.workflow_id()};
    // A negative uid stands for no filter, so 0 is a real uid here and selects the jobs of uid 0.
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
  std::vector<std::vector<std::string>> rows;
  for (const Job* job : selected)
    rows.push_back(jobRow(*job, pending, now));
  reply.set_raw(testing::SerializeTable(jobColumns(pending), rows));
  return reply;
}

// Answers Get for the remaining kinds and passes jobs on to getJobs. The objects are selected by
// name or by filter, and then rendered as JSON, as protobuf for volumes, or as a table through the
// kind's row function.
Reply<pbctl::GetResponse> SampleCluster::get(const pbctl::GetRequest& request,
                                             const Metadata& metadata) {
  auto type = canonicalType(request.type());
  if (!type) {
    return refuse(grpc::StatusCode::INVALID_ARGUMENT,
                  fmt::format("the server doesn't have a resource type \"{}\"", request.type()));
  }
  if (*type == "jobs")
    return getJobs(request, metadata);

  pbctl::GetResponse reply;
  reply.set_type(request.type());
  bool asJson = request.accept() == pbctl::JSON_METHOD;
  reply.set_content_type(asJson ? pbctl::JSON_METHOD : pbctl::PROTOBUF_METHOD);
  // at() finds an entry for whatever canonicalType returned: jobs were handled above, and the
  // other six names each have one.
  const Kind& kind = kinds_.at(*type);
  std::vector<json> selected;
  for (auto& object : objectsOf(*type)) {
    // A name bypasses the filters, so an object asked for by name is found even if it would not
    // pass them.
    if (!request.name().empty()) {
      if (str(object, "meta", "name") == request.name())
        selected.push_back(object);
    } else if (matchesClusterFilters(object, request.options())) {
      selected.push_back(object);
    }
  }
  // Only a name can fail with NOT_FOUND; a filter that matches nothing gives an empty list. This
  // check is also what makes selected.front() below valid.
  if (!request.name().empty() && selected.empty()) {
    return refuse(grpc::StatusCode::NOT_FOUND,
                  fmt::format("{} \"{}\" not found", kind.singular, request.name()));
  }
  if (!asJson && request.representation() != pbctl::TABLE_REPRESENTATION) {
    // Volumes are the one kind here with a protobuf form.
    if (*type != "volumes") {
      return refuse(grpc::StatusCode::INVALID_ARGUMENT,
                    fmt::format("{} objects are served as JSON or tables only", kind.singular));
    }
    reply.set_raw(volumeListProto(selected).SerializeAsString());
    return reply;
  }
  if (asJson) {
    if (!request.name().empty()) {
      reply.set_raw(selected.front().dump());
    } else {
      reply.set_raw(json{{"items", selected}}.dump());
    }
    return reply;
  }
  std::vector<std::vector<std::string>> rows;
  for (const auto& object : selected)
    rows.push_back(kind.row(object));
  reply.set_raw(testing::SerializeTable(kind.columns, rows));
  return reply;
}

// Renders the chunks of one job-list request; called with mu_ held.
std::shared_ptr<const std::vector<pbctl::ListJobResponse>> SampleCluster::jobChunks(
    const pbctl::ListJobRequest& request, const Metadata& metadata) {
  const auto& options = request.options().job_options();
  JobQuery query{options.all_states(), &options.label_filters(), options.limit(),
                 options.workflow_id()};
  // A caller without a usable uid gets -1, which no sample job has, so the list is empty instead
  // of showing everyone's jobs.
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
    auto it = chunkCache_.find(key);
    if (it != chunkCache_.end() && it->second.version == jobsVersion_ &&
        now - it->second.rendered < 1min) {
      return it->second.chunks;
    }
  }

  auto selected = selectJobs(jobs_, query);
  bool asJson = request.accept() == pbctl::JSON_METHOD;
  // For 10000 generated jobs a chunk holds 100; below 100 jobs the division gives 0 and max()
  // makes it 1, without which the loop would not advance. The built-in jobs go out in fours, so
  // the five active ones take two chunks.
  std::size_t chunkSize = options_.jobs > 0 ? std::max(1, options_.jobs / 100) : 4;
  auto chunks = std::make_shared<std::vector<pbctl::ListJobResponse>>();
  // An empty list still answers one chunk, so the table keeps its header.
  for (std::size_t start = 0; start == 0 || start < selected.size(); start += chunkSize) {
    // The last chunk holds what is left. For an empty list end is 0, so the chunk is rendered with
    // no rows.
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
      chunk.set_raw(testing::SerializeTable(jobColumns(query.showPending), rows));
    }
    chunks->push_back(std::move(chunk));
  }
  if (options_.jobs > 0) {
    // Four renderings are kept at most. At that point the whole cache is dropped before the new
    // one is stored; streams still sending an old one keep it through their own shared_ptr.
    if (chunkCache_.size() >= 4)
      chunkCache_.clear();
    chunkCache_[key] = {jobsVersion_, now, chunks};
  }
  return chunks;
}

grpc::Status SampleCluster::listJobs(const pbctl::ListJobRequest& request, const Metadata& metadata,
                                     grpc::ServerWriter<pbctl::ListJobResponse>& writer) {
  std::shared_ptr<const std::vector<pbctl::ListJobResponse>> chunks;
  {
    // Held for rendering only. Writing depends on the client's speed, and doing it under the lock
    // would let one slow reader hold up the other calls.
    std::lock_guard lock(mu_);
    chunks = jobChunks(request, metadata);
  }
  for (const auto& chunk : *chunks) {
    // Write returns false once the stream is broken, so the remaining chunks are not attempted.
    if (!writer.Write(chunk)) {
      return grpc::Status(grpc::StatusCode::CANCELLED, "client went away");
    }
  }
  return grpc::Status::OK;
}

// Changes the labels of one object and answers with the object as it is afterwards. Only
// meta.labels of the body is read. Labels with a value are set, those with null are removed, and
// labels not mentioned stay.
Reply<pbctl::PatchResponse> SampleCluster::patch(const pbctl::PatchRequest& request,
                                                 const Metadata&) {
  auto type = canonicalType(request.type());
  // "cluster" is a view put together from systems and nodes with no objects of its own, so there
  // is nothing to patch under that name.
  if (!type || *type == "cluster") {
    return refuse(grpc::StatusCode::INVALID_ARGUMENT,
                  fmt::format("the server doesn't have a resource type \"{}\"", request.type()));
  }
  // The last argument turns exceptions off: malformed text gives a discarded value, which the next
  // check refuses together with well-formed bodies of the wrong shape.
  json body = json::parse(request.body(), nullptr, false);
  if (body.is_discarded() || !body.is_object() || !body.contains("meta") ||
      !body["meta"].is_object() || !body["meta"].contains("labels") ||
      !body["meta"]["labels"].is_object()) {
    return refuse(grpc::StatusCode::INVALID_ARGUMENT,
                  "only merge patches of meta.labels are supported");
  }
  // Shared by both branches below. A patch of {"team": null, "tier": 2} removes team and stores
  // tier as the text "2".
  auto apply = [&](auto& labels) {
    for (const auto& [key, value] : body["meta"]["labels"].items()) {
      if (value.is_null()) {
        labels.erase(key);
      } else {
        labels[key] = value.is_string() ? value.template get<std::string>() : value.dump();
      }
    }
  };
  pbctl::PatchResponse reply;
  reply.set_type(request.type());
  reply.set_content_type(pbctl::JSON_METHOD);
  if (*type == "jobs") {
    Job* job = findJob(request.name());
    if (!job) {
      return refuse(grpc::StatusCode::NOT_FOUND, fmt::format("job \"{}\" not found in namespace {}",
                                                             request.name(), kJobNamespace));
    }
    apply(job->labels);
    // Makes cached job lists outdated, as they show the labels.
    ++jobsVersion_;
    reply.set_raw(jobJson(*job, false).dump());
    return reply;
  }
  for (auto& object : objects_[*type]) {
    if (str(object, "meta", "name") != request.name())
      continue;
    // The labels make a round trip through a map of strings, which is what apply works on; they
    // are written back in key order.
    std::map<std::string, std::string> labels;
    for (const auto& [key, value] : object["meta"]["labels"].items())
      labels[key] = value;
    apply(labels);
    object["meta"]["labels"] = labels;
    reply.set_raw(object.dump());
    return reply;
  }
  return refuse(grpc::StatusCode::NOT_FOUND,
                fmt::format("{} \"{}\" not found", kinds_.at(*type).singular, request.name()));
}

// Cancels a running or queued job. The phase change alone also turns its pods to Terminated and
// takes it out of the default list, since both are derived from the phase.
Reply<pbctl::CancelJobResponse> SampleCluster::cancel(const pbctl::CancelJobRequest& request,
                                                      const Metadata&) {
  Job* job = findJob(request.job_id());
  if (!job) {
    return refuse(grpc::StatusCode::NOT_FOUND, fmt::format("job \"{}\" not found in namespace {}",
                                                           request.job_id(), kJobNamespace));
  }
  if (!isActive(*job)) {
    return refuse(grpc::StatusCode::FAILED_PRECONDITION,
                  fmt::format("job {} has already ended ({})", job->name, job->phase));
  }
  job->phase = "CANCELLED";
  // Stops the duration in the table, which would otherwise go on counting up to now.
  job->ended = Clock::now();
  ++jobsVersion_;
  pbctl::CancelJobResponse reply;
  reply.set_message(fmt::format("Job {} cancelled", job->name));
  return reply;
}

Reply<pbctl::UpdateJobPriorityResponse> SampleCluster::setPriority(
    const pbctl::UpdateJobPriorityRequest& request, const Metadata& metadata) {
  Job* job = findJob(request.job_id());
  if (!job) {
    return refuse(grpc::StatusCode::NOT_FOUND, fmt::format("job \"{}\" not found in namespace {}",
                                                           request.job_id(), kJobNamespace));
  }
  const std::string& text = request.job_priority();
  int priority = -1;
  // A bucket name stands for its lowest number: "p2" or "P2" is 200. "p4" matches neither form and
  // stays at -1, which the range check refuses.
  if (text.size() == 2 && (text[0] == 'p' || text[0] == 'P') && text[1] >= '0' && text[1] <= '3') {
    priority = (text[1] - '0') * 100;
  } else if (!text.empty() && text.size() <= 3 &&
             std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    priority = std::stoi(text);
  }
  if (priority < 0 || priority > 399) {
    return refuse(grpc::StatusCode::INVALID_ARGUMENT,
                  fmt::format("invalid priority \"{}\": use p0 to p3 or 0 to 399", text));
  }
  // The p0 range is for uid 0. A caller without a readable uid becomes -1 and is refused as well.
  // "099" counts too, because the parsed number is tested and not the text.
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

// Derives a job's network picture from its pods. Each pod gets a memory entry; the coordinator,
// and every pod of a job without systems, gets no connection. Pods are spread over the job's
// systems in turn, with even indices on the first six ports through leaf a and odd ones on the
// last six through leaf b.
Reply<pbctl::GetJobTopologyResponse> SampleCluster::jobTopology(
    const pbctl::GetJobTopologyRequest& request, const Metadata&) {
  const Job* job = findJob(request.job_id());
  if (!job) {
    return refuse(
        grpc::StatusCode::NOT_FOUND,
        fmt::format("job \"{}\" not found in namespace {}", request.job_id(),
                    request.job_namespace().empty() ? kJobNamespace : request.job_namespace()));
  }
  pbctl::GetJobTopologyResponse reply;
  int podIndex = 0;
  for (const auto& group : job->replicas) {
    // i counts within the group and podIndex over the whole job. Both advance in the loop header,
    // so the `continue` below does not upset the count.
    for (int i = 0; i < group.count; ++i, ++podIndex) {
      std::string pod = podName(*job, group.type, i);
      auto* memory = reply.add_memory_allocations();
      memory->set_pod_id(pod);
      memory->set_pod_memory_mib(group.type == "activation" ? "65536" : "16384");
      if (job->systems.empty() || group.type == "coordinator")
        continue;
      const std::string& target = job->systems[i % job->systems.size()];
      bool firstHalf = i % 2 == 0;
      // Repeats the placement from sampleSystems: the first two systems are in stamp 0, the others
      // in stamp 1.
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
      c->set_system_affinity_switch(
          viaSpine ? fmt::format("leaf-sw-{}{}", stamp, firstHalf ? "b" : "a") : leaf);
      c->set_pod_preferred_vq_ports(firstHalf ? "n00,n01,n02" : "n06,n07,n08");
      c->set_is_one_hop(!viaSpine);
      c->set_wio_bandwidth(viaSpine ? 200 : 400);
    }
  }
  return reply;
}

// Builds the cabling of two stamps. Each has two leaf switches, two systems and two activation
// nodes, numbered stamp * 2 + 1 and + 2, so stamp 1 holds system-003, system-004, ax-node-03 and
// ax-node-04.
Reply<pbctl::GetClusterTopologyResponse> SampleCluster::clusterTopology(
    const pbctl::GetClusterTopologyRequest&, const Metadata&) {
  pbctl::GetClusterTopologyResponse reply;
  auto connect = [&](const std::string& stamp, const std::string& sw, const std::string& port,
                     const std::string& peer, const std::string& peerPort,
                     std::vector<std::string> preferred) {
    auto* c = reply.add_connections();
    c->set_stamp_id(stamp);
    c->set_switch_name(sw);
    c->set_switch_port(port);
    c->set_peer_name(peer);
    c->set_peer_port(peerPort);
    for (auto& p : preferred)
      c->add_preferred_vq_ports(p);
  };
  const std::vector<std::string> low = {"n00", "n01", "n02", "n03", "n04", "n05"};
  const std::vector<std::string> high = {"n06", "n07", "n08", "n09", "n10", "n11"};
  for (int stamp = 0; stamp < 2; ++stamp) {
    std::string stampId = fmt::format("stamp-{}", stamp);
    std::string a = fmt::format("leaf-sw-{}a", stamp), b = fmt::format("leaf-sw-{}b", stamp);
    for (int s = 1; s <= 2; ++s) {
      std::string system = fmt::format("system-{:03}", stamp * 2 + s);
      // A system is linked to both leaves, with its lower six ports on a and its upper six on b.
      connect(stampId, a, fmt::format("Ethernet{}/1", s), system, "n00-n05", low);
      connect(stampId, b, fmt::format("Ethernet{}/1", s), system, "n06-n11", high);
    }
    for (int n = 1; n <= 2; ++n) {
      std::string node = fmt::format("ax-node-{:02}", stamp * 2 + n);
      // Nodes use switch ports 11 and 12, clear of ports 1 and 2 that the systems occupy on the
      // same leaf.
      connect(stampId, a, fmt::format("Ethernet{}/1", 10 + n), node, "eth1", low);
      // ax-node-04's second link is not cabled: it reaches leaf b through the spine.
      if (node != "ax-node-04") {
        connect(stampId, b, fmt::format("Ethernet{}/1", 10 + n), node, "eth2", high);
      }
    }
  }
  connect("stamp-0", "leaf-sw-0a", "Ethernet20/1", "coord-node-01", "eth1", {});
  // A node with no switch recorded: the stamp, switch and port are empty.
  connect("", "", "", "mgmt-node-01", "eth0", {});
  reply.add_per_stamp_affinity(
      "stamp-1: ax-node-03,ax-node-04 -> system-003,system-004 n00-n05 (leaf-sw-1a), n06-n11 "
      "(leaf-sw-1b)");
  reply.add_per_stamp_affinity(
      "stamp-0: ax-node-01,ax-node-02 -> system-001,system-002 n00-n05 (leaf-sw-0a), n06-n11 "
      "(leaf-sw-0b)");
  // States in words what the skipped ax-node-04 link above leads to; the two have to be changed
  // together.
  reply.add_affinity_suggestions(
      "ax-node-04 has no link to leaf-sw-1b: traffic to n06-n11 of stamp-1 crosses the spine");
  return reply;
}

Reply<pbctl::GetDebugArtifactStatusResponse> SampleCluster::artifactStatus(
    const pbctl::GetDebugArtifactStatusRequest& request, const Metadata&) {
  // The export id of these requests is looked up as a job name, not among the log exports.
  const Job* job = findJob(request.export_id());
  if (!job) {
    return refuse(grpc::StatusCode::NOT_FOUND,
                  fmt::format("no debug artifacts found for job {}", request.export_id()));
  }
  pbctl::GetDebugArtifactStatusResponse reply;
  // The field stays unset for a job without a deadline, which lets a client tell "none" from a
  // date.
  if (job->retention)
    *reply.mutable_retention_deadline() = toProto(*job->retention);
  return reply;
}

Reply<pbctl::UpdateDebugArtifactStatusResponse> SampleCluster::updateArtifactStatus(
    const pbctl::UpdateDebugArtifactStatusRequest& request, const Metadata&) {
  Job* job = findJob(request.export_id());
  if (!job) {
    return refuse(grpc::StatusCode::NOT_FOUND,
                  fmt::format("no debug artifacts found for job {}", request.export_id()));
  }
  // Accepted in any phase and replaces an earlier deadline. jobsVersion_ can stay as it is,
  // because neither jobJson nor jobRow shows this value.
  job->retention = fromProto(request.retention_deadline());
  pbctl::UpdateDebugArtifactStatusResponse reply;
  reply.set_message(fmt::format("Debug artifacts of job {} are kept until {}", job->name,
                                rfc3339(*job->retention)));
  return reply;
}

// Answers a fixed text and changes nothing.
Reply<pbctl::ClearWorkerCacheResponse> SampleCluster::clearCache(
    const pbctl::ClearWorkerCacheRequest&, const Metadata&) {
  pbctl::ClearWorkerCacheResponse reply;
  reply.set_message("Worker cache cleared on 3 worker nodes (41.7 GiB freed)");
  return reply;
}

// Chooses the files, lays out the archive and stores it under a new id. It runs under mu_, which
// is brief because the Archive constructor leaves the checksums to another thread. The client then
// polls exportStatus until the export is complete and fetches the pages with download.
Reply<pbctl::CreateLogExportResponse> SampleCluster::createExport(
    const pbctl::CreateLogExportRequest& request, const Metadata&) {
  const Job* job = findJob(request.name());
  if (!job) {
    return refuse(grpc::StatusCode::NOT_FOUND, fmt::format("job \"{}\" not found in namespace {}",
                                                           request.name(), kJobNamespace));
  }
  auto now = Clock::now();
  std::string id = fmt::format("{}-logs-{}-{}", job->name, Clock::to_time_t(now), ++exportCount_);
  std::vector<Archive::File> files;
  std::vector<std::string> wanted;
  if (!request.tasks().empty()) {
    std::string tasks = request.tasks();
    // Splits at the commas. "activation,chief-0" gives "activation" from 0 to 10 and "chief-0"
    // from 11 to 18; min() turns the npos of the last search into the end of the text, and at
    // becomes 19, which ends the loop.
    for (std::size_t at = 0; at <= tasks.size();) {
      std::size_t comma = std::min(tasks.find(',', at), tasks.size());
      wanted.push_back(tasks.substr(at, comma - at));
      at = comma + 1;
    }
  }
  // An entry may name a whole group or a single pod: "activation" takes all activation logs,
  // "activation-1" just one. Without a list everything is wanted.
  auto isWanted = [&](const std::string& type, const std::string& task) {
    return wanted.empty() || std::find(wanted.begin(), wanted.end(), type) != wanted.end() ||
           std::find(wanted.begin(), wanted.end(), task) != wanted.end();
  };
  for (const auto& group : job->replicas) {
    for (int i = 0; i < group.count; ++i) {
      std::string task = fmt::format("{}-{}", group.type, i);
      if (!isWanted(group.type, task))
        continue;
      // Sizes grow by 4 KiB with the index, from 24 KiB for the first pod, so the logs of a group
      // differ in length.
      files.push_back({fmt::format("{}/{}.log", job->name, task), 24 * 1024 + i * 4096});
    }
  }
  // The task list does not apply to this file and the two after it; they depend on their own
  // flags.
  if (request.include_compile_artifacts()) {
    files.push_back({fmt::format("{}/compile/compile-report.txt", job->name), 40 * 1024});
  }
  if (!request.skip_cluster_logs()) {
    files.push_back({fmt::format("{}/cluster/job-operator.log", job->name), 64 * 1024});
  }
  // The bulk file makes a download as large as configured. Its contents are generated while
  // reading, so even a large value takes little memory.
  if (options_.archiveMib > 0) {
    files.push_back({fmt::format("{}/bulk/worker-trace.log", job->name),
                     static_cast<std::int64_t>(options_.archiveMib) << 20});
  }
  LogExport logExport;
  logExport.job = job->name;
  logExport.runningPollsLeft = options_.exportRunningPolls;
  logExport.target = request.export_target_type();
  // files is moved away here, so it cannot be used further down.
  logExport.archive = std::make_shared<Archive>(std::move(files), now, id);
  exports_[id] = std::move(logExport);
  pbctl::CreateLogExportResponse reply;
  reply.set_export_id(id);
  return reply;
}

// Reports progress and makes it at the same time: each call while running takes one off the
// countdown, so the export finishes after a set number of polls and not after a set time.
Reply<pbctl::GetLogExportResponse> SampleCluster::exportStatus(
    const pbctl::GetLogExportRequest& request, const Metadata&) {
  auto it = exports_.find(request.export_id());
  if (it == exports_.end()) {
    return refuse(grpc::StatusCode::NOT_FOUND,
                  fmt::format("log export {} not found", request.export_id()));
  }
  LogExport& logExport = it->second;
  pbctl::GetLogExportResponse reply;
  if (logExport.runningPollsLeft > 0) {
    // With 3 running polls total is 4, and the answers are "step 1 of 4", "2 of 4" and "3 of 4";
    // the fourth call reports completion. With 0 the first call already does.
    int total = options_.exportRunningPolls + 1;
    int done = total - logExport.runningPollsLeft;
    --logExport.runningPollsLeft;
    reply.set_status(pbctl::LOG_EXPORT_STATUS_RUNNING);
    reply.set_status_detail(fmt::format("collecting logs: step {} of {}", done, total));
    return reply;
  }
  reply.set_status(pbctl::LOG_EXPORT_STATUS_COMPLETED);
  reply.set_status_detail(
      fmt::format("archive ready ({:.1f} MiB)", logExport.archive->Size() / 1048576.0));
  return reply;
}

// Serves one page of the archive. The token names the byte to start at, and the server keeps no
// position of its own, so a client can repeat a page or resume later with the same token.
Reply<pbctl::DownloadLogExportResponse> SampleCluster::download(
    const pbctl::DownloadLogExportRequest& request, const Metadata&) {
  std::shared_ptr<Archive> archive;
  {
    // Held for the lookup only. The copied shared_ptr keeps the archive in existence while the
    // page is generated without the lock.
    std::lock_guard lock(mu_);
    auto it = exports_.find(request.export_id());
    if (it == exports_.end()) {
      return refuse(grpc::StatusCode::NOT_FOUND,
                    fmt::format("log export {} not found", request.export_id()));
    }
    if (it->second.runningPollsLeft > 0) {
      return refuse(grpc::StatusCode::FAILED_PRECONDITION,
                    fmt::format("log export {} is still running", request.export_id()));
    }
    // An export made for another target is refused, even though its archive has been built.
    if (it->second.target != pbctl::EXPORT_TARGET_TYPE_CLIENT_LOCAL) {
      return refuse(grpc::StatusCode::FAILED_PRECONDITION,
                    fmt::format("log export {} was not kept for download", request.export_id()));
    }
    archive = it->second.archive;
  }
  std::int64_t offset = 0;
  const std::string& token = request.page_token();
  if (!token.empty()) {
    constexpr std::string_view prefix = "offset-";
    // from_chars, not stoll: a token with too many digits is refused, not thrown on.
    const char* digits = token.data() + std::min(token.size(), prefix.size());
    const char* last = token.data() + token.size();
    auto [stop, err] = std::from_chars(digits, last, offset);
    // Each condition rejects something different: a wrong prefix, no digits, a number out of
    // range, text after the digits, and a minus sign, which from_chars accepts.
    bool valid = token.starts_with(prefix) && digits != last && err == std::errc() &&
                 stop == last && offset >= 0;
    // A token at or past the end is refused, so a page is never empty. The first page has no token
    // and starts at 0, which is inside even an archive without files.
    if (!valid || offset >= archive->Size()) {
      return refuse(grpc::StatusCode::INVALID_ARGUMENT,
                    fmt::format("invalid page token \"{}\"", token));
    }
  }
  const std::int64_t page = downloadPageBytes(options_);
  pbctl::DownloadLogExportResponse reply;
  reply.set_chunk(archive->Read(offset, page));
  // Counts the bytes actually read, since the last page is usually shorter than asked for.
  std::int64_t end = offset + static_cast<std::int64_t>(reply.chunk().size());
  // The token is left empty on the last page, which tells the client to stop. After a first page
  // of 32768 bytes it is "offset-32768".
  if (end < archive->Size())
    reply.set_next_page_token(fmt::format("offset-{}", end));
  reply.set_signature(archive->Signature());
  reply.set_estimated_remaining_bytes(archive->Size() - end);
  return reply;
}

// Returns a pointer into sessions_, or null. Adding or erasing a session can invalidate it, so it
// must not be kept across such a change.
pbadm::Session* SampleCluster::findSession(const std::string& name) {
  for (auto& session : sessions_) {
    if (session.name() == name)
      return &session;
  }
  return nullptr;
}

std::unexpected<grpc::Status> sessionNotFound(const std::string& name) {
  return refuse(grpc::StatusCode::NOT_FOUND, fmt::format("session \"{}\" not found", name));
}

// Both filters have to pass when both are set. The unassigned entry comes last and is added on
// request without being filtered.
Reply<pbadm::ListSessionResponse> SampleCluster::listSessions(
    const pbadm::ListSessionRequest& request, const Metadata&) {
  pbadm::ListSessionResponse reply;
  for (const auto& session : sessions_) {
    const auto& props = session.properties();
    if (request.redundant()) {
      auto it = props.find("tervanix/redundant-mode");
      // The property must be present and exactly "true"; another value counts as not redundant.
      if (it == props.end() || it->second != "true")
        continue;
    }
    if (!request.auto_node_label_filter().empty() &&
        !autoNodeLabels(session).contains(request.auto_node_label_filter())) {
      continue;
    }
    *reply.add_items() = session;
  }
  if (request.show_unassigned())
    *reply.add_items() = unassignedSession();
  return reply;
}

Reply<pbadm::Session> SampleCluster::getSession(const pbadm::GetSessionRequest& request,
                                                const Metadata&) {
  const pbadm::Session* session = findSession(request.name());
  if (!session)
    return sessionNotFound(request.name());
  return *session;
}

// Applies the operations in the order given, so the last one on a key decides. Any operation other
// than REMOVE sets the value. The keys get the user prefix first, and removing a label that is not
// there does nothing.
void applyLabelOperations(
    pbadm::Session& session,
    const google::protobuf::RepeatedPtrField<pbadm::UserLabelOperation>& operations) {
  for (const auto& op : operations) {
    if (op.op() == pbadm::UserLabelOperation::REMOVE) {
      session.mutable_properties()->erase(userLabelKey(op.key()));
    } else {
      (*session.mutable_properties())[userLabelKey(op.key())] = op.value();
    }
  }
}

// Appends an entry to the session's history. The whole spec is stored, because autoNodeLabels
// later reads the labels from there; an update not recorded would lose them.
void recordUpdate(pbadm::Session& session, const pbadm::SessionSpec& spec, TimePoint now) {
  auto* status = session.mutable_state()->add_update_history();
  status->set_succeeded(true);
  status->set_message("applied");
  *status->mutable_spec() = spec;
  // An id in the style of "req-5a1f03c2", hashed from the name and the time. The mask keeps 32
  // bits, which fit the eight hex digits.
  status->set_request_uid(fmt::format(
      "req-{:08x}", std::hash<std::string>{}(session.name() + rfc3339(now)) & 0xffffffffu));
  *status->mutable_reconcile_time() = toProto(now);
}

// Adds a session after checking that its name is neither empty nor taken; findSession would only
// ever reach the first of two with the same name.
Reply<pbadm::Session> SampleCluster::createSession(const pbadm::CreateSessionRequest& request,
                                                   const Metadata&) {
  if (request.name().empty()) {
    return refuse(grpc::StatusCode::INVALID_ARGUMENT, "session name must not be empty");
  }
  if (findSession(request.name())) {
    return refuse(grpc::StatusCode::ALREADY_EXISTS,
                  fmt::format("session \"{}\" already exists", request.name()));
  }
  pbadm::Session session;
  session.set_name(request.name());
  if (request.spec().has_resource_spec()) {
    *session.mutable_state()->mutable_current_resource_spec() = request.spec().resource_spec();
  }
  // Touching the message makes it present though empty, so a client sees a session that holds
  // nothing yet.
  session.mutable_state()->mutable_resources();
  for (const auto& [key, value] : request.properties())
    (*session.mutable_properties())[key] = value;
  // After the plain properties, so a label operation wins when both name the same key.
  applyLabelOperations(session, request.user_label_operations());
  recordUpdate(session, request.spec(), Clock::now());
  session.mutable_status()->set_inactive_duration("0s");
  // Stores a copy and returns the local one, which avoids a reference into the vector.
  sessions_.push_back(session);
  return session;
}

// Changes a session according to its update mode. SET_RESOURCE_SPEC replaces the wanted amounts
// and leaves the held resources alone; other modes go to applyDebugResources and leave the amounts
// alone. Properties and labels are applied in either case, then the update is recorded. A dry run
// returns earlier and stores nothing.
Reply<pbadm::Session> SampleCluster::updateSession(const pbadm::UpdateSessionRequest& request,
                                                   const Metadata&) {
  pbadm::Session* session = findSession(request.name());
  if (!session)
    return sessionNotFound(request.name());
  const auto& spec = request.spec();
  auto now = Clock::now();
  if (spec.update_mode() == pbadm::SET_RESOURCE_SPEC_DRYRUN) {
    // A dry run answers what would be held, then the capabilities it would give.
    pbadm::Session answer = *session;
    // The history of the copy is emptied so that it holds just the two answer entries, and a
    // client can tell them apart by position.
    answer.mutable_state()->clear_update_history();
    auto* held = answer.mutable_state()->add_update_history();
    held->set_succeeded(true);
    held->set_message("resources that would be held");
    *held->mutable_spec()->mutable_resources() = session->state().resources();
    auto* estimate = answer.mutable_state()->add_update_history();
    estimate->set_succeeded(true);
    estimate->set_message("estimated capabilities");
    *estimate->mutable_spec()->mutable_resource_spec() = spec.resource_spec();
    return answer;
  }
  if (spec.update_mode() == pbadm::SET_RESOURCE_SPEC) {
    *session->mutable_state()->mutable_current_resource_spec() = spec.resource_spec();
  } else {
    applyDebugResources(session->mutable_state()->mutable_resources(), spec);
  }
  for (const auto& [key, value] : request.properties()) {
    (*session->mutable_properties())[key] = value;
  }
  applyLabelOperations(*session, request.user_label_operations());
  recordUpdate(*session, spec, now);
  return *session;
}

// Refuses while the session's status reports running jobs. That count is kept in the session and
// is not derived from jobs_. After the erase the pointer is no longer valid, so the reply is made
// from the request.
Reply<pbadm::DeleteSessionResponse> SampleCluster::deleteSession(
    const pbadm::DeleteSessionRequest& request, const Metadata&) {
  pbadm::Session* session = findSession(request.name());
  if (!session)
    return sessionNotFound(request.name());
  if (session->status().running_job_count() > 0) {
    return refuse(grpc::StatusCode::FAILED_PRECONDITION,
                  fmt::format("session \"{}\" has {} running job(s); delete them first",
                              request.name(), session->status().running_job_count()));
  }
  std::erase_if(sessions_, [&](const pbadm::Session& s) { return s.name() == request.name(); });
  pbadm::DeleteSessionResponse reply;
  reply.set_message(fmt::format("Session {} deleted", request.name()));
  return reply;
}

// Pausing is a property on the session, so it shows in the session's own output. Repeating the
// call has no further effect, and the count in the message comes from the session's status.
Reply<pbadm::SessionPausePendingJobsResponse> SampleCluster::pause(
    const pbadm::SessionPausePendingJobsRequest& request, const Metadata&) {
  pbadm::Session* session = findSession(request.name());
  if (!session)
    return sessionNotFound(request.name());
  (*session->mutable_properties())["tervanix/session-pause-pending-jobs"] = "true";
  pbadm::SessionPausePendingJobsResponse reply;
  reply.set_message(fmt::format("Paused {} pending job(s) in session {}",
                                session->status().queueing_job_count(), request.name()));
  return reply;
}

Reply<pbadm::SessionUnpausePendingJobsResponse> SampleCluster::unpause(
    const pbadm::SessionUnpausePendingJobsRequest& request, const Metadata&) {
  pbadm::Session* session = findSession(request.name());
  if (!session)
    return sessionNotFound(request.name());
  // Removes the key instead of storing "false". Erasing an absent key is harmless, so a session
  // that is not paused gets the same answer.
  session->mutable_properties()->erase("tervanix/session-pause-pending-jobs");
  pbadm::SessionUnpausePendingJobsResponse reply;
  reply.set_message(fmt::format("Unpaused {} pending job(s) in session {}",
                                session->status().queueing_job_count(), request.name()));
  return reply;
}

Reply<pbadm::UserResponse> SampleCluster::block(const pbadm::UserBlockRequest& request,
                                                const Metadata&) {
  // try_emplace leaves an existing entry alone: blocking a user twice keeps the time of the first
  // block and still answers with success.
  blocked_.try_emplace(request.user_id(), Clock::now());
  pbadm::UserResponse reply;
  reply.set_message(fmt::format("User {} is blocked from running jobs", request.user_id()));
  return reply;
}

Reply<pbadm::UserResponse> SampleCluster::unblock(const pbadm::UserUnblockRequest& request,
                                                  const Metadata&) {
  // erase returns how many entries it removed, so 0 means the user was not blocked.
  if (!blocked_.erase(request.user_id())) {
    return refuse(grpc::StatusCode::NOT_FOUND,
                  fmt::format("user {} is not blocked", request.user_id()));
  }
  pbadm::UserResponse reply;
  reply.set_message(fmt::format("User {} is unblocked", request.user_id()));
  return reply;
}

Reply<pbadm::UserListBlockedResponse> SampleCluster::listBlocked(
    const pbadm::UserListBlockedRequest&, const Metadata&) {
  pbadm::UserListBlockedResponse reply;
  for (const auto& [uid, since] : blocked_) {
    auto* user = reply.add_users();
    user->set_user_id(uid);
    user->set_blocked_since(rfc3339(since));
  }
  return reply;
}

// Events dated back from the start of the server. They come in three forms: stalls, state changes
// and plain notes with no details, so that a filter by type has something to leave out.
std::vector<pbctl::SystemEvent> SampleCluster::sampleEvents() const {
  std::vector<pbctl::SystemEvent> events;
  auto add = [&](const std::string& system, std::chrono::seconds ago, const std::string& note) {
    pbctl::SystemEvent event;
    event.set_system_name(system);
    event.set_system_hostname(system + "-cm");
    event.set_note(note);
    *event.mutable_timestamp() = toProto(started_ - ago);
    events.push_back(event);
    // The pointer is valid until the next event is added, since push_back may move the vector.
    // Each use below finishes with one event before adding another.
    return &events.back();
  };
  auto* stall = add("system-001", 26h, "execution stalled for 300s")->mutable_stall_event();
  stall->set_job_name("wsjob-e01d77");
  stall->set_job_namespace(kJobNamespace);
  stall->set_model("llama-7b");
  // The note carries the same moment as the event's timestamp, 5 hours before the start, in the
  // form the client writes.
  auto* change = add("system-003", 5h,
                     fmt::format("admin@{}: Port n04 was set to error, CRC errors",
                                 compactTime(started_ - 5h)))
                     ->mutable_state_change_event();
  change->set_state("error");
  change->set_port("n04");
  change->set_caller("vqctl");
  auto* back = add("system-002", 3 * 24h, "system recovered after firmware update")
                   ->mutable_state_change_event();
  back->set_state("ok");
  back->set_caller("system-monitor");
  // Has neither stall nor state-change details, so it appears only when no event type is asked
  // for.
  add("system-004", 40h, "heartbeat missed for 90s");
  // 20 days old and so outside the default window of listEvents; it shows up when the request
  // gives an earlier start time.
  auto* stall2 = add("system-003", 20 * 24h, "execution stalled for 600s")->mutable_stall_event();
  stall2->set_job_name("wsjob-5be2f1");
  stall2->set_job_namespace(kJobNamespace);
  stall2->set_model("vit-huge");
  return events;
}

Reply<pbctl::ListSystemEventsResponse> SampleCluster::listEvents(
    const pbctl::ListSystemEventsRequest& request, const Metadata&) {
  auto now = Clock::now();
  // The default window is the last 14 days. Either end can be given alone, and the other then
  // keeps its default.
  TimePoint from = request.has_start_time() ? fromProto(request.start_time()) : now - 14 * 24h;
  TimePoint to = request.has_end_time() ? fromProto(request.end_time()) : now;
  pbctl::ListSystemEventsResponse reply;
  for (const auto& event : events_) {
    if (!request.system_name().empty() && event.system_name() != request.system_name())
      continue;
    if (!request.system_hostname().empty() && event.system_hostname() != request.system_hostname())
      continue;
    if (request.type() == pbctl::SYSTEM_EVENT_TYPE_STALL && !event.has_stall_event())
      continue;
    if (request.type() == pbctl::SYSTEM_EVENT_TYPE_STATE_CHANGE && !event.has_state_change_event())
      continue;
    TimePoint at = fromProto(event.timestamp());
    // Both ends of the window are included.
    if (at < from || at > to)
      continue;
    *reply.add_events() = event;
  }
  return reply;
}

// Marks a system or one of its ports healthy or unhealthy, updates the figures derived from that
// and adds an event. The object in the store is changed in place, so later Get calls show the
// result.
Reply<pbadm::UpdateSystemStatusResponse> SampleCluster::updateSystem(
    const pbadm::UpdateSystemStatusRequest& request, const Metadata&) {
  for (auto& system : objects_["systems"]) {
    if (str(system, "meta", "name") != request.system_name())
      continue;
    auto& status = system["status"];
    // A set, so marking a port twice counts it once and the list is stored in order.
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
      ports.clear();
    }
    // With a port given, the system is healthy once no bad port is left. If n04 and n05 are bad,
    // clearing n04 gives 11 ports up and still ERROR; clearing n05 too gives OK.
    bool healthy = request.port().empty() ? request.healthy() : ports.empty();
    status["unhealthyPorts"] = std::vector<std::string>(ports.begin(), ports.end());
    // The 12 is the port count that systemObject stores under spec.ports.
    status["portsUp"] = 12 - static_cast<int>(ports.size());
    status["state"] = healthy ? "OK" : "ERROR";
    status["message"] = request.should_reset_message() ? "" : request.message();

    pbctl::SystemEvent event;
    event.set_system_name(request.system_name());
    // Taken from the object, so it matches the host names in sampleEvents and the host name filter
    // of listEvents finds old and new events alike.
    event.set_system_hostname(str(system, "spec", "hostname"));
    event.set_note(request.message());
    *event.mutable_timestamp() = toProto(Clock::now());
    auto* change = event.mutable_state_change_event();
    // Records what was asked, not the resulting state: clearing one of two bad ports is logged as
    // "ok" while the system stays in ERROR.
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

// One finished memory test on system-003 that ran from 2 minutes after its creation to an hour
// after it, so the maintenance list is not empty at the start.
std::vector<pbadm::SystemMaintenanceWorkflow> SampleCluster::sampleMaintenance() const {
  pbadm::SystemMaintenanceWorkflow workflow;
  workflow.set_workflow_id("wf-maint-5c2e91");
  workflow.set_namespace_("system-maintenance");
  workflow.set_workflow_type(pbadm::SYSTEM_MAINTENANCE_TYPE_MEM_BIST);
  *workflow.mutable_create_time() = toProto(started_ - 30h);
  auto* job = workflow.add_jobs();
  job->set_job_id("wsjob-m3b7d0");
  job->set_namespace_("system-maintenance");
  job->set_workflow_type(pbadm::SYSTEM_MAINTENANCE_TYPE_MEM_BIST);
  job->set_status(pbadm::JOB_STATUS_SUCCEEDED);
  job->add_systems("system-003");
  job->set_priority(50);
  (*job->mutable_labels())["workflow-id"] = workflow.workflow_id();
  job->set_notes("membist passed, 0 failing banks");
  *job->mutable_create_time() = toProto(started_ - 30h);
  *job->mutable_execution_time() = toProto(started_ - 30h + 2min);
  *job->mutable_completion_time() = toProto(started_ - 29h);
  job->mutable_user()->set_username("admin");
  return {workflow};
}

// Creates one job for each system named. Unknown systems are reported as failed jobs and do not
// stop the others. A dry run answers the same list with unspecified status and stores no workflow.
Reply<pbadm::CreateSystemMaintenanceResponse> SampleCluster::createMaintenance(
    const pbadm::CreateSystemMaintenanceRequest& request, const Metadata& metadata) {
  std::vector<std::string> systems(request.systems().begin(), request.systems().end());
  // No names means every system in the store.
  if (systems.empty()) {
    for (const auto& system : objects_["systems"])
      systems.push_back(str(system, "meta", "name"));
  }
  auto now = Clock::now();
  pbadm::SystemMaintenanceWorkflow workflow;
  // The first id is wf-maint-3a0001. A dry run uses up a number as well. The id is set before the
  // loop because the job ids and labels are made from it.
  workflow.set_workflow_id(fmt::format("wf-maint-{:06x}", 0x3a0000 + ++maintenanceCount_));
  workflow.set_namespace_("system-maintenance");
  workflow.set_workflow_type(request.workflow_type());
  *workflow.mutable_create_time() = toProto(now);
  pbadm::CreateSystemMaintenanceResponse reply;
  for (const auto& name : systems) {
    pbadm::SystemMaintenanceJob job;
    // The mask keeps 20 bits, which fit the five hex digits.
    job.set_job_id(fmt::format("wsjob-m{:05x}",
                               std::hash<std::string>{}(workflow.workflow_id() + name) & 0xfffffu));
    job.set_namespace_("system-maintenance");
    job.set_workflow_type(request.workflow_type());
    job.set_status(request.dryrun() ? pbadm::JOB_STATUS_UNSPECIFIED : pbadm::JOB_STATUS_CREATED);
    job.add_systems(name);
    job.set_priority(50);
    (*job.mutable_labels())["workflow-id"] = workflow.workflow_id();
    *job.mutable_create_time() = toProto(now);
    job.mutable_user()->set_uid(callerUid(metadata).value_or(0));
    bool known = std::any_of(objects_["systems"].begin(), objects_["systems"].end(),
                             [&](const json& s) { return str(s, "meta", "name") == name; });
    if (!known) {
      job.set_notes(fmt::format("system {} not found", name));
      *reply.add_failed_jobs() = job;
      continue;
    }
    *reply.add_jobs() = job;
    *workflow.add_jobs() = job;
  }
  // A workflow in which every system was unknown has no jobs and is not stored either.
  if (!request.dryrun() && workflow.jobs_size() > 0)
    maintenance_.push_back(workflow);
  return reply;
}

// Answers the jobs of one stored workflow; as dry runs are not stored, their ids are not found
// here.
Reply<pbadm::GetSystemMaintenanceResponse> SampleCluster::getMaintenance(
    const pbadm::GetSystemMaintenanceRequest& request, const Metadata&) {
  for (const auto& workflow : maintenance_) {
    if (workflow.workflow_id() != request.workflow_id())
      continue;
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
  for (const auto& workflow : maintenance_)
    *reply.add_workflows() = workflow;
  return reply;
}

}  // namespace

// Makes a cluster that only the server's handlers own: the local shared_ptr ends with this
// statement, and the copies captured in Install keep the object alive. Each call starts with fresh
// sample data.
void InstallSampleData(testing::FakeClusterServer& server, const SampleOptions& options) {
  std::make_shared<SampleCluster>(options)->Install(server);
}

}  // namespace vqctl::devserver
