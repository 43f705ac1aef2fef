// The binary against its file system: a download that fills the disk, a configuration directory
// that cannot be written, and a configuration file replaced by others while edits run.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>
#include <nlohmann/json.hpp>

#include "faults/fault_support.h"
#include "support/command_fixture.h"

namespace vqctl::testing {
namespace {

using namespace std::chrono_literals;

bool exists(const std::string& path) {
  return std::filesystem::exists(path);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(DiskFaults, DiskFillsDuringADownloadThatResumesOnceThereIsSpace) {
  SmallTmpfs disk(256 * 1024);
  if (disk.Error())
    GTEST_SKIP() << *disk.Error();
  FakeClusterServer server;
  TempDir dir;
  dir.Write("config", ConfigYaml({.server = server.Address()}));
  const size_t size = 512 * 1024;
  auto archive = std::make_shared<ServedArchive>(ServedArchive{.bytes = RandomBytes(size, 11)});
  ServeLogExport(server, archive);
  // An earlier run left a partial download with its record.
  const size_t saved = 32 * 1024;
  const std::string record = ProgressRecord(saved, "sig-1", size);
  const std::string part = disk.Path() + "/E.zip.part";
  const std::string next = disk.Path() + "/E.zip.next";
  writeFile(part, archive->bytes.substr(0, saved));
  writeFile(next, record);
  const BinaryRun run{
      .args = WithConfig(dir.File("config"), {"log-export", "rzjob-1", "-p", disk.Path()}),
      .stdinText = "y\n"};

  RunResult r = RunBinaryWithin(run);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(ErrorLines(r.err), 1u) << r.err;
  EXPECT_EQ(r.err, "Error: write " + part + ": no space left on device\n");
  // The record claims no byte that the partial archive lacks, and those bytes are the server's.
  const auto offset = nlohmann::json::parse(readFile(next))["Offset"].get<size_t>();
  const std::string partBytes = readFile(part);
  ASSERT_GE(partBytes.size(), offset);
  EXPECT_GT(partBytes.size(), saved);
  EXPECT_TRUE(partBytes.substr(0, offset) == archive->bytes.substr(0, offset));
  EXPECT_FALSE(exists(disk.Path() + "/E.zip"));

  ASSERT_TRUE(disk.Remount("size=2m"));
  server.ClearCalls();
  r = RunBinaryWithin(run);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(PageTokens(server).front(), std::to_string(offset));
  EXPECT_TRUE(readFile(disk.Path() + "/E.zip") == archive->bytes);
  EXPECT_FALSE(exists(part));
  EXPECT_FALSE(exists(next));
}

// Two clusters, each with its context; `current` names the current one.
std::string twoContexts(const std::string& current) {
  return "clusters:\n- name: a\n  server: a.example.test:443\n  namespaces:\n  - name: team-a\n"
         "- name: b\n  server: b.example.test:443\n  namespaces:\n  - name: team-b\n"
         "contexts:\n- name: a\n  cluster: a\n- name: b\n  cluster: b\n"
         "currentContext: " +
         current + "\n";
}

TEST(ConfigFaults, ReadOnlyDirectoryFailsTheEditAndKeepsTheFile) {
  SmallTmpfs disk(64 * 1024);
  if (disk.Error())
    GTEST_SKIP() << *disk.Error();
  const std::string config = disk.Path() + "/config";
  writeFile(config, twoContexts("a"));
  ASSERT_TRUE(disk.Remount("size=64k", true));
  RunResult r = RunBinaryWithin({.args = {"--vqconfig", config, "config", "use-context", "b"}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(ErrorLines(r.err), 1u) << r.err;
  EXPECT_EQ(r.err, "Error: config error: failed to write config file, " + config + " open " +
                       config + ": read-only file system\n");
  EXPECT_EQ(readFile(config), twoContexts("a"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(disk.Path()), {}), 1);
}

// A file as the tool writes it: it parses, and its last key (keys are written sorted) is there.
bool wholeConfig(const std::string& text) {
  try {
    const YAML::Node doc = YAML::Load(text);
    return doc.IsMap() && doc["contexts"].IsSequence() && text.ends_with("\n") &&
           text.find("\ncurrentContext: ") != std::string::npos;
  } catch (const YAML::Exception&) {
    return false;
  }
}

// Edits run one after another while another program keeps replacing the file (by rename) and a
// reader keeps reading it: every edit succeeds, and no reader ever finds a half-written file.
TEST(ConfigFaults, FileReplacedWhileEditsRunIsNeverSeenHalfWritten) {
  TempDir dir;
  const std::string config = dir.File("config");
  writeFile(config, twoContexts("a"));
  std::atomic<bool> done = false;
  std::atomic<int> replacements = 0;
  std::thread replacer([&] {
    for (int i = 0; !done; ++i) {
      const std::string temp = dir.File("replacement");
      writeFile(temp, twoContexts(i % 2 ? "a" : "b"));
      std::filesystem::rename(temp, config);
      ++replacements;
      std::this_thread::sleep_for(1ms);
    }
  });
  std::vector<std::string> halfWritten;
  std::atomic<int> reads = 0;
  std::thread reader([&] {
    while (!done) {
      const std::string text = readFile(config);
      if (!wholeConfig(text))
        halfWritten.push_back(text);
      ++reads;
    }
  });
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE("edit " + std::to_string(i));
    RunResult r = RunBinaryWithin({.args = {"--vqconfig", config, "config", "set-context",
                                            "e" + std::to_string(i), "--cluster", "a"}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
  done = true;
  replacer.join();
  reader.join();
  EXPECT_GT(replacements.load(), 0);
  EXPECT_GT(reads.load(), 0);
  EXPECT_TRUE(halfWritten.empty()) << halfWritten.front();
  EXPECT_TRUE(wholeConfig(readFile(config)));
  // No temporary file of an edit is left behind.
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
    EXPECT_EQ(entry.path().filename(), "config");
}

}  // namespace
}  // namespace vqctl::testing
