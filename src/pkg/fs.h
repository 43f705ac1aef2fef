// The files the tool reads and writes: whole-file reads with the operating system's error text,
// and a seam over file operations (the log archive download, the configuration's atomic save) so
// that tests can run them in memory and fail any one of them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/error.h"

namespace vqctl::pkg {

// The files read whole (a configuration, a certificate, the node description, a progress record)
// are small texts. A path may name a device that never ends or a file that is something else
// entirely; reading stops past this size instead of taking all memory.
inline constexpr size_t kMaxReadFileBytes = size_t{4} << 20;

// Fails with "open <path>: <reason>" (reason in lower case, as the system states it), and with
// "read <path>: file is larger than N MiB" beyond `limit` (a whole number of MiB), having read at
// most one byte more than `limit`.
Result<std::string> ReadWholeFile(const std::string& path, size_t limit = kMaxReadFileBytes);
std::string SystemErrorText(int errnum);

// An open file; closed when destroyed.
class ArchiveFile {
 public:
  virtual ~ArchiveFile() = default;
  virtual Status Seek(int64_t offset) = 0;
  virtual Status Write(std::string_view bytes) = 0;
  virtual Status Truncate(int64_t length) = 0;
  // Flushes the file's data to the storage device.
  virtual Status Sync() = 0;
  // Gives the file this owner and group; fails where the process may not (a user other than root
  // may only name itself and a group it belongs to).
  virtual Status Chown(uint32_t uid, uint32_t gid) = 0;
};

struct FileInfo {
  int64_t Size = 0;
  uint32_t Mode = 0;  // permission bits
  bool Regular = true;
  bool OwnedByUs = true;  // owned by the effective user
  uint32_t Uid = 0;
  uint32_t Gid = 0;
  uint64_t Links = 1;
};

struct TempFile {
  std::string Path;
  std::unique_ptr<ArchiveFile> File;
};

// An exclusive lock on a file, held until destroyed.
class FileLock {
 public:
  virtual ~FileLock() = default;
};

class ArchiveFs {
 public:
  virtual ~ArchiveFs() = default;
  // nullopt when the file does not exist.
  virtual Result<std::optional<FileInfo>> Stat(const std::string& path) = 0;
  // nullopt when the file does not exist; a symbolic link is not followed (it fails).
  virtual Result<std::optional<std::string>> Read(const std::string& path) = 0;
  // Whether a symbolic link (dangling or not) is at `path`.
  virtual Result<bool> IsLink(const std::string& path) = 0;
  // Read and write, a new file created with permissions 0666 (before the umask); fails when
  // anything, a symbolic link too, is already at `path`.
  virtual Result<std::unique_ptr<ArchiveFile>> Create(const std::string& path) = 0;
  // Read and write, a new file named `prefix` and a unique suffix, with exactly the permission
  // bits `mode` (the umask does not apply).
  virtual Result<TempFile> CreateTemp(const std::string& prefix, uint32_t mode) = 0;
  // Read and write; the file must exist, and a symbolic link is not followed (it fails).
  virtual Result<std::unique_ptr<ArchiveFile>> Open(const std::string& path) = 0;
  // An exclusive lock on the file at `path`, created if missing (never through a symbolic link),
  // or nullptr at once when another holder has it. Releasing the lock removes the file.
  virtual Result<std::unique_ptr<FileLock>> TryLock(const std::string& path) = 0;
  virtual Status Rename(const std::string& from, const std::string& to) = 0;
  // Removes a file (or an empty directory); a missing one is no error, and errors are ignored.
  virtual void Remove(const std::string& path) = 0;

  // The size of a regular file; nullopt when it does not exist.
  Result<std::optional<int64_t>> Size(const std::string& path);
};

std::shared_ptr<ArchiveFs> NewOsArchiveFs();

}  // namespace vqctl::pkg
