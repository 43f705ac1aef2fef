// The fake cluster server: service plumbing, call records, scripted failures and shutdown.
#include "support/fake_server.h"

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

namespace vqctl::testing {

// Runs real gRPC servers in the test process. In FakeClusterServer, service classes generated from
// the method lists forward each call to ServeUnary, ServeStream or ServeRaw, which pass through
// Prologue (record, scripted failure, hang) and then run the handler stored under the method's
// path. Handlers are type-erased, and the path decides the type they are cast back to. One mutex
// guards handlers, scripts, records and the shutdown flag, and is released while a handler runs.
// RawReplyServer skips typed messages and answers any path with stored bytes.
void FakeServerFatal(std::string_view message) {
  // A string_view need not end in a null character, so its length goes in as the precision.
  std::fprintf(stderr, "fake cluster server: %.*s\n", static_cast<int>(message.size()),
               message.data());
  std::fflush(stderr);
  std::abort();
}

namespace {

// A string_ref is a pointer and a length into gRPC's own memory; the copy outlives the call.
std::string ToString(grpc::string_ref ref) {
  return std::string(ref.data(), ref.size());
}

// TLS needs both PEM texts; with either one empty the port is plaintext. The pair takes the key
// first, then the certificate chain.
std::shared_ptr<grpc::ServerCredentials> ServerCredentials(const FakeServerOptions& options) {
  if (options.tlsCertPem.empty() || options.tlsKeyPem.empty()) {
    return grpc::InsecureServerCredentials();
  }
  grpc::SslServerCredentialsOptions ssl;
  ssl.pem_key_cert_pairs.push_back({options.tlsKeyPem, options.tlsCertPem});
  return grpc::SslServerCredentials(ssl);
}

// The answer shape that a Get or ListJobs request asks for, with no resources in it.
std::string EmptyRaw(pbctl::SerializationMethod accept) {
  if (accept == pbctl::JSON_METHOD)
    return R"({"items":[]})";
  // An empty Table and an empty resource message both serialize to no bytes.
  return std::string();
}

// A table request is answered as PROTOBUF_METHOD too, since a table is itself a protobuf message;
// only JSON keeps a content type of its own.
pbctl::SerializationMethod ContentTypeFor(pbctl::SerializationMethod accept) {
  return accept == pbctl::JSON_METHOD ? pbctl::JSON_METHOD : pbctl::PROTOBUF_METHOD;
}

}  // namespace

// The gRPC service objects behind the fake. They hold no state but the owner pointer, so they must
// not outlive the FakeClusterServer.
struct FakeClusterServer::Services {
  // The base is a parameter so that the same overrides can sit on the plain generated service or
  // on one with some methods switched to the raw callback API.
  template <class Base>
  class VqCtlOn : public Base {
   public:
    explicit VqCtlOn(FakeClusterServer* owner) : owner_(owner) {}
// For Get this defines an override that calls ServeUnary(methods::kGet.path, ...). A method added
// to the list in the header thus gets its constant, its override and its default handler together.
#define VQCTL_FAKE_OVERRIDE(svc, name, req, resp)                                         \
  grpc::Status name(grpc::ServerContext* ctx, const req* request, resp* reply) override { \
    return owner_->ServeUnary(methods::k##name.path, ctx, request, reply);                \
  }
    VQCTL_FAKE_VQCTL_UNARY(VQCTL_FAKE_OVERRIDE)
    grpc::Status ListJobs(grpc::ServerContext* ctx, const pbctl::ListJobRequest* request,
                          grpc::ServerWriter<pbctl::ListJobResponse>* writer) override {
      return owner_->ServeStream(methods::kListJobs.path, ctx, request, writer);
    }

   protected:
    FakeClusterServer* owner_;
  };
  using VqCtl = VqCtlOn<pbctl::VqCtlV1::Service>;

  template <class Base>
  class VqAdmOn : public Base {
   public:
    explicit VqAdmOn(FakeClusterServer* owner) : owner_(owner) {}
    VQCTL_FAKE_VQADM_UNARY(VQCTL_FAKE_OVERRIDE)
#undef VQCTL_FAKE_OVERRIDE

   protected:
    FakeClusterServer* owner_;
  };
  using VqAdm = VqAdmOn<pbadm::VqAdmV1::Service>;

  // The methods that can have raw handlers, served through the callback API: that is the way a
  // handler can answer bytes it serialized itself (their synchronous overrides above are then
  // never called).
#define VQCTL_FAKE_RAW_OVERRIDE(name, req, resp)                                           \
  grpc::ServerUnaryReactor* name(grpc::CallbackServerContext* ctx,                         \
                                 const grpc::ByteBuffer* request, grpc::ByteBuffer* reply) \
      override {                                                                           \
    return owner_->ServeRaw<req, resp>(methods::k##name.path, ctx, *request, reply);       \
  }
  // The wrapper base marks DownloadLogExport as a raw callback method; the other methods stay
  // synchronous. The raw override differs from the synchronous one by its context and buffer
  // parameters, so both can exist in one class.
  class RawVqCtl final
      : public VqCtlOn<
            pbctl::VqCtlV1::WithRawCallbackMethod_DownloadLogExport<pbctl::VqCtlV1::Service>> {
   public:
    using VqCtlOn::VqCtlOn;
    VQCTL_FAKE_RAW_OVERRIDE(DownloadLogExport, pbctl::DownloadLogExportRequest,
                            pbctl::DownloadLogExportResponse)
  };
  // Each WithRawCallbackMethod layer switches one method, so two are nested here.
  class RawVqAdm final
      : public VqAdmOn<pbadm::VqAdmV1::WithRawCallbackMethod_ListSession<
            pbadm::VqAdmV1::WithRawCallbackMethod_ListSystemMaintenance<pbadm::VqAdmV1::Service>>> {
   public:
    using VqAdmOn::VqAdmOn;
    VQCTL_FAKE_RAW_OVERRIDE(ListSession, pbadm::ListSessionRequest, pbadm::ListSessionResponse)
    VQCTL_FAKE_RAW_OVERRIDE(ListSystemMaintenance, pbadm::ListSystemMaintenanceRequest,
                            pbadm::ListSystemMaintenanceResponse)
  };
#undef VQCTL_FAKE_RAW_OVERRIDE

  // Its GetServerConfig has another path than the VqCtlV1 method of the same name, so the two have
  // separate handlers and records.
  class Cluster final : public pbcm::ClusterManagement::Service {
   public:
    explicit Cluster(FakeClusterServer* owner) : owner_(owner) {}
    grpc::Status GetServerConfig(grpc::ServerContext* ctx,
                                 const pbcm::GetServerConfigRequest* request,
                                 pbcm::GetServerConfigResponse* reply) override {
      return owner_->ServeUnary(methods::kClusterGetServerConfig.path, ctx, request, reply);
    }

   private:
    FakeClusterServer* owner_;
  };

  // Raw or plain is fixed here for the server's lifetime. Both branches are spelled as
  // unique_ptr<grpc::Service> because the conditional operator needs one common type.
  Services(FakeClusterServer* owner, bool rawReplies)
      : vqctl(rawReplies ? std::unique_ptr<grpc::Service>(new RawVqCtl(owner))
                         : std::unique_ptr<grpc::Service>(new VqCtl(owner))),
        vqadm(rawReplies ? std::unique_ptr<grpc::Service>(new RawVqAdm(owner))
                         : std::unique_ptr<grpc::Service>(new VqAdm(owner))),
        cluster(owner) {}
  std::unique_ptr<grpc::Service> vqctl;
  std::unique_ptr<grpc::Service> vqadm;
  Cluster cluster;
};

// Prepares everything but does not listen. The defaults go in before Start, so even the first call
// finds a handler. The services read options_, as the parameter has been moved from by then.
FakeClusterServer::FakeClusterServer(StartTag, FakeServerOptions options)
    : options_(std::move(options)),
      services_(std::make_unique<Services>(this, options_.rawReplies)) {
  InstallDefaults();
}

FakeClusterServer::FakeClusterServer(FakeServerOptions options)
    : FakeClusterServer(StartTag{}, std::move(options)) {
  if (auto error = Start())
    FakeServerFatal(*error);
}

std::expected<std::unique_ptr<FakeClusterServer>, std::string> FakeClusterServer::Create(
    FakeServerOptions options) {
  // make_unique cannot reach the private constructor, hence the plain new.
  std::unique_ptr<FakeClusterServer> server(new FakeClusterServer(StartTag{}, std::move(options)));
  if (auto error = server->Start())
    return std::unexpected(*error);
  return server;
}

// If ShutdownSoon's thread is already inside Shutdown, call_once blocks here until it is done. The
// join must follow, because destroying a joinable std::thread terminates the process.
FakeClusterServer::~FakeClusterServer() {
  Shutdown();
  if (shutdownThread_.joinable())
    shutdownThread_.join();
}

std::optional<std::string> FakeClusterServer::Start() {
  grpc::ServerBuilder builder;
  builder.AddListeningPort(options_.listen, ServerCredentials(options_), &port_);
  builder.RegisterService(services_->vqctl.get());
  builder.RegisterService(services_->vqadm.get());
  builder.RegisterService(&services_->cluster);
  builder.SetMaxSendMessageSize(options_.maxSendMessageBytes);
  builder.SetMaxReceiveMessageSize(options_.maxReceiveMessageBytes);
  server_ = builder.BuildAndStart();
  if (!server_ || port_ == 0) {
    // A null server_ tells Shutdown, which the destructor still runs, that there is nothing to
    // stop.
    server_.reset();
    return "cannot listen on " + options_.listen;
  }
  return std::nullopt;
}

std::string FakeClusterServer::Address() const {
  return "127.0.0.1:" + std::to_string(port_);
}

// Echoes the requested type. A JSON request gets {"items":[]}; a table request gets
// PROTOBUF_METHOD with zero bytes, which parse as an empty Table.
pbctl::GetResponse FakeClusterServer::EmptyGetResponse(const pbctl::GetRequest& request) {
  pbctl::GetResponse reply;
  reply.set_type(request.type());
  reply.set_content_type(ContentTypeFor(request.accept()));
  reply.set_raw(EmptyRaw(request.accept()));
  return reply;
}

pbctl::ListJobResponse FakeClusterServer::EmptyListJobResponse(
    const pbctl::ListJobRequest& request) {
  pbctl::ListJobResponse reply;
  reply.set_content_type(ContentTypeFor(request.accept()));
  reply.set_raw(EmptyRaw(request.accept()));
  return reply;
}

// The order matters: the macros first give each unary method an empty reply, then the Handle calls
// below replace some of those, since the last handler set wins. ListJobs is a stream and not in
// the lists, so it is set only here.
void FakeClusterServer::InstallDefaults() {
#define VQCTL_FAKE_DEFAULT(svc, name, req, resp) \
  Handle(methods::k##name, [](const req&, const Metadata&) { return resp(); });
  VQCTL_FAKE_VQCTL_UNARY(VQCTL_FAKE_DEFAULT)
  VQCTL_FAKE_VQADM_UNARY(VQCTL_FAKE_DEFAULT)
#undef VQCTL_FAKE_DEFAULT
  Handle(methods::kClusterGetServerConfig,
         [](const pbcm::GetServerConfigRequest&, const Metadata&) {
           pbcm::GetServerConfigResponse reply;
           reply.set_cluster_server_semantic_version("1.13.0");
           reply.set_job_operator_semantic_version("1.13.0");
           return reply;
         });
  Handle(methods::kListResourceTypes, [](const pbctl::ListResourceTypesRequest&, const Metadata&) {
    pbctl::ListResourceTypesResponse reply;
    for (const char* name : {"jobs", "nodes", "nodegroups", "systems", "volumes", "versions"}) {
      reply.add_items()->set_name(name);
    }
    return reply;
  });
  Handle(methods::kGet, [](const pbctl::GetRequest& request, const Metadata&) {
    return EmptyGetResponse(request);
  });
  Handle(methods::kListJobs, [](const pbctl::ListJobRequest& request, const Metadata&,
                                grpc::ServerWriter<pbctl::ListJobResponse>& writer) {
    writer.Write(EmptyListJobResponse(request));
    return grpc::Status::OK;
  });
}

// AnswerRaw looks in rawHandlers_ first, so a raw handler left in place would hide the new one.
// Both maps change under one lock, and no call sees a half-made replacement.
void FakeClusterServer::SetHandler(std::string_view method, std::shared_ptr<void> handler) {
  std::lock_guard lock(mu_);
  handlers_.insert_or_assign(std::string(method), std::move(handler));
  if (auto it = rawHandlers_.find(method); it != rawHandlers_.end())
    rawHandlers_.erase(it);
}

// With rawReplies on, the handler goes into rawHandlers_ and hides any typed handler of the
// method. With it off, the handler is wrapped as a typed one that parses its bytes back into Resp,
// so tests can use the same handler in both modes.
template <class Req, class Resp>
void FakeClusterServer::HandleRaw(UnaryMethod<Req, Resp> method,
                                  std::type_identity_t<RawUnaryHandler<Req>> handler) {
  if (!options_.rawReplies) {
    Handle(
        method,
        [handler = std::move(handler)](const Req& request,
                                       const Metadata& metadata) -> Reply<Resp> {
          auto bytes = handler(request, metadata);
          if (!bytes)
            return std::unexpected(bytes.error());
          Resp reply;
          // Bytes that do not parse fail the call with the parser's status in this mode; in raw
          // mode they would go out unchecked.
          if (grpc::Status status = grpc::SerializationTraits<Resp>::Deserialize(&*bytes, &reply);
              !status.ok()) {
            return std::unexpected(status);
          }
          return reply;
        });
    return;
  }
  std::lock_guard lock(mu_);
  rawHandlers_.insert_or_assign(std::string(method.path),
                                std::make_shared<RawUnaryHandler<Req>>(std::move(handler)));
}

// Only the methods the raw services serve.
template void FakeClusterServer::HandleRaw(
    UnaryMethod<pbctl::DownloadLogExportRequest, pbctl::DownloadLogExportResponse>,
    RawUnaryHandler<pbctl::DownloadLogExportRequest>);
// The body of HandleRaw is in this file, so another raw method needs an instantiation here as well
// as a raw override in Services; otherwise its callers do not link.
template void FakeClusterServer::HandleRaw(
    UnaryMethod<pbadm::ListSessionRequest, pbadm::ListSessionResponse>,
    RawUnaryHandler<pbadm::ListSessionRequest>);
template void FakeClusterServer::HandleRaw(
    UnaryMethod<pbadm::ListSystemMaintenanceRequest, pbadm::ListSystemMaintenanceResponse>,
    RawUnaryHandler<pbadm::ListSystemMaintenanceRequest>);

// Handlers may block (hangs, delays, a shutdown started from the handler), which a callback
// must not: each call is answered on a thread of its own.
template <class Req, class Resp>
grpc::ServerUnaryReactor* FakeClusterServer::ServeRaw(const char* method,
                                                      grpc::CallbackServerContext* ctx,
                                                      const grpc::ByteBuffer& request,
                                                      grpc::ByteBuffer* reply) {
  grpc::ServerUnaryReactor* reactor = ctx->DefaultReactor();
  // Deserialize takes a mutable buffer and empties it, while the request is const. The copy shares
  // the slices and does not duplicate the payload.
  grpc::ByteBuffer bytes(request);
  Req parsed;
  // A request that does not parse is refused before Prologue, so it never shows up in Calls().
  if (grpc::Status status = grpc::SerializationTraits<Req>::Deserialize(&bytes, &parsed);
      !status.ok()) {
    reactor->Finish(status);
    return reactor;
  }
  {
    // Counted before the thread starts; otherwise Shutdown could see zero and let the server be
    // destroyed under a thread about to run.
    std::lock_guard lock(mu_);
    ++rawCallsInFlight_;
  }
  std::thread([this, method, ctx, reactor, reply, parsed = std::move(parsed)] {
    // ctx, reply and the reactor belong to gRPC and may be gone once Finish is called. After it
    // the thread touches only the owner's members, which the count keeps alive.
    reactor->Finish(AnswerRaw<Req, Resp>(method, ctx, parsed, reply));
    std::lock_guard lock(mu_);
    --rawCallsInFlight_;
    // Notifying with the lock held keeps Shutdown from returning, and the condition variable from
    // being destroyed, before this call is over.
    shutdownCv_.notify_all();
  }).detach();
  return reactor;
}

// The raw counterpart of ServeUnary: the same Prologue, then a raw handler if there is one, else
// the typed handler with its reply serialized here.
template <class Req, class Resp>
grpc::Status FakeClusterServer::AnswerRaw(const char* method, grpc::ServerContextBase* ctx,
                                          const Req& request, grpc::ByteBuffer* reply) {
  Metadata metadata;
  if (auto status = Prologue(method, ctx, request, metadata))
    return *status;
  // The shared_ptr is copied under the lock and called outside it. A handler may therefore block
  // or call back into the server, and replacing it meanwhile does not destroy the running one.
  std::shared_ptr<void> raw;
  {
    std::lock_guard lock(mu_);
    if (auto it = rawHandlers_.find(method); it != rawHandlers_.end())
      raw = it->second;
  }
  if (raw) {
    auto answer = (*std::static_pointer_cast<RawUnaryHandler<Req>>(raw))(request, metadata);
    if (!answer)
      return answer.error();
    *reply = std::move(*answer);
    return grpc::Status::OK;
  }
  // Reached by default answers and by methods set with Handle or Answer while raw replies are on.
  auto handler = std::static_pointer_cast<UnaryHandler<Req, Resp>>(GetHandler(method));
  // The first test covers a path with no entry, the second a stored but empty function, as
  // Handle(method, nullptr) leaves it.
  if (!handler || !*handler)
    return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, method);
  auto answer = (*handler)(request, metadata);
  if (!answer)
    return answer.error();
  bool ownBuffer = false;
  return grpc::SerializationTraits<Resp>::Serialize(*answer, reply, &ownBuffer);
}

std::shared_ptr<void> FakeClusterServer::GetHandler(std::string_view method) const {
  std::lock_guard lock(mu_);
  auto it = handlers_.find(method);
  return it == handlers_.end() ? nullptr : it->second;
}

// A new script replaces what is left of the old one; counts do not add up. A count of 0 cancels
// the script.
void FakeClusterServer::FailFirst(std::string_view method, int count, grpc::Status status) {
  std::lock_guard lock(mu_);
  failures_.insert_or_assign(std::string(method), std::make_pair(count, std::move(status)));
}

void FakeClusterServer::Hang(std::string_view method) {
  std::lock_guard lock(mu_);
  hangs_.insert_or_assign(std::string(method), true);
}

// The predicate is needed because finished raw calls notify the same condition variable; without
// it they would end the wait early.
bool FakeClusterServer::WaitForShutdown(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return shutdownCv_.wait_for(lock, timeout, [this] { return shuttingDown_; });
}

// Shared by the synchronous and raw paths, which is why it takes the common context base. An empty
// result means the caller should go on to the handler, with metadata filled in.
std::optional<grpc::Status> FakeClusterServer::Prologue(const char* method,
                                                        grpc::ServerContextBase* ctx,
                                                        const google::protobuf::Message& request,
                                                        Metadata& metadata) {
  for (const auto& [key, value] : ctx->client_metadata()) {
    metadata.emplace(ToString(key), ToString(value));
  }
  // gRPC owns the request only for the length of the call, so the record keeps a copy. New()
  // creates the same concrete type, which lets Requests<T> get it back by dynamic_cast.
  std::shared_ptr<google::protobuf::Message> copy(request.New());
  copy->CopyFrom(request);

  std::unique_lock lock(mu_);
  // Recorded before any scripted failure or hang, so retries count: FailFirst with 2 and a client
  // that tries three times leave three records.
  calls_.push_back(
      RecordedCall{method, std::move(copy), metadata, ToString(ctx->ExperimentalGetAuthority())});
  // A count of 2 goes to 1, then 0, failing two calls; the third passes. Failures come before
  // hangs, so a method with both fails first and hangs afterwards.
  if (auto it = failures_.find(method); it != failures_.end() && it->second.first > 0) {
    --it->second.first;
    return it->second.second;
  }
  if (auto it = hangs_.find(method); it == hangs_.end() || !it->second)
    return std::nullopt;
  // Poll for cancellation: a sync handler gets no wake-up when the client goes away.
  while (!shuttingDown_ && !ctx->IsCancelled()) {
    // The wait releases the mutex, so other calls go on. A cancelled client is noticed within
    // about 20 ms, a shutdown at once through the notification.
    shutdownCv_.wait_for(lock, std::chrono::milliseconds(20));
  }
  return grpc::Status(grpc::StatusCode::UNAVAILABLE, "server is shutting down");
}

// The vector is a snapshot that later calls and ClearCalls do not change; the request messages are
// shared, not copied.
std::vector<RecordedCall> FakeClusterServer::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::vector<RecordedCall> FakeClusterServer::CallsTo(std::string_view method) const {
  std::lock_guard lock(mu_);
  std::vector<RecordedCall> out;
  for (const auto& call : calls_) {
    if (call.method == method)
      out.push_back(call);
  }
  return out;
}

void FakeClusterServer::ClearCalls() {
  std::lock_guard lock(mu_);
  calls_.clear();
}

// call_once makes a second caller wait for the first to finish, so when Shutdown returns the
// server has stopped, whoever started it.
void FakeClusterServer::Shutdown() {
  std::call_once(shutdownOnce_, [this] {
    std::chrono::milliseconds grace;
    {
      std::lock_guard lock(mu_);
      // Set before gRPC's shutdown begins, so that hung calls and WaitForShutdown wake up and can
      // end within the grace period.
      shuttingDown_ = true;
      grace = options_.shutdownGrace;
    }
    shutdownCv_.notify_all();
    if (!server_)
      return;
    // Refuses new calls now and cancels those still running at the deadline. Wait then blocks
    // until the handlers have returned.
    server_->Shutdown(std::chrono::system_clock::now() + grace);
    server_->Wait();
    // Every raw call has been answered; its thread may not have let go of the lock yet.
    std::unique_lock lock(mu_);
    shutdownCv_.wait(lock, [this] { return rawCallsInFlight_ == 0; });
  });
}

// Shutdown waits for running handlers, so a handler calling it directly would wait for itself;
// hence the separate thread. The zero grace counts only if Shutdown has not read its own yet.
void FakeClusterServer::ShutdownSoon() {
  std::lock_guard lock(mu_);
  if (shutdownThread_.joinable())
    return;
  options_.shutdownGrace = std::chrono::milliseconds(0);
  shutdownThread_ = std::thread([this] { Shutdown(); });
}

// ---- RawReplyServer ----

class RawReplyServer::Service final : public grpc::CallbackGenericService {
 public:
  explicit Service(RawReplyServer* owner) : owner_(owner) {}

  // Runs once per call, for any path. The reply is picked here, so a later SetReply does not
  // change a call already begun.
  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* ctx) override {
    owner_->RecordCall(ctx->method());
    return new Reactor(owner_->ReplyFor(ctx->method()));
  }

 private:
  // Reads the one request, then answers the fixed bytes and ends the call.
  class Reactor final : public grpc::ServerGenericBidiReactor {
   public:
    // The slice copies the bytes, so the temporary string from ReplyFor may go away. Both buffers
    // are members because the asynchronous read and write use them after this returns.
    explicit Reactor(const std::string& bytes) {
      grpc::Slice slice(bytes);
      reply_ = grpc::ByteBuffer(&slice, 1);
      StartRead(&request_);
    }
    void OnReadDone(bool ok) override {
      // False means the client ended its side without sending a message.
      if (!ok) {
        Finish(grpc::Status(grpc::StatusCode::INTERNAL, "no request message"));
        return;
      }
      // One message followed by OK suits a unary call as well as a server stream, which then has a
      // single item.
      StartWriteAndFinish(&reply_, grpc::WriteOptions(), grpc::Status::OK);
    }
    // OnDone is gRPC's last callback on a reactor, so the object can free itself here.
    void OnDone() override { delete this; }

   private:
    grpc::ByteBuffer request_;
    grpc::ByteBuffer reply_;
  };

  RawReplyServer* owner_;
};

RawReplyServer::RawReplyServer(FakeServerOptions options)
    : service_(std::make_unique<Service>(this)) {
  grpc::ServerBuilder builder;
  builder.AddListeningPort(options.listen, ServerCredentials(options), &port_);
  builder.RegisterCallbackGenericService(service_.get());
  builder.SetMaxSendMessageSize(options.maxSendMessageBytes);
  builder.SetMaxReceiveMessageSize(options.maxReceiveMessageBytes);
  server_ = builder.BuildAndStart();
  if (!server_ || port_ == 0)
    FakeServerFatal("raw reply server cannot listen on " + options.listen);
}

// Stops the server while service_, the lock and the reply map still exist, since calls in flight
// use them.
RawReplyServer::~RawReplyServer() {
  Shutdown();
}

std::string RawReplyServer::Address() const {
  return "127.0.0.1:" + std::to_string(port_);
}

void RawReplyServer::SetReply(std::string method, std::string bytes) {
  std::lock_guard lock(mu_);
  replies_.insert_or_assign(std::move(method), std::move(bytes));
}

void RawReplyServer::SetDefaultReply(std::string bytes) {
  std::lock_guard lock(mu_);
  defaultReply_ = std::move(bytes);
}

// Returns a copy, so the bytes stay valid when another thread replaces the reply.
std::string RawReplyServer::ReplyFor(const std::string& method) const {
  std::lock_guard lock(mu_);
  auto it = replies_.find(method);
  return it == replies_.end() ? defaultReply_ : it->second;
}

std::vector<std::string> RawReplyServer::CalledMethods() const {
  std::lock_guard lock(mu_);
  return calls_;
}

void RawReplyServer::RecordCall(std::string method) {
  std::lock_guard lock(mu_);
  calls_.push_back(std::move(method));
}

void RawReplyServer::Shutdown() {
  std::call_once(shutdownOnce_, [this] {
    if (!server_)
      return;
    server_->Shutdown(std::chrono::system_clock::now() + std::chrono::milliseconds(200));
    server_->Wait();
  });
}

// Row lengths are not checked against the columns, so uneven tables can be built. No columns and
// no rows give an empty string, the same bytes as the default empty table.
std::string SerializeTable(const std::vector<std::string>& columns,
                           const std::vector<std::vector<std::string>>& rows) {
  pbv1::Table table;
  for (const auto& column : columns)
    table.add_columns()->set_name(column);
  for (const auto& row : rows) {
    auto* added = table.add_rows();
    for (const auto& cell : row)
      added->add_cells(cell);
  }
  return table.SerializeAsString();
}

}  // namespace vqctl::testing
