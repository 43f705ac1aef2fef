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

std::string userLabelKey(const std::string& key) {
  return kSessionUserLabelPrefix + key;
}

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

// A session's auto node labels are those of its latest update that named any.
std::set<std::string> autoNodeLabels(const pbadm::Session& session) {
  std::set<std::string> labels;
  for (const auto& update : session.state().update_history()) {
    if (update.spec().auto_node_labels_size() == 0)
      continue;
    labels = {update.spec().auto_node_labels().begin(), update.spec().auto_node_labels().end()};
  }
  return labels;
}

pbadm::Session unassignedSession() {
  return makeSession("*unassigned", {}, {"ng-2"}, {"ax-node-03"}, {}, 0, 0, 0, 0, "", {});
}

void addNames(google::protobuf::RepeatedPtrField<std::string>* to,
              const google::protobuf::RepeatedPtrField<std::string>& names) {
  for (const auto& name : names) {
    if (std::find(to->begin(), to->end(), name) == to->end())
      *to->Add() = name;
  }
}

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
      held->Clear();
      break;
    case pbadm::DEBUG_SET:
      each([](auto* to, const auto& names) {
        to->Clear();
        if (!(names.size() == 1 && names[0].empty()))
          addNames(to, names);
      });
      break;
    default:
      break;
  }
}

std::unexpected<grpc::Status> sessionNotFound(const std::string& name) {
  return refuse(grpc::StatusCode::NOT_FOUND, fmt::format("session \"{}\" not found", name));
}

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

void recordUpdate(pbadm::Session& session, const pbadm::SessionSpec& spec, TimePoint now) {
  auto* status = session.mutable_state()->add_update_history();
  status->set_succeeded(true);
  status->set_message("applied");
  *status->mutable_spec() = spec;
  status->set_request_uid(fmt::format(
      "req-{:08x}", std::hash<std::string>{}(session.name() + rfc3339(now)) & 0xffffffffu));
  *status->mutable_reconcile_time() = toProto(now);
}

}  // namespace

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
  auto* created = sessions[0].mutable_state()->add_update_history();
  created->set_succeeded(true);
  created->set_message("applied");
  created->set_request_uid("req-5a1f03c2");
  created->mutable_spec()->set_update_mode(pbadm::SET_RESOURCE_SPEC);
  *created->mutable_spec()->mutable_resource_spec() = sessions[0].state().current_resource_spec();
  created->mutable_spec()->add_auto_node_labels("nlp-pool");
  return sessions;
}

pbadm::Session* SampleCluster::findSession(const std::string& name) {
  for (auto& session : sessions_) {
    if (session.name() == name)
      return &session;
  }
  return nullptr;
}

Reply<pbadm::ListSessionResponse> SampleCluster::listSessions(
    const pbadm::ListSessionRequest& request, const Metadata&) {
  pbadm::ListSessionResponse reply;
  for (const auto& session : sessions_) {
    const auto& props = session.properties();
    if (request.redundant()) {
      auto it = props.find("tervanix/redundant-mode");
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
  session.mutable_state()->mutable_resources();
  for (const auto& [key, value] : request.properties())
    (*session.mutable_properties())[key] = value;
  applyLabelOperations(session, request.user_label_operations());
  recordUpdate(session, request.spec(), Clock::now());
  session.mutable_status()->set_inactive_duration("0s");
  sessions_.push_back(session);
  return session;
}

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
  session->mutable_properties()->erase("tervanix/session-pause-pending-jobs");
  pbadm::SessionUnpausePendingJobsResponse reply;
  reply.set_message(fmt::format("Unpaused {} pending job(s) in session {}",
                                session->status().queueing_job_count(), request.name()));
  return reply;
}

Reply<pbadm::UserResponse> SampleCluster::block(const pbadm::UserBlockRequest& request,
                                                const Metadata&) {
  blocked_.try_emplace(request.user_id(), Clock::now());
  pbadm::UserResponse reply;
  reply.set_message(fmt::format("User {} is blocked from running jobs", request.user_id()));
  return reply;
}

Reply<pbadm::UserResponse> SampleCluster::unblock(const pbadm::UserUnblockRequest& request,
                                                  const Metadata&) {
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
