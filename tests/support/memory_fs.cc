// The in-memory files: a map from path to content, and open files that write into it.
#include "support/memory_fs.h"

#include <fmt/format.h>

namespace vqctl::testing {

namespace {

// Holds a path and a position, not the content: Write and Truncate look the path up in `files`
// afresh, so a write after a Rename or Remove makes a new entry under the old path. The MemoryFs
// must outlive it.
class memoryFile final : public pkg::ArchiveFile {
 public:
  memoryFile(MemoryFs& fs, std::string path) : fs_(fs), path_(std::move(path)) {}

  Status Seek(int64_t offset) override {
    if (auto st = fs_.op("seek", path_); !st)
      return st;
    pos_ = static_cast<size_t>(offset);
    return {};
  }
  Status Write(std::string_view bytes) override {
    if (auto st = fs_.op("write", path_); !st)
      return st;
    std::string& content = fs_.files[path_];
    // Growing first means a position past the end leaves a gap of zero bytes instead of making
    // replace throw. At position 4 of "abcdef", writing "XYZ" grows 6 bytes to 7 and gives
    // "abcdXYZ".
    if (content.size() < pos_ + bytes.size())
      content.resize(pos_ + bytes.size());
    content.replace(pos_, bytes.size(), bytes);
    pos_ += bytes.size();
    return {};
  }
  Status Truncate(int64_t length) override {
    if (auto st = fs_.op("truncate", path_); !st)
      return st;
    // A longer length pads with zero bytes. The write position stays where it was, even when that
    // is now past the end.
    fs_.files[path_].resize(static_cast<size_t>(length));
    return {};
  }
  Status Sync() override { return fs_.op("sync", path_); }
  Status Chown(uint32_t, uint32_t) override { return fs_.op("chown", path_); }

 private:
  MemoryFs& fs_;
  std::string path_;
  size_t pos_ = 0;
};

class memoryLock final : public pkg::FileLock {
 public:
  memoryLock(MemoryFs& fs, std::string path) : fs_(fs), path_(std::move(path)) {}
  // Destruction is the release, so a copy would release the same path twice; hence no copying.
  ~memoryLock() override { fs_.Unlock(path_); }
  memoryLock(const memoryLock&) = delete;
  memoryLock& operator=(const memoryLock&) = delete;

 private:
  MemoryFs& fs_;
  std::string path_;
};

}  // namespace

Status MemoryFs::op(const std::string& name, const std::string& path) {
  // Guards `ops` and `failed_`, the only state a Sync changes, so it can run beside a Write on
  // another thread.
  std::lock_guard lock(opsMu_);
  ops.push_back(name);
  if (name != failing || (!failingPath.empty() && path != failingPath) || (failOnce && failed_))
    return {};
  failed_ = true;
  // "create a.log" is cut at its blank and gives "create a.log: boom"; "sync" has none, so find
  // returns npos and the whole name stays.
  return Failf("{} {}: boom", name.substr(0, name.find(' ')), path);
}

Result<std::optional<pkg::FileInfo>> MemoryFs::Stat(const std::string& path) {
  auto it = files.find(path);
  if (it == files.end())
    return std::nullopt;
  return pkg::FileInfo{.Size = static_cast<int64_t>(it->second.size()), .Mode = 0644};
}

Result<std::optional<std::string>> MemoryFs::Read(const std::string& path) {
  auto it = files.find(path);
  if (it == files.end())
    return std::nullopt;
  return std::optional<std::string>(it->second);
}

Result<bool> MemoryFs::IsLink(const std::string&) {
  return false;
}

Result<std::unique_ptr<pkg::ArchiveFile>> MemoryFs::Create(const std::string& path) {
  if (auto st = op("create " + path, path); !st)
    return std::unexpected(st.error());
  if (files.contains(path))
    return Failf("create {}: file exists", path);
  files[path];
  return std::make_unique<memoryFile>(*this, path);
}

Result<pkg::TempFile> MemoryFs::CreateTemp(const std::string& prefix, uint32_t) {
  // The counter goes up even when Create fails, so a retry gets a new name: prefix "a.tmp" gives
  // "a.tmp1", then "a.tmp2".
  std::string path = fmt::format("{}{}", prefix, ++temps_);
  auto file = Create(path);
  if (!file)
    return std::unexpected(file.error());
  return pkg::TempFile{.Path = std::move(path), .File = std::move(*file)};
}

Result<std::unique_ptr<pkg::ArchiveFile>> MemoryFs::Open(const std::string& path) {
  if (auto st = op("open " + path, path); !st)
    return std::unexpected(st.error());
  // The path need not be in `files`; the first write or truncate adds it.
  return std::make_unique<memoryFile>(*this, path);
}

Result<std::unique_ptr<pkg::FileLock>> MemoryFs::TryLock(const std::string& path) {
  if (auto st = op("lock " + path, path); !st)
    return std::unexpected(st.error());
  // A lock already held is not an error: the result is a success holding a null pointer.
  if (!locked_.insert(path).second)
    return nullptr;
  files[path];
  return std::make_unique<memoryLock>(*this, path);
}

// The result of op is dropped, so an unlock chosen to fail still releases the lock.
void MemoryFs::Unlock(const std::string& path) {
  (void)op("unlock " + path, path);
  locked_.erase(path);
  files.erase(path);
}

Status MemoryFs::Rename(const std::string& from, const std::string& to) {
  if (auto st = op("rename", from + " " + to); !st)
    return st;
  files[to] = files[from];
  files.erase(from);
  return {};
}

void MemoryFs::Remove(const std::string& path) {
  files.erase(path);
}

}  // namespace vqctl::testing
