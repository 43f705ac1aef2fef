// The sample sessions (the resources each team holds, their labels and update history) and the
// users blocked from running jobs.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "sample_cluster.h"

namespace vqctl::devserver {
namespace {

// User labels share the session's properties map with the server's own entries; the prefix is what
// tells them apart.
std::string userLabelKey(const std::string& key) {
  return kSessionUserLabelPrefix + key;
}

// The input of makeSession. Callers fill it with designated initializers, which must follow the
// order of declaration, so moving a field here breaks those that name it. Fields left out stay
// empty or zero.
struct SessionShape {
  std::string name;
  std::vector<std::string> systems;
  std::vector<std::string> nodegroups;
  std::vector<std::string> coordinators;
  std::vector<std::string> activation;
  std::vector<std::string> inference;
  std::vector<std::string> brelix;
  unsigned compiles = 0;
  unsigned executes = 0;
  unsigned running = 0;
  unsigned queueing = 0;
  std::string inactive;
  std::map<std::string, std::string> properties;
  std::string autoNodeLabel;  // recorded in the session's creation request
};

// Turns a shape into the message the server answers with. The system count is taken from the list
// of names, so the two agree from the start; the compile and execute counts are used as given.
pbadm::Session makeSession(const SessionShape& shape) {
  pbadm::Session session;
  session.set_name(shape.name);
  auto* resources = session.mutable_state()->mutable_resources();
  resources->mutable_systems()->Add(shape.systems.begin(), shape.systems.end());
  resources->mutable_nodegroups()->Add(shape.nodegroups.begin(), shape.nodegroups.end());
  resources->mutable_activation_nodes()->Add(shape.activation.begin(), shape.activation.end());
  resources->mutable_inference_driver_nodes()->Add(shape.inference.begin(), shape.inference.end());
  resources->mutable_brelix_nodes()->Add(shape.brelix.begin(), shape.brelix.end());
  resources->mutable_coordinator_nodes()->Add(shape.coordinators.begin(), shape.coordinators.end());
  auto* spec = session.mutable_state()->mutable_current_resource_spec();
  spec->set_system_count(shape.systems.size());
  spec->set_parallel_compile_count(shape.compiles);
  spec->set_parallel_execute_count(shape.executes);
  session.mutable_status()->set_running_job_count(shape.running);
  session.mutable_status()->set_queueing_job_count(shape.queueing);
  session.mutable_status()->set_inactive_duration(shape.inactive);
  for (const auto& [key, value] : shape.properties)
    (*session.mutable_properties())[key] = value;
  // Labels for automatic nodes have no field of their own in the state: autoNodeLabels finds them
  // in the update history. A session with such a label therefore gets one past update, and the
  // others start with an empty history.
  if (!shape.autoNodeLabel.empty()) {
    auto* created = session.mutable_state()->add_update_history();
    created->set_succeeded(true);
    created->set_message("applied");
    // The mask keeps the low 32 bits of the hash, which fit the eight hex digits. The id depends
    // on the name alone, so it is the same each time the sample is built by one program.
    created->set_request_uid(
        fmt::format("req-{:08x}", std::hash<std::string>{}(shape.name) & 0xffffffffu));
    created->mutable_spec()->set_update_mode(pbadm::SET_RESOURCE_SPEC);
    *created->mutable_spec()->mutable_resource_spec() = *spec;
    created->mutable_spec()->add_auto_node_labels(shape.autoNodeLabel);
  }
  return session;
}

// The systems and activation nodes of the sample cluster; a session grows from those that no
// session holds.
std::vector<std::string> numbered(const char* format, int count) {
  std::vector<std::string> names;
  // Counting starts at 1, so "system-{:03}" with 12 gives system-001 to system-012. fmt::runtime
  // is needed because the format is a parameter and cannot be checked at compile time.
  for (int i = 1; i <= count; ++i)
    names.push_back(fmt::format(fmt::runtime(format), i));
  return names;
}
// The zero padding matters: resizeNames sorts names as text, and equal widths make that order the
// same as the order of the numbers.
const std::vector<std::string> kSystemPool = numbered("system-{:03}", 12);
const std::vector<std::string> kActivationPool = numbered("ax-node-{:02}", 16);

using NameList =
    const google::protobuf::RepeatedPtrField<std::string>& (pbadm::SessionResources::*)() const;

// The accessor passed as list picks which resource to compare, so one function serves systems and
// activation nodes. Held names that are not in the pool have no effect, and the result keeps the
// order of the pool.
std::vector<std::string> freeNames(const std::vector<pbadm::Session>& sessions,
                                   const std::vector<std::string>& pool, NameList list) {
  std::set<std::string> held;
  for (const auto& session : sessions) {
    const auto& names = (session.state().resources().*list)();
    held.insert(names.begin(), names.end());
  }
  std::vector<std::string> free;
  for (const auto& name : pool) {
    if (!held.contains(name))
      free.push_back(name);
  }
  return free;
}

// `names` resized to `count`: the first ones (by name) kept, free ones added while they last.
void resizeNames(google::protobuf::RepeatedPtrField<std::string>* names, size_t count,
                 const std::vector<std::string>& free) {
  // team-nlp holds system-001, 002 and 005. Resized to 2 it keeps 001 and 002; resized to 5 among
  // the built-in sessions it keeps all three and gains 007 and 008, the first that no session
  // holds.
  std::vector<std::string> sorted(names->begin(), names->end());
  std::ranges::sort(sorted);
  if (sorted.size() > count)
    sorted.resize(count);
  // The loop also ends when free runs out, so the result can be shorter than count. Callers must
  // read the size afterwards and not rely on the number they asked for. No duplicate arises as
  // long as free holds no name from the list.
  for (size_t i = 0; sorted.size() < count && i < free.size(); ++i)
    sorted.push_back(free[i]);
  names->Clear();
  names->Add(sorted.begin(), sorted.end());
}

// What a capability request would give a session: as many systems as asked for and an
// activation node for each, an execute per system at least, the rest as asked.
struct Plan {
  pbadm::SessionResources resources;
  pbadm::SessionResourceSpec capabilities;
};

Plan plan(const pbadm::Session& session, const pbadm::SessionResourceSpec& asked,
          const std::vector<pbadm::Session>& sessions) {
  // Both members are copies, so a dry run can plan without changing the session. Nodegroups,
  // coordinators and the other lists go through as they are; only systems and activation nodes are
  // resized.
  Plan planned{session.state().resources(), asked};
  const size_t systems = asked.system_count();
  resizeNames(planned.resources.mutable_systems(), systems,
              freeNames(sessions, kSystemPool, &pbadm::SessionResources::systems));
  // The target is the number of systems really obtained, not the number asked for, so a short
  // supply of systems does not take extra activation nodes.
  resizeNames(planned.resources.mutable_activation_nodes(), planned.resources.systems_size(),
              freeNames(sessions, kActivationPool, &pbadm::SessionResources::activation_nodes));
  // With the built-in sessions, team-nlp asking for 12 systems gets its 3 and the 6 free ones, so
  // the plan reports 9. Asking for 1 execute then gives max(1, 9) = 9. The compile count stays as
  // asked.
  planned.capabilities.set_system_count(planned.resources.systems_size());
  planned.capabilities.set_parallel_execute_count(
      std::max<uint32_t>(asked.parallel_execute_count(), planned.resources.systems_size()));
  return planned;
}

// The row of what no session holds.
pbadm::Session unassignedSession(const std::vector<pbadm::Session>& sessions) {
  // The two pools supply the systems and activation nodes, while ng-2 is fixed. The built-in
  // sessions leave system-007 to system-012, ax-node-03 and ax-node-10 to ax-node-16. Generated
  // sessions use names outside the pools, so with them both pools appear whole.
  return makeSession(
      {.name = "*unassigned",
       .systems = freeNames(sessions, kSystemPool, &pbadm::SessionResources::systems),
       .nodegroups = {"ng-2"},
       .activation =
           freeNames(sessions, kActivationPool, &pbadm::SessionResources::activation_nodes)});
}

// A session's auto node labels are those of its latest update that named any.
std::set<std::string> autoNodeLabels(const pbadm::Session& session) {
  std::set<std::string> labels;
  for (const auto& update : session.state().update_history()) {
    if (update.spec().auto_node_labels_size() == 0)
      continue;
    // The set is replaced, not merged: updates naming "a", then nothing, then "b" leave just "b".
    // History is appended to, so the last match is the newest. No label means an empty set.
    labels = {update.spec().auto_node_labels().begin(), update.spec().auto_node_labels().end()};
  }
  return labels;
}

// Appends the names not yet present and keeps the existing order, so adding the same name twice
// stores it once.
void addNames(google::protobuf::RepeatedPtrField<std::string>* to,
              const google::protobuf::RepeatedPtrField<std::string>& names) {
  for (const auto& name : names) {
    if (std::find(to->begin(), to->end(), name) == to->end())
      *to->Add() = name;
  }
}

// Names that are not held are ignored, and the rest keep their order.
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
  // Runs one operation on each of the seven pairs of lists, held and named. A new resource list
  // must be added here, or append, remove and set will pass it by.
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
    case pbadm::DEBUG_REMOVE_ALL:
      // Empties everything held; the names in the request play no part.
      held->Clear();
      break;
    case pbadm::DEBUG_SET:
      // Each list is emptied first, so one that the request leaves out ends up empty too. The
      // check keeps a single empty name from being stored as if it were a resource.
      each([](auto* to, const auto& names) {
        to->Clear();
        if (!(names.size() == 1 && names[0].empty()))
          addNames(to, names);
      });
      break;
    // Other modes change no resources.
    default:
      break;
  }
}

// The result carries only a status, so handlers with different reply types can all return it
// directly.
std::unexpected<grpc::Status> sessionNotFound(const std::string& name) {
  return refuse(grpc::StatusCode::NOT_FOUND, fmt::format("session \"{}\" not found", name));
}

// Operations run in the order of the request, so the last one for a key decides. An operation
// other than REMOVE sets the value, and removing a missing label does nothing. The prefix confines
// the changes to user labels.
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

// Keeps the full spec of the update, since autoNodeLabels later reads the labels out of it. The
// time goes into the hash beside the name, so updates of one session at different times normally
// get different ids.
void recordUpdate(pbadm::Session& session, const pbadm::SessionSpec& spec, TimePoint now) {
  auto* status = session.mutable_state()->add_update_history();
  status->set_succeeded(true);
  status->set_message("applied");
  *status->mutable_spec() = spec;
  status->set_request_uid(fmt::format(
      "req-{:08x}", std::hash<std::string>{}(session.name() + rfc3339(now)) & 0xffffffffu));
  *status->mutable_reconcile_time() = toProto(now);
}

// Between them the sessions show every note of the session table: each activation-node advice,
// a server warning, a consolidated warning (which then stands for all the others in a full
// list), port affinity, redundancy, labels and paused pending jobs; "job-operator" is exempt
// from the advice.
std::vector<pbadm::Session> builtinSessions() {
  // System and node names here tie in with the sample objects. team-nlp and team-vision share the
  // label "nlp-pool", so filtering by it gives two sessions. The first three have a running job,
  // which makes deleteSession refuse them, and team-failover is the one in redundant mode.
  return {
      makeSession({.name = "team-nlp",
                   .systems = {"system-001", "system-002", "system-005"},
                   .nodegroups = {"ng-0"},
                   .coordinators = {"coord-node-01"},
                   .activation = {"ax-node-01", "ax-node-02"},
                   .compiles = 2,
                   .executes = 1,
                   .running = 1,
                   .queueing = 1,
                   .inactive = "0s",
                   .properties = {{userLabelKey("owner"), "alice"},
                                  {userLabelKey("cost-center"), "cc-4410"},
                                  {"tervanix/session-workload-type", "training"},
                                  {"tervanix/session-port-affinity-0",
                                   "ax-node-01 -> system-001 n00-n05 via leaf-sw-0a"},
                                  {"tervanix/session-port-affinity-1",
                                   "ax-node-02 -> system-002 n06-n11 via leaf-sw-0b"}},
                   .autoNodeLabel = "nlp-pool"}),
      makeSession(
          {.name = "team-vision",
           .systems = {"system-003"},
           .coordinators = {"coord-node-01"},
           .compiles = 1,
           .executes = 1,
           .running = 1,
           .queueing = 1,
           .inactive = "0s",
           .properties = {{userLabelKey("owner"), "bob"},
                          {"tervanix/session-workload-type", "training"},
                          {"tervanix/session-pause-pending-jobs", "true"},
                          {"tervanix/session-warning-0",
                           "- Session team-vision: system-003 has an unhealthy port (n04)"}},
           .autoNodeLabel = "nlp-pool"}),
      makeSession(
          {.name = "team-serving",
           .systems = {"system-004"},
           .nodegroups = {"ng-1"},
           .coordinators = {"coord-node-01"},
           .activation = {"ax-node-04"},
           .inference = {"ix-node-01"},
           .compiles = 1,
           .executes = 1,
           .running = 1,
           .inactive = "3h12m",
           .properties = {{userLabelKey("owner"), "carol"},
                          {"tervanix/session-workload-type", "inference"},
                          {"tervanix/assigned-redundancy", "team-nlp__team-vision"},
                          {"tervanix/consolidated-session-warning",
                           "- 4 sessions hold activation nodes that do not match their "
                           "systems; 'vqctl session get NAME' shows the advice for each"}}}),
      makeSession({.name = "team-research",
                   .activation = {"ax-node-05"},
                   .inactive = "2d4h",
                   .properties = {{userLabelKey("owner"), "dave"},
                                  {"tervanix/session-workload-type", "sdk"}}}),
      makeSession({.name = "team-failover",
                   .systems = {"system-006"},
                   .coordinators = {"coord-node-01"},
                   .activation = {"ax-node-06", "ax-node-07", "ax-node-08"},
                   .brelix = {"bx-node-01"},
                   .compiles = 1,
                   .executes = 1,
                   .inactive = "45m",
                   .properties = {{"tervanix/redundant-mode", "true"}}}),
      makeSession({.name = "job-operator",
                   .activation = {"ax-node-09"},
                   .properties = {{"tervanix/session-warning-0",
                                   "- Session job-operator holds an activation node for jobs "
                                   "outside sessions"}}}),
  };
}

// `count` sessions of one to four systems each, for benchmarks; every fifth lacks an activation
// node, so the table has warnings to gather.
std::vector<pbadm::Session> generatedSessions(int count) {
  static const char* const kWorkloads[] = {"training", "inference", "sdk", ""};
  std::vector<pbadm::Session> sessions;
  // sampleSessions calls this only for a positive count, so the cast cannot wrap.
  sessions.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    // The values come from i by remainders of different sizes, so they vary together but repeat
    // exactly from run to run. For i = 7 that is 4 systems, 3 compiles, 2 executes, 0 running and
    // 2 queueing jobs, and "7m" inactive.
    SessionShape shape{.name = fmt::format("session-{:05}", i),
                       .nodegroups = {fmt::format("gen-ng-{:05}", i)},
                       .coordinators = {fmt::format("gen-coord-{:03}", i % 200)},
                       .compiles = static_cast<unsigned>(i % 4),
                       .executes = static_cast<unsigned>(1 + i % 3),
                       .running = static_cast<unsigned>(i % 7),
                       .queueing = static_cast<unsigned>(i % 5),
                       .inactive = fmt::format("{}m", i % 60)};
    const int systems = 1 + i % 4;
    for (int s = 0; s < systems; ++s) {
      shape.systems.push_back(fmt::format("gen-system-{:05}-{}", i, s));
      // When i is a multiple of 5 just the first system gets an activation node: i = 5 has 2
      // systems and 1 node. Multiples of 20 have a single system and so still match.
      if (i % 5 != 0 || s == 0)
        shape.activation.push_back(fmt::format("gen-ax-{:05}-{}", i, s));
    }
    shape.properties[userLabelKey("owner")] = fmt::format("user-{:02}", i % 17);
    // The fourth workload is empty, so a quarter of the sessions carry the property with no value.
    shape.properties["tervanix/session-workload-type"] = kWorkloads[i % 4];
    sessions.push_back(makeSession(shape));
  }
  return sessions;
}

}  // namespace

std::vector<pbadm::Session> sampleSessions(const SampleOptions& options) {
  // Zero or a negative number gives the built-in sessions.
  return options.sessions > 0 ? generatedSessions(options.sessions) : builtinSessions();
}

// Returns a pointer into sessions_, or null when the name is unknown. It lets callers change the
// stored session, but adding or erasing sessions makes it invalid, so it must not be kept across
// either.
pbadm::Session* SampleCluster::findSession(const std::string& name) {
  for (auto& session : sessions_) {
    if (session.name() == name)
      return &session;
  }
  return nullptr;
}

// The redundancy and label filters add up, and an unset one excludes nothing. Sessions are copied
// into the reply in stored order.
Reply<pbadm::ListSessionResponse> SampleCluster::listSessions(
    const pbadm::ListSessionRequest& request, const Metadata&) {
  pbadm::ListSessionResponse reply;
  for (const auto& session : sessions_) {
    const auto& props = session.properties();
    if (request.redundant()) {
      auto it = props.find("tervanix/redundant-mode");
      // The property must be exactly "true"; being present is not enough.
      if (it == props.end() || it->second != "true")
        continue;
    }
    if (!request.auto_node_label_filter().empty() &&
        !autoNodeLabels(session).contains(request.auto_node_label_filter())) {
      continue;
    }
    *reply.add_items() = session;
  }
  // This row is added after the filters and is not subject to them. It is worked out from all
  // sessions, not from those listed, since a session that was filtered out still holds its
  // resources.
  if (request.show_unassigned())
    *reply.add_items() = unassignedSession(sessions_);
  return reply;
}

Reply<pbadm::Session> SampleCluster::getSession(const pbadm::GetSessionRequest& request,
                                                const Metadata&) {
  const pbadm::Session* session = findSession(request.name());
  if (!session)
    return sessionNotFound(request.name());
  return *session;
}

Reply<pbadm::Session> SampleCluster::createSession(const pbadm::CreateSessionRequest& request,
                                                   const Metadata&) {
  if (request.name().empty()) {
    return refuse(grpc::StatusCode::INVALID_ARGUMENT, "session name must not be empty");
  }
  // Names must stay unique: findSession returns the first match, and deleteSession erases by name.
  if (findSession(request.name())) {
    return refuse(grpc::StatusCode::ALREADY_EXISTS,
                  fmt::format("session \"{}\" already exists", request.name()));
  }
  pbadm::Session session;
  session.set_name(request.name());
  // The counts are recorded as asked, but no names are picked from the pools; the new session
  // holds nothing until an update gives it resources.
  if (request.spec().has_resource_spec()) {
    *session.mutable_state()->mutable_current_resource_spec() = request.spec().resource_spec();
  }
  // Calling the mutable accessor is enough to make the empty resources message present in the
  // state.
  session.mutable_state()->mutable_resources();
  for (const auto& [key, value] : request.properties())
    (*session.mutable_properties())[key] = value;
  // Label operations come after the plain properties, so they win when both set the same key.
  applyLabelOperations(session, request.user_label_operations());
  // Recording the creation as an update is what makes auto node labels given here visible to the
  // label filter of listSessions.
  recordUpdate(session, request.spec(), Clock::now());
  session.mutable_status()->set_inactive_duration("0s");
  // push_back may move the stored sessions, which invalidates pointers taken earlier from
  // findSession.
  sessions_.push_back(session);
  return session;
}

// Handles three kinds of update: a dry run that answers from copies, a capability update that goes
// through plan, and the DEBUG_ modes that name resources. The refusals come before the first
// change, so a refused update leaves the session untouched.
Reply<pbadm::Session> SampleCluster::updateSession(const pbadm::UpdateSessionRequest& request,
                                                   const Metadata&) {
  pbadm::Session* session = findSession(request.name());
  if (!session)
    return sessionNotFound(request.name());
  const auto& spec = request.spec();
  const bool capabilities = spec.update_mode() == pbadm::SET_RESOURCE_SPEC ||
                            spec.update_mode() == pbadm::SET_RESOURCE_SPEC_DRYRUN;
  if (capabilities && !spec.has_resource_spec()) {
    return refuse(grpc::StatusCode::INVALID_ARGUMENT, "a capability update needs a resource spec");
  }
  if (spec.update_mode() == pbadm::SET_RESOURCE_SPEC_DRYRUN) {
    // A dry run answers what would be held, then the capabilities it would give.
    const Plan planned = plan(*session, spec.resource_spec(), sessions_);
    // Working on a copy keeps the stored session and its history as they were. The history of the
    // copy is cleared so that it holds exactly the two entries added below, and properties or
    // label operations in the request are not applied.
    pbadm::Session answer = *session;
    answer.mutable_state()->clear_update_history();
    auto* held = answer.mutable_state()->add_update_history();
    held->set_succeeded(true);
    held->set_message("resources that would be held");
    *held->mutable_spec()->mutable_resources() = planned.resources;
    auto* estimate = answer.mutable_state()->add_update_history();
    estimate->set_succeeded(true);
    estimate->set_message("estimated capabilities");
    *estimate->mutable_spec()->mutable_resource_spec() = planned.capabilities;
    return answer;
  }
  auto* state = session->mutable_state();
  if (spec.update_mode() == pbadm::SET_RESOURCE_SPEC) {
    // Only the named changes: a labels or redundancy update carries zero counts.
    const bool countsGiven =
        spec.resource_spec().ByteSizeLong() > 0 ||
        (request.properties().empty() && request.user_label_operations().empty() &&
         spec.auto_node_labels().empty());
    // Zero counts add no bytes to the spec, so the size tells whether a count was given. Zero
    // counts with a label change leave the resources alone. Zero counts with nothing else in the
    // request are taken as a real wish for none, and plan then releases the systems and activation
    // nodes.
    if (countsGiven) {
      // plan must see sessions_ as it was before this update, because the names this session holds
      // count as taken when free ones are looked for.
      Plan planned = plan(*session, spec.resource_spec(), sessions_);
      *state->mutable_resources() = std::move(planned.resources);
      *state->mutable_current_resource_spec() = planned.capabilities;
    }
  } else {
    applyDebugResources(state->mutable_resources(), spec);
    // Named resources can change how many systems are held, so the count is brought back in line
    // with the list. The compile and execute counts keep their values.
    state->mutable_current_resource_spec()->set_system_count(state->resources().systems_size());
  }
  for (const auto& [key, value] : request.properties()) {
    (*session->mutable_properties())[key] = value;
  }
  applyLabelOperations(*session, request.user_label_operations());
  // Reached by each update that was not refused and was not a dry run, including one that changed
  // labels alone.
  recordUpdate(*session, spec, Clock::now());
  return *session;
}

Reply<pbadm::DeleteSessionResponse> SampleCluster::deleteSession(
    const pbadm::DeleteSessionRequest& request, const Metadata&) {
  pbadm::Session* session = findSession(request.name());
  if (!session)
    return sessionNotFound(request.name());
  // Running jobs block the deletion; queued ones do not.
  if (session->status().running_job_count() > 0) {
    return refuse(grpc::StatusCode::FAILED_PRECONDITION,
                  fmt::format("session \"{}\" has {} running job(s); delete them first",
                              request.name(), session->status().running_job_count()));
  }
  // After this the session pointer is no longer valid, so the message uses the name from the
  // request. What the session held becomes free without further work, because freeNames works from
  // the sessions that remain.
  std::erase_if(sessions_, [&](const pbadm::Session& s) { return s.name() == request.name(); });
  pbadm::DeleteSessionResponse reply;
  reply.set_message(fmt::format("Session {} deleted", request.name()));
  return reply;
}

// The pause is nothing more than this property: the queueing count is reported but not changed,
// and pausing twice gives the same state.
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
  // The property is erased, not set to "false". Unpausing a session that was not paused succeeds
  // as well.
  session->mutable_properties()->erase("tervanix/session-pause-pending-jobs");
  pbadm::SessionUnpausePendingJobsResponse reply;
  reply.set_message(fmt::format("Unpaused {} pending job(s) in session {}",
                                session->status().queueing_job_count(), request.name()));
  return reply;
}

Reply<pbadm::UserResponse> SampleCluster::block(const pbadm::UserBlockRequest& request,
                                                const Metadata&) {
  // try_emplace leaves an existing entry alone, so blocking a user again keeps the time of the
  // first block, which listBlocked reports.
  blocked_.try_emplace(request.user_id(), Clock::now());
  pbadm::UserResponse reply;
  reply.set_message(fmt::format("User {} is blocked from running jobs", request.user_id()));
  return reply;
}

Reply<pbadm::UserResponse> SampleCluster::unblock(const pbadm::UserUnblockRequest& request,
                                                  const Metadata&) {
  // erase returns how many entries it removed, so 0 means the user was not blocked. One call both
  // checks and removes.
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

}  // namespace vqctl::devserver
