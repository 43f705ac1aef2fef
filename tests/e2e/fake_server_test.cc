// Checks the fake cluster server itself with plain gRPC stubs, so command tests can rely on it.
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "support/fake_server.h"
#include "support/raw_call.h"
#include "support/test_pki.h"

namespace vqctl::testing {
namespace {

using namespace std::chrono_literals;

// The limit applies to what this client will receive, not to what the server may send. The
// default, 4 << 20 or 4194304 bytes, equals gRPC's own default, so only the test of large replies
// passes another value.
std::shared_ptr<grpc::Channel> insecureChannel(const std::string& address,
                                               int maxReceive = 4 << 20) {
  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(maxReceive);
  return grpc::CreateCustomChannel(address, grpc::InsecureChannelCredentials(), args);
}

// The channel trusts the given PEM roots instead of the system's. A non-empty authority replaces
// the name gRPC would take from the address, which lets a test present a tenant-style host name
// while still connecting to the local port.
std::shared_ptr<grpc::Channel> tlsChannel(const std::string& address, const std::string& caPem,
                                          const std::string& authority = "") {
  grpc::SslCredentialsOptions ssl;
  ssl.pem_root_certs = caPem;
  grpc::ChannelArguments args;
  // Setting an empty authority would override the name derived from the address, so the argument
  // is left out altogether.
  if (!authority.empty())
    args.SetString(GRPC_ARG_DEFAULT_AUTHORITY, authority);
  return grpc::CreateCustomChannel(address, grpc::SslCredentials(ssl), args);
}

pbctl::GetRequest getRequest(pbctl::SerializationMethod accept,
                             pbctl::ObjectRepresentation representation) {
  pbctl::GetRequest request;
  request.set_type("jobs");
  request.set_accept(accept);
  request.set_representation(representation);
  return request;
}

// Makes one blocking Get and returns its status; the reply is meaningful only when that status is
// OK. Stub and context are built anew per call because a ClientContext cannot serve a second RPC,
// while the channel may be shared between calls.
grpc::Status callGet(const std::shared_ptr<grpc::Channel>& channel,
                     const pbctl::GetRequest& request, pbctl::GetResponse* reply,
                     std::chrono::milliseconds deadline = 5s) {
  auto stub = pbctl::VqCtlV1::NewStub(channel);
  grpc::ClientContext ctx;
  // gRPC takes an absolute time here, hence now plus the duration. Without a deadline, a call to a
  // hanging handler would block the test for good.
  ctx.set_deadline(std::chrono::system_clock::now() + deadline);
  // Metadata keys must be lower case in gRPC. Tests below look for both of these in the recorded
  // calls, and one handler echoes the uid back.
  ctx.AddMetadata("resource-namespace", "team-a");
  ctx.AddMetadata("auth-uid", "1001");
  return stub->Get(&ctx, request, reply);
}

// No handler is installed, so this pins the built-in Get answer: an empty list in the requested
// encoding, with the type echoed. Other tests may then run a command without scripting a reply
// first.
TEST(FakeClusterServer, DefaultGetAnswersTheFormAskedForAndRecordsTheCall) {
  FakeClusterServer server;
  auto channel = insecureChannel(server.Address());

  pbctl::GetResponse json;
  ASSERT_TRUE(
      callGet(channel, getRequest(pbctl::JSON_METHOD, pbctl::OBJECT_REPRESENTATION), &json).ok());
  EXPECT_EQ(json.content_type(), pbctl::JSON_METHOD);
  EXPECT_EQ(json.raw(), R"({"items":[]})");
  EXPECT_EQ(json.type(), "jobs");

  pbctl::GetResponse table;
  ASSERT_TRUE(
      callGet(channel, getRequest(pbctl::PROTOBUF_METHOD, pbctl::TABLE_REPRESENTATION), &table)
          .ok());
  EXPECT_EQ(table.content_type(), pbctl::PROTOBUF_METHOD);
  pbv1::Table decoded;
  // The parse alone proves little, since an empty byte string is also a valid protobuf message;
  // the column count adds that the table really is empty.
  EXPECT_TRUE(decoded.ParseFromString(table.raw()));
  EXPECT_EQ(decoded.columns_size(), 0);

  auto calls = server.CallsTo(methods::kGet);
  ASSERT_EQ(calls.size(), 2u);
  // The path is spelled out instead of taken from methods::kGet, so a mistake in that constant
  // would show here.
  EXPECT_EQ(calls[0].method, "/cluster.cluster_mgmt_pb.vqctl.VqCtlV1/Get");
  auto ns = calls[0].metadata.find("resource-namespace");
  ASSERT_NE(ns, calls[0].metadata.end());
  EXPECT_EQ(ns->second, "team-a");
  EXPECT_EQ(calls[0].metadata.count("auth-uid"), 1u);
  auto requests = server.Requests(methods::kGet);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].accept(), pbctl::JSON_METHOD);
  EXPECT_EQ(requests[1].representation(), pbctl::TABLE_REPRESENTATION);
  // The same records can be read by path with the message type named explicitly; index 1 is the
  // table request, as calls are kept in order of arrival.
  EXPECT_EQ(server.Requests<pbctl::GetRequest>(methods::kGet.path)[1].type(), "jobs");
}

// Two calls with the right CA succeed, the first checked against the server's address and the
// second against the overriding authority, so the certificate has to cover both names.
TEST(FakeClusterServer, ServesTlsToClientsTrustingItsCaOnly) {
  const TestPki& pki = SharedTestPki();
  FakeServerOptions options;
  options.tlsCertPem = pki.serverCertPem;
  options.tlsKeyPem = pki.serverKeyPem;
  FakeClusterServer server(options);
  auto request = getRequest(pbctl::JSON_METHOD, pbctl::OBJECT_REPRESENTATION);
  pbctl::GetResponse reply;

  EXPECT_TRUE(callGet(tlsChannel(server.Address(), pki.caPem), request, &reply).ok());
  EXPECT_TRUE(callGet(tlsChannel(server.Address(), pki.caPem, "team-a.cluster-server.example.test"),
                      request, &reply)
                  .ok());
  EXPECT_EQ(server.Calls().back().authority, "team-a.cluster-server.example.test");

  // An empty caPem selects the plain text channel in the loop below; otherwise the case goes
  // through TLS with the given roots and authority.
  struct Refused {
    const char* what;
    std::string caPem;
    std::string authority;
  };
  for (const auto& c : {Refused{"unrelated CA", pki.unrelatedCaPem, ""},
                        Refused{"name not in certificate", pki.caPem, "team-a.elsewhere.test"},
                        Refused{"plain text client", "", ""}}) {
    SCOPED_TRACE(c.what);
    auto channel = c.caPem.empty() ? insecureChannel(server.Address())
                                   : tlsChannel(server.Address(), c.caPem, c.authority);
    // A failed connection ends a call that does not wait for readiness with UNAVAILABLE. It has to
    // do so within 2s, or the status would be DEADLINE_EXCEEDED and the check would fail.
    EXPECT_EQ(callGet(channel, request, &reply, 2s).error_code(), grpc::StatusCode::UNAVAILABLE);
  }
  // Refused clients never get as far as an RPC, so the three failures add nothing to the two
  // accepted calls.
  EXPECT_EQ(server.Calls().size(), 2u);
}

TEST(FakeClusterServer, ReplacedHandlerAnswersAfterScriptedFailures) {
  FakeClusterServer server;
  server.Handle(methods::kGet, [](const pbctl::GetRequest& request, const Metadata& metadata) {
    pbctl::GetResponse reply;
    reply.set_type(request.type());
    auto uid = metadata.find("auth-uid");
    // A missing key gives an empty raw field, so the value 1001 checked later proves that the
    // handler saw the client's metadata.
    reply.set_raw(uid == metadata.end() ? "" : uid->second);
    return reply;
  });
  // The scripted failures take precedence over the handler and are used up one per call: calls 1
  // and 2 get UNAVAILABLE, call 3 reaches the handler.
  server.FailFirst(methods::kGet, 2, grpc::Status(grpc::StatusCode::UNAVAILABLE, "warming up"));
  auto channel = insecureChannel(server.Address());
  auto request = getRequest(pbctl::JSON_METHOD, pbctl::OBJECT_REPRESENTATION);
  pbctl::GetResponse reply;

  for (int i = 0; i < 2; ++i) {
    auto status = callGet(channel, request, &reply);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::UNAVAILABLE);
    EXPECT_EQ(status.error_message(), "warming up");
  }
  ASSERT_TRUE(callGet(channel, request, &reply).ok());
  EXPECT_EQ(reply.raw(), "1001");
  // Scripted failures are recorded like answered calls: 2 + 1 = 3. Tests that count retries can
  // depend on this.
  EXPECT_EQ(server.CallsTo(methods::kGet).size(), 3u);

  server.Answer(methods::kGet, std::unexpected(grpc::Status(grpc::StatusCode::NOT_FOUND, "no")));
  EXPECT_EQ(callGet(channel, request, &reply).error_code(), grpc::StatusCode::NOT_FOUND);
}

TEST(FakeClusterServer, JobStreamSendsChunksThenEndStatusOrIsUnimplemented) {
  FakeClusterServer server;
  std::vector<pbctl::ListJobResponse> chunks(2);
  chunks[0].set_raw("first");
  chunks[1].set_raw("second");
  // The end status is sent after the chunks, so a client receives both messages before it learns
  // that the stream failed.
  server.Answer(methods::kListJobs, chunks, grpc::Status(grpc::StatusCode::INTERNAL, "cut"));
  auto stub = pbctl::VqCtlV1::NewStub(insecureChannel(server.Address()));

  pbctl::ListJobRequest request;
  request.mutable_options()->mutable_job_options()->set_limit(7);
  grpc::ClientContext ctx;
  auto reader = stub->ListJobs(&ctx, request);
  std::vector<std::string> got;
  pbctl::ListJobResponse chunk;
  // Read returns false both at a normal end and on an error; only Finish tells them apart, and it
  // must come after the reads are drained.
  while (reader->Read(&chunk))
    got.push_back(chunk.raw());
  EXPECT_EQ(reader->Finish().error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(got, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(server.Requests(methods::kListJobs).at(0).options().job_options().limit(), 7);

  // A null handler withdraws the method, which is how the command tests imitate a server without
  // the job stream. The second call needs its own context.
  server.Handle(methods::kListJobs, nullptr);
  grpc::ClientContext ctx2;
  auto reader2 = stub->ListJobs(&ctx2, request);
  EXPECT_FALSE(reader2->Read(&chunk));
  EXPECT_EQ(reader2->Finish().error_code(), grpc::StatusCode::UNIMPLEMENTED);
}

TEST(FakeClusterServer, RepliesAboveTheClientLimitReachOnlyClientsThatAllowThem) {
  FakeClusterServer server;
  server.Handle(methods::kGet, [](const pbctl::GetRequest&, const Metadata&) {
    pbctl::GetResponse reply;
    // 11 << 20 bytes lies between the two client limits used below, 10 << 20 and 64 << 20, so the
    // same reply is refused by one channel and accepted by the other.
    reply.set_raw(std::string(11 << 20, 'x'));
    return reply;
  });
  auto request = getRequest(pbctl::JSON_METHOD, pbctl::OBJECT_REPRESENTATION);
  pbctl::GetResponse reply;
  EXPECT_EQ(callGet(insecureChannel(server.Address(), 10 << 20), request, &reply).error_code(),
            grpc::StatusCode::RESOURCE_EXHAUSTED);
  ASSERT_TRUE(callGet(insecureChannel(server.Address(), 64 << 20), request, &reply).ok());
  EXPECT_EQ(reply.raw().size(), std::size_t{11 << 20});
}

TEST(FakeClusterServer, HangingCallEndsAtClientDeadlineAndShutdownDoesNotWaitForIt) {
  FakeClusterServer server;
  // This hang has two ways out, both tested here: the client's deadline and the server's shutdown.
  server.Hang(methods::kGet);
  auto channel = insecureChannel(server.Address());
  auto request = getRequest(pbctl::JSON_METHOD, pbctl::OBJECT_REPRESENTATION);
  pbctl::GetResponse reply;
  EXPECT_EQ(callGet(channel, request, &reply, 300ms).error_code(),
            grpc::StatusCode::DEADLINE_EXCEEDED);

  // launch::async is required: a deferred task would not start until get(), and the polling loop
  // below would never see a second call. The reply is local to the task so the two threads share
  // no message. With a 60s deadline, an early end can only come from the shutdown.
  auto pending = std::async(std::launch::async, [&] {
    pbctl::GetResponse r;
    return callGet(channel, request, &r, 60s);
  });
  // The timed-out call is the first record, so a count of 2 means the pending one has reached the
  // server. Shutting down earlier might test a call that never arrived.
  while (server.CallsTo(methods::kGet).size() < 2)
    std::this_thread::sleep_for(10ms);
  auto start = std::chrono::steady_clock::now();
  server.Shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // Checking readiness first reports a stuck call as a failure. The future's destructor would
  // still wait for the task, at most until its 60s deadline.
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(pending.get().ok());
}

TEST(FakeClusterServer, ShutdownSoonFromAHandlerDropsTheServer) {
  FakeClusterServer server;
  // The handler requests the shutdown from inside a call the server is still serving, then waits
  // up to 5s. The return type is written out because the lone return would otherwise deduce
  // std::unexpected instead of Reply. The server is captured by reference and so must outlive the
  // handler.
  server.Handle(methods::kDownloadLogExport,
                [&server](const pbctl::DownloadLogExportRequest&,
                          const Metadata&) -> Reply<pbctl::DownloadLogExportResponse> {
                  server.ShutdownSoon();
                  server.WaitForShutdown(5s);
                  return std::unexpected(grpc::Status(grpc::StatusCode::UNAVAILABLE, "gone"));
                });
  auto stub = pbctl::VqCtlV1::NewStub(insecureChannel(server.Address()));
  pbctl::DownloadLogExportResponse reply;
  {
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + 5s);
    // No particular code is expected, since the client may see either the handler's status or the
    // dropped connection.
    EXPECT_FALSE(stub->DownloadLogExport(&ctx, {}, &reply).ok());
  }
  // Returns once the background shutdown has closed the port; then nothing listens.
  server.Shutdown();
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + 2s);
  EXPECT_EQ(stub->DownloadLogExport(&ctx, {}, &reply).error_code(), grpc::StatusCode::UNAVAILABLE);
  // Records stay readable after shutdown, and the count of 1 shows the second call reached no
  // handler.
  EXPECT_EQ(server.CallsTo(methods::kDownloadLogExport).size(), 1u);
}

TEST(RawReplyServer, SendsBytesTheClientCannotDecode) {
  RawReplyServer server;
  const std::string garbage("\xff\xff\xff\xff", 4);
  server.SetReply(methods::kGet, garbage);
  server.SetReply(methods::kListJobs, garbage);
  auto channel = insecureChannel(server.Address());
  auto stub = pbctl::VqCtlV1::NewStub(channel);

  grpc::ClientContext configCtx;
  pbctl::GetServerConfigResponse config;
  // No reply was set for this method, yet the call succeeds, so a command can fetch the server
  // config before meeting the undecodable reply.
  EXPECT_TRUE(stub->GetServerConfig(&configCtx, {}, &config).ok());

  // gRPC C++ turns an undecodable unary reply into UNIMPLEMENTED "No message returned for
  // unary request", the code that otherwise means "method not offered".
  grpc::ClientContext ctx;
  pbctl::GetResponse reply;
  auto status =
      stub->Get(&ctx, getRequest(pbctl::JSON_METHOD, pbctl::OBJECT_REPRESENTATION), &reply);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  EXPECT_EQ(status.error_message(), "No message returned for unary request");

  // The exact bytes arrive: a generic stub reads them back unparsed.
  auto got = CallRaw(channel, methods::kGet.path, "");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, garbage);

  // On a stream an undecodable message looks like the end of the stream: the reads stop and
  // the call reports success.
  grpc::ClientContext streamCtx;
  auto reader = stub->ListJobs(&streamCtx, pbctl::ListJobRequest());
  pbctl::ListJobResponse chunk;
  EXPECT_FALSE(reader->Read(&chunk));
  EXPECT_TRUE(reader->Finish().ok());

  EXPECT_EQ(server.CalledMethods().front(),
            "/cluster.cluster_mgmt_pb.vqctl.VqCtlV1/GetServerConfig");
  // The four calls are GetServerConfig, Get through the typed stub, Get through CallRaw, and
  // ListJobs.
  EXPECT_EQ(server.CalledMethods().size(), 4u);
}

}  // namespace
}  // namespace vqctl::testing
