// The shipped binary against inputs a hostile server, a broken file or a careless user may hand
// it: each must end in one "Error: " line (or the sound output), never a crash, a raw control
// character on the terminal, a report of success that is not one, or a call the input should
// have stopped.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "support/command_fixture.h"

namespace vqctl::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct HostileCase {
  std::string name;
  // Scripts the server and writes files before the run; may be empty.
  std::function<void(FakeClusterServer&, const TempDir&)> setUp;
  // The arguments after `--vqconfig <config>`; `{config}` in any of them is replaced by the
  // configuration's path and `{dir}` by the test's directory.
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  int exitCode = 1;
  // The whole standard error when set (with `{config}` and `{dir}` replaced), else only what it
  // must contain.
  std::optional<std::string> err;
  std::vector<std::string> errHas;
  // Texts that must not appear in either output (a token, a raw control character).
  std::vector<std::string> neverShown;
  std::optional<std::string> out;
  // What standard output must contain, for output that is not fixed as a whole (a spinner's).
  std::vector<std::string> outHas;
  // No call may reach the server: the input is refused before any is sent.
  bool noCalls = false;
  // Standard output goes to this file instead of being captured (/dev/full: every write fails).
  std::string stdoutPath;
};

class HostileInput : public CommandFixture {};

std::string substituted(std::string arg, const TempDir& dir, const std::string& config) {
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"{config}", config},
                                   std::pair<std::string, std::string>{"{dir}", dir.Path()}}) {
    for (size_t at = arg.find(key); at != std::string::npos;
         at = arg.find(key, at + value.size())) {
      arg.replace(at, key.size(), value);
    }
  }
  return arg;
}

// A management node as the binary sees it: a systemctl that reports the kubelet active, first on
// PATH (give the row `kManagementNode` as its environment). The server answers a session update
// with the session named, carrying the labels the update set, so the output shows what was sent.
void onManagementNode(FakeClusterServer& server, const TempDir& dir) {
  dir.Write("systemctl", "#!/bin/sh\necho active\n", 0755);
  server.Handle(methods::kUpdateSession,
                [](const pbadm::UpdateSessionRequest& request, const Metadata&) {
                  pbadm::Session session;
                  session.set_name(request.name());
                  for (const auto& op : request.user_label_operations())
                    (*session.mutable_properties())["labels.tervanix.io/" + op.key()] = op.value();
                  return session;
                });
}
const std::map<std::string, std::string> kManagementNode = {{"PATH", "{dir}"}};
// The answer to `session update s --labels a=b`, as a table and as JSON.
const char* kLabelledSessionTable =
    "NAME  SYSTEMS  NODEGROUPS  CRD-NODES  AX-NODES  BX-NODES  IX-NODES  COMPILES  EXECUTES  "
    "LRG-MEM-RACKS  XLRG-MEM-RACKS  REDUNDANCY  LAST-ACTIVE  LABELS  WORKLOAD-TYPE  "
    "PENDING-JOBS-PAUSED\n"
    "s     0        0           0          0         0         0         0         0         0    "
    "          0                                        a=b                    \n";
const char* kLabelledSessionJson =
    "{\n  \"name\": \"s\",\n  \"state\": null,\n  \"status\": null,\n  \"properties\": {\n"
    "    \"labels.tervanix.io/a\": \"b\"\n  }\n}\n";

// The server has gathered the logs of any job that is asked for into the export `id`.
void gatheredExport(FakeClusterServer& server, const std::string& id) {
  pbctl::GetResponse job;
  job.set_type("jobs");
  job.set_content_type(pbctl::PROTOBUF_METHOD);
  job.set_raw(pbv1::Job().SerializeAsString());
  server.Answer(methods::kGet, job);
  pbctl::CreateLogExportResponse created;
  created.set_export_id(id);
  server.Answer(methods::kCreateLogExport, created);
  pbctl::GetLogExportResponse done;
  done.set_status(pbctl::LOG_EXPORT_STATUS_COMPLETED);
  server.Answer(methods::kGetLogExport, done);
}

std::vector<HostileCase> hostileCases() {
  return {
      // Rows are grouped by what is hostile: call metadata, files, the server's replies,
      // addresses, standard output, flags.

      // Call metadata carries printable ASCII only (gRPC aborts the process on any other byte):
      // a value that holds another is refused before anything is sent, naming where it came
      // from, and a token is never shown, not even at -v debug.
      {.name = "VQAUTH_TOKEN ending in a line feed",
       .args = {"types"},
       .env = {{"VQAUTH_TOKEN", "s3cret-tok\n"}},
       .err = "Error: User auth token is invalid: the value of VQAUTH_TOKEN ends with a line "
              "break\n",
       .noCalls = true},
      {.name = "VQAUTH_TOKEN with a control character, at -v debug",
       .args = {"-v", "debug", "types"},
       .env = {{"VQAUTH_TOKEN", "s3cret-tok\x1b[2J"}},
       .errHas = {"\nError: User auth token is invalid: the value of VQAUTH_TOKEN holds a "
                  "character other than printable ASCII\n"},
       .neverShown = {"s3cret", "\x1b"},
       .noCalls = true},
      {.name = "VQAUTH_TOKEN with a byte that is not ASCII",
       .args = {"types"},
       .env = {{"VQAUTH_TOKEN", "s3cret-t\xc3\xb6k"}},
       .err = "Error: User auth token is invalid: the value of VQAUTH_TOKEN holds a character "
              "other than printable ASCII\n",
       .noCalls = true},
      {.name = "a token that can be sent is not logged at -v debug either",
       .args = {"-v", "debug", "types"},
       .env = {{"VQAUTH_TOKEN", "s3cret-token"}},
       .exitCode = 0,
       .neverShown = {"s3cret"}},
      {.name = "--namespace with a byte that is not ASCII",
       .setUp =
           [](FakeClusterServer& server, const TempDir& dir) {
             dir.Write("job-operator-config",
                       ConfigYaml({.server = server.Address(), .ns = "job-operator"}));
           },
       .args = {"--vqconfig", "{dir}/job-operator-config", "-n", "tëam", "types"},
       .err = "Error: namespace \"tëam\" holds a character other than printable ASCII, "
              "which a call cannot carry\n",
       .noCalls = true},
      {.name = "namespace entry with a byte that is not ASCII",
       .setUp =
           [](FakeClusterServer& server, const TempDir& dir) {
             dir.Write("accented-config", ConfigYaml({.server = server.Address(), .ns = "tëam"}));
           },
       .args = {"--vqconfig", "{dir}/accented-config", "get", "jobs"},
       .err = "Error: namespace \"tëam\" holds a character other than printable ASCII, "
              "which a call cannot carry\n",
       .noCalls = true},
      {.name = "configuration whose names are not UTF-8",
       .setUp =
           [](FakeClusterServer& server, const TempDir& dir) {
             dir.Write("latin1-config", "clusters:\n- name: c\xff\n  server: " + server.Address() +
                                            "\n  namespaces:\n  - name: t\xffm\n"
                                            "contexts:\n- name: x\xfe\n  cluster: c\xff\n"
                                            "currentContext: x\xfe\n");
           },
       .args = {"--vqconfig", "{dir}/latin1-config", "get", "jobs"},
       .err = "Error: namespace \"t\\xffm\" holds a character other than printable ASCII, which "
              "a call cannot carry\n",
       .neverShown = {"\xff"},
       .noCalls = true},

      // Files that never end or are far too large: refused, naming the file, before any call.
      {.name = "configuration that never ends",
       .args = {"--vqconfig", "/dev/zero", "types"},
       .err = "Error: config error. Failed to read config file /dev/zero: read /dev/zero: file is "
              "larger than 4 MiB\n",
       .noCalls = true},
      {.name = "configuration of 100 MB",
       .setUp =
           [](FakeClusterServer&, const TempDir& dir) {
             dir.Write("huge-config", "");
             std::filesystem::resize_file(dir.File("huge-config"), 100'000'000);
           },
       .args = {"--vqconfig", "{dir}/huge-config", "get", "jobs"},
       .err = "Error: config error. Failed to read config file {dir}/huge-config: read "
              "{dir}/huge-config: file is larger than 4 MiB\n",
       .noCalls = true},
      {.name = "certificate authority file that never ends",
       .setUp =
           [](FakeClusterServer& server, const TempDir& dir) {
             dir.Write("zero-ca-config",
                       ConfigYaml({.server = server.Address(), .caFile = "/dev/zero"}));
           },
       .args = {"--vqconfig", "{dir}/zero-ca-config", "types"},
       .err = "Error: read /dev/zero: file is larger than 4 MiB\n",
       .noCalls = true},
      {.name = "embedded certificate that never ends",
       .args = {"config", "set-cluster", "c", "--namespace", "n", "--certificate-authority",
                "/dev/zero", "--embed-certs"},
       .err = "Error: read /dev/zero: file is larger than 4 MiB\n"},

      // The server's replies.
      // Its texts reach the terminal escaped, wherever they are shown: no forged second error
      // line, no escape sequence or carriage return that rewrites the screen.
      {.name = "error message that forges a second error line",
       .setUp =
           [](FakeClusterServer& server, const TempDir&) {
             server.Answer(
                 methods::kListResourceTypes,
                 std::unexpected(grpc::Status(grpc::StatusCode::INTERNAL, "boom\nError: forged")));
           },
       .args = {"types"},
       .err = "Error: boom\\x0aError: forged\n",
       .out = ""},
      {.name = "escape sequences in a table's cell and column name",
       .setUp =
           [](FakeClusterServer& server, const TempDir&) {
             pbctl::ListJobResponse chunk;
             chunk.set_content_type(pbctl::PROTOBUF_METHOD);
             chunk.set_raw(SerializeTable({"name", "st\x1b[8m"}, {{"a\x1b[2J", "RUNNING"},
                                                                  {"b\tc",
                                                                   "\xc2\x9b"
                                                                   "1m"}}));
             server.Answer(methods::kListJobs, {chunk});
           },
       .args = {"get", "jobs"},
       .exitCode = 0,
       .err = "",
       .out = "NAME      ST\\x1b[8M\n"
              "a\\x1b[2J  RUNNING\n"
              "b\tc       \\x9b1m\n"},
      {.name = "control character in JSON the reader cannot take, quoted by its message",
       .setUp =
           [](FakeClusterServer& server, const TempDir&) {
             pbctl::ListJobResponse chunk;
             chunk.set_content_type(pbctl::JSON_METHOD);
             // A string left open: the reader's message quotes it as read.
             chunk.set_raw(
                 "{\"items\": [\"\xc2\x9b"
                 "2J");
             server.Answer(methods::kListJobs, {chunk});
           },
       .args = {"get", "jobs", "-o", "json"},
       .exitCode = 0,
       .errHas = {"failed to deserialize response (idx 0) from server, "},
       .neverShown = {"\xc2\x9b"},
       .out = ""},
      {.name = "carriage return in a reply's message",
       .setUp =
           [](FakeClusterServer& server, const TempDir&) {
             pbctl::CancelJobResponse reply;
             reply.set_message("job j cancelled\rError: forged");
             server.Answer(methods::kCancelJobV2, reply);
           },
       .args = {"cancel", "job", "j"},
       .exitCode = 0,
       .err = "",
       .out = "job j cancelled\\x0dError: forged\n"},
      {.name = "escape sequence in a volume path that check-volumes reports",
       .setUp =
           [](FakeClusterServer& server, const TempDir& dir) {
             dir.Write("file", "x");
             pbv1::VolumeList volumes;
             pbv1::Volume* volume = volumes.add_items();
             volume->mutable_meta()->set_name("v");
             volume->mutable_nfs()->set_server("nfs-01");
             volume->mutable_nfs()->set_server_path("/export\x1b[2J");
             volume->mutable_nfs()->set_container_path(dir.File("file") + "/below\x1b[2J");
             pbctl::GetResponse answer;
             answer.set_content_type(pbctl::PROTOBUF_METHOD);
             answer.set_raw(volumes.SerializeAsString());
             server.Answer(methods::kGet, answer);
           },
       .args = {"check-volumes"},
       .err = "Error: no valid volumes with the 'allow-venv' flag set. The cluster sysadmin must "
              "configure one using cluster-volumes.sh on the management node\n",
       .neverShown = {"\x1b[2J"},
       .outHas = {"Path {dir}/file/below\\x1b[2J not accessible: stat {dir}/file/below\\x1b[2J: "
                  "not a directory\n",
                  "v     nfs-01:/export\\x1b[2J  {dir}/file/below\\x1b[2J  false"}},
      {.name = "escape sequences in a failed log export's status detail",
       .setUp =
           [](FakeClusterServer& server, const TempDir&) {
             pbctl::GetResponse job;
             job.set_type("jobs");
             job.set_content_type(pbctl::PROTOBUF_METHOD);
             job.set_raw(pbv1::Job().SerializeAsString());
             server.Answer(methods::kGet, job);
             pbctl::CreateLogExportResponse created;
             created.set_export_id("hostile-detail");
             server.Answer(methods::kCreateLogExport, created);
             pbctl::GetLogExportResponse failed;
             failed.set_status(pbctl::LOG_EXPORT_STATUS_FAILED);
             failed.set_status_detail("out of disk\x1b]0;owned\x07\nError: forged");
             server.Answer(methods::kGetLogExport, failed);
           },
       .args = {"log-export", "rzjob-0001", "-p", "{dir}"},
       .exitCode = 0,
       .err = "",
       .neverShown = {"\x1b]0;owned", "\nError: forged"},
       .outHas = {"Cluster reported an error: log-extract job failed: hostile-detail\n"
                  "out of disk\\x1b]0;owned\\x07\\x0aError: forged\n"}},
      // An estimate of the bytes still to come at the int64 limit: the expected total saturates
      // instead of overflowing, and the download completes.
      {.name = "log archive page estimating the int64 limit of bytes still to come",
       .setUp =
           [](FakeClusterServer& server, const TempDir&) {
             gatheredExport(server, "hostile-estimate");
             server.Handle(
                 methods::kDownloadLogExport,
                 [](const pbctl::DownloadLogExportRequest& request, const Metadata&) {
                   pbctl::DownloadLogExportResponse page;
                   page.set_signature("s");
                   page.set_chunk(request.page_token().empty() ? "abcd" : "efgh");
                   if (request.page_token().empty()) {
                     page.set_next_page_token("4");
                     page.set_estimated_remaining_bytes(std::numeric_limits<int64_t>::max());
                   }
                   return page;
                 });
           },
       .args = {"log-export", "rzjob-0001", "-p", "{dir}"},
       .env = {{"PATH", "/nonexistent"}},
       .exitCode = 0,
       .err = "",
       .outHas = {"/hostile-estimate.zip\n"}},

      // Server addresses the connection library would dial elsewhere: it takes the port modulo
      // 65536 and reads the last group of a bare IPv6 literal as the port. Refused before any
      // call, whether the file was written by hand or by `config set-cluster`.
      {.name = "server port 65536 above the server's",
       .setUp =
           [](FakeClusterServer& server, const TempDir& dir) {
             dir.Write(
                 "wrapped-port-config",
                 ConfigYaml({.server = "127.0.0.1:" + std::to_string(server.Port() + 65536)}));
           },
       .args = {"--vqconfig", "{dir}/wrapped-port-config", "types"},
       .errHas = {"Error: unable to parse server address 127.0.0.1:",
                  " in vqctl config: the port must be a number from 1 to 65535\n"},
       .noCalls = true},
      {.name = "server address that is a bare IPv6 literal",
       .setUp =
           [](FakeClusterServer&, const TempDir& dir) {
             dir.Write("bare-ipv6-config", ConfigYaml({.server = "::1"}));
           },
       .args = {"--vqconfig", "{dir}/bare-ipv6-config", "types"},
       .err = "Error: unable to parse server address ::1 in vqctl config: an IPv6 address must be "
              "written in brackets, as in [::1]:443\n",
       .noCalls = true},
      {.name = "config set-cluster --server with a port above 65535",
       .args = {"--vqconfig", "{dir}/set-cluster-config", "config", "set-cluster", "prod",
                "--server", "127.0.0.1:99999"},
       .err = "Error: unable to parse server address 127.0.0.1:99999: the port must be a number "
              "from 1 to 65535\n"},
      {.name = "config set-cluster --server with a bare IPv6 literal",
       .args = {"--vqconfig", "{dir}/set-cluster-config", "config", "set-cluster", "prod",
                "--server", "::1"},
       .err = "Error: unable to parse server address ::1: an IPv6 address must be written in "
              "brackets, as in [::1]:443\n"},
      {.name = "config set-cluster --server with a bracketed IPv6 literal",
       .args = {"--vqconfig", "{dir}/set-cluster-config", "config", "set-cluster", "prod",
                "--server", "[::1]:443"},
       .exitCode = 0,
       .err = ""},
      {.name = "only the bracketed address was saved",
       .args = {"--vqconfig", "{dir}/set-cluster-config", "config", "view"},
       .exitCode = 0,
       .err = "",
       .out = "clusters:\n- name: prod\n  server: \"[::1]:443\"\ncurrentContext: \"\"\n"},

      // Standard output that takes nothing: the failed write is an error, not a success.
      {.name = "configuration shown on a full device",
       .args = {"config", "view"},
       .err = "Error: write standard output: no space left on device\n",
       .stdoutPath = "/dev/full"},
      {.name = "resource types shown on a full device",
       .setUp =
           [](FakeClusterServer& server, const TempDir&) {
             pbctl::ListResourceTypesResponse types;
             types.add_items()->set_name("jobs");
             server.Answer(methods::kListResourceTypes, types);
           },
       .args = {"types"},
       .err = "Error: write standard output: no space left on device\n",
       .stdoutPath = "/dev/full"},

      // Flags beside a session update that must stand alone: only another resource refuses it;
      // the namespace, the configuration and the output format are not resources.
      {.name = "labels update with the namespace flag",
       .setUp = onManagementNode,
       .args = {"-n", "team-a", "session", "update", "s", "--labels", "a=b"},
       .env = kManagementNode,
       .exitCode = 0,
       .err = "",
       .out = kLabelledSessionTable},
      {.name = "labels update with --vqconfig given after it, and -y",
       .setUp = onManagementNode,
       .args = {"session", "update", "s", "--labels", "a=b", "--vqconfig={config}", "-y"},
       .env = kManagementNode,
       .exitCode = 0,
       .err = "",
       .out = kLabelledSessionTable},
      {.name = "labels update printed as JSON",
       .setUp = onManagementNode,
       .args = {"session", "update", "s", "-n", "team-a", "--labels", "a=b", "-o", "json"},
       .env = kManagementNode,
       .exitCode = 0,
       .err = "",
       .out = kLabelledSessionJson},
      {.name = "labels update beside a count, among flags that are no resource",
       .setUp = onManagementNode,
       .args = {"-n", "team-a", "session", "update", "s", "--labels", "a=b", "--system-count", "1",
                "-o", "json", "-y"},
       .env = kManagementNode,
       .err = "Error: can't update 'labels' while modifying other resource of 'system-count'\n",
       .out = ""},
      {.name = "redundancy update beside labels",
       .setUp = onManagementNode,
       .args = {"-n", "team-a", "session", "update", "s", "--redundancy-sessions", "r", "--labels",
                "a=b"},
       .env = kManagementNode,
       .err = "Error: can't update 'redundancy-sessions' while modifying other resource of "
              "'labels'\n",
       .out = ""},
  };
}

TEST_F(HostileInput, EachEndsInOneErrorLineOrItsSoundOutput) {
  for (const HostileCase& c : hostileCases()) {
    SCOPED_TRACE(c.name);
    server_.ClearCalls();
    if (c.setUp)
      c.setUp(server_, dir_);
    std::vector<std::string> args;
    for (const auto& a : c.args)
      args.push_back(substituted(a, dir_, configPath()));
    std::map<std::string, std::string> env;
    for (const auto& [k, v] : c.env)
      env[k] = substituted(v, dir_, configPath());
    RunResult r = RunBinary(WithConfig(configPath(), args), env, "", c.stdoutPath);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    if (c.err) {
      EXPECT_EQ(r.err, substituted(*c.err, dir_, configPath()));
    }
    for (const auto& part : c.errHas)
      EXPECT_THAT(r.err, HasSubstr(part));
    for (const auto& hidden : c.neverShown) {
      EXPECT_THAT(r.err, Not(HasSubstr(hidden)));
      EXPECT_THAT(r.out, Not(HasSubstr(hidden)));
    }
    if (c.out) {
      EXPECT_EQ(r.out, *c.out);
    }
    for (const auto& part : c.outHas)
      EXPECT_THAT(r.out, HasSubstr(substituted(part, dir_, configPath())));
    if (c.noCalls) {
      EXPECT_TRUE(server_.Calls().empty());
    }
  }
}

}  // namespace
}  // namespace vqctl::testing
