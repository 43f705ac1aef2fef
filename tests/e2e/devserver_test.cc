// The devserver's sample cluster as vqctl sees it: job errors name the caller's namespace, a
// repeated log export of a job keeps its export id, so that a cut-off download resumes, and two
// downloads of it into one place do not mix.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "devserver/sample_data.h"
#include "support/fake_server.h"
#include "support/raw_call.h"
#include "support/run.h"

namespace vqctl::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kSampleJob = "wsjob-6f2a9c";
constexpr const char* kFreshStart = "Starting a fresh download of log archive.";
constexpr const char* kMismatch =
    "ERROR: Remote archive signature does not match partially downloaded file!";

struct Caller {
  std::string ns = "team-a";
  int64_t uid = 1000;
  std::string stdinText;
};

class DevserverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    devserver::InstallSampleData(server_, {.exportRunningPolls = 0});
    dir_.Write("config", "clusters:\n- name: c\n  server: " + server_.Address() +
                             "\n  namespaces:\n  - name: team-a\n  - name: ml-team\n"
                             "contexts:\n- name: c\n  cluster: c\ncurrentContext: c\n");
  }

  RunResult run(std::vector<std::string> args, Caller caller = {}) {
    args.insert(args.begin(), {"--vqconfig", dir_.File("config"), "-n", caller.ns});
    const pkg::UidGidGroups identity{.Uid = caller.uid, .Gid = caller.uid, .Groups = {}};
    return RunInProcess(args, {.identity = identity, .stdinText = std::move(caller.stdinText)});
  }

  // The id in "Logs are exported under <dir>/<id>", which an export to NFS prints.
  std::string nfsExportId(const std::string& job, const std::string& ns = "team-a",
                          std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"log-export", job, "--target-type", "nfs", "-p", "/exports"};
    args.insert(args.end(), extra.begin(), extra.end());
    RunResult r = run(args, {.ns = ns});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string marker = "Logs are exported under /exports/";
    const auto at = r.out.find(marker);
    if (at == std::string::npos)
      return "";
    const auto start = at + marker.size();
    return r.out.substr(start, r.out.find('\n', start) - start);
  }

  // Downloads the job's archive into `dir` (below the test directory); its file name.
  std::string download(const std::string& dir, std::vector<std::string> extra = {},
                       const std::string& stdinText = "", int exitCode = 0) {
    std::filesystem::create_directories(dir_ / dir);
    std::vector<std::string> args = {"log-export", kSampleJob, "-p", dir_ / dir};
    args.insert(args.end(), extra.begin(), extra.end());
    last_ = run(args, {.stdinText = stdinText});
    EXPECT_EQ(last_.exitCode, exitCode) << last_.err;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / dir)) {
      if (entry.path().extension() == ".zip")
        return entry.path().filename();
    }
    return "";
  }

  // What an interrupted download of the export leaves in `dir`: its first page and the record
  // of where to go on, as the client writes them.
  void leaveFirstPage(const std::string& exportId, const std::string& dir) {
    auto stub = pbctl::VqCtlV1::NewStub(
        grpc::CreateChannel(server_.Address(), grpc::InsecureChannelCredentials()));
    grpc::ClientContext context;
    pbctl::DownloadLogExportRequest request;
    request.set_export_id(exportId);
    pbctl::DownloadLogExportResponse page;
    ASSERT_TRUE(stub->DownloadLogExport(&context, request, &page).ok());
    ASSERT_FALSE(page.next_page_token().empty());
    const auto offset = static_cast<int64_t>(page.chunk().size());
    nlohmann::ordered_json record = {
        {"Offset", offset},
        {"Signature", page.signature()},
        {"NextPageToken", page.next_page_token()},
        {"TotalBytesExpected", offset + page.estimated_remaining_bytes()}};
    std::filesystem::create_directories(dir_ / dir);
    dir_.Write(dir + "/" + exportId + ".zip.part", page.chunk());
    dir_.Write(dir + "/" + exportId + ".zip.next", record.dump());
    resumeToken_ = page.next_page_token();
  }

  std::vector<std::string> pageTokens() const {
    std::vector<std::string> tokens;
    for (const auto& request : server_.Requests(methods::kDownloadLogExport))
      tokens.push_back(request.page_token());
    return tokens;
  }

  FakeClusterServer server_{FakeServerOptions{.rawReplies = true}};
  TempDir dir_;
  RunResult last_;
  std::string resumeToken_;
};

TEST_F(DevserverTest, JobErrorsNameTheCallersNamespace) {
  const std::vector<std::vector<std::string>> commands = {
      {"get", "jobs", "nosuch"},
      {"job", "get", "nosuch"},
      {"label", "jobs", "nosuch", "a=b"},
      {"cancel", "job", "nosuch"},
      {"job", "set-priority", "nosuch", "p1"},
      {"job", "topology", "nosuch"},
      {"log-export", "nosuch", "--target-type", "debug-volume"},
  };
  for (const std::string ns : {"team-a", "ml-team"}) {
    for (const auto& args : commands) {
      SCOPED_TRACE(ns + ": " + ::testing::PrintToString(args));
      // Root, so that log-export asks the server for the export of a job it could not look up.
      RunResult r = run(args, {.ns = ns, .uid = 0});
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.err, "Error: job \"nosuch\" not found in namespace " + ns + "\n");
    }
  }
}

TEST_F(DevserverTest, RepeatedExportOfAJobKeepsItsId) {
  const std::string first = nfsExportId(kSampleJob);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(nfsExportId(kSampleJob), first);
  EXPECT_EQ(nfsExportId(kSampleJob, "team-a", {"--tasks", "chief"}), first);
  const std::string otherNamespace = nfsExportId(kSampleJob, "ml-team");
  const std::string otherJob = nfsExportId("wsjob-0d7e42");
  EXPECT_NE(otherNamespace, first);
  EXPECT_NE(otherJob, first);
  EXPECT_NE(otherJob, otherNamespace);
  EXPECT_EQ(nfsExportId(kSampleJob, "ml-team"), otherNamespace);
}

TEST_F(DevserverTest, InterruptedDownloadResumesAgainstARepeatedExport) {
  const std::string complete = download("complete");
  ASSERT_FALSE(complete.empty());
  const std::string exportId = complete.substr(0, complete.size() - 4);
  leaveFirstPage(exportId, "resumed");
  server_.ClearCalls();

  EXPECT_EQ(download("resumed", {}, "y\n"), complete);
  EXPECT_THAT(last_.out, HasSubstr("Partial download exists"));
  EXPECT_THAT(last_.out, Not(HasSubstr(kFreshStart)));
  ASSERT_FALSE(pageTokens().empty());
  EXPECT_EQ(pageTokens().front(), resumeToken_);
  // Not EXPECT_EQ: the archives are too long to print.
  EXPECT_TRUE(dir_.Read("resumed/" + complete) == dir_.Read("complete/" + complete));
}

// Weights and workers make archives of the same size: only the signature tells them apart.
TEST_F(DevserverTest, ExportWithOtherContentRefusesToContinueAPartialDownload) {
  const std::string weight = download("weight", {"--tasks", "weight"});
  ASSERT_FALSE(weight.empty());
  leaveFirstPage(weight.substr(0, weight.size() - 4), "other");

  download("other", {"--tasks", "worker"}, "y\n", 1);
  EXPECT_THAT(last_.out, HasSubstr("Partial download exists"));
  EXPECT_THAT(last_.out, HasSubstr(kMismatch));
}

// Two binaries download the export into one --path. The first holds the download's lock for its
// whole run; the second, started while the first is stopped in the middle of its pages, ends at
// once with one Error line and changes no file there. The first then completes an archive equal
// to one downloaded alone.
TEST_F(DevserverTest, SecondDownloadIntoTheSamePlaceFailsAtOnceAndTheFirstCompletes) {
  devserver::InstallSampleData(server_, {.pageKib = 8, .pageDelayMs = 20, .exportRunningPolls = 0});
  dir_.Write("no-answers", "");
  const auto spawn = [&](const std::string& dir, const std::string& name) {
    std::filesystem::create_directories(dir_ / dir);
    return SpawnBinary({"--vqconfig", dir_.File("config"), "-n", "team-a", "log-export", kSampleJob,
                        "-p", dir_ / dir},
                       {"PATH=/nonexistent", "HOME=/nonexistent"}, dir_.File("no-answers"),
                       dir_.File(name + ".out"), dir_.File(name + ".err"));
  };
  const auto files = [&](const std::string& dir) {
    std::map<std::string, std::string> contents;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / dir))
      contents[entry.path().filename()] = dir_.Read(dir + "/" + entry.path().filename().string());
    return contents;
  };
  const pid_t alone = spawn("alone", "alone");
  ASSERT_GT(alone, 0);
  ASSERT_EQ(WaitForExit(alone), 0) << dir_.Read("alone.err");
  const auto archive = files("alone");
  ASSERT_EQ(archive.size(), 1u);
  const std::string name = archive.begin()->first;
  server_.ClearCalls();

  const pid_t first = spawn("shared", "first");
  ASSERT_GT(first, 0);
  // It takes the lock before it asks for its first page.
  for (int i = 0; i < 3000 && server_.Requests(methods::kDownloadLogExport).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(server_.Requests(methods::kDownloadLogExport).empty()) << dir_.Read("first.err");
  ::kill(first, SIGSTOP);
  const auto before = files("shared");
  const pid_t second = spawn("shared", "second");
  ASSERT_GT(second, 0);
  const int secondExit = WaitForExit(second);
  const auto after = files("shared");
  ::kill(first, SIGCONT);
  ASSERT_EQ(WaitForExit(first), 0) << dir_.Read("first.err");

  EXPECT_EQ(secondExit, 1);
  const std::string shared = dir_ / "shared";
  EXPECT_EQ(dir_.Read("second.err"), "Error: another download of " + shared + "/" + name +
                                         " is running: its lock " + shared + "/" + name +
                                         ".lock is held\n");
  EXPECT_TRUE(after == before) << "the second run changed the files of the first";
  EXPECT_TRUE(before.contains(name + ".lock"));
  EXPECT_THAT(dir_.Read("first.out"), HasSubstr("Logs archive: " + shared + "/" + name + "\n"));
  // Not EXPECT_EQ: the archives are too long to print.
  EXPECT_TRUE(files("shared") == archive);
}

// The devserver keeps a list's answer in wire form until any other call: what that call
// changed shows in the next list.
TEST_F(DevserverTest, ListsShowWhatTheCallsBeforeThemChanged) {
  const auto admin = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--vqconfig", dir_.File("config"), "-n", "team-a"});
    RunResult r = RunInProcess(args, {.onMgmtNode = true});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
  };
  EXPECT_THAT(admin({"session", "list"}), Not(HasSubstr("qa-new")));
  admin({"session", "create", "qa-new"});
  EXPECT_THAT(admin({"session", "list"}), HasSubstr("qa-new"));
  EXPECT_THAT(admin({"session", "list"}), HasSubstr("qa-new"));
  admin({"session", "delete", "qa-new"});
  EXPECT_THAT(admin({"session", "list"}), Not(HasSubstr("qa-new")));
}

// The pages go out in wire form built by hand, their chunks pointing into the archive: each must
// be exactly what protobuf makes of the reply it parses into, and the pages (cut across files,
// headers and the archive's internal pieces) must make a valid archive.
TEST_F(DevserverTest, LargeArchivePagesAreCanonicalRepliesOfAValidArchive) {
  devserver::InstallSampleData(server_,
                               {.archiveMib = 3, .pageKib = 1536, .exportRunningPolls = 0});
  const std::string archive = download("large");
  ASSERT_FALSE(archive.empty());
  const std::string exportId = archive.substr(0, archive.size() - 4);

  auto channel = grpc::CreateChannel(server_.Address(), grpc::InsecureChannelCredentials());
  std::string chunks;
  pbctl::DownloadLogExportRequest request;
  request.set_export_id(exportId);
  int pages = 0;
  do {
    auto reply = CallRaw(channel, methods::kDownloadLogExport.path, request.SerializeAsString());
    ASSERT_TRUE(reply.has_value());
    const std::string& wire = *reply;
    pbctl::DownloadLogExportResponse page;
    ASSERT_TRUE(page.ParseFromString(wire));
    EXPECT_TRUE(page.SerializeAsString() == wire) << "page " << pages;
    chunks += page.chunk();
    request.set_page_token(page.next_page_token());
    ++pages;
  } while (!request.page_token().empty());
  EXPECT_GE(pages, 3);
  EXPECT_TRUE(chunks == dir_.Read("large/" + archive));

  if (std::system("command -v unzip >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "unzip is not installed";
  const std::string test = "unzip -tq " + dir_.File("large/" + archive) + " >/dev/null";
  EXPECT_EQ(std::system(test.c_str()), 0);
}

}  // namespace
}  // namespace vqctl::testing
