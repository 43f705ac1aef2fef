// What this machine has mounted at a path, asked of the file-status call and of `df`; used to
// tell whether an NFS volume of the cluster is mounted here as it is in the cluster's containers.
#pragma once

#include <expected>
#include <ostream>
#include <string>
#include <string_view>

namespace vqctl::pkg {

// The line `df --output=fstype --output=source --output=target PATH` prints under its header.
struct MountInfo {
  std::string FsType;
  std::string Source;
  std::string Target;
};

struct DfParseError {
  int WordsRead = 0;
  std::string Reason;
};

// Reads df's output: the header "Type Filesystem Mounted on" (runs of blanks between its words),
// a line feed, then the type, the source and the target separated by blanks, ended by a line feed
// or the end of the text. The target is the rest of its line, since a mount point may hold blanks.
std::expected<MountInfo, DfParseError> ParseDfOutput(std::string_view text);

struct NfsMountProbe {
  bool OnNfs = false;
  bool ServerPathMatches = false;
  bool ServerMatches = false;

  bool operator==(const NfsMountProbe&) const = default;
};

// Compares a mount with a volume's NFS server and export path. The source must be exactly
// "server:path"; the server is compared as text; the path matches when it is the volume's export
// or a directory above it.
NfsMountProbe MatchNfsMount(const MountInfo& mount, std::string_view server,
                            std::string_view serverPath);

// Whether the path exists (following symbolic links). A path that cannot be examined for another
// reason than its absence writes a line saying why to `diagnostics` and counts as absent.
bool PathExists(const std::string& path, std::ostream& diagnostics);

// Asks `df` (from the search path, never through a shell) about the file system of `mountPath`
// and compares it with the volume's server and export path. When df cannot run, fails or prints
// something unreadable, a line saying so goes to `diagnostics` and every answer is false.
NfsMountProbe CheckNfsMount(const std::string& server, const std::string& serverPath,
                            const std::string& mountPath, std::ostream& diagnostics);

}  // namespace vqctl::pkg
