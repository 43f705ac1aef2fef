// `vqctl log-export`: has the cluster gather a job's logs under a time limit and, for the local
// target, downloads the archive page by page so that a cut-off download can be resumed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <grpcpp/client_context.h>

#include "cmd/cmd_ctx.h"
#include "cmd/family.h"
#include "pkg/client_factory.h"
#include "pkg/fs.h"
#include "pkg/prompts.h"
#include "pkg/worker_gate.h"

namespace vqctl::cmd {

inline constexpr const char* localTargetType = "local";
inline constexpr const char* debugTargetType = "debug-volume";
inline constexpr const char* nfsTargetType = "nfs";

// What the worker uses of the command context: copied, since the worker may outlive the context.
struct LogExportEnv {
  std::shared_ptr<pkg::ClientFactory> ClientFactory;
  std::string Namespace;
  int64_t Uid = 0;
  bool OnMgmtNode = false;
  bool SingleNodeCluster = false;
  LogExportTimings Timings;
  std::shared_ptr<pkg::ArchiveFs> Fs;
};

// The record of the one command, copied into the worker that runs it with the copied context.
struct LogExportCmdOptions : FamilyCmdCtx<pkg::VqCtlV1Client, LogExportEnv> {
  LogExportCmdOptions() : FamilyCmdCtx(LogExportEnv{}) {}
  std::string Name;
  std::string Path;
  uint64_t NumLines = 0;
  bool Binaries = false;
  bool IncludeCompileArtifacts = false;
  uint64_t TimeoutSeconds = 0;
  std::string Tasks;
  int64_t Level = 0;
  bool SkipClusterLogs = false;
  bool CopyNfsLogs = false;
  std::string TargetType;
  std::string LogExportJobId;
  bool Force = false;
  // Set by the run hook, with `outErr`: the answer source that stays valid for the worker's life.
  std::shared_ptr<pkg::AnswerSource> answers;
  std::shared_ptr<pkg::WorkerGate> gate;

  Status Complete(const cli::Args& args);
  Status Run();
};

std::unique_ptr<cli::Command> NewLogExportCmd(CmdCtx& cmdCtx);

// A client made by the options' client factory, through the options' gate.
Result<pkg::VqCtlV1Client> NewLogExportClient(const LogExportCmdOptions& options);

Status validateMgmtNodeLogExport(bool singleNodeCluster, bool force, std::ostream& out);

// Downloads the archive of a completed export into `Path`, resuming a partial download.
Status downloadLogArchive(const LogExportCmdOptions& options);

// The slash-joined, lexically cleaned path (duplicate and trailing slashes, "." and resolvable
// ".." elements removed; "." when nothing is left).
std::string JoinCleanPath(std::string_view dir, std::string_view name);

// The export id becomes a file name under --path; the server must not be able to name a file
// anywhere else.
Status CheckExportIdIsFileName(std::string_view exportId);

}  // namespace vqctl::cmd
