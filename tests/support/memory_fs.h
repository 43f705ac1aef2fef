// Files in memory behind the file seam, with any one operation made to fail, for tests of the code
// that writes files (the log archive download, the configuration's save).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pkg/fs.h"

namespace vqctl::testing {

// Every operation is recorded in `ops` by its name: "create <path>", "open <path>", "seek",
// "write", "truncate", "sync", "chown" or "rename"; the one whose name equals `failing` fails with
// "<first word of the name> <path>: boom", every time or, with `failOnce`, only the first time (as
// the kernel reports a device error to one sync only). Permission bits, owners and links are not
// modelled (a chown that does not fail changes nothing). An open file may sync on one thread while
// it writes on another.
class MemoryFs final : public pkg::ArchiveFs {
 public:
  std::map<std::string, std::string> files;
  std::string failing;
  bool failOnce = false;
  // When not empty, the operation named `failing` fails only on this path (a rename's path is
  // both of its paths, separated by a blank).
  std::string failingPath;
  std::vector<std::string> ops;

  Status op(const std::string& name, const std::string& path);

  Result<std::optional<pkg::FileInfo>> Stat(const std::string& path) override;
  Result<std::optional<std::string>> Read(const std::string& path) override;
  // Links are not modelled: never one.
  Result<bool> IsLink(const std::string& path) override;
  // Fails with "create <path>: file exists" when the file is there.
  Result<std::unique_ptr<pkg::ArchiveFile>> Create(const std::string& path) override;
  Result<pkg::TempFile> CreateTemp(const std::string& prefix, uint32_t mode) override;
  Result<std::unique_ptr<pkg::ArchiveFile>> Open(const std::string& path) override;
  // Recorded as "lock <path>" and, once released, "unlock <path>"; the lock file is in `files`
  // while the lock is held.
  Result<std::unique_ptr<pkg::FileLock>> TryLock(const std::string& path) override;
  // Called by a lock as it is released.
  void Unlock(const std::string& path);
  Status Rename(const std::string& from, const std::string& to) override;
  void Remove(const std::string& path) override;

 private:
  std::mutex opsMu_;
  bool failed_ = false;
  int temps_ = 0;
  std::set<std::string> locked_;
};

}  // namespace vqctl::testing
