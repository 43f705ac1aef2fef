// An in-process stand-in for the cluster server: the three services on 127.0.0.1, with a
// replaceable handler per method, scripted failures, and a record of every call it received.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include <google/protobuf/message.h>
#include <grpcpp/grpcpp.h>

#include "workflow/appliance/cluster_mgmt/cluster.grpc.pb.h"
#include "workflow/appliance/cluster_mgmt/vqadm/vqadm.grpc.pb.h"
#include "workflow/appliance/cluster_mgmt/vqctl/v1/job.pb.h"
#include "workflow/appliance/cluster_mgmt/vqctl/v1/meta.pb.h"
#include "workflow/appliance/cluster_mgmt/vqctl/v1/volume.pb.h"
#include "workflow/appliance/cluster_mgmt/vqctl/vqctl.grpc.pb.h"

namespace vqctl::testing {

namespace pbctl = ::cluster::cluster_mgmt_pb::vqctl;
namespace pbv1 = ::cluster::cluster_mgmt_pb::vqctl::v1;
namespace pbadm = ::cluster::cluster_mgmt_pb::vqadm;
namespace pbcm = ::cluster::cluster_mgmt_pb;

// The raw bytes of a table answer: the named columns and the rows of cells.
std::string SerializeTable(const std::vector<std::string>& columns,
                           const std::vector<std::vector<std::string>>& rows);

// Client metadata of one call, keys lower-case as gRPC delivers them.
using Metadata = std::multimap<std::string, std::string>;

// What a unary handler answers: the reply, or a status to fail the call with.
template <class Resp>
using Reply = std::expected<Resp, grpc::Status>;

template <class Req, class Resp>
using UnaryHandler = std::function<Reply<Resp>(const Req&, const Metadata&)>;

// A handler that answers the reply in wire form, already serialized: its slices may point into
// memory the handler keeps, so that a large reply goes out without being copied.
template <class Req>
using RawUnaryHandler = std::function<Reply<grpc::ByteBuffer>(const Req&, const Metadata&)>;

// A stream handler writes any number of messages and returns the status that ends the stream.
template <class Req, class Resp>
using StreamHandler =
    std::function<grpc::Status(const Req&, const Metadata&, grpc::ServerWriter<Resp>&)>;

// A method path typed with its request and reply, so that handlers, scripted failures and
// recorded requests are checked against the right messages at compile time.
template <class Req, class Resp>
struct UnaryMethod {
  using Request = Req;
  using Response = Resp;
  const char* path;
};
template <class Req, class Resp>
struct StreamMethod {
  using Request = Req;
  using Response = Resp;
  const char* path;
};

// Every method the fake serves: (service prefix, name, request, reply).
#define VQCTL_FAKE_VQCTL_UNARY(X)                                                                  \
  X(VqCtlV1, Get, pbctl::GetRequest, pbctl::GetResponse)                                           \
  X(VqCtlV1, Patch, pbctl::PatchRequest, pbctl::PatchResponse)                                     \
  X(VqCtlV1, ListResourceTypes, pbctl::ListResourceTypesRequest, pbctl::ListResourceTypesResponse) \
  X(VqCtlV1, CreateLogExport, pbctl::CreateLogExportRequest, pbctl::CreateLogExportResponse)       \
  X(VqCtlV1, GetLogExport, pbctl::GetLogExportRequest, pbctl::GetLogExportResponse)                \
  X(VqCtlV1, DownloadLogExport, pbctl::DownloadLogExportRequest, pbctl::DownloadLogExportResponse) \
  X(VqCtlV1, ClearWorkerCache, pbctl::ClearWorkerCacheRequest, pbctl::ClearWorkerCacheResponse)    \
  X(VqCtlV1, GetServerConfig, pbctl::GetServerConfigRequest, pbctl::GetServerConfigResponse)       \
  X(VqCtlV1, CancelJobV2, pbctl::CancelJobRequest, pbctl::CancelJobResponse)                       \
  X(VqCtlV1, UpdateJobPriority, pbctl::UpdateJobPriorityRequest, pbctl::UpdateJobPriorityResponse) \
  X(VqCtlV1, GetDebugArtifactStatus, pbctl::GetDebugArtifactStatusRequest,                         \
    pbctl::GetDebugArtifactStatusResponse)                                                         \
  X(VqCtlV1, UpdateDebugArtifactStatus, pbctl::UpdateDebugArtifactStatusRequest,                   \
    pbctl::UpdateDebugArtifactStatusResponse)                                                      \
  X(VqCtlV1, GetClusterTopology, pbctl::GetClusterTopologyRequest,                                 \
    pbctl::GetClusterTopologyResponse)                                                             \
  X(VqCtlV1, GetJobTopology, pbctl::GetJobTopologyRequest, pbctl::GetJobTopologyResponse)          \
  X(VqCtlV1, ReportSystemEvent, pbctl::ReportSystemEventRequest, pbctl::ReportSystemEventResponse) \
  X(VqCtlV1, ListSystemEvents, pbctl::ListSystemEventsRequest, pbctl::ListSystemEventsResponse)

#define VQCTL_FAKE_VQADM_UNARY(X)                                                      \
  X(VqAdmV1, CreateSession, pbadm::CreateSessionRequest, pbadm::Session)               \
  X(VqAdmV1, UpdateSession, pbadm::UpdateSessionRequest, pbadm::Session)               \
  X(VqAdmV1, GetSession, pbadm::GetSessionRequest, pbadm::Session)                     \
  X(VqAdmV1, ListSession, pbadm::ListSessionRequest, pbadm::ListSessionResponse)       \
  X(VqAdmV1, DeleteSession, pbadm::DeleteSessionRequest, pbadm::DeleteSessionResponse) \
  X(VqAdmV1, SessionPausePendingJobs, pbadm::SessionPausePendingJobsRequest,           \
    pbadm::SessionPausePendingJobsResponse)                                            \
  X(VqAdmV1, SessionUnpausePendingJobs, pbadm::SessionUnpausePendingJobsRequest,       \
    pbadm::SessionUnpausePendingJobsResponse)                                          \
  X(VqAdmV1, UpdateSystemStatus, pbadm::UpdateSystemStatusRequest,                     \
    pbadm::UpdateSystemStatusResponse)                                                 \
  X(VqAdmV1, CreateSystemMaintenance, pbadm::CreateSystemMaintenanceRequest,           \
    pbadm::CreateSystemMaintenanceResponse)                                            \
  X(VqAdmV1, GetSystemMaintenance, pbadm::GetSystemMaintenanceRequest,                 \
    pbadm::GetSystemMaintenanceResponse)                                               \
  X(VqAdmV1, ListSystemMaintenance, pbadm::ListSystemMaintenanceRequest,               \
    pbadm::ListSystemMaintenanceResponse)                                              \
  X(VqAdmV1, UserBlock, pbadm::UserBlockRequest, pbadm::UserResponse)                  \
  X(VqAdmV1, UserUnblock, pbadm::UserUnblockRequest, pbadm::UserResponse)              \
  X(VqAdmV1, UserListBlocked, pbadm::UserListBlockedRequest, pbadm::UserListBlockedResponse)

// Typed method constants: methods::kGet, methods::kListJobs, methods::kCreateSession, ... and
// methods::kClusterGetServerConfig for the ClusterManagement service.
namespace methods {
#define VQCTL_FAKE_METHOD_CONST(svc, name, req, resp) \
  inline constexpr UnaryMethod<req, resp> k##name{"/" svc##_PREFIX #name};
#define VqCtlV1_PREFIX "cluster.cluster_mgmt_pb.vqctl.VqCtlV1/"
#define VqAdmV1_PREFIX "cluster.cluster_mgmt_pb.vqadm.VqAdmV1/"
VQCTL_FAKE_VQCTL_UNARY(VQCTL_FAKE_METHOD_CONST)
VQCTL_FAKE_VQADM_UNARY(VQCTL_FAKE_METHOD_CONST)
#undef VqCtlV1_PREFIX
#undef VqAdmV1_PREFIX
#undef VQCTL_FAKE_METHOD_CONST
inline constexpr StreamMethod<pbctl::ListJobRequest, pbctl::ListJobResponse> kListJobs{
    "/cluster.cluster_mgmt_pb.vqctl.VqCtlV1/ListJobs"};
inline constexpr UnaryMethod<pbcm::GetServerConfigRequest, pbcm::GetServerConfigResponse>
    kClusterGetServerConfig{"/cluster.cluster_mgmt_pb.ClusterManagement/GetServerConfig"};
}  // namespace methods

// One call as the server saw it.
struct RecordedCall {
  std::string method;  // e.g. "/cluster.cluster_mgmt_pb.vqctl.VqCtlV1/Get"
  std::shared_ptr<const google::protobuf::Message> request;
  Metadata metadata;
  std::string authority;  // the :authority the client sent
};

struct FakeServerOptions {
  std::string listen = "127.0.0.1:0";
  // Both set: serve TLS with this certificate chain and key (PEM); otherwise insecure.
  std::string tlsCertPem;
  std::string tlsKeyPem;
  // High enough for replies above the client's 10 MiB receive limit.
  int maxSendMessageBytes = 64 << 20;
  int maxReceiveMessageBytes = 64 << 20;
  // How long Shutdown lets calls in flight finish before cancelling them.
  std::chrono::milliseconds shutdownGrace{200};
  // Serve the methods that can have raw handlers (HandleRaw) through gRPC's callback API, so that
  // their replies go out as the handler serialized them: the devserver's large archive pages and
  // lists. Off, such a reply is parsed back into its message first: ThreadSanitizer cannot follow
  // the callback API's handover between gRPC's threads, whose library is not instrumented, and
  // reports it as races.
  bool rawReplies = false;
};

// Serves VqCtlV1, VqAdmV1 and ClusterManagement (synchronous API) until destroyed.
//
// Defaults: GetServerConfig (both services) says user auth is off; ListResourceTypes lists a
// few types; Get and each ListJobs chunk answer an empty list in the form asked for (an empty
// Table for protobuf/table, {"items":[]} for JSON, an empty message for protobuf/object);
// ListJobs sends one such chunk; every other method answers OK with an empty reply.
//
// Replies that are not valid protobuf cannot be sent through these typed services; use
// RawReplyServer (below) for that.
class FakeClusterServer {
 public:
  // Starts serving; aborts the process with a message when the port cannot be bound.
  explicit FakeClusterServer(FakeServerOptions options = {});
  // Starts serving; a bind failure is returned as text (for the devserver's command line).
  static std::expected<std::unique_ptr<FakeClusterServer>, std::string> Create(
      FakeServerOptions options);
  ~FakeClusterServer();
  FakeClusterServer(const FakeClusterServer&) = delete;
  FakeClusterServer& operator=(const FakeClusterServer&) = delete;

  std::string Address() const;  // "127.0.0.1:<port>"
  int Port() const { return port_; }
  bool IsTls() const { return !options_.tlsCertPem.empty(); }

  // Replaces the handler of a method; the last one set wins. An empty handler (nullptr) makes
  // the method answer UNIMPLEMENTED, as a server without it would.
  template <class Req, class Resp>
  void Handle(UnaryMethod<Req, Resp> method, std::type_identity_t<UnaryHandler<Req, Resp>> handler);
  template <class Req, class Resp>
  void Handle(StreamMethod<Req, Resp> method,
              std::type_identity_t<StreamHandler<Req, Resp>> handler);
  // Replies serialized by the handler (see RawUnaryHandler); replaces the method's handler as
  // Handle does. Only the archive download, the session list and the maintenance list can be
  // served this way, and only with FakeServerOptions::rawReplies are the bytes sent as they are.
  template <class Req, class Resp>
  void HandleRaw(UnaryMethod<Req, Resp> method, std::type_identity_t<RawUnaryHandler<Req>> handler);
  // Answers every call of a unary method with this reply (or status).
  template <class Req, class Resp>
  void Answer(UnaryMethod<Req, Resp> method, std::type_identity_t<Reply<Resp>> reply);
  // Answers every call of a stream method with these messages, then the end status.
  template <class Req, class Resp>
  void Answer(StreamMethod<Req, Resp> method, std::vector<Resp> messages,
              grpc::Status end = grpc::Status::OK);

  // The next `count` calls of the method fail with `status` before any handler runs
  // (e.g. UNAVAILABLE twice, then the handler answers).
  void FailFirst(std::string_view method, int count, grpc::Status status);
  template <class M>
  void FailFirst(M method, int count, grpc::Status status) {
    FailFirst(std::string_view(method.path), count, std::move(status));
  }
  // Calls of the method never answer: they wait until the client gives up or the server
  // shuts down (Shutdown cancels them after its grace period).
  void Hang(std::string_view method);
  template <class M>
  void Hang(M method) {
    Hang(std::string_view(method.path));
  }
  // For handlers that hang or pause on their own: waits until Shutdown starts or `timeout`
  // passes; true when the server is shutting down.
  bool WaitForShutdown(std::chrono::milliseconds timeout = std::chrono::hours(1));
  // Stops the server from a handler (a dropped connection as the client sees it): shutdown
  // runs on a thread of its own with no grace, so calls in flight are cancelled and new
  // connections are refused. The handler should return promptly afterwards.
  void ShutdownSoon();

  std::vector<RecordedCall> Calls() const;
  std::vector<RecordedCall> CallsTo(std::string_view method) const;
  template <class M>
  std::vector<RecordedCall> CallsTo(M method) const {
    return CallsTo(std::string_view(method.path));
  }
  // The requests of every call of a method, in arrival order.
  template <class T>
  std::vector<T> Requests(std::string_view method) const;
  template <class Req, class Resp>
  std::vector<Req> Requests(UnaryMethod<Req, Resp> method) const {
    return Requests<Req>(method.path);
  }
  template <class Req, class Resp>
  std::vector<Req> Requests(StreamMethod<Req, Resp> method) const {
    return Requests<Req>(method.path);
  }
  void ClearCalls();

  // Stops serving; idempotent, also run by the destructor.
  void Shutdown();

  // The default answers, for handlers that only change some calls.
  static pbctl::GetResponse EmptyGetResponse(const pbctl::GetRequest& request);
  static pbctl::ListJobResponse EmptyListJobResponse(const pbctl::ListJobRequest& request);

  // Used by the service implementations.
  struct Services;
  template <class Req, class Resp>
  grpc::Status ServeUnary(const char* method, grpc::ServerContext* ctx, const Req* req, Resp* resp);
  template <class Req, class Resp>
  grpc::Status ServeStream(const char* method, grpc::ServerContext* ctx, const Req* req,
                           grpc::ServerWriter<Resp>* writer);
  template <class Req, class Resp>
  grpc::ServerUnaryReactor* ServeRaw(const char* method, grpc::CallbackServerContext* ctx,
                                     const grpc::ByteBuffer& request, grpc::ByteBuffer* reply);

 private:
  struct StartTag {};
  FakeClusterServer(StartTag, FakeServerOptions options);
  std::optional<std::string> Start();
  void InstallDefaults();
  void SetHandler(std::string_view method, std::shared_ptr<void> handler);
  std::shared_ptr<void> GetHandler(std::string_view method) const;
  template <class Req, class Resp>
  grpc::Status AnswerRaw(const char* method, grpc::ServerContextBase* ctx, const Req& request,
                         grpc::ByteBuffer* reply);
  // Records the call and plays scripted failures and hangs; a status means "answer this".
  std::optional<grpc::Status> Prologue(const char* method, grpc::ServerContextBase* ctx,
                                       const google::protobuf::Message& request,
                                       Metadata& metadata);

  FakeServerOptions options_;
  std::unique_ptr<Services> services_;
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;

  mutable std::mutex mu_;
  std::condition_variable shutdownCv_;
  bool shuttingDown_ = false;
  std::map<std::string, std::shared_ptr<void>, std::less<>> handlers_;
  std::map<std::string, std::shared_ptr<void>, std::less<>> rawHandlers_;
  // Raw calls being answered on threads of their own; Shutdown waits for them.
  int rawCallsInFlight_ = 0;
  std::map<std::string, std::pair<int, grpc::Status>, std::less<>> failures_;
  std::map<std::string, bool, std::less<>> hangs_;
  std::vector<RecordedCall> calls_;
  std::once_flag shutdownOnce_;
  std::thread shutdownThread_;
};

// Answers every method path with fixed raw bytes, unchecked: the way to send a reply the
// client cannot decode. Built on grpc::CallbackGenericService, so it knows no service and
// accepts any method. Methods without a reply of their own get the default reply, which
// starts empty (an empty message of any type, so GetServerConfig and the like still succeed).
// What the client sees (gRPC C++ 1.51): an undecodable unary reply fails with UNIMPLEMENTED
// "No message returned for unary request"; on a stream the reads simply end and Finish()
// reports OK, so a stream of garbage looks like an empty list.
class RawReplyServer {
 public:
  explicit RawReplyServer(FakeServerOptions options = {});
  ~RawReplyServer();
  RawReplyServer(const RawReplyServer&) = delete;
  RawReplyServer& operator=(const RawReplyServer&) = delete;

  std::string Address() const;
  int Port() const { return port_; }

  void SetReply(std::string method, std::string bytes);
  template <class M>
  void SetReply(M method, std::string bytes) {
    SetReply(std::string(method.path), std::move(bytes));
  }
  void SetDefaultReply(std::string bytes);
  // The bytes for a method: its own reply, else the default.
  std::string ReplyFor(const std::string& method) const;
  // Method paths of the calls received, in arrival order.
  std::vector<std::string> CalledMethods() const;
  void RecordCall(std::string method);
  void Shutdown();

 private:
  class Service;
  std::unique_ptr<Service> service_;
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::map<std::string, std::string> replies_;
  std::string defaultReply_;
  std::vector<std::string> calls_;
  std::once_flag shutdownOnce_;
};

// ---- template members ----

[[noreturn]] void FakeServerFatal(std::string_view message);

template <class Req, class Resp>
void FakeClusterServer::Handle(UnaryMethod<Req, Resp> method,
                               std::type_identity_t<UnaryHandler<Req, Resp>> handler) {
  SetHandler(method.path, std::make_shared<UnaryHandler<Req, Resp>>(std::move(handler)));
}

template <class Req, class Resp>
void FakeClusterServer::Handle(StreamMethod<Req, Resp> method,
                               std::type_identity_t<StreamHandler<Req, Resp>> handler) {
  SetHandler(method.path, std::make_shared<StreamHandler<Req, Resp>>(std::move(handler)));
}

template <class Req, class Resp>
void FakeClusterServer::Answer(UnaryMethod<Req, Resp> method,
                               std::type_identity_t<Reply<Resp>> reply) {
  Handle(method, [reply = std::move(reply)](const Req&, const Metadata&) { return reply; });
}

template <class Req, class Resp>
void FakeClusterServer::Answer(StreamMethod<Req, Resp> method, std::vector<Resp> messages,
                               grpc::Status end) {
  Handle(method, [messages = std::move(messages), end = std::move(end)](
                     const Req&, const Metadata&, grpc::ServerWriter<Resp>& writer) {
    for (const auto& message : messages) {
      if (!writer.Write(message))
        return grpc::Status(grpc::StatusCode::CANCELLED, "client left");
    }
    return end;
  });
}

template <class T>
std::vector<T> FakeClusterServer::Requests(std::string_view method) const {
  std::vector<T> out;
  for (const auto& call : CallsTo(method)) {
    if (auto* typed = dynamic_cast<const T*>(call.request.get())) {
      out.push_back(*typed);
      continue;
    }
    // Asked for another type than the method's: reinterpret the wire bytes.
    T parsed;
    if (!parsed.ParseFromString(call.request->SerializeAsString())) {
      FakeServerFatal("Requests<T>: recorded request does not parse as the type asked for");
    }
    out.push_back(std::move(parsed));
  }
  return out;
}

template <class Req, class Resp>
grpc::Status FakeClusterServer::ServeUnary(const char* method, grpc::ServerContext* ctx,
                                           const Req* req, Resp* resp) {
  Metadata metadata;
  if (auto status = Prologue(method, ctx, *req, metadata))
    return *status;
  auto handler = std::static_pointer_cast<UnaryHandler<Req, Resp>>(GetHandler(method));
  if (!handler || !*handler)
    return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, method);
  auto reply = (*handler)(*req, metadata);
  if (!reply)
    return reply.error();
  *resp = std::move(*reply);
  return grpc::Status::OK;
}

template <class Req, class Resp>
grpc::Status FakeClusterServer::ServeStream(const char* method, grpc::ServerContext* ctx,
                                            const Req* req, grpc::ServerWriter<Resp>* writer) {
  Metadata metadata;
  if (auto status = Prologue(method, ctx, *req, metadata))
    return *status;
  auto handler = std::static_pointer_cast<StreamHandler<Req, Resp>>(GetHandler(method));
  if (!handler || !*handler)
    return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, method);
  return (*handler)(*req, metadata, *writer);
}

}  // namespace vqctl::testing
