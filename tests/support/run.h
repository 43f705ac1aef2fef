// Runs the command tree in-process (with injected factory, node checker, identity) or the real
// binary, and captures what it printed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cmd/cmd_ctx.h"

namespace vqctl::testing {

struct RunResult {
  int exitCode = 0;
  std::string out;
  std::string err;
};

// Node facts without touching the machine.
class FixedNodeChecker : public pkg::InClusterNodeChecker {
 public:
  FixedNodeChecker(bool onMgmtNode, bool singleNode)
      : onMgmtNode_(onMgmtNode), singleNode_(singleNode) {}
  bool CheckInClusterNode() override { return onMgmtNode_; }
  bool CheckSingleNodeCluster() override { return singleNode_; }

 private:
  bool onMgmtNode_;
  bool singleNode_;
};

class FixedIdentity : public pkg::UserIdentityProvider {
 public:
  explicit FixedIdentity(pkg::UidGidGroups ids) : ids_(std::move(ids)) {}
  Result<pkg::UidGidGroups> GetUidGidGroups() override { return ids_; }

 private:
  pkg::UidGidGroups ids_;
};

// How an in-process run sees its machine and its inputs. The defaults keep runs fast: short
// retry backoffs and log-export waits, no token program, no management node.
struct RunSettings {
  std::optional<pkg::UidGidGroups> identity;  // default: the real user
  bool onMgmtNode = false;
  bool singleNodeCluster = false;
  std::string stdinText;
  // Read standard input from descriptor 0 instead, as the binary does.
  bool processStdin = false;
  cmd::LogExportTimings logExportTimings{.PollDelay = std::chrono::milliseconds(1),
                                         .ResumeQuestionSeconds = 60,
                                         .ProgressSaveInterval = std::chrono::milliseconds(0)};
  std::string retryInitialBackoff = "0.01s";
  std::string tokenProgram = "/nonexistent/get-tervanix-token";
  // Used instead of the factory the root's pre-run hook would build from the configuration.
  std::shared_ptr<pkg::ClientFactory> factory;
  // The wall clock the commands read; empty keeps the system's.
  pkg::WallClock now;
};

// Runs `vqctl <args>` in this process. `ctx`, when given, receives the context after the run.
RunResult RunInProcess(const std::vector<std::string>& args, const RunSettings& settings = {},
                       cmd::CmdCtx* ctx = nullptr);

// `args` behind `--vqconfig <configPath>`.
std::vector<std::string> WithConfig(const std::string& configPath,
                                    const std::vector<std::string>& args);

// Starts the built binary with exactly `environment` ("NAME=value" entries) and the sanitizer
// options (ASAN_OPTIONS and the like) of this process unless given there, standard input from
// `stdinPath` and its outputs appended to `outPath` and `errPath` (one file when they are the same
// path). Returns -1 when it cannot start.
pid_t SpawnBinary(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                  const std::string& stdinPath, const std::string& outPath,
                  const std::string& errPath);
// The exit status of a spawned process, 128 + the signal for one that was killed.
int WaitForExit(pid_t pid);

// Runs the built binary with extra environment variables; stdin is empty. With `stdoutPath`,
// standard output goes to that file (such as /dev/full) instead of being captured.
RunResult RunBinary(const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env = {},
                    const std::string& stdinText = "", const std::string& stdoutPath = "");

// A fresh directory under the test temp dir, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  std::string operator/(const std::string& name) const { return File(name); }
  void Write(const std::string& name, const std::string& content, int mode = 0644) const;
  std::string Read(const std::string& name) const;

 private:
  std::string path_;
};

// Sets an environment variable for the scope of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace vqctl::testing
