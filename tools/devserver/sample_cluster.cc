// The sample cluster's start: its data set, and the handler of every method it serves.
#include "sample_cluster.h"

namespace vqctl::devserver {

// Builds the in-memory state of the sample cluster and connects the server's methods to the
// handlers that work on it. InstallSampleData creates the cluster in a shared_ptr and calls
// Install, whose registrations capture that pointer, so the cluster outlives the call. Handlers
// registered through on or onCachedList run under one mutex, and those from on also empty the list
// cache first.
SampleCluster::SampleCluster(const SampleOptions& options)
    : options_(options), started_(Clock::now()) {
  jobs_ = sampleJobs(options, started_);
  objects_ = sampleObjects(started_);
  // Has to follow the filling of objects_, as it rewrites the paths in place: root /tmp/demo/
  // turns /data into /tmp/demo/data. Volumes without an nfs entry stay as they are.
  if (!options.volumeRoot.empty())
    placeVolumesUnder(objects_["volumes"], options.volumeRoot);
  kinds_ = sampleKinds();
  sessions_ = sampleSessions(options);
  events_ = sampleEvents(started_);
  blocked_[1042] = started_ - std::chrono::days(3);
  maintenance_ = sampleMaintenance(options, started_);
}

void SampleCluster::Install(testing::FakeClusterServer& server) {
  // Registered through on, even a read such as Get clears the list cache, so the next cached list
  // is serialized anew.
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
  // A repeated request gets the stored bytes without running the handler, so this registration
  // suits only handlers that change nothing.
  onCachedList(server, methods::kListSession, &SampleCluster::listSessions);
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
  onCachedList(server, methods::kListSystemMaintenance, &SampleCluster::listMaintenance);

  // Pages are served without the lock: an archive is immutable once made.
  auto self = shared_from_this();
  server.HandleRaw(methods::kDownloadLogExport,
                   [self](const pbctl::DownloadLogExportRequest& request,
                          const Metadata& metadata) { return self->download(request, metadata); });
  // The reply is streamed through writer and only a status is returned, which does not fit on;
  // listJobs is therefore entered without mu_ held.
  server.Handle(methods::kListJobs,
                [self](const pbctl::ListJobRequest& request, const Metadata& metadata,
                       grpc::ServerWriter<pbctl::ListJobResponse>& writer) {
                  return self->listJobs(request, metadata, writer);
                });
  // The reply is fixed and touches no cluster state, hence no self, no lock and no clearing of the
  // list cache.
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

void InstallSampleData(testing::FakeClusterServer& server, const SampleOptions& options) {
  // Install needs an object already owned by a shared_ptr: shared_from_this throws
  // std::bad_weak_ptr otherwise, which also rules out calling Install from the constructor.
  std::make_shared<SampleCluster>(options)->Install(server);
}

}  // namespace vqctl::devserver
