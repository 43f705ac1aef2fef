// `vqctl check-volumes`: which of the cluster's NFS volumes are mounted on this user node as they
// are in the cluster's containers, so that they can be passed to --mount_dirs of ML jobs.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cmd/cmd_ctx.h"
#include "cmd/family.h"
#include "pkg/client_factory.h"
#include "pkg/mounts.h"
#include "workflow/appliance/cluster_mgmt/vqctl/v1/volume.pb.h"

namespace vqctl::cmd {

struct CheckVolumeResult {
  std::string Name;
  std::string ServerPath;
  std::string ContainerPath;
  bool PathExists = false;
  bool ValidMountDir = false;
  bool AllowVenv = false;
  bool WorkdirLogs = false;
  bool CachedCompile = false;
  std::string Details;

  bool operator==(const CheckVolumeResult&) const = default;
};

// How this machine is examined; the command uses the file-status call and df.
struct VolumeProbe {
  std::function<bool(const std::string& path)> PathExists;
  std::function<pkg::NfsMountProbe(const std::string& server, const std::string& serverPath,
                                   const std::string& mountPath)>
      CheckNfsMount;
};

struct CheckedVolumes {
  // Some NFS volume is labelled for Python virtual environments, checked or not.
  bool HasVenvVolume = false;
  // One per NFS volume, in the order received; other volumes are skipped.
  std::vector<CheckVolumeResult> Results;
};

CheckedVolumes checkVolumes(const pkg::pb::vqctl::v1::VolumeList& volumes,
                            const VolumeProbe& probe);

Status ShowAsTable(const std::vector<CheckVolumeResult>& results, const OutErr& outErr);
// The results as an indented JSON array, "null" when there are none; no line feed at the end.
std::string checkResultsAsJson(const std::vector<CheckVolumeResult>& results);

struct CheckVolumesCmdOptions : FamilyCmdCtx<pkg::VqCtlV1Client> {
  using FamilyCmdCtx::FamilyCmdCtx;

  Status Complete(cli::Command& command, const cli::Args& args);
  Status Run();
};

std::unique_ptr<cli::Command> NewCheckVolumesCmd(CmdCtx& cmdCtx);

}  // namespace vqctl::cmd
