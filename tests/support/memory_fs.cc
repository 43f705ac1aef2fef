// The in-memory files: a map from path to content, and open files that write into it.
#include "support/memory_fs.h"

#include <fmt/format.h>

namespace vqctl::testing {

namespace {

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
    if (content.size() < pos_ + bytes.size())
      content.resize(pos_ + bytes.size());
    content.replace(pos_, bytes.size(), bytes);
    pos_ += bytes.size();
    return {};
  }
  Status Truncate(int64_t length) override {
    if (auto st = fs_.op("truncate", path_); !st)
      return st;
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

}  // namespace

Status MemoryFs::op(const std::string& name, const std::string& path) {
  std::lock_guard lock(opsMu_);
  ops.push_back(name);
  if (name != failing || (failOnce && failed_))
    return {};
  failed_ = true;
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

Result<std::unique_ptr<pkg::ArchiveFile>> MemoryFs::Create(const std::string& path) {
  if (auto st = op("create " + path, path); !st)
    return std::unexpected(st.error());
  files[path].clear();
  return std::make_unique<memoryFile>(*this, path);
}

Result<pkg::TempFile> MemoryFs::CreateTemp(const std::string& prefix, uint32_t) {
  std::string path = fmt::format("{}{}", prefix, ++temps_);
  auto file = Create(path);
  if (!file)
    return std::unexpected(file.error());
  return pkg::TempFile{.Path = std::move(path), .File = std::move(*file)};
}

Result<std::unique_ptr<pkg::ArchiveFile>> MemoryFs::Open(const std::string& path) {
  if (auto st = op("open " + path, path); !st)
    return std::unexpected(st.error());
  return std::make_unique<memoryFile>(*this, path);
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
