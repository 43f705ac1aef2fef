// The log-export download's file operations: each one failing, a large archive flushed in the
// background, the progress record, planted links, and the binary killed at random points.
#include "e2e/log_export_fixture.h"

namespace vqctl::testing {
namespace {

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
