// The binary against a server that stops in the middle of a call, cannot be reached, never
// answers or answers UNAVAILABLE: each ends as one error line and exit status 1, with nothing
// half-printed and any partial download still resumable.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "faults/fault_support.h"
#include "support/command_fixture.h"

namespace vqctl::testing {
namespace {

using ::testing::StartsWith;
using namespace std::chrono_literals;

// The binary's retry policy: four attempts in all, the waits between them growing from 3 s to at
// most 10 s; a run that retries until it gives up takes about 20 s.
constexpr int kAttempts = 4;

class ServerFaults : public ::testing::Test {
 protected:
  ServerFaults() { writeConfig(server_->Address()); }

  void writeConfig(const std::string& address) const {
    dir_.Write("config", ConfigYaml({.server = address}));
  }
  RunResult run(const std::vector<std::string>& args, const std::string& stdinText = "") const {
    return RunBinaryWithin({.args = WithConfig(dir_.File("config"), args), .stdinText = stdinText});
  }
  // The one error line on stderr, exit status 1, nothing else there.
  static void expectOneError(const RunResult& r) {
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(ErrorLines(r.err), 1u) << r.err;
    EXPECT_THAT(r.err, StartsWith("Error: "));
    EXPECT_TRUE(r.err.ends_with("\n")) << r.err;
  }

  TempDir dir_;
  std::unique_ptr<FakeClusterServer> server_ = std::make_unique<FakeClusterServer>();
};

TEST_F(ServerFaults, StopsInTheMiddleOfTheJobListStream) {
  server_->Handle(methods::kListJobs, [this](const pbctl::ListJobRequest& request, const Metadata&,
                                             grpc::ServerWriter<pbctl::ListJobResponse>& writer) {
    for (int i = 0; i < 2; ++i)
      writer.Write(FakeClusterServer::EmptyListJobResponse(request));
    // Goes on streaming while the server goes away, until the connection is cut under it.
    server_->ShutdownSoon();
    const auto giveUp = std::chrono::steady_clock::now() + 10s;
    while (writer.Write(FakeClusterServer::EmptyListJobResponse(request)) &&
           std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(10ms);
    return grpc::Status(grpc::StatusCode::CANCELLED, "the client is gone");
  });
  RunResult r = run({"get", "jobs"});
  expectOneError(r);
  // Chunks that came before the break are not shown as if they were the whole list.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(server_->CallsTo(methods::kListJobs).size(), 1u);
}

TEST_F(ServerFaults, StopsInTheMiddleOfALogExportPoll) {
  auto archive = std::make_shared<ServedArchive>(ServedArchive{.bytes = "0123456789"});
  ServeLogExport(*server_, archive);
  server_->Handle(methods::kGetLogExport,
                  [this](const pbctl::GetLogExportRequest&,
                         const Metadata&) -> Reply<pbctl::GetLogExportResponse> {
                    StopDuringCall(*server_);
                    return std::unexpected(grpc::Status(grpc::StatusCode::INTERNAL, "unsent"));
                  });
  RunResult r = run({"log-export", "rzjob-1", "-p", dir_.Path()});
  expectOneError(r);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("E.zip.part")));
  EXPECT_TRUE(server_->CallsTo(methods::kDownloadLogExport).empty());
}

// The run resumes a partial download kept by an earlier one, and the server stops after some
// pages: the record still names bytes the partial archive holds, and a run against the server
// back on its port completes the same archive.
TEST_F(ServerFaults, StopsInTheMiddleOfADownloadThatThenResumes) {
  auto archive = std::make_shared<ServedArchive>(
      ServedArchive{.bytes = RandomBytes(256 * 1024, 7), .pageSize = 4096, .stopAt = 160 * 1024});
  ServeLogExport(*server_, archive);
  const size_t saved = 64 * 1024;
  const std::string record = ProgressRecord(saved, "sig-1", 256 * 1024);
  dir_.Write("E.zip.part", archive->bytes.substr(0, saved) + "tail of an older run");
  dir_.Write("E.zip.next", record);
  const std::vector<std::string> args = {"log-export", "rzjob-1", "-p", dir_.Path()};

  RunResult r = run(args, "y\n");
  expectOneError(r);
  EXPECT_EQ(PageTokens(*server_).front(), std::to_string(saved));
  // The run lasted less than a save interval: its pages are in the archive, the record is the
  // one it started from.
  EXPECT_EQ(dir_.Read("E.zip.next"), record);
  const std::string part = dir_.Read("E.zip.part");
  ASSERT_GE(part.size(), 160u * 1024);
  EXPECT_TRUE(part.substr(0, 160 * 1024) == archive->bytes.substr(0, 160 * 1024));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("E.zip")));

  const int port = server_->Port();
  server_.reset();
  server_ = std::make_unique<FakeClusterServer>(
      FakeServerOptions{.listen = "127.0.0.1:" + std::to_string(port)});
  archive->stopAt.reset();
  ServeLogExport(*server_, archive);
  r = run(args, "y\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(PageTokens(*server_).front(), std::to_string(saved));
  EXPECT_TRUE(dir_.Read("E.zip") == archive->bytes);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("E.zip.part")));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("E.zip.next")));
}

// A port nobody listens on: bound, then closed again.
int closedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t length = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Refused connections are retried (about 20 s) before the error.
TEST_F(ServerFaults, RefusedConnection) {
  const std::string port = std::to_string(closedPort());
  writeConfig("127.0.0.1:" + port);
  RunResult r = run({"types"});
  expectOneError(r);
  EXPECT_THAT(r.err, StartsWith("Error: rpc error: code = Unavailable desc = failed to connect to "
                                "all addresses; last error: UNKNOWN: ipv4:127.0.0.1:" +
                                port + ": Failed to connect to remote host: Connection refused"));
  EXPECT_EQ(r.out, "");
}

// Asked of the machine's resolver, the name would leave the machine as a query; in a namespace
// with no network the lookup fails there and then, as it does for a name no server knows.
TEST_F(ServerFaults, NameThatDoesNotResolve) {
  writeConfig("cluster-server.does-not-exist.invalid:443");
  auto r = RunBinaryWithoutNetwork({.args = WithConfig(dir_.File("config"), {"types"})});
  if (!r)
    GTEST_SKIP() << r.error();
  expectOneError(*r);
  EXPECT_THAT(r->err, StartsWith("Error: rpc error: code = Unavailable desc = DNS resolution "
                                 "failed for cluster-server.does-not-exist.invalid:443"));
  EXPECT_EQ(r->out, "");
}

// Accepts connections (the kernel completes them from the backlog) and never says a word.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t length = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(ServerFaults, ServerThatNeverAnswersEndsAtTheTimeLimit) {
  SilentListener silent;
  writeConfig(silent.Address());
  const auto start = std::chrono::steady_clock::now();
  RunResult r = run({"log-export", "rzjob-1", "-p", dir_.Path(), "--timeout", "1"});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  expectOneError(r);
  EXPECT_EQ(r.err, "Error: Job timed out after 1 seconds.\n");
  EXPECT_LT(elapsed, 5s);
}

// Retried codes are answered again up to the attempt limit; others end the call at once.
TEST_F(ServerFaults, FailedAnswersAreRetriedUpToTheAttemptLimit) {
  pbctl::ListResourceTypesResponse types;
  types.add_items()->set_name("jobs");
  server_->Answer(methods::kListResourceTypes, types);
  struct Case {
    grpc::StatusCode code;
    int failures;
    size_t calls;
    bool succeeds;
  };
  const std::vector<Case> cases = {
      {grpc::StatusCode::UNAVAILABLE, kAttempts - 1, kAttempts, true},
      {grpc::StatusCode::UNAVAILABLE, kAttempts + 1, kAttempts, false},
      {grpc::StatusCode::INTERNAL, 1, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.failures) + " answers with code " +
                 std::to_string(static_cast<int>(c.code)));
    server_->ClearCalls();
    server_->FailFirst(methods::kListResourceTypes, c.failures, grpc::Status(c.code, "try later"));
    RunResult r = run({"types"});
    EXPECT_EQ(server_->CallsTo(methods::kListResourceTypes).size(), c.calls);
    if (c.succeeds) {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(r.out, "jobs\n");
      EXPECT_EQ(r.err, "");
      continue;
    }
    expectOneError(r);
    EXPECT_EQ(r.err, "Error: try later\n");
    EXPECT_EQ(r.out, "");
    // Scripted failures the run did not take must not reach the next case.
    server_->FailFirst(methods::kListResourceTypes, 0, grpc::Status::OK);
  }
}

}  // namespace
}  // namespace vqctl::testing
