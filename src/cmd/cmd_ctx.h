// The per-invocation command context every command receives, the output writers, and the small
// helpers all command families share.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <spdlog/logger.h>

#include "cli/command.h"
#include "pkg/client_factory.h"
#include "pkg/config.h"
#include "pkg/identity_provider.h"
#include "pkg/node_checker.h"
#include "pkg/out_err.h"
#include "pkg/times.h"

namespace vqctl::cmd {

// The waits of `log-export`: between polls of a running export, for the answer to the question
// whether to resume a partial download, and between two saves of the download's progress.
struct LogExportTimings {
  std::chrono::milliseconds PollDelay{10000};
  int ResumeQuestionSeconds = 60;
  std::chrono::milliseconds ProgressSaveInterval{15000};
};

struct CmdCtx {
  pkg::Config Cfg;
  std::shared_ptr<pkg::ClientFactory> ClientFactory;
  std::shared_ptr<pkg::UserIdentityProvider> UserIdentityProvider;
  std::shared_ptr<pkg::InClusterNodeChecker> InClusterNodeChecker;
  // The namespace the invocation works in and the entry it connects with: chosen once, by the root
  // command (pkg::ResolveNamespace), which makes the client factory from it. Empty where a test
  // brings its own factory.
  pkg::NamespaceChoice Namespace;
  int DebugLevel = 0;
  int64_t Uid = 0;
  int64_t Gid = 0;
  pkg::GroupIds Groups;
  bool OnMgmtNode = false;
  bool SingleNodeCluster = false;
  std::shared_ptr<spdlog::logger> Logger;
  // The installation's token program; in-process tests point it at a script of their own.
  std::string TokenProgram = pkg::kTokenProgramPath;
  // The retry policy's first backoff; in-process tests shorten it so retries stay fast.
  std::string RetryInitialBackoff = "3s";
  // Log export's waits; in-process tests shorten them.
  LogExportTimings LogExport;
  // The wall clock of ages, durations and stamped notes; in-process tests fix it.
  pkg::WallClock Now = pkg::SystemNow;
};

using OutErr = pkg::OutErr;

class CmdOutErr : public OutErr {
 public:
  explicit CmdOutErr(const cli::Command& command) : command_(&command) {}
  std::ostream& Out() const override { return command_->OutOrStdout(); }
  std::ostream& Err() const override { return command_->ErrOrStderr(); }

 private:
  const cli::Command* command_;
};

}  // namespace vqctl::cmd
