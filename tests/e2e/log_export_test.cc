// `vqctl log-export` against the fake server: checks, job lookup, the export's final statuses,
// the time limit, and the resumable download with every way a partial download can be found.
#include "e2e/log_export_fixture.h"

namespace vqctl::testing {
namespace {

// The cases go through runArgs, because run would add the job name and -p, and the missing-NAME
// case needs a bare command line. A refused command exits 1, prints only to standard error and
// leaves the server's call log empty.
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
  // Timeouts 0 and -1 are refused with different messages: 0 parses as a number and fails the
  // range check, while -1 is already a syntax error for the flag. The upper-case NFS shows that
  // target types are matched with regard to case.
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
  // The call log is not cleared between cases, so this one check covers every run of the loop.
  EXPECT_TRUE(server_.Calls().empty());
}

// On a single-node cluster the warning is the same with and without --force. With several nodes
// --force is what lets the command go on, and the refusal without it is covered by
// ChecksFailBeforeAnyCall.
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
    // The debug volume as target ends the command without a download, so the output holds little
    // besides the warning and the closing message.
    extra.insert(extra.end(), {"--target-type", "debug-volume"});
    RunResult r = run(extra, {.onMgmtNode = true, .singleNodeCluster = c.singleNode});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, ::testing::StartsWith("Warning: "));
    EXPECT_THAT(r.out, HasSubstr(c.warning));
    EXPECT_THAT(r.out, HasSubstr("Logs are exported to the debug volume\n"));
  }
}

// The outcome depends on the caller's uid. For uid 1000 a failed job lookup ends the command, and
// the task filter is checked against the job's replicas. For uid 0 a failed lookup is tolerated
// and the filter is sent as typed.
TEST_F(LogExportTest, JobLookupTaskFilterAndCallerRules) {
  struct Case {
    std::string name;
    int64_t uid;
    Reply<pbctl::GetResponse> job;
    std::vector<std::string> extra;
    std::string err;  // empty: the export is created
    std::string tasks;
    // True is what an ordinary caller's request must carry, even when the flags say
    // --skip-cluster-logs=false, as the "filter normalised" case does. Only the uid 0 cases follow
    // the flag, so the root case without it expects false.
    bool skipClusterLogs = true;
  };
  const grpc::Status notFound(grpc::StatusCode::NOT_FOUND, "rzjobs.jobs.tervanix.com not found");
  const grpc::Status denied(grpc::StatusCode::PERMISSION_DENIED, "no access");
  pbctl::GetResponse garbage = jobReply({});
  // Each of these bytes has its continuation bit set, so the first field tag never ends and
  // protobuf cannot parse the message. The type and content type from jobReply stay valid, which
  // leaves decoding as the only step that can fail.
  garbage.set_raw("\xff\xff\xff");
  // Replicas are chief and coordinator, each with instance 0. "Coordinator-0,CHIEF,chief" is sent
  // as "chief,chief,coordinator-0": lower-cased, sorted, duplicate kept. "Weight,chief,x-1" names
  // just the two unknown tasks, in lower case, and "chief," fails because the piece after the
  // comma is empty. Without replicas there is nothing to check against, so "Any" keeps its
  // capital.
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
    // The checks below count requests per case, so those of the previous case must go first.
    server_.ClearCalls();
    server_.Answer(methods::kGet, c.job);
    RunResult r = run(c.extra, {.identity = userIds(c.uid)});
    auto created = server_.Requests(methods::kCreateLogExport);
    auto lookups = server_.Requests(methods::kGet);
    // An assertion that stops the test, because the next lines index the first lookup. It also
    // holds for root: the lookup is made even though its failure does not matter there.
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(lookups[0].type(), "jobs");
    EXPECT_EQ(lookups[0].name(), kJob);
    EXPECT_EQ(lookups[0].accept(), pbctl::PROTOBUF_METHOD);
    if (!c.err.empty()) {
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.err, c.err);
      // A refused job or filter must be noticed before the export is created, or the cluster would
      // gather logs that nobody fetches.
      EXPECT_TRUE(created.empty());
      continue;
    }
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].tasks(), c.tasks);
    EXPECT_EQ(created[0].skip_cluster_logs(), c.skipClusterLogs);
  }
}

// An export that the cluster reports as failed or unspecified is still a successful run of the
// command: the error text goes to standard output, standard error stays empty and the exit code is
// 0.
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
  // In the first case RUNNING and the unknown value 7 both keep the command polling, so the four
  // statuses need four calls. The other cases end at their first status. The detail text is shown
  // for FAILED but not for UNSPECIFIED, hence the detail "ignored".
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
    // The first case leaves an E.zip behind, which would break the later cases that expect no
    // archive.
    std::filesystem::remove_all(downloads());
    answerStatuses(server_, c.statuses);
    RunResult r = run(c.extra);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const std::string& part : c.outParts)
      EXPECT_THAT(r.out, HasSubstr(part));
    // Comparing two booleans checks both directions: the closing line must appear when an archive
    // is downloaded and must be absent when it is not.
    EXPECT_EQ(r.out.find("Logs archive: " + file("E.zip") + "\n") != std::string::npos,
              c.downloads);
    // answerStatuses repeats its last reply when asked too often, so a surplus poll would go
    // unnoticed without this exact count.
    EXPECT_EQ(server_.CallsTo(methods::kGetLogExport).size(), c.statuses.size());
    auto created = server_.Requests(methods::kCreateLogExport);
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].export_target_type(), c.target);
    // run passes -p every time, yet the request carries a path only for nfs. There the second -p,
    // from the case, replaces the downloads directory.
    EXPECT_EQ(created[0].output_path(), c.outputPath);
    EXPECT_EQ(created[0].timeout_seconds(), 3600);
    EXPECT_EQ(server_.CallsTo(methods::kDownloadLogExport).empty(), !c.downloads);
    EXPECT_EQ(exists(file("E.zip")), c.downloads);
    if (c.downloads) {
      EXPECT_EQ(read("E.zip"), archive_->bytes);
    }
  }
}

// Each flag gets a value that differs from the protobuf default, so a field that was not filled in
// shows up. No flag here sets the level, which must stay 0.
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

// The status call never gets an answer, so only the command's own limit can end the run. The upper
// bound leaves room for a slow machine and still shows that the hanging call was given up.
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
                   // With pages of 4 bytes the requests for offsets 0 and 4 pass at once and the
                   // one for offset 8 waits here. The flag is set after the run has returned,
                   // which lets the server's thread leave the loop.
                   while (offset >= 8 && !*limitStruck)
                     std::this_thread::sleep_for(10ms);
                   // Taken after the wait, so that a held-back page does not keep the archive
                   // locked.
                   std::lock_guard lock(archiveMu);
                   return pageOf(*archive_, offset);
                 });
  RunResult r = run({"--timeout", "1"});
  *limitStruck = true;
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: Job timed out after 1 seconds.\n");
  EXPECT_EQ(read("E.zip.part"), "01234567");
  // Two pages give 8 bytes, so the next page token is "8". The second page reports 12 bytes
  // remaining, and 8 + 12 gives the total of 20.
  EXPECT_EQ(read("E.zip.next"), progressJson(8, "sig-1", "8", 20));

  server_.ClearCalls();
  // Replaces the handler that held pages back, so the second run gets them without delay.
  serveArchive(server_, archive_);
  r = run({}, {.stdinText = "y\n"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Partial download exists: 0.00 MB. (40.00% of the archive)\n"));
  // The first token proves the resume: a fresh download would begin with an empty one. The 40.00%
  // above is 8 of 20 bytes.
  EXPECT_EQ(pageTokens().front(), "8");
  EXPECT_EQ(read("E.zip"), archive_->bytes);
  EXPECT_FALSE(exists(file("E.zip.part")));
  EXPECT_FALSE(exists(file("E.zip.next")));
}

// A partial download is offered for resuming only if both files exist, the progress file can be
// read, its offset is above 0 and the partial archive is at least that long. Otherwise the command
// starts afresh without a question.
TEST_F(LogExportTest, EveryWayToFindAPartialDownload) {
  const std::string valid = progressJson(8, "sig-1", "8", 20);
  // A marker and not file content: a case with this value gets a directory where the progress file
  // belongs, which exists but cannot be read as a file.
  constexpr const char* kDirectory = "<directory>";
  struct Case {
    std::string name;
    std::optional<std::string> part;
    std::optional<std::string> next;
    std::string stdinText;
    std::string message;  // besides the question
    bool asks;
    // The page token of the first download request. Empty means a fresh start, "8" a resume at
    // byte 8.
    std::string firstToken;
  };
  // The long tail makes a partial file of 40 bytes for an archive of 20. Were it not cut back to
  // offset 8 before the resume, bytes 20 to 39 would survive in the finished archive. A shorter
  // tail would be overwritten and hide that. End of input counts as yes, and a record without a
  // total is shown as 100.00%.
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
    // A finished run leaves E.zip behind, so each case starts from an empty directory and sets up
    // only its own files.
    std::filesystem::remove_all(downloads());
    std::filesystem::create_directories(downloads());
    if (c.part)
      write("E.zip.part", *c.part);
    // An empty optional compares unequal to the marker, so a case without a progress file falls
    // through both branches and writes none.
    if (c.next == kDirectory) {
      std::filesystem::create_directories(file("E.zip.next"));
    } else if (c.next) {
      write("E.zip.next", *c.next);
    }
    RunResult r = run({}, {.stdinText = c.stdinText});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // An empty message matches any output, so cases without one rely on the checks that follow.
    EXPECT_THAT(r.out, HasSubstr(c.message));
    EXPECT_EQ(count(r.out, kResumePrompt), c.asks ? 1u : 0u);
    EXPECT_EQ(count(r.out, kFresh), c.firstToken.empty() ? 1u : 0u);
    // Stops the test before front() is called on an empty list.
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
  // Both ends stay open during the run. With the write end closed, the reader would meet the end
  // of input at once, and that is a different case from an answer that never comes.
  ASSERT_EQ(::pipe(silent), 0);
  // Descriptor 0 belongs to the whole test process, so it is saved here and put back right after
  // the run, before the pipe is closed.
  const int savedStdin = ::dup(STDIN_FILENO);
  ::dup2(silent[0], STDIN_FILENO);
  // processStdin is set in place of a stdinText, so the command reads the pipe now at descriptor
  // 0. The question's limit is cut to 1 second, the number the message below repeats.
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
  // Only the signature differs from the served "sig-1". Offset, token and total are valid, so the
  // question is asked and the mismatch comes to light with the first page from the server.
  const std::string next = progressJson(8, "sig-0", "8", 20);
  write("E.zip.part", part);
  write("E.zip.next", next);
  RunResult r = run({}, {.stdinText = "y\n"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: the log archive was not downloaded: its signature changed\n");
  EXPECT_THAT(
      r.out, HasSubstr("ERROR: Remote archive signature does not match partially downloaded "
                       "file!\nPlease try again, choosing to NOT resume this partial download.\n"));
  // One request is enough: the command stops at the first page with another signature and neither
  // appends it nor asks for more.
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
  // The archive has 20 bytes, so pages of 64 give one page and pages of 4 give five. With an empty
  // signature the fresh-download line is printed for each page, hence 5, and the archive must
  // still come out whole.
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
    // Division rounded up: (20 + 64 - 1) / 64 is 1 and (20 + 4 - 1) / 4 is 5.
    EXPECT_EQ(pageTokens().size(), (archive_->bytes.size() + c.pageSize - 1) / c.pageSize);
    EXPECT_EQ(read("E.zip"), archive_->bytes);
    EXPECT_THAT(r.out, HasSubstr("Logs archive: " + file("E.zip") + "\n"));
  }
}

TEST_F(LogExportTest, ServerErrorMidDownloadThenResumeGivesTheSameArchive) {
  {
    std::lock_guard lock(archiveMu);
    // Pages start at 0, 4, 8, 12 and 16, so three arrive and the fourth fails, which leaves 12
    // bytes on disk.
    archive_->failAt[12] = grpc::Status(grpc::StatusCode::INTERNAL, "disk on fire");
  }
  RunResult r = run();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.out, HasSubstr("Cluster reports an error: LogExportGetDataResponse.err == rpc "
                               "error: code = Internal desc = disk on fire\n"));
  EXPECT_EQ(r.err, "Error: disk on fire\n");
  EXPECT_EQ(read("E.zip.part"), "0123456789ab");
  // The record points at the page that failed, so the next run asks for it again.
  EXPECT_EQ(read("E.zip.next"), progressJson(12, "sig-1", "12", 20));

  {
    std::lock_guard lock(archiveMu);
    archive_->failAt.clear();
  }
  server_.ClearCalls();
  r = run({}, {.stdinText = "y\n"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Partial download exists: 0.00 MB. (60.00% of the archive)\n"));
  // Only the two outstanding pages are fetched, and nothing before byte 12 is requested again.
  EXPECT_EQ(pageTokens(), (std::vector<std::string>{"12", "16"}));
  EXPECT_EQ(read("E.zip"), archive_->bytes);
  EXPECT_FALSE(exists(file("E.zip.next")));
}

// The export id becomes part of a file name in the downloads directory, so an id that is empty, a
// dot name, a path or holds control characters ends the command before the first status call.
TEST_F(LogExportTest, ExportIdThatIsNoPlainFileNameIsRefused) {
  struct Case {
    std::string id;
    std::string shown;
  };
  // The id with the zero byte needs its length of 3 spelled out, since a string built from the
  // bare literal would end at that byte and be the valid id "E". The message shows such bytes
  // escaped.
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
    // run has created the directory beforehand, so it exists here and must hold nothing.
    EXPECT_TRUE(std::filesystem::is_empty(downloads()));
    // Where "../E" would have put its partial file: one level above the downloads directory.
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
  // All 20 bytes are on disk, but the record stays at the start of the last page. The last page
  // carries an empty next token, which in a request means the beginning of the archive, so "16" is
  // the last token that can be resumed from.
  EXPECT_EQ(read("E.zip.next"), progressJson(16, "sig-1", "16", 20));

  std::filesystem::remove_all(file("E.zip"));
  server_.ClearCalls();
  r = run({}, {.stdinText = "y\n"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The partial file is longer than the recorded offset, so the last 4 bytes are fetched a second
  // time and the result must still equal the archive.
  EXPECT_EQ(pageTokens(), (std::vector<std::string>{"16"}));
  EXPECT_EQ(read("E.zip"), archive_->bytes);
  EXPECT_FALSE(exists(file("E.zip.part")));
  EXPECT_FALSE(exists(file("E.zip.next")));
}

// ---- failures of single file operations, through the download's file-system seam ----

}  // namespace
}  // namespace vqctl::testing
