// The sample cluster: the records it keeps, the data set it starts with, and the state that
// every handler works on under one lock. The handlers are defined by family: sample_jobs.cc,
// sample_resources.cc, sample_systems.cc, sample_log_export.cc and sample_sessions.cc;
// sample_check_volumes.cc stages the volumes on a user node.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sample_common.h"
#include "sample_data.h"
#include "zip_writer.h"

namespace vqctl::devserver {

struct ReplicaGroup {
  std::string type;
  int count;
};

struct Job {
  std::string name;
  std::string kind;   // compile, execute, inference
  std::string phase;  // RUNNING, QUEUED, SUCCEEDED, FAILED, CANCELLED
  std::string user;
  long long uid = 0;
  long long gid = 0;
  int priority = 250;
  std::string workflow;
  std::string pendingReason;
  std::map<std::string, std::string> labels;
  std::vector<std::string> systems;
  std::vector<ReplicaGroup> replicas;
  TimePoint created;
  std::optional<TimePoint> ended;
  std::optional<TimePoint> retention;
};

// A resource kind shown through Get: its table columns and how each object fills a row.
struct Kind {
  std::string singular;
  std::vector<std::string> columns;
  std::function<std::vector<std::string>(const json&)> row;
};

struct LogExport {
  std::string job;
  int runningPollsLeft = 0;
  pbctl::ExportTargetType target = pbctl::EXPORT_TARGET_TYPE_CLIENT_LOCAL;
  std::shared_ptr<ZipArchive> archive;
  std::string signature;  // of the archive, sent with every page
};

// The data set each family starts with.
std::vector<Job> sampleJobs(const SampleOptions& options, TimePoint now);
// The JSON objects of the other resources, by canonical type ("nodes", "systems", ...).
std::map<std::string, std::vector<json>> sampleObjects(TimePoint now);
std::map<std::string, Kind> sampleKinds();
std::vector<pbadm::Session> sampleSessions(const SampleOptions& options);
std::vector<pbctl::SystemEvent> sampleEvents(TimePoint started);
std::vector<pbadm::SystemMaintenanceWorkflow> sampleMaintenance(const SampleOptions& options,
                                                                TimePoint started);
// Moves the container path of every NFS volume below `root` (sample_check_volumes.cc).
void placeVolumesUnder(std::vector<json>& volumes, const std::string& root);

// The error of every call that names a job the cluster does not have in namespace `ns`.
std::unexpected<grpc::Status> jobNotFound(const std::string& name, const std::string& ns);

class SampleCluster : public std::enable_shared_from_this<SampleCluster> {
 public:
  explicit SampleCluster(const SampleOptions& options);

  void Install(testing::FakeClusterServer& server);

 private:
  template <class Req, class Resp>
  void on(testing::FakeClusterServer& server, testing::UnaryMethod<Req, Resp> method,
          Reply<Resp> (SampleCluster::*handler)(const Req&, const Metadata&)) {
    auto self = shared_from_this();
    server.Handle(method, [self, handler](const Req& request, const Metadata& metadata) {
      std::lock_guard lock(self->mu_);
      self->listCache_.clear();  // any other call may change what a list answers
      return (self.get()->*handler)(request, metadata);
    });
  }

  // A list whose answer is kept in wire form until any other call: serializing 10,000 sessions
  // or workflows anew costs the devserver more than the client takes to read them.
  template <class Req, class Resp>
  void onCachedList(testing::FakeClusterServer& server, testing::UnaryMethod<Req, Resp> method,
                    Reply<Resp> (SampleCluster::*handler)(const Req&, const Metadata&)) {
    auto self = shared_from_this();
    server.HandleRaw(method,
                     [self, handler, path = std::string(method.path)](
                         const Req& request, const Metadata& metadata) -> Reply<grpc::ByteBuffer> {
                       std::lock_guard lock(self->mu_);
                       std::string key = path + '\n' + request.SerializeAsString();
                       if (auto it = self->listCache_.find(key); it != self->listCache_.end())
                         return it->second;  // shares the slices
                       auto reply = (self.get()->*handler)(request, metadata);
                       if (!reply)
                         return std::unexpected(reply.error());
                       grpc::ByteBuffer bytes;
                       bool ownBuffer = false;
                       if (grpc::Status status = grpc::SerializationTraits<Resp>::Serialize(
                               *reply, &bytes, &ownBuffer);
                           !status.ok()) {
                         return std::unexpected(status);
                       }
                       self->listCache_.insert_or_assign(std::move(key), bytes);
                       return bytes;
                     });
  }

  // -- jobs (sample_jobs.cc) --
  Job* findJob(const std::string& name);
  Reply<pbctl::GetResponse> getJobs(const pbctl::GetRequest& request, const Metadata& metadata);
  grpc::Status listJobs(const pbctl::ListJobRequest& request, const Metadata& metadata,
                        grpc::ServerWriter<pbctl::ListJobResponse>& writer);
  std::shared_ptr<const std::vector<pbctl::ListJobResponse>> jobChunks(
      const pbctl::ListJobRequest& request, const Metadata& metadata);
  // The job after the label merge patch `labels`.
  Reply<json> patchJobLabels(const std::string& name, const json& labels, const Metadata& metadata);
  Reply<pbctl::CancelJobResponse> cancel(const pbctl::CancelJobRequest& request,
                                         const Metadata& metadata);
  Reply<pbctl::UpdateJobPriorityResponse> setPriority(
      const pbctl::UpdateJobPriorityRequest& request, const Metadata& metadata);
  Reply<pbctl::GetJobTopologyResponse> jobTopology(const pbctl::GetJobTopologyRequest& request,
                                                   const Metadata& metadata);

  // -- the other resources (sample_resources.cc) --
  Reply<pbctl::GetResponse> get(const pbctl::GetRequest& request, const Metadata& metadata);
  std::vector<json> objectsOf(const std::string& type);
  Reply<pbctl::ListResourceTypesResponse> listTypes(const pbctl::ListResourceTypesRequest&,
                                                    const Metadata&);
  Reply<pbctl::PatchResponse> patch(const pbctl::PatchRequest& request, const Metadata& metadata);
  Reply<pbctl::GetClusterTopologyResponse> clusterTopology(
      const pbctl::GetClusterTopologyRequest& request, const Metadata&);
  Reply<pbctl::GetDebugArtifactStatusResponse> artifactStatus(
      const pbctl::GetDebugArtifactStatusRequest& request, const Metadata&);
  Reply<pbctl::UpdateDebugArtifactStatusResponse> updateArtifactStatus(
      const pbctl::UpdateDebugArtifactStatusRequest& request, const Metadata&);
  Reply<pbctl::ClearWorkerCacheResponse> clearCache(const pbctl::ClearWorkerCacheRequest&,
                                                    const Metadata&);

  // -- log export (sample_log_export.cc) --
  Reply<pbctl::CreateLogExportResponse> createExport(const pbctl::CreateLogExportRequest& request,
                                                     const Metadata& metadata);
  Reply<pbctl::GetLogExportResponse> exportStatus(const pbctl::GetLogExportRequest& request,
                                                  const Metadata&);
  // A page in wire form, its chunk pointing into the archive's memory.
  Reply<grpc::ByteBuffer> download(const pbctl::DownloadLogExportRequest& request, const Metadata&);

  // -- sessions and users (sample_sessions.cc) --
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

  // -- systems: events, status and maintenance (sample_systems.cc) --
  Reply<pbctl::ListSystemEventsResponse> listEvents(const pbctl::ListSystemEventsRequest& request,
                                                    const Metadata&);
  Reply<pbadm::UpdateSystemStatusResponse> updateSystem(
      const pbadm::UpdateSystemStatusRequest& request, const Metadata&);
  Reply<pbadm::CreateSystemMaintenanceResponse> createMaintenance(
      const pbadm::CreateSystemMaintenanceRequest& request, const Metadata& metadata);
  Reply<pbadm::GetSystemMaintenanceResponse> getMaintenance(
      const pbadm::GetSystemMaintenanceRequest& request, const Metadata&);
  Reply<pbadm::ListSystemMaintenanceResponse> listMaintenance(
      const pbadm::ListSystemMaintenanceRequest& request, const Metadata&);

  SampleOptions options_;
  TimePoint started_;
  std::mutex mu_;
  std::vector<Job> jobs_;
  std::map<std::string, std::vector<json>> objects_;
  std::map<std::string, Kind> kinds_;
  struct RenderedChunks {
    int version;
    TimePoint rendered;
    std::shared_ptr<const std::vector<pbctl::ListJobResponse>> chunks;
  };
  int jobsVersion_ = 0;  // bumped by every change to a job
  std::map<std::string, RenderedChunks> chunkCache_;
  std::map<std::string, LogExport> exports_;                              // by id
  std::map<std::pair<std::string, std::string>, std::string> exportIds_;  // by namespace and job
  int exportCount_ = 0;
  int archiveCount_ = 0;
  std::vector<pbadm::Session> sessions_;
  std::vector<pbctl::SystemEvent> events_;
  std::map<unsigned long long, TimePoint> blocked_;
  std::vector<pbadm::SystemMaintenanceWorkflow> maintenance_;
  int maintenanceCount_ = 0;
  // Wire-form list answers by method and request (onCachedList).
  std::map<std::string, grpc::ByteBuffer> listCache_;
};

}  // namespace vqctl::devserver
