// The connection to the cluster server: transport security, authority, call metadata, the
// server-config probe, retries, the receive limit, and failures that must not crash the tool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "pkg/factory.h"
#include "pkg/fs.h"
#include "pkg/version.h"
#include "support/command_fixture.h"
#include "support/test_pki.h"

namespace vqctl::testing {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Looks up one metadata key. A missing key gives a marker rather than an empty string, so a test
// can tell a header that was never sent from one sent with no text.
std::string valueOf(const Metadata& md, const std::string& key) {
  auto it = md.find(key);
  return it == md.end() ? "<absent>" : it->second;
}

// How many threads of process `pid` carry `name`.
int threadsNamed(pid_t pid, const std::string& name) {
  // With an error code, a task directory that cannot be opened, as when the process has gone,
  // gives an empty loop and a count of 0 instead of an exception.
  std::error_code ec;
  int count = 0;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    // Linux ends comm with a line break, so the name is compared with one added. The kernel keeps
    // only 15 characters of a thread's name: event_engine, with 12, fits, but a longer name would
    // never match. A thread that ends before its file is read counts as no match.
    if (pkg::ReadWholeFile(task.path() / "comm").value_or("") == name + "\n")
      ++count;
  }
  return count;
}

// Runs the types command inside the test process against a configuration written for each run. The
// command suits these tests because it needs just two calls, the server-config probe and then
// ListResourceTypes.
class ConnectionTest : public ::testing::Test {
 protected:
  // Each call overwrites the same config file, so a test can change the cluster entry between
  // runs. The command goes after the extra arguments: {"-v", "debug"} gives a line that ends in -v
  // debug types.
  RunResult types(const ClusterConfig& cfg, std::vector<std::string> extra = {},
                  const RunSettings& settings = {}) {
    dir_.Write("config", ConfigYaml(cfg));
    extra.push_back("types");
    return RunInProcess(WithConfig(dir_.File("config"), extra), settings);
  }
  TempDir dir_;
};

TEST_F(ConnectionTest, InsecureUnaryCallCarriesIdentityNamespaceAndVersions) {
  FakeClusterServer server;
  // The settings name user 1234 and group 99, but the checks below expect the ids of the running
  // process: the identity in the metadata is not taken from these settings.
  RunResult r = types({.server = server.Address()}, {},
                      {.identity = pkg::UidGidGroups{.Uid = 1234, .Gid = 99, .Groups = {99}}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto calls = server.Calls();
  // The probe must come first, since its reply decides whether a token is needed. The command's
  // own call is therefore calls[1], and its metadata is what the test reads.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, methods::kGetServerConfig.path);
  EXPECT_EQ(calls[1].method, methods::kListResourceTypes.path);
  const Metadata& md = calls[1].metadata;
  EXPECT_EQ(valueOf(md, "auth-uid"), std::to_string(::getuid()));
  EXPECT_EQ(valueOf(md, "auth-gid"), std::to_string(::getgid()));
  EXPECT_EQ(valueOf(md, "auth-token"), "");
  EXPECT_EQ(valueOf(md, "resource-namespace"), "team-a");
  EXPECT_EQ(valueOf(md, "client-build-version"), pkg::TervanixVersion);
  EXPECT_EQ(valueOf(md, "client-semantic-version"), "1.13.1");
  // Only the start is compared, because what follows grpc-c++/ is the version of the linked
  // library.
  EXPECT_THAT(valueOf(md, "user-agent"),
              StartsWith(std::string(pkg::TervanixVersion) + " (vqctl:linux/amd64) grpc-c++/"));
}

TEST_F(ConnectionTest, TlsWithEmbeddedDataOrFileAndNamespaceAwareAuthority) {
  const TestPki& pki = SharedTestPki();
  FakeClusterServer server({.tlsCertPem = pki.serverCertPem, .tlsKeyPem = pki.serverKeyPem});
  dir_.Write("ca.pem", pki.caPem);
  // One server serves both passes, so its record is cleared at the start of each; otherwise the
  // second pass would count four calls instead of two.
  for (bool embedded : {true, false}) {
    SCOPED_TRACE(embedded ? "embedded" : "file");
    server.ClearCalls();
    ClusterConfig cfg{.server = server.Address(), .authority = "cluster-server.example.test"};
    if (embedded) {
      cfg.caData = pki.caPem;
    } else {
      cfg.caFile = dir_.File("ca.pem");
    }
    RunResult r = types(cfg);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto calls = server.Calls();
    ASSERT_EQ(calls.size(), 2u);
    // The namespace becomes a new first label of the configured authority, so
    // cluster-server.example.test is sent as team-a.cluster-server.example.test.
    EXPECT_EQ(calls[1].authority, "team-a.cluster-server.example.test");
  }
}

TEST_F(ConnectionTest, ConfigurationErrorsBeforeAnyCall) {
  FakeClusterServer server;
  struct Case {
    ClusterConfig cfg;
    std::string err;
  };
  // Each entry uses the address of a running server, so the error can come only from the authority
  // or the certificate settings and not from a failed connection.
  const std::vector<Case> cases = {
      {{.server = server.Address(), .authority = "api.example.test"},
       "Error: unable to parse authority api.example.test in vqctl config\n"},
      {{.server = server.Address(), .caData = ""},
       "Error: failed to parse cert from certificateAuthorityData for namespace team-a\n"},
      {{.server = server.Address(), .caData = "not a certificate"},
       "Error: failed to parse cert from certificateAuthorityData for namespace team-a\n"},
      {{.server = server.Address(), .caFile = "/nonexistent/ca.pem"},
       "Error: open /nonexistent/ca.pem: no such file or directory\n"},
  };
  for (const auto& c : cases) {
    RunResult r = types(c.cfg);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, c.err);
  }
  // Checked once after the loop: the record is never cleared, so a call made by any of the cases,
  // even the probe, would show here.
  EXPECT_TRUE(server.Calls().empty());
}

TEST_F(ConnectionTest, HandshakeFailuresGetTheHelpfulMessage) {
  const TestPki& pki = SharedTestPki();
  TestPki otherName = MakeTestPki({"DNS:somewhere-else.example"});
  struct Case {
    std::string name;
    std::string serverCert, serverKey, trustedCa;
  };
  // Each case breaks one thing only. The first server has the usual certificate, but the client
  // trusts an unrelated CA; the second client trusts the right CA, but the certificate is for
  // somewhere-else.example.
  const std::vector<Case> cases = {
      {"unknown CA", pki.serverCertPem, pki.serverKeyPem, pki.unrelatedCaPem},
      {"name mismatch", otherName.serverCertPem, otherName.serverKeyPem, otherName.caPem},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClusterServer server({.tlsCertPem = c.serverCert, .tlsKeyPem = c.serverKey});
    // The server is dialled by name and no authority is set, so gRPC checks the certificate
    // against localhost.
    RunResult r =
        types({.server = "localhost:" + std::to_string(server.Port()), .caData = c.trustedCa});
    EXPECT_EQ(r.exitCode, 1);
    // Only the tool's own wording is compared in full. The description after "desc = " comes from
    // the library and differs between the two cases, so of that only the final full stop is
    // checked.
    EXPECT_THAT(r.err, StartsWith("Error: Authentication handshake failed. Please check vqctl "
                                  "config " +
                                  dir_.File("config") +
                                  " and contact sysadmins for support.\nDetailed error: rpc "
                                  "error: code = Unavailable desc = "));
    EXPECT_TRUE(r.err.ends_with(".\n")) << r.err;
  }
}

TEST_F(ConnectionTest, TokenFromEnvironmentOrProgramWhenAuthIsOn) {
  FakeClusterServer server;
  pbctl::GetServerConfigResponse authOn;
  authOn.set_is_user_auth_enabled(true);
  // The answer stays in force for every run of this test; ClearCalls in the loop drops the
  // recorded calls, not the answers.
  server.Answer(methods::kGetServerConfig, authOn);
  // The program's output must be Token= followed by the token. printf is used because echo would
  // add a line break, which is refused as part of the token.
  dir_.Write("token-ok", "#!/bin/sh\nprintf 'Token=s3cret'\n", 0755);
  dir_.Write("token-bad", "#!/bin/sh\nprintf 'Bearer x'\n", 0755);
  dir_.Write("token-fails", "#!/bin/sh\nexit 3\n", 0755);

  struct Case {
    std::optional<std::string> env;
    std::string program;
    int exitCode;
    std::string token;  // sent with ListResourceTypes
    std::string err;
  };
  // The first case pairs a token in the environment with a program that does not exist: its
  // success shows that the variable wins and the program is not needed. The fourth case has the
  // same program without the variable, and fails.
  const std::vector<Case> cases = {
      {"from-env", "/nonexistent/prog", 0, "from-env", ""},
      {std::nullopt, dir_.File("token-ok"), 0, "s3cret", ""},
      {std::nullopt, dir_.File("token-bad"), 1, "", "Error: User auth token is invalid\n"},
      {std::nullopt, "/nonexistent/prog", 1, "",
       "Error: UserAuth is enabled in the cluster, but /nonexistent/prog does not exist. Please "
       "upgrade the user/management node\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    server.ClearCalls();
    // An empty optional removes the variable for this pass, so that a token in the environment of
    // whoever runs the tests cannot change the result.
    ScopedEnv env("VQAUTH_TOKEN", c.env);
    RunResult r = types({.server = server.Address()}, {}, {.tokenProgram = c.program});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.err, c.err);
    auto sent = server.CallsTo(methods::kListResourceTypes);
    // Only the listing is counted, because the probe has to go out before the tool knows that a
    // token is needed. A refused token must leave this count at 0.
    ASSERT_EQ(sent.size(), c.exitCode == 0 ? 1u : 0u);
    if (!sent.empty()) {
      EXPECT_EQ(valueOf(sent[0].metadata, "auth-token"), c.token);
    }
  }
  // A failing token program fails the call with its own error and nothing is sent.
  ScopedEnv env("VQAUTH_TOKEN", std::nullopt);
  server.ClearCalls();
  RunResult r = types({.server = server.Address()}, {}, {.tokenProgram = dir_.File("token-fails")});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, StartsWith("Error: "));
  EXPECT_TRUE(server.CallsTo(methods::kListResourceTypes).empty());
}

// gRPC aborts the process on a header value that is not printable ASCII: such a token is refused
// before the call, its source named, its text in no line at any log level.
TEST_F(ConnectionTest, TokenACallCannotCarryIsRefusedBeforeTheCall) {
  FakeClusterServer server;
  pbctl::GetServerConfigResponse authOn;
  authOn.set_is_user_auth_enabled(true);
  server.Answer(methods::kGetServerConfig, authOn);
  ScopedEnv env("VQAUTH_TOKEN", std::nullopt);
  struct Case {
    std::string name;
    std::string script;
    std::string reason;
  };
  // echo ends its output with a line break. The doubled backslashes leave the octal escapes for
  // the shell's printf to turn into bytes: \033 is the escape character, and \303\266 are the two
  // UTF-8 bytes of one letter outside ASCII.
  const std::vector<Case> cases = {
      {"echo", "echo 'Token=s3cret-tok'", "ends with a line break"},
      {"escape", "printf 'Token=s3cret-tok\\033[2J'",
       "holds a character other than printable ASCII"},
      {"not ASCII", "printf 'Token=s3cret-t\\303\\266k'",
       "holds a character other than printable ASCII"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.ClearCalls();
    dir_.Write("token", "#!/bin/sh\n" + c.script + "\n", 0755);
    // The run logs at debug level, the most likely place for a token to slip out, so the search
    // for its text below covers those lines too.
    RunResult r =
        types({.server = server.Address()}, {"-v", "debug"}, {.tokenProgram = dir_.File("token")});
    EXPECT_EQ(r.exitCode, 1);
    // Debug lines come before the error, so only the end is compared. The leading line break makes
    // sure that the error starts a line of its own.
    EXPECT_TRUE(r.err.ends_with("\nError: User auth token is invalid: the output of " +
                                dir_.File("token") + " " + c.reason + "\n"))
        << r.err;
    // All three tokens begin with s3cret, so this also catches a token that is printed only in
    // part or with its odd bytes replaced.
    EXPECT_THAT(r.err, Not(HasSubstr("s3cret")));
    EXPECT_EQ(server.CallsTo(methods::kGetServerConfig).size(), 1u);
    EXPECT_TRUE(server.CallsTo(methods::kListResourceTypes).empty());
  }
}

TEST_F(ConnectionTest, UnimplementedServerConfigMeansAuthOffWithWarning) {
  FakeClusterServer server;
  server.Answer(methods::kGetServerConfig,
                std::unexpected(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "")));
  // The level is set to warn so that the warning about the missing probe is printed.
  RunResult r = types({.server = server.Address()}, {"-v", "warn"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("GetServerConfig not implemented at the server side. Default to "
                               "disable user auth checks."));
  // Any other failure of the probe is the command's failure, as the library states it.
  server.Answer(methods::kGetServerConfig,
                std::unexpected(grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "go away")));
  // Here the whole error output is compared, so a warning or a second error line would fail the
  // test.
  r = types({.server = server.Address()});
  EXPECT_EQ(r.err, "Error: rpc error: code = PermissionDenied desc = go away\n");
}

TEST_F(ConnectionTest, JobOperatorEntryAddressesAnyNamespace) {
  FakeClusterServer server;
  // With no extra arguments the entry's own name is the namespace sent. With -n team-b the call
  // goes to team-b, although the configuration entry is still job-operator.
  for (auto [extra, expected] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{}, "job-operator"}, {{"-n", "team-b"}, "team-b"}}) {
    server.ClearCalls();
    RunResult r = types({.server = server.Address(), .ns = "job-operator"}, extra);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Taking the first call without a size check relies on the assertion above: a run that exits
    // with 0 has made the listing call.
    EXPECT_EQ(
        valueOf(server.CallsTo(methods::kListResourceTypes)[0].metadata, "resource-namespace"),
        expected);
  }
}

TEST_F(ConnectionTest, TypesPrintsNamesOrOneEmptyLineAndFormatsErrors) {
  FakeClusterServer server;
  pbctl::ListResourceTypesResponse some;
  some.add_items()->set_name("jobs");
  some.add_items()->set_name("nodes");
  server.Answer(methods::kListResourceTypes, some);
  // Names are separated by line breaks and one more ends the output. Two names therefore give two
  // lines, and no names leave just the final break, as checked next.
  EXPECT_EQ(types({.server = server.Address()}).out, "jobs\nnodes\n");
  server.Answer(methods::kListResourceTypes, pbctl::ListResourceTypesResponse());
  EXPECT_EQ(types({.server = server.Address()}).out, "\n");
  server.Answer(methods::kListResourceTypes,
                std::unexpected(grpc::Status(grpc::StatusCode::NOT_FOUND,
                                             "  rzjobs.jobs.tervanix.com \"x\" not found")));
  // Three things change on the way to the user: the leading spaces go, the full resource type
  // becomes Rzjob, and no "rpc error: code =" prefix is added.
  EXPECT_EQ(types({.server = server.Address()}).err, "Error: Rzjob \"x\" not found\n");
  server.ClearCalls();
  // types() always puts the command last, so the stray argument needs a direct run. It reuses the
  // config file left by the types() call above and so has to come after it.
  RunResult extra = RunInProcess(WithConfig(dir_.File("config"), {"types", "x"}));
  EXPECT_EQ(extra.err, "Error: the types command does not take any arguments\n");
  EXPECT_TRUE(server.Calls().empty());
}

// The vqctl binary links its own, smaller set of gRPC plugins (the in-process tests use gRPC's
// full set), so the connection features are checked once more through the binary itself.
TEST(ShippedBinary, TlsAuthorityRetryAndReceiveLimit) {
  const TestPki& pki = SharedTestPki();
  FakeClusterServer server({.tlsCertPem = pki.serverCertPem, .tlsKeyPem = pki.serverKeyPem});
  TempDir dir;
  dir.Write("config", ConfigYaml({.server = server.Address(),
                                  .authority = "cluster-server.example.test",
                                  .caData = pki.caPem}));
  const std::vector<std::string> args = WithConfig(dir.File("config"), {"types"});
  pbctl::ListResourceTypesResponse some;
  some.add_items()->set_name("jobs");
  server.Answer(methods::kListResourceTypes, some);
  // The first attempt fails and the next gets the answer set above, so a successful run records
  // two calls, both made by the binary's own retry.
  server.FailFirst(methods::kListResourceTypes, 1,
                   grpc::Status(grpc::StatusCode::UNAVAILABLE, "flaky"));
  RunResult ok = RunBinary(args);
  ASSERT_EQ(ok.exitCode, 0) << ok.err;
  EXPECT_EQ(ok.out, "jobs\n");
  auto calls = server.CallsTo(methods::kListResourceTypes);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].authority, "team-a.cluster-server.example.test");

  pbctl::ListResourceTypesResponse big;
  // The name is 11 x 1,048,576 = 11,534,336 bytes long, above the limit of 10 MiB (10,485,760
  // bytes).
  big.add_items()->set_name(std::string(11u << 20, 'x'));
  server.Answer(methods::kListResourceTypes, big);
  RunResult tooBig = RunBinary(args);
  EXPECT_EQ(tooBig.exitCode, 1);
  EXPECT_THAT(tooBig.err, HasSubstr("larger than max"));
  EXPECT_EQ(tooBig.out, "");
}

// gRPC reports a failed handshake itself, several times over, before the tool's own message; the
// user sees those lines only when debugging, even with gRPC asked for all of its lines. (Each run
// takes the binary's whole retry backoff, so there are only two.)
TEST(ShippedBinary, LibraryLinesOnlyAsDebugLines) {
  const TestPki& pki = SharedTestPki();
  FakeClusterServer server({.tlsCertPem = pki.serverCertPem, .tlsKeyPem = pki.serverKeyPem});
  TempDir dir;
  dir.Write("config", ConfigYaml({.server = "localhost:" + std::to_string(server.Port()),
                                  .caData = pki.unrelatedCaPem}));
  // The same message is expected in both runs, but in different places: at the very start when the
  // run is quiet, after the library's lines when debugging.
  const std::string toolError =
      "Error: Authentication handshake failed. Please check vqctl config " + dir.File("config") +
      " and contact sysadmins for support.\n";
  const std::map<std::string, std::string> env = {{"GRPC_VERBOSITY", "debug"}};

  RunResult quiet = RunBinary({"--vqconfig", dir.File("config"), "types"}, env);
  EXPECT_EQ(quiet.exitCode, 1);
  // Matching from the first character shows that nothing at all was printed ahead of the tool's
  // message, whatever the library calls its lines.
  EXPECT_THAT(quiet.err, StartsWith(toolError));
  EXPECT_THAT(quiet.err, Not(HasSubstr("ssl_transport_security")));

  RunResult debug = RunBinary({"--vqconfig", dir.File("config"), "-v", "debug", "types"}, env);
  EXPECT_EQ(debug.exitCode, 1);
  // The source line in gRPC's message is left open as digits, since it moves between releases of
  // the library.
  EXPECT_THAT(debug.err, ContainsRegex("level=debug msg=\"gRPC error "
                                       "ssl_transport_security.cc:[0-9]+: Handshake failed"));
  EXPECT_THAT(debug.err, HasSubstr("\n" + toolError));
}

// gRPC would start a thread of its event engine's pool per core and join them all at exit, which
// on a machine of many cores took more of a short command than its calls; the binary has gRPC
// size itself for two cores. The pool keeps two and may add one or two while its queue backs up, as
// on a loaded machine. (On a machine of four cores or fewer, this holds either way.)
TEST(ShippedBinary, EventEnginePoolSizedForTwoCoresWhateverTheMachine) {
  FakeClusterServer server;
  TempDir dir;
  dir.Write("config", ConfigYaml({.server = server.Address()}));
  // The handler runs on a server thread while the test thread waits for the binary, so both values
  // are atomic. poolThreads starts at -1, which fails the lower bound below if the handler never
  // runs.
  std::atomic<pid_t> binary = 0;
  std::atomic<int> poolThreads = -1;
  server.Handle(methods::kListResourceTypes,
                [&](const pbctl::ListResourceTypesRequest&,
                    const Metadata&) -> Reply<pbctl::ListResourceTypesResponse> {
                  // The pool starts with the channel, before the first call; its threads name
                  // themselves as they start.
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
                  // The count is taken while the binary waits for this reply, so its threads are
                  // still there to be seen. The pause above also gives the test thread time to
                  // store the process id.
                  poolThreads = threadsNamed(binary.load(), "event_engine");
                  pbctl::ListResourceTypesResponse reply;
                  reply.add_items()->set_name("jobs");
                  return reply;
                });
  // Normal and error output go to the same file, so comparing the whole file with the one expected
  // line also shows that nothing was reported.
  const pid_t pid = SpawnBinary(WithConfig(dir.File("config"), {"types"}),
                                {"PATH=/nonexistent", "HOME=/nonexistent"}, "/dev/null",
                                dir.File("out"), dir.File("out"));
  ASSERT_GT(pid, 0);
  binary = pid;
  ASSERT_EQ(WaitForExit(pid), 0) << dir.Read("out");
  EXPECT_EQ(dir.Read("out"), "jobs\n");
  // The lower bound guards the test itself: if gRPC renamed these threads, the count would be 0
  // and the upper bound alone would still pass.
  EXPECT_GE(poolThreads.load(), 1);
  EXPECT_LE(poolThreads.load(), 4);
}

// ---- the factory used directly ----

class FactoryTest : public ::testing::Test {
 protected:
  // Builds a factory for team-a without a certificate, to match the plain server. The first retry
  // waits about 0.01 s, so tests that use up all attempts stay quick.
  std::shared_ptr<pkg::ClientFactoryImpl> factoryFor(const std::string& server) {
    return pkg::NewClientFactory(pkg::Cluster{.Server = server},
                                 pkg::NamespaceCertAuthority{.Name = "team-a"},
                                 {.Namespace = "team-a", .RetryInitialBackoff = "0.01s"});
  }
};

TEST_F(FactoryTest, TwoClientsOneConnectionTwoProbes) {
  FakeClusterServer server;
  auto factory = factoryFor(server.Address());
  ASSERT_TRUE(factory->NewVqCtlV1());
  ASSERT_TRUE(factory->NewVqAdmV1());
  // Each client made sends a probe of its own, even from the same factory, so two clients give
  // two.
  EXPECT_EQ(server.CallsTo(methods::kGetServerConfig).size(), 2u);
  EXPECT_TRUE(factory->Close());
}

TEST_F(FactoryTest, RetriesCoverOnlyTheTwoServicesAndNotAfterTheyRunOut) {
  FakeClusterServer server;
  auto factory = factoryFor(server.Address());
  auto vqctl = factory->NewVqCtlV1();
  ASSERT_TRUE(vqctl);
  // Two failures and then a success make three recorded calls, which the caller sees as one call
  // that worked.
  server.FailFirst(methods::kGet, 2, grpc::Status(grpc::StatusCode::UNAVAILABLE, "flaky"));
  grpc::ClientContext c1;
  pbctl::GetRequest req;
  pbctl::GetResponse resp;
  EXPECT_TRUE((*vqctl)->Get(&c1, req, &resp).ok());
  EXPECT_EQ(server.CallsTo(methods::kGet).size(), 3u);

  server.ClearCalls();
  // Four failures use up every attempt: a fifth would have succeeded and hidden the error. UNKNOWN
  // is retried just as UNAVAILABLE is. The record was cleared first, so the count of four belongs
  // to this call alone.
  server.FailFirst(methods::kGet, 4, grpc::Status(grpc::StatusCode::UNKNOWN, "down"));
  // A ClientContext serves one call only, so every call here gets a fresh one.
  grpc::ClientContext c2;
  EXPECT_EQ((*vqctl)->Get(&c2, req, &resp).error_code(), grpc::StatusCode::UNKNOWN);
  EXPECT_EQ(server.CallsTo(methods::kGet).size(), 4u);

  auto cluster = factory->NewClusterV1();
  ASSERT_TRUE(cluster);
  // A single failure is enough to show that this service has no retry: a second attempt would have
  // succeeded, but the error comes straight back and one call is recorded.
  server.FailFirst(methods::kClusterGetServerConfig, 1,
                   grpc::Status(grpc::StatusCode::UNAVAILABLE, "once"));
  grpc::ClientContext c3;
  pbcm::GetServerConfigRequest creq;
  pbcm::GetServerConfigResponse cresp;
  EXPECT_EQ((*cluster)->GetServerConfig(&c3, creq, &cresp).error_code(),
            grpc::StatusCode::UNAVAILABLE);
  EXPECT_EQ(server.CallsTo(methods::kClusterGetServerConfig).size(), 1u);
}

TEST_F(FactoryTest, ReceiveLimitIsTenMebibytes) {
  FakeClusterServer server;
  auto factory = factoryFor(server.Address());
  auto vqctl = factory->NewVqCtlV1();
  ASSERT_TRUE(vqctl);
  // The sizes lie one MiB either side of the limit, which leaves room for the few bytes the
  // message adds around its content: 9 MiB must arrive whole, 11 MiB must be refused.
  for (auto [mib, ok] : {std::pair{9, true}, std::pair{11, false}}) {
    pbctl::GetResponse big;
    big.set_raw(std::string(static_cast<size_t>(mib) << 20, 'x'));
    server.Answer(methods::kGet, big);
    grpc::ClientContext context;
    pbctl::GetResponse resp;
    grpc::Status status = (*vqctl)->Get(&context, pbctl::GetRequest(), &resp);
    EXPECT_EQ(status.ok(), ok) << mib << " MiB: " << status.error_message();
    if (ok) {
      EXPECT_EQ(resp.raw().size(), static_cast<size_t>(mib) << 20);
    } else {
      EXPECT_EQ(status.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
    }
  }
}

TEST_F(FactoryTest, StreamCarriesIdentityButNoClientVersions) {
  FakeClusterServer server;
  auto factory = factoryFor(server.Address());
  auto vqctl = factory->NewVqCtlV1();
  ASSERT_TRUE(vqctl);
  grpc::ClientContext context;
  auto reader = (*vqctl)->ListJobs(&context, pbctl::ListJobRequest());
  pbctl::ListJobResponse chunk;
  // The chunks do not matter, but they have to be read until Read returns false before Finish can
  // give the final status.
  while (reader->Read(&chunk)) {
  }
  ASSERT_TRUE(reader->Finish().ok());
  auto calls = server.CallsTo(methods::kListJobs);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(valueOf(calls[0].metadata, "resource-namespace"), "team-a");
  // The value is not compared, only that the header is there. The two version headers must be
  // missing altogether, unlike on the unary call.
  EXPECT_NE(valueOf(calls[0].metadata, "auth-uid"), "<absent>");
  EXPECT_EQ(valueOf(calls[0].metadata, "client-build-version"), "<absent>");
  EXPECT_EQ(valueOf(calls[0].metadata, "client-semantic-version"), "<absent>");
}

TEST_F(FactoryTest, BadRepliesAndSilentServersEndAsErrors) {
  RawReplyServer raw;
  // Every byte has its top bit set, so protobuf reads a number that never ends and cannot parse
  // the reply.
  raw.SetReply(methods::kGet, std::string("\xff\xff\xff\xff", 4));
  auto factory = factoryFor(raw.Address());
  auto vqctl = factory->NewVqCtlV1();
  ASSERT_TRUE(vqctl);
  grpc::ClientContext c1;
  pbctl::GetResponse resp;
  grpc::Status bad = (*vqctl)->Get(&c1, pbctl::GetRequest(), &resp);
  EXPECT_FALSE(bad.ok());

  FakeClusterServer server;
  server.Hang(methods::kGet);
  auto factory2 = factoryFor(server.Address());
  auto client2 = factory2->NewVqCtlV1();
  ASSERT_TRUE(client2);
  grpc::ClientContext c2;
  // The server never answers this method, so without a deadline the call would block the test.
  // After 300 ms gRPC ends it on the client's side.
  c2.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(300));
  EXPECT_EQ((*client2)->Get(&c2, pbctl::GetRequest(), &resp).error_code(),
            grpc::StatusCode::DEADLINE_EXCEEDED);
}

TEST(FormatGrpcError, ShowsTheServerMessageWithUserNames) {
  struct Case {
    Error in;
    std::string out;
  };
  // In the second case both type names are replaced within one message: the known one becomes
  // Session and the unknown one drops out, which leaves the spaces on either side of it. An error
  // that did not come from a status passes through unchanged.
  const std::vector<Case> cases = {
      {Error::FromStatus(grpc::Status(grpc::StatusCode::NOT_FOUND,
                                      "rzjobs.jobs.tervanix.com \"wsjob-1\" not found")),
       "Rzjob \"wsjob-1\" not found"},
      {Error::FromStatus(grpc::Status(grpc::StatusCode::INTERNAL,
                                      "  namespacereservations.jobs.tervanix.com and "
                                      "widgets.jobs.tervanix.com x")),
       "Session and  x"},
      {Error::FromStatus(grpc::Status(grpc::StatusCode::INTERNAL, "")),
       "rpc error: code = Internal desc = "},
      {Error("plain"), "plain"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pkg::FormatGrpcError(c.in).Message(), c.out);
}

TEST(NsAwareAuthority, FirstLabelMustBeClusterServer) {
  EXPECT_EQ(pkg::buildNsAwareAuthority("cluster-server.a.b", "team-a").value(),
            "team-a.cluster-server.a.b");
  // The label may stand alone, without a domain after it. Only an exact first label is accepted,
  // so clusterserver.a, which lacks the hyphen, is an error that quotes the authority.
  EXPECT_EQ(pkg::buildNsAwareAuthority("cluster-server", "x").value(), "x.cluster-server");
  EXPECT_EQ(pkg::buildNsAwareAuthority("clusterserver.a", "x").error().Message(),
            "unable to parse authority clusterserver.a in vqctl config");
}

}  // namespace
}  // namespace vqctl::testing
