// `vqctl log-export` against the fake server: checks, job lookup, the export's final statuses,
// the time limit, and the resumable download with every way a partial download can be found.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmd/log_export.h"
#include "pkg/detachable.h"
#include "support/command_fixture.h"
#include "support/fake_factory.h"
#include "support/memory_fs.h"

extern char** environ;

namespace vqctl::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

constexpr const char* kJob = "rzjob-0001";
constexpr const char* kExportId = "E";
constexpr const char* kResumePrompt = "Do you want to resume this download? (Y/n) : ";
constexpr const char* kFresh = "Starting a fresh download of log archive.\n";

bool exists(const std::string& path) {
  return std::filesystem::exists(std::filesystem::symlink_status(path));
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

std::string progressJson(int64_t offset, const std::string& signature, const std::string& token,
                         int64_t total) {
  return "{\n \"Offset\": " + std::to_string(offset) + ",\n \"Signature\": \"" + signature +
         "\",\n \"NextPageToken\": \"" + token +
         "\",\n \"TotalBytesExpected\": " + std::to_string(total) + "\n}";
}

// An archive served in pages; a page token is the offset of the page.
struct Archive {
  std::string bytes;
  size_t pageSize = 4;
  std::string signature = "sig-1";
  // Offsets whose page fails with this status.
  std::map<size_t, grpc::Status> failAt;
  std::chrono::milliseconds perPage{0};
};

// The fake server's handlers read the archive on the server's threads and tests change it between
// runs. gRPC orders the two through its own locks and the network, which ThreadSanitizer does not
// see, so both sides hold this lock.
std::mutex archiveMu;

pbctl::DownloadLogExportResponse pageOf(const Archive& archive, size_t offset) {
  pbctl::DownloadLogExportResponse page;
  page.set_chunk(archive.bytes.substr(std::min(offset, archive.bytes.size()), archive.pageSize));
  const size_t end = offset + page.chunk().size();
  page.set_next_page_token(end < archive.bytes.size() ? std::to_string(end) : "");
  page.set_signature(archive.signature);
  page.set_estimated_remaining_bytes(static_cast<int64_t>(archive.bytes.size() - end));
  return page;
}

void serveArchive(FakeClusterServer& server, const std::shared_ptr<Archive>& archive) {
  server.Handle(methods::kDownloadLogExport,
                [archive](const pbctl::DownloadLogExportRequest& request,
                          const Metadata&) -> Reply<pbctl::DownloadLogExportResponse> {
                  std::unique_lock lock(archiveMu);
                  const auto perPage = archive->perPage;
                  lock.unlock();
                  std::this_thread::sleep_for(perPage);
                  lock.lock();
                  const size_t offset =
                      request.page_token().empty() ? 0 : std::stoul(request.page_token());
                  if (auto it = archive->failAt.find(offset); it != archive->failAt.end())
                    return std::unexpected(it->second);
                  return pageOf(*archive, offset);
                });
}

void answerStatuses(FakeClusterServer& server, std::vector<pbctl::GetLogExportResponse> replies) {
  auto next = std::make_shared<std::atomic<size_t>>(0);
  server.Handle(methods::kGetLogExport,
                [replies, next](const pbctl::GetLogExportRequest&, const Metadata&) {
                  return replies[std::min(next->fetch_add(1), replies.size() - 1)];
                });
}

pbctl::GetLogExportResponse status(pbctl::LogExportStatus value, std::string detail = "") {
  pbctl::GetLogExportResponse reply;
  reply.set_status(value);
  reply.set_status_detail(std::move(detail));
  return reply;
}

pbctl::GetResponse jobReply(const pbv1::Job& job) {
  pbctl::GetResponse reply;
  reply.set_type("jobs");
  reply.set_content_type(pbctl::PROTOBUF_METHOD);
  reply.set_raw(job.SerializeAsString());
  return reply;
}

pbv1::Job jobWithReplicas() {
  pbv1::Job job;
  auto* chief = job.mutable_status()->add_replicas();
  chief->set_type("chief");
  chief->add_instances()->set_name(std::string(kJob) + "-chief-0");
  auto* coordinator = job.mutable_status()->add_replicas();
  coordinator->set_type("coordinator");
  coordinator->add_instances()->set_name(std::string(kJob) + "-coordinator-0");
  return job;
}

// A caller whose primary group and only group have the number of its uid.
pkg::UidGidGroups userIds(int64_t uid) {
  return {.Uid = uid, .Gid = uid, .Groups = {uid}};
}

class LogExportTest : public CommandFixture {
 protected:
  void SetUp() override {
    server_.Answer(methods::kCreateLogExport, createReply(kExportId));
    answerStatuses(server_, {status(pbctl::LOG_EXPORT_STATUS_COMPLETED)});
    serveArchive(server_, archive_);
  }

  static pbctl::CreateLogExportResponse createReply(const std::string& id) {
    pbctl::CreateLogExportResponse reply;
    reply.set_export_id(id);
    return reply;
  }

  std::string downloads() const { return dir_.File("dl"); }
  std::string file(const std::string& name) const { return downloads() + "/" + name; }
  void write(const std::string& name, const std::string& content) const {
    dir_.Write("dl/" + name, content);
  }
  std::string read(const std::string& name) const { return dir_.Read("dl/" + name); }

  // `vqctl log-export NAME -p <downloads> <extra>` in this process.
  RunResult run(std::vector<std::string> extra = {}, const RunSettings& s = {}) {
    std::filesystem::create_directories(downloads());
    std::vector<std::string> args = {"log-export", kJob, "-p", downloads()};
    args.insert(args.end(), extra.begin(), extra.end());
    return runArgs(args, s);
  }

  // Runs as uid 1000 unless the settings name a caller.
  RunResult runArgs(const std::vector<std::string>& args, RunSettings s) const {
    if (!s.identity)
      s.identity = userIds(1000);
    return CommandFixture::run(args, s);
  }

  std::vector<std::string> pageTokens() const {
    std::vector<std::string> tokens;
    for (const auto& request : server_.Requests(methods::kDownloadLogExport))
      tokens.push_back(request.page_token());
    return tokens;
  }

  std::shared_ptr<Archive> archive_ =
      std::make_shared<Archive>(Archive{.bytes = "0123456789abcdefghij"});
};

TEST_F(LogExportTest, ChecksFailBeforeAnyCall) {
  struct Case {
    std::vector<std::string> args;
    bool onMgmtNode;  // a plain flag: g++ 12 at -O3 misreads a defaulted RunSettings in this table
    std::string err;
  };
  const std::string mgmtMessage =
      "Error: failed to validate log export: log export is not allowed from within the cluster "
      "unless --force is specified. Running log export on the management node may cause disk "
      "pressure. Please run this command from a user node or specify --force if you understand "
      "the risks\n";
  const std::vector<Case> cases = {
      {{kJob, "--timeout", "0"},
       false,
       "Error: Timeout 0 (in seconds) needs to be a positive integer.\n"},
      {{}, false, "Error: missing required argument NAME\n"},
      {{kJob, "--target-type", "NFS"},
       false,
       "Error: target type needs to be one of [local debug-volume nfs]\n"},
      {{kJob}, true, mgmtMessage},
      {{kJob, "--timeout", "-1"},
       false,
       "Error: invalid argument \"-1\" for \"--timeout\" flag: invalid syntax\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = {"log-export"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = runArgs(args, {.onMgmtNode = c.onMgmtNode});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(server_.Calls().empty());
}

TEST_F(LogExportTest, ManagementNodeWarnings) {
  struct Case {
    bool singleNode;
    std::vector<std::string> extra;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {true, {}, "Allowing log-export without --force since cluster is single-node."},
      {true, {"--force"}, "Allowing log-export without --force since cluster is single-node."},
      {false, {"--force"}, "Warning: Exporting logs inside the cluster is not recommended"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.warning);
    auto extra = c.extra;
    extra.insert(extra.end(), {"--target-type", "debug-volume"});
    RunResult r = run(extra, {.onMgmtNode = true, .singleNodeCluster = c.singleNode});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, ::testing::StartsWith("Warning: "));
    EXPECT_THAT(r.out, HasSubstr(c.warning));
    EXPECT_THAT(r.out, HasSubstr("Logs are exported to the debug volume\n"));
  }
}

TEST_F(LogExportTest, JobLookupTaskFilterAndCallerRules) {
  struct Case {
    std::string name;
    int64_t uid;
    Reply<pbctl::GetResponse> job;
    std::vector<std::string> extra;
    std::string err;  // empty: the export is created
    std::string tasks;
    bool skipClusterLogs = true;
  };
  const grpc::Status notFound(grpc::StatusCode::NOT_FOUND, "rzjobs.jobs.tervanix.com not found");
  const grpc::Status denied(grpc::StatusCode::PERMISSION_DENIED, "no access");
  pbctl::GetResponse garbage = jobReply({});
  garbage.set_raw("\xff\xff\xff");
  const std::vector<Case> cases = {
      {"user, job missing",
       1000,
       std::unexpected(notFound),
       {},
       "Error: job 'team-a/rzjob-0001' is not found. Please contact sysadmins for support.\n"},
      {"user, lookup fails", 1000, std::unexpected(denied), {}, "Error: no access\n"},
      {"user, filter normalised",
       1000,
       jobReply(jobWithReplicas()),
       {"--tasks", "Coordinator-0,CHIEF,chief", "--skip-cluster-logs=false"},
       "",
       "chief,chief,coordinator-0"},
      {"user, empty piece",
       1000,
       jobReply(jobWithReplicas()),
       {"--tasks", "chief,"},
       "Error: found invalid task(s): []. Please use `vqctl -d2 get job` to check the tasks.\n"},
      {"user, unknown tasks",
       1000,
       jobReply(jobWithReplicas()),
       {"--tasks", "Weight,chief,x-1"},
       "Error: found invalid task(s): [weight x-1]. Please use `vqctl -d2 get job` to check the "
       "tasks.\n"},
      {"user, job without replicas keeps the filter",
       1000,
       jobReply({}),
       {"--tasks", "Any"},
       "",
       "Any"},
      {"undecodable job",
       0,
       garbage,
       {},
       "Error: failed to deserialize response from server: proto: cannot parse invalid "
       "wire-format data\n"},
      {"root, job missing",
       0,
       std::unexpected(notFound),
       {"--tasks", "Coordinator-0"},
       "",
       "Coordinator-0",
       false},
      {"root, lookup fails, skips cluster logs on request",
       0,
       std::unexpected(denied),
       {"--skip-cluster-logs"},
       "",
       "",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.ClearCalls();
    server_.Answer(methods::kGet, c.job);
    RunResult r = run(c.extra, {.identity = userIds(c.uid)});
    auto created = server_.Requests(methods::kCreateLogExport);
    auto lookups = server_.Requests(methods::kGet);
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(lookups[0].type(), "jobs");
    EXPECT_EQ(lookups[0].name(), kJob);
    EXPECT_EQ(lookups[0].accept(), pbctl::PROTOBUF_METHOD);
    if (!c.err.empty()) {
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.err, c.err);
      EXPECT_TRUE(created.empty());
      continue;
    }
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].tasks(), c.tasks);
    EXPECT_EQ(created[0].skip_cluster_logs(), c.skipClusterLogs);
  }
}

TEST_F(LogExportTest, FinalStatusesAndTargets) {
  struct Case {
    std::string name;
    std::vector<std::string> extra;
    std::vector<pbctl::GetLogExportResponse> statuses;
    std::vector<std::string> outParts;
    pbctl::ExportTargetType target = pbctl::EXPORT_TARGET_TYPE_CLIENT_LOCAL;
    std::string outputPath;
    bool downloads = false;
  };
  const std::vector<Case> cases = {
      {"local, after running phases and an unknown status",
       {},
       {status(pbctl::LOG_EXPORT_STATUS_RUNNING, "collecting 1/2"),
        status(static_cast<pbctl::LogExportStatus>(7)),
        status(pbctl::LOG_EXPORT_STATUS_RUNNING, "collecting 2/2"),
        status(pbctl::LOG_EXPORT_STATUS_COMPLETED)},
       {"collecting 1/2\n", "collecting 2/2\n", "\rGathering log data within cluster...\n", kFresh,
        "\r Downloaded 0.00 MB.   "},
       pbctl::EXPORT_TARGET_TYPE_CLIENT_LOCAL,
       "",
       true},
      {"debug volume",
       {"--target-type", "debug-volume"},
       {status(pbctl::LOG_EXPORT_STATUS_COMPLETED)},
       {"Logs are exported to the debug volume\n"},
       pbctl::EXPORT_TARGET_TYPE_DEBUG_VOLUME},
      {"nfs, path cleaned in the message and sent as given",
       {"--target-type", "nfs", "-p", "/mnt//nfs/./logs/"},
       {status(pbctl::LOG_EXPORT_STATUS_COMPLETED)},
       {"Logs are exported under /mnt/nfs/logs/E\n"},
       pbctl::EXPORT_TARGET_TYPE_NFS,
       "/mnt//nfs/./logs/"},
      {"failed",
       {},
       {status(pbctl::LOG_EXPORT_STATUS_FAILED, "disk full")},
       {"Cluster reported an error: log-extract job failed: E\ndisk full\n"}},
      {"unspecified",
       {},
       {status(pbctl::LOG_EXPORT_STATUS_UNSPECIFIED, "ignored")},
       {"Cluster reported an error: unspecified : E\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.ClearCalls();
    std::filesystem::remove_all(downloads());
    answerStatuses(server_, c.statuses);
    RunResult r = run(c.extra);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const std::string& part : c.outParts)
      EXPECT_THAT(r.out, HasSubstr(part));
    EXPECT_EQ(r.out.find("Logs archive: " + file("E.zip") + "\n") != std::string::npos,
              c.downloads);
    EXPECT_EQ(server_.CallsTo(methods::kGetLogExport).size(), c.statuses.size());
    auto created = server_.Requests(methods::kCreateLogExport);
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].export_target_type(), c.target);
    EXPECT_EQ(created[0].output_path(), c.outputPath);
    EXPECT_EQ(created[0].timeout_seconds(), 3600);
    EXPECT_EQ(server_.CallsTo(methods::kDownloadLogExport).empty(), !c.downloads);
    EXPECT_EQ(exists(file("E.zip")), c.downloads);
    if (c.downloads) {
      EXPECT_EQ(read("E.zip"), archive_->bytes);
    }
  }
}

TEST_F(LogExportTest, RequestCarriesTheFlags) {
  RunResult r = run({"-b", "-c", "--num-lines", "50", "--copy-nfs-logs", "--timeout", "120"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto created = server_.Requests(methods::kCreateLogExport);
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].name(), kJob);
  EXPECT_TRUE(created[0].binaries());
  EXPECT_TRUE(created[0].include_compile_artifacts());
  EXPECT_EQ(created[0].num_lines(), 50);
  EXPECT_TRUE(created[0].copy_nfs_logs());
  EXPECT_EQ(created[0].timeout_seconds(), 120);
  EXPECT_EQ(created[0].level(), 0);
  for (const auto& request : server_.Requests(methods::kGetLogExport))
    EXPECT_EQ(request.export_id(), kExportId);
}

TEST_F(LogExportTest, TimeLimitWhileGathering) {
  server_.Hang(methods::kGetLogExport);
  const auto start = std::chrono::steady_clock::now();
  RunResult r = run({"--timeout", "1"});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: Job timed out after 1 seconds.\n");
  EXPECT_GE(elapsed, 1s);
  EXPECT_LT(elapsed, 3s);
  EXPECT_FALSE(exists(file("E.zip.part")));
}

TEST_F(LogExportTest, TimeLimitWhileDownloadingLeavesAResumableDownload) {
  // The first two pages come, the third only once the limit has struck.
  auto limitStruck = std::make_shared<std::atomic<bool>>(false);
  server_.Handle(methods::kDownloadLogExport,
                 [this, limitStruck](const pbctl::DownloadLogExportRequest& request,
                                     const Metadata&) -> Reply<pbctl::DownloadLogExportResponse> {
                   const size_t offset =
                       request.page_token().empty() ? 0 : std::stoul(request.page_token());
                   while (offset >= 8 && !*limitStruck)
                     std::this_thread::sleep_for(10ms);
                   std::lock_guard lock(archiveMu);
                   return pageOf(*archive_, offset);
                 });
  RunResult r = run({"--timeout", "1"});
  *limitStruck = true;
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: Job timed out after 1 seconds.\n");
  EXPECT_EQ(read("E.zip.part"), "01234567");
  EXPECT_EQ(read("E.zip.next"), progressJson(8, "sig-1", "8", 20));

  server_.ClearCalls();
  serveArchive(server_, archive_);
  r = run({}, {.stdinText = "y\n"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Partial download exists: 0.00 MB. (40.00% of the archive)\n"));
  EXPECT_EQ(pageTokens().front(), "8");
  EXPECT_EQ(read("E.zip"), archive_->bytes);
  EXPECT_FALSE(exists(file("E.zip.part")));
  EXPECT_FALSE(exists(file("E.zip.next")));
}

TEST_F(LogExportTest, EveryWayToFindAPartialDownload) {
  const std::string valid = progressJson(8, "sig-1", "8", 20);
  constexpr const char* kDirectory = "<directory>";
  struct Case {
    std::string name;
    std::optional<std::string> part;
    std::optional<std::string> next;
    std::string stdinText;
    std::string message;  // besides the question
    bool asks;
    std::string firstToken;
  };
  const std::vector<Case> cases = {
      {"no partial archive, stale progress file", std::nullopt, valid, "y\n", "", false, ""},
      {"progress file missing", "01234567", std::nullopt, "y\n",
       "Partial download exists, but next token key is missing.\n", false, ""},
      {"progress file unreadable", "01234567", kDirectory, "y\n",
       "Unable to recover progress data from '.next' file.\n", false, ""},
      {"progress file not JSON", "01234567", "{", "y\n",
       "Unable to recover progress data from '.next' file.\n", false, ""},
      {"progress value of the wrong type", "01234567", R"({"Offset": "8"})", "y\n",
       "Unable to recover progress data from '.next' file.\n", false, ""},
      {"offset 0", "01234567", progressJson(0, "sig-1", "", 20), "y\n", "", false, ""},
      {"archive shorter than the record", "0123", valid, "y\n",
       "Partial archive and progress data do not match.\n", false, ""},
      {"exact archive, yes", "01234567", valid, "y\n",
       "Partial download exists: 0.00 MB. (40.00% of the archive)\n", true, "8"},
      {"longer archive, yes", "01234567-a-tail-longer-than-the-archive-", valid, "yes\n", "", true,
       "8"},
      {"longer archive, no", "01234567-tail", valid, "n\n", "", true, ""},
      {"upper-case no", "01234567", valid, "N\n", "", true, ""},
      {"no answer at the end of input", "01234567", valid, "", "EOF\n", true, "8"},
      {"unknown total, extra keys ignored", "01234567",
       R"({"Offset": 8, "Signature": "sig-1", "NextPageToken": "8", "Other": [1]})", "y\n",
       "Partial download exists: 0.00 MB. (100.00% of the archive)\n", true, "8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.ClearCalls();
    std::filesystem::remove_all(downloads());
    std::filesystem::create_directories(downloads());
    if (c.part)
      write("E.zip.part", *c.part);
    if (c.next == kDirectory) {
      std::filesystem::create_directories(file("E.zip.next"));
    } else if (c.next) {
      write("E.zip.next", *c.next);
    }
    RunResult r = run({}, {.stdinText = c.stdinText});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr(c.message));
    EXPECT_EQ(count(r.out, kResumePrompt), c.asks ? 1u : 0u);
    EXPECT_EQ(count(r.out, kFresh), c.firstToken.empty() ? 1u : 0u);
    ASSERT_FALSE(pageTokens().empty());
    EXPECT_EQ(pageTokens().front(), c.firstToken);
    EXPECT_EQ(read("E.zip"), archive_->bytes);
    EXPECT_FALSE(exists(file("E.zip.part")));
    EXPECT_FALSE(exists(file("E.zip.next")));
  }
}

TEST_F(LogExportTest, UnansweredQuestionResumesAfterItsTimeLimit) {
  write("E.zip.part", "01234567");
  write("E.zip.next", progressJson(8, "sig-1", "8", 20));
  // Standard input stays open and silent, as a terminal nobody types at.
  int silent[2];
  ASSERT_EQ(::pipe(silent), 0);
  const int savedStdin = ::dup(STDIN_FILENO);
  ::dup2(silent[0], STDIN_FILENO);
  RunResult r =
      run({}, {.processStdin = true,
               .logExportTimings = {
                   .PollDelay = 1ms, .ResumeQuestionSeconds = 1, .ProgressSaveInterval = 0ms}});
  ::dup2(savedStdin, STDIN_FILENO);
  for (int fd : {savedStdin, silent[0], silent[1]})
    ::close(fd);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out,
              HasSubstr(std::string(kResumePrompt) + "\nResponse timed out after 1 seconds.\n"));
  EXPECT_EQ(pageTokens().front(), "8");
  EXPECT_EQ(read("E.zip"), archive_->bytes);
}

// The archive was not downloaded, so the command fails, but the partial download is kept.
TEST_F(LogExportTest, OtherSignatureFailsAndLeavesBothFilesUntouched) {
  const std::string part = "01234567";
  const std::string next = progressJson(8, "sig-0", "8", 20);
  write("E.zip.part", part);
  write("E.zip.next", next);
  RunResult r = run({}, {.stdinText = "y\n"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: the log archive was not downloaded: its signature changed\n");
  EXPECT_THAT(
      r.out, HasSubstr("ERROR: Remote archive signature does not match partially downloaded "
                       "file!\nPlease try again, choosing to NOT resume this partial download.\n"));
  EXPECT_EQ(server_.CallsTo(methods::kDownloadLogExport).size(), 1u);
  EXPECT_EQ(read("E.zip.part"), part);
  EXPECT_EQ(read("E.zip.next"), next);
  EXPECT_FALSE(exists(file("E.zip")));
}

TEST_F(LogExportTest, PagesAndSignatures) {
  struct Case {
    std::string name;
    size_t pageSize;
    std::string signature;
    size_t freshLines;
  };
  const std::vector<Case> cases = {
      {"first page is the last", 64, "sig-1", 1},
      {"empty signature: every page counts as the first", 4, "", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.ClearCalls();
    std::filesystem::remove_all(downloads());
    {
      std::lock_guard lock(archiveMu);
      archive_->pageSize = c.pageSize;
      archive_->signature = c.signature;
    }
    RunResult r = run();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(count(r.out, kFresh), c.freshLines);
    EXPECT_EQ(pageTokens().size(), (archive_->bytes.size() + c.pageSize - 1) / c.pageSize);
    EXPECT_EQ(read("E.zip"), archive_->bytes);
    EXPECT_THAT(r.out, HasSubstr("Logs archive: " + file("E.zip") + "\n"));
  }
}

TEST_F(LogExportTest, ServerErrorMidDownloadThenResumeGivesTheSameArchive) {
  {
    std::lock_guard lock(archiveMu);
    archive_->failAt[12] = grpc::Status(grpc::StatusCode::INTERNAL, "disk on fire");
  }
  RunResult r = run();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.out, HasSubstr("Cluster reports an error: LogExportGetDataResponse.err == rpc "
                               "error: code = Internal desc = disk on fire\n"));
  EXPECT_EQ(r.err, "Error: disk on fire\n");
  EXPECT_EQ(read("E.zip.part"), "0123456789ab");
  EXPECT_EQ(read("E.zip.next"), progressJson(12, "sig-1", "12", 20));

  {
    std::lock_guard lock(archiveMu);
    archive_->failAt.clear();
  }
  server_.ClearCalls();
  r = run({}, {.stdinText = "y\n"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Partial download exists: 0.00 MB. (60.00% of the archive)\n"));
  EXPECT_EQ(pageTokens(), (std::vector<std::string>{"12", "16"}));
  EXPECT_EQ(read("E.zip"), archive_->bytes);
  EXPECT_FALSE(exists(file("E.zip.next")));
}

TEST_F(LogExportTest, ExportIdThatIsNoPlainFileNameIsRefused) {
  struct Case {
    std::string id;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"", R"("")"},
      {".", R"(".")"},
      {"..", R"("..")"},
      {"../E", R"("../E")"},
      {"a/b", R"("a/b")"},
      {dir_.File("E"), "\"" + dir_.File("E") + "\""},
      {std::string("E\0x", 3), R"("E\x00x")"},
      {"E\n", R"("E\n")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    server_.ClearCalls();
    server_.Answer(methods::kCreateLogExport, createReply(c.id));
    RunResult r = run();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Error: invalid log export id " + c.shown + " from the server\n");
    EXPECT_TRUE(server_.CallsTo(methods::kGetLogExport).empty());
    EXPECT_TRUE(std::filesystem::is_empty(downloads()));
    EXPECT_FALSE(exists(dir_.File("E.zip.part")));
  }
}

TEST_F(LogExportTest, FailedRenameKeepsAResumableDownload) {
  // A directory in the way of the final name.
  write("E.zip/keep", "x");
  RunResult r = run();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: unable to move the downloaded archive to " + file("E.zip") +
                       ": rename " + file("E.zip.part") + " " + file("E.zip") +
                       ": is a directory; the partial download is kept in " + file("E.zip.part") +
                       " and resumes when the command is run again\n");
  EXPECT_THAT(r.out, Not(HasSubstr("Logs archive")));
  EXPECT_THAT(r.out, Not(HasSubstr("Downloaded")));
  EXPECT_EQ(read("E.zip.part"), archive_->bytes);
  EXPECT_EQ(read("E.zip.next"), progressJson(16, "sig-1", "16", 20));

  std::filesystem::remove_all(file("E.zip"));
  server_.ClearCalls();
  r = run({}, {.stdinText = "y\n"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(pageTokens(), (std::vector<std::string>{"16"}));
  EXPECT_EQ(read("E.zip"), archive_->bytes);
  EXPECT_FALSE(exists(file("E.zip.part")));
  EXPECT_FALSE(exists(file("E.zip.next")));
}

// ---- failures of single file operations, through the download's file-system seam ----

class streamsOutErr final : public cmd::OutErr {
 public:
  std::ostream& Out() const override { return out; }
  std::ostream& Err() const override { return err; }
  mutable std::ostringstream out, err;
};

// The download called directly, on the in-memory file system, with no answers to read.
struct directDownload {
  std::shared_ptr<MemoryFs> fs = std::make_shared<MemoryFs>();
  std::shared_ptr<streamsOutErr> io = std::make_shared<streamsOutErr>();
  std::istringstream in;
  std::chrono::milliseconds saveInterval = 0ms;

  Status Run(const std::string& server, const std::string& path) {
    cmd::LogExportCmdOptions opts;
    opts.Path = path;
    opts.LogExportJobId = kExportId;
    opts.cmdCtx.ClientFactory = std::make_shared<ChannelFactory>(server);
    opts.cmdCtx.Timings.ProgressSaveInterval = saveInterval;
    opts.cmdCtx.Fs = fs;
    // The spinner's thread writes beside the download, so the streams are reached as the command
    // reaches them: through buffers that take one writer at a time.
    opts.outErr = std::make_shared<pkg::DetachableOutErr>(io->out, io->err);
    opts.answers = std::make_shared<pkg::StreamAnswerSource>(in);
    opts.gate = std::make_shared<pkg::WorkerGate>("abandoned");
    return cmd::downloadLogArchive(opts);
  }
};

TEST_F(LogExportTest, EachFailingFileOperation) {
  const std::string keptMessage =
      "; the partial download is kept in E.zip.part and resumes when the command is run again";
  struct Case {
    std::string failing;
    std::string out;  // expected on the output (or, for the seek, the error) stream
    std::string error;
    // The progress record left beside the whole partial archive; none at all when empty.
    std::optional<std::string> nextAfter;
    std::string failingPath;  // all paths when empty
  };
  const std::vector<Case> cases = {
      {"create E.zip.part", "Error creating output file: E.zip.part (create E.zip.part: boom)\n",
       "create E.zip.part: boom"},
      {"open E.zip.part",
       "Error opening the partial archive to receive new chunks == open E.zip.part: boom\n",
       "open E.zip.part: boom"},
      {"seek",
       "\nError seeking into the archive to insert the next chunk == seek E.zip.part: boom\n",
       "seek E.zip.part: boom"},
      {"write", "Error attempting to write to the partial archive == write E.zip.part: boom\n",
       "write E.zip.part: boom"},
      {"lock E.zip.lock", "", "lock E.zip.lock: boom", ""},
      {"create E.zip.next.tmp",
       "Error creating progress tracking file: E.zip.next (create E.zip.next.tmp: boom)\n",
       "create E.zip.next.tmp: boom"},
      {"truncate", "",
       "unable to complete the archive E.zip.part: truncate E.zip.part: boom" + keptMessage,
       progressJson(16, "sig-1", "16", 20)},
      // The first page's record waits for its sync, which fails: no record counts its bytes.
      {"sync", "",
       "unable to flush the archive E.zip.part to storage: sync E.zip.part: boom" + keptMessage,
       ""},
      {"rename", "",
       "unable to move the downloaded archive to E.zip: rename E.zip.part E.zip: boom" +
           keptMessage,
       progressJson(16, "sig-1", "16", 20), "E.zip.part E.zip"},
      // No record could be saved either: the message does not promise a resume.
      {"rename", "",
       "unable to move the downloaded archive to E.zip: rename E.zip.part E.zip: boom; the "
       "partial download is kept in E.zip.part, but its progress could not be saved: rename "
       "E.zip.next.tmp E.zip.next: boom",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    directDownload download;
    auto& fs = download.fs;
    auto& io = download.io;
    fs->failing = c.failing;
    fs->failingPath = c.failingPath;
    Status st = download.Run(server_.Address(), ".");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), c.error);
    EXPECT_THAT((c.failing == "seek" ? io->err : io->out).str(), HasSubstr(c.out));
    EXPECT_FALSE(fs->files.contains("E.zip"));
    EXPECT_FALSE(fs->files.contains("E.zip.next.tmp"));
    EXPECT_FALSE(fs->files.contains("E.zip.lock"));
    if (c.nextAfter && c.nextAfter->empty()) {
      EXPECT_FALSE(fs->files.contains("E.zip.next"));
    } else if (c.nextAfter) {
      EXPECT_EQ(fs->files["E.zip.part"], archive_->bytes);
      EXPECT_EQ(fs->files["E.zip.next"], *c.nextAfter);
    }
  }
}

// A large archive is flushed to the device behind the writes. The kernel reports a device error
// to one sync only, so a flush that failed there must still fail the download when every later
// sync succeeds, and no record may count the bytes it lost.
TEST_F(LogExportTest, BackgroundFlushOfALargeArchive) {
  {
    std::lock_guard lock(archiveMu);
    archive_->bytes.clear();
    for (int i = 0; archive_->bytes.size() < (20u << 20); ++i)
      archive_->bytes += fmt::format("{:08x}", i);
    archive_->pageSize = 1 << 20;
  }
  const auto syncs = [](const MemoryFs& fs) { return std::ranges::count(fs.ops, "sync"); };
  {
    SCOPED_TRACE("every flush succeeds");
    directDownload download;
    download.saveInterval = 1h;
    ASSERT_TRUE(download.Run(server_.Address(), ".")) << download.io->out.str();
    EXPECT_EQ(download.fs->files["E.zip"], archive_->bytes);
    EXPECT_EQ(syncs(*download.fs), 2) << "one flush behind the writes, then the final one";
  }
  {
    SCOPED_TRACE("the background flush fails once");
    directDownload download;
    download.saveInterval = 1h;
    download.fs->failing = "sync";
    download.fs->failOnce = true;
    Status st = download.Run(server_.Address(), ".");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(),
              "unable to flush the archive E.zip.part to storage: sync E.zip.part: boom; the "
              "partial download is kept in E.zip.part and resumes when the command is run again");
    EXPECT_GE(syncs(*download.fs), 1);
    EXPECT_FALSE(download.fs->files.contains("E.zip"));
    EXPECT_FALSE(download.fs->files.contains("E.zip.next"));
  }
}

TEST_F(LogExportTest, SinglePageDownloadWritesNoProgressFile) {
  {
    std::lock_guard lock(archiveMu);
    archive_->pageSize = 64;
  }
  directDownload download;
  auto& fs = download.fs;
  auto& io = download.io;
  ASSERT_TRUE(download.Run(server_.Address(), "out/./"));
  EXPECT_EQ(fs->ops, (std::vector<std::string>{"lock out/E.zip.lock", "create out/E.zip.part",
                                               "open out/E.zip.part", "seek", "write", "truncate",
                                               "sync", "rename", "unlock out/E.zip.lock"}));
  EXPECT_EQ(fs->files, (std::map<std::string, std::string>{{"out/E.zip", archive_->bytes}}));
  EXPECT_THAT(io->out.str(), HasSubstr("Logs archive: out/E.zip\n"));
}

// The record is replaced by a rename once the new one is whole on the device, never emptied and
// rewritten in place: a save that fails (or a run killed) anywhere before the rename leaves the
// last record, and the next run resumes from it.
TEST_F(LogExportTest, FailedSaveOfTheRecordLeavesTheLastOne) {
  const std::string saved = progressJson(8, "sig-1", "8", 20);
  struct Case {
    std::string failing;
    std::string failingPath;
  };
  const std::vector<Case> cases = {
      {"write", "E.zip.next.tmp"},
      {"sync", "E.zip.next.tmp"},
      {"rename", "E.zip.next.tmp E.zip.next"},
  };
  {
    std::lock_guard lock(archiveMu);
    archive_->failAt[16] = grpc::Status(grpc::StatusCode::INTERNAL, "disk on fire");
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    directDownload download;
    auto& fs = download.fs;
    fs->files["E.zip.part"] = "01234567";
    fs->files["E.zip.next"] = saved;
    fs->failing = c.failing;
    fs->failingPath = c.failingPath;
    download.in.str("y\n");
    Status st = download.Run(server_.Address(), ".");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "disk on fire");
    EXPECT_GE(std::ranges::count(fs->ops, "create E.zip.next.tmp"), 2);
    EXPECT_EQ(fs->files["E.zip.part"], archive_->bytes.substr(0, 16));
    EXPECT_EQ(fs->files["E.zip.next"], saved);
    EXPECT_FALSE(fs->files.contains("E.zip.next.tmp"));
  }
  {
    SCOPED_TRACE("nothing fails");
    directDownload download;
    download.fs->files["E.zip.part"] = "01234567";
    download.fs->files["E.zip.next"] = saved;
    download.in.str("y\n");
    ASSERT_FALSE(download.Run(server_.Address(), "."));
    EXPECT_EQ(download.fs->files["E.zip.next"], progressJson(16, "sig-1", "16", 20));
  }
}

// The sum of the bytes so far and an estimate near the largest int64 stays at that limit: the
// record keeps it, and the share shown on a resume is near 0%, not a wrapped negative total's
// 100%.
TEST_F(LogExportTest, EstimateNearTheLimitSaturatesTheExpectedTotal) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // The handler holds the archive itself, as serveArchive does, so that the archive outlives the
  // server's threads rather than the fixture's member.
  server_.Handle(methods::kDownloadLogExport,
                 [archive = archive_](const pbctl::DownloadLogExportRequest& request,
                                      const Metadata&) -> Reply<pbctl::DownloadLogExportResponse> {
                   std::lock_guard lock(archiveMu);
                   const size_t offset =
                       request.page_token().empty() ? 0 : std::stoul(request.page_token());
                   pbctl::DownloadLogExportResponse page = pageOf(*archive, offset);
                   if (offset == 12)
                     page.set_estimated_remaining_bytes(kMax - 3);
                   return page;
                 });
  directDownload download;
  download.fs->failing = "rename";
  download.fs->failingPath = "E.zip.part E.zip";
  ASSERT_FALSE(download.Run(server_.Address(), "."));
  EXPECT_EQ(download.fs->files["E.zip.next"], progressJson(16, "sig-1", "16", kMax));

  write("E.zip.part", download.fs->files["E.zip.part"]);
  write("E.zip.next", download.fs->files["E.zip.next"]);
  RunResult r = run({}, {.stdinText = "y\n"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Partial download exists: 0.00 MB. (0.00% of the archive)\n"));
  EXPECT_EQ(read("E.zip"), archive_->bytes);
}

// ---- symbolic links where the download keeps its files ----

// Everything below `dir`, by relative path: a file's bytes, a link's target.
std::map<std::string, std::string> tree(const std::string& dir) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string name = entry.path().lexically_relative(dir).string();
    if (entry.is_symlink()) {
      entries[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      entries[name] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return entries;
}

// A link planted at one of the download's files is never written through: its target and
// everything else outside --path stay as they were. A link found where the download would
// follow it ends the run with one Error line before any page is asked for, touching nothing; a
// link at the final name or at the record's temporary file is replaced like any file there.
TEST_F(LogExportTest, PlantedSymbolicLinksAreNeverFollowed) {
  const std::string valid = progressJson(8, "sig-1", "8", 20);
  struct Case {
    std::string name;
    std::string link;    // below --path
    std::string target;  // below the outside directory; empty for a dangling link
    std::map<std::string, std::string> files;  // below --path, besides the link
    std::string err;                           // empty: the download succeeds
    // Plant the link only once the download is under way (when the page at offset 8 is asked
    // for), replacing the file there.
    bool duringRun = false;
  };
  const std::string refused = "the download does not follow the symbolic link ";
  const std::vector<Case> cases = {
      {"partial archive, with a record",
       "E.zip.part",
       "victim",
       {{"E.zip.next", valid}},
       refused + file("E.zip.part")},
      {"partial archive, no record", "E.zip.part", "victim", {}, refused + file("E.zip.part")},
      {"partial archive, dangling", "E.zip.part", "", {}, refused + file("E.zip.part")},
      {"record holding a record",
       "E.zip.next",
       "record",
       {{"E.zip.part", "01234567"}},
       refused + file("E.zip.next")},
      {"record, no partial archive", "E.zip.next", "victim", {}, refused + file("E.zip.next")},
      {"lock file",
       "E.zip.lock",
       "victim",
       {},
       "open " + file("E.zip.lock") + ": is a symbolic link"},
      {"record, planted during the run", "E.zip.next", "victim", {}, "", true},
      {"final archive", "E.zip", "victim", {}, ""},
      {"record's temporary file", "E.zip.next.tmp", "victim", {}, ""},
  };
  const std::string outside = dir_.File("outside");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.ClearCalls();
    std::filesystem::remove_all(downloads());
    std::filesystem::remove_all(outside);
    std::filesystem::create_directories(downloads());
    std::filesystem::create_directories(outside);
    dir_.Write("outside/victim", "precious");
    dir_.Write("outside/record", valid);
    for (const auto& [name, content] : c.files)
      write(name, content);
    const std::string target = outside + "/" + (c.target.empty() ? "missing" : c.target);
    // In one step, over whatever is there: the download may be saving its record meanwhile.
    const auto plant = [&] {
      std::error_code ec;
      std::filesystem::create_symlink(target, file(c.link) + ".planted", ec);
      std::filesystem::rename(file(c.link) + ".planted", file(c.link), ec);
    };
    if (c.duringRun) {
      server_.Handle(methods::kDownloadLogExport,
                     [&](const pbctl::DownloadLogExportRequest& request,
                         const Metadata&) -> Reply<pbctl::DownloadLogExportResponse> {
                       std::lock_guard lock(archiveMu);
                       if (request.page_token() == "8")
                         plant();
                       return pageOf(*archive_, std::stoul("0" + request.page_token()));
                     });
    } else {
      serveArchive(server_, archive_);
      plant();
    }
    const auto before = tree(downloads());
    const auto outsideBefore = tree(outside);

    RunResult r = run();
    EXPECT_EQ(tree(outside), outsideBefore);
    if (!c.err.empty()) {
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.err, "Error: " + c.err + "\n");
      EXPECT_TRUE(server_.CallsTo(methods::kDownloadLogExport).empty());
      EXPECT_EQ(tree(downloads()), before);
      continue;
    }
    ASSERT_EQ(r.exitCode, 0) << r.err;
    if (c.duringRun) {
      ASSERT_GE(pageTokens().size(), 3u);
    }
    EXPECT_EQ(tree(downloads()), (std::map<std::string, std::string>{{"E.zip", archive_->bytes}}));
  }
  serveArchive(server_, archive_);
}

// ---- the real binary, killed mid-download ----

// Starts the binary with standard input from `stdinPath` and both outputs appended to `outPath`.
pid_t spawnVqctl(const std::vector<std::string>& args, const std::string& stdinPath,
                 const std::string& outPath) {
  // No systemctl on PATH: the node checks answer at once.
  return SpawnBinary(args, {"PATH=/nonexistent", "HOME=/nonexistent"}, stdinPath, outPath, outPath);
}

// The seed of a randomised test: the value of VQCTL_TEST_SEED when that is set and not empty, a
// fresh one otherwise; nothing when the variable holds no whole number that fits.
std::optional<unsigned> testSeed() {
  const char* fixed = std::getenv("VQCTL_TEST_SEED");
  if (!fixed || !*fixed)
    return std::random_device{}();
  const std::string_view text(fixed);
  unsigned seed = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seed);
  if (ec != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return seed;
}

// The seed decides the archive's bytes and how long each run lives before it is killed. It is
// shown with every failure and recorded as the test's "seed" property; to replay a run, set it:
//   VQCTL_TEST_SEED=<seed> build/e2e_tests --gtest_filter='*KilledAtRandomPoints*'
// The replay kills at the same moments; how far the download got by then still depends on the
// machine's load.
TEST_F(LogExportTest, BinaryKilledAtRandomPointsStillEndsWithTheServersArchive) {
  const std::optional<unsigned> seed = testSeed();
  ASSERT_TRUE(seed) << "VQCTL_TEST_SEED must be a whole number from 0 to "
                    << std::numeric_limits<unsigned>::max();
  RecordProperty("seed", std::to_string(*seed));
  SCOPED_TRACE("seed " + std::to_string(*seed) +
               "; replay with VQCTL_TEST_SEED=" + std::to_string(*seed));
  std::mt19937 rng(*seed);
  {
    std::lock_guard lock(archiveMu);
    archive_->bytes.resize(256 * 1024);
    for (char& byte : archive_->bytes)
      byte = static_cast<char>(rng());
    archive_->pageSize = 4096;
    archive_->perPage = 10ms;
  }
  std::filesystem::create_directories(downloads());
  // An earlier run got a quarter of the way; the killed runs resume from there.
  const size_t saved = archive_->bytes.size() / 4;
  write("E.zip.part", archive_->bytes.substr(0, saved) + "tail of an older run");
  write("E.zip.next", progressJson(static_cast<int64_t>(saved), "sig-1", std::to_string(saved),
                                   static_cast<int64_t>(archive_->bytes.size())));
  dir_.Write("answers", "y\n");
  const std::vector<std::string> args =
      WithConfig(configPath(), {"log-export", kJob, "-p", downloads()});

  std::uniform_int_distribution<int> killAfterMs(50, 900);
  for (int attempt = 0; attempt < 5; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    const pid_t pid = spawnVqctl(args, dir_.File("answers"), dir_.File("output"));
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(killAfterMs(rng)));
    ::kill(pid, SIGKILL);
    WaitForExit(pid);
    // Whatever the moment, a record never claims bytes that the partial archive lacks.
    if (exists(file("E.zip.next")) && exists(file("E.zip.part"))) {
      const auto record = nlohmann::json::parse(read("E.zip.next"));
      const auto offset = record["Offset"].get<size_t>();
      const std::string part = read("E.zip.part");
      ASSERT_GE(part.size(), offset);
      EXPECT_EQ(part.substr(0, offset), archive_->bytes.substr(0, offset));
    }
    if (exists(file("E.zip"))) {
      EXPECT_TRUE(read("E.zip") == archive_->bytes);
    }
  }
  const pid_t pid = spawnVqctl(args, dir_.File("answers"), dir_.File("output"));
  ASSERT_GT(pid, 0);
  ASSERT_EQ(WaitForExit(pid), 0) << dir_.Read("output");
  EXPECT_TRUE(read("E.zip") == archive_->bytes) << dir_.Read("output");
  EXPECT_FALSE(exists(file("E.zip.part")));
  EXPECT_FALSE(exists(file("E.zip.next")));
}

}  // namespace
}  // namespace vqctl::testing
