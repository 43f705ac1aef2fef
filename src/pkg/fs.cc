// File reading shared by commands that take a path from the user, and the operating system's side
// of the file seam.
#include "pkg/fs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

namespace vqctl::pkg {

namespace {

// The page cache takes memory for a write in units as large as the write (large folios). Units
// above this size most likely come from the large free blocks that a virtual machine reports back
// to its host, and touching one again costs a host fault per page, so that on such a guest writes
// of at most this size fill the page cache faster (docs/performance.md, "Log archive download").
constexpr size_t kLargestWrite = 128 << 10;

class osArchiveFile final : public ArchiveFile {
 public:
  osArchiveFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~osArchiveFile() override { ::close(fd_); }
  osArchiveFile(const osArchiveFile&) = delete;
  osArchiveFile& operator=(const osArchiveFile&) = delete;

  Status Seek(int64_t offset) override {
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0)
      return Failf("seek {}: {}", path_, SystemErrorText(errno));
    return {};
  }
  Status Write(std::string_view bytes) override {
    const off_t start = ::lseek(fd_, 0, SEEK_CUR);
    const auto length = static_cast<off_t>(bytes.size());
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), std::min(bytes.size(), kLargestWrite));
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0)
        return Failf("write {}: {}", path_, SystemErrorText(errno));
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    // The device starts on these bytes now rather than at the final sync, so that writing them
    // out overlaps the pages still to come. Only a hint: the sync reports what fails.
    if (start >= 0 && length > 0)
      (void)::sync_file_range(fd_, start, length, SYNC_FILE_RANGE_WRITE);
    return {};
  }
  Status Truncate(int64_t length) override {
    if (::ftruncate(fd_, static_cast<off_t>(length)) < 0)
      return Failf("truncate {}: {}", path_, SystemErrorText(errno));
    return {};
  }
  Status Sync() override {
    if (::fsync(fd_) < 0)
      return Failf("sync {}: {}", path_, SystemErrorText(errno));
    return {};
  }
  Status Chown(uint32_t uid, uint32_t gid) override {
    if (::fchown(fd_, static_cast<uid_t>(uid), static_cast<gid_t>(gid)) < 0)
      return Failf("chown {}: {}", path_, SystemErrorText(errno));
    return {};
  }

 private:
  int fd_;
  std::string path_;
};

// Reads the open file `fd` to its end and closes it; the failures are those of ReadWholeFile.
Result<std::string> readOpened(int fd, const std::string& path, size_t limit);

Error linkRefused(const std::string& path) {
  return Error(fmt::format("open {}: is a symbolic link", path));
}

// open(2) that never follows a symbolic link at `path`, and says so when one is there.
Result<int> openNoFollow(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd >= 0)
    return fd;
  const int err = errno;
  struct stat st {};
  // On a link, O_NOFOLLOW fails with ELOOP and O_EXCL with EEXIST.
  if ((err == ELOOP || err == EEXIST) && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    return std::unexpected(linkRefused(path));
  return Failf("open {}: {}", path, SystemErrorText(err));
}

class osFileLock final : public FileLock {
 public:
  osFileLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  // Removed while still held, so that no other run can have locked the file in between.
  ~osFileLock() override {
    (void)::unlink(path_.c_str());
    ::close(fd_);
  }
  osFileLock(const osFileLock&) = delete;
  osFileLock& operator=(const osFileLock&) = delete;

 private:
  int fd_;
  std::string path_;
};

// Whether `fd` is the file that `path` names now.
bool stillNamed(int fd, const std::string& path) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

class osArchiveFs final : public ArchiveFs {
 public:
  Result<std::optional<FileInfo>> Stat(const std::string& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) < 0) {
      if (errno == ENOENT)
        return std::nullopt;
      return Failf("stat {}: {}", path, SystemErrorText(errno));
    }
    return FileInfo{.Size = static_cast<int64_t>(st.st_size),
                    .Mode = static_cast<uint32_t>(st.st_mode & 07777),
                    .Regular = S_ISREG(st.st_mode),
                    .OwnedByUs = st.st_uid == ::geteuid(),
                    .Uid = static_cast<uint32_t>(st.st_uid),
                    .Gid = static_cast<uint32_t>(st.st_gid),
                    .Links = static_cast<uint64_t>(st.st_nlink)};
  }
  Result<std::optional<std::string>> Read(const std::string& path) override {
    struct stat st {};
    if (::lstat(path.c_str(), &st) < 0 && errno == ENOENT)
      return std::nullopt;
    auto fd = openNoFollow(path, O_RDONLY);
    if (!fd)
      return std::unexpected(fd.error());
    auto content = readOpened(*fd, path, kMaxReadFileBytes);
    if (!content)
      return std::unexpected(content.error());
    return std::optional<std::string>(std::move(*content));
  }
  Result<bool> IsLink(const std::string& path) override {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0)
      return S_ISLNK(st.st_mode);
    if (errno == ENOENT)
      return false;
    return Failf("stat {}: {}", path, SystemErrorText(errno));
  }
  Result<std::unique_ptr<ArchiveFile>> Create(const std::string& path) override {
    return open(path, O_RDWR | O_CREAT | O_EXCL);
  }
  Result<TempFile> CreateTemp(const std::string& prefix, uint32_t mode) override {
    std::string path = prefix + "XXXXXX";
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) {
      return Failf("create a temporary file in {}: {}",
                   std::filesystem::path(prefix).parent_path().string(), SystemErrorText(errno));
    }
    auto file = std::make_unique<osArchiveFile>(fd, path);
    if (::fchmod(fd, static_cast<mode_t>(mode)) < 0) {
      const int err = errno;
      ::unlink(path.c_str());
      return Failf("chmod {}: {}", path, SystemErrorText(err));
    }
    return TempFile{.Path = std::move(path), .File = std::move(file)};
  }
  Result<std::unique_ptr<ArchiveFile>> Open(const std::string& path) override {
    return open(path, O_RDWR);
  }
  // A holder removes the file as it ends, so a lock taken on a file that was opened just before
  // counts only while the path still names that file; otherwise the file now there is tried.
  Result<std::unique_ptr<FileLock>> TryLock(const std::string& path) override {
    constexpr int kAttempts = 100;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      auto fd = openNoFollow(path, O_RDWR | O_CREAT);
      if (!fd)
        return std::unexpected(fd.error());
      if (::flock(*fd, LOCK_EX | LOCK_NB) < 0) {
        const int err = errno;
        ::close(*fd);
        if (err == EWOULDBLOCK)
          return nullptr;
        return Failf("lock {}: {}", path, SystemErrorText(err));
      }
      if (stillNamed(*fd, path))
        return std::make_unique<osFileLock>(*fd, path);
      ::close(*fd);
    }
    return Failf("lock {}: the file keeps being replaced", path);
  }
  Status Rename(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) < 0)
      return Failf("rename {} {}: {}", from, to, SystemErrorText(errno));
    return {};
  }
  void Remove(const std::string& path) override { (void)::remove(path.c_str()); }

 private:
  static Result<std::unique_ptr<ArchiveFile>> open(const std::string& path, int flags) {
    auto fd = openNoFollow(path, flags);
    if (!fd)
      return std::unexpected(fd.error());
    return std::make_unique<osArchiveFile>(*fd, path);
  }
};

// "4 MiB" for a whole number of MiB, else the bytes.
std::string sizeText(size_t bytes) {
  constexpr size_t kMiB = size_t{1} << 20;
  if (bytes % kMiB == 0)
    return fmt::format("{} MiB", bytes / kMiB);
  return fmt::format("{} bytes", bytes);
}

}  // namespace

std::string SystemErrorText(int errnum) {
  std::string text = std::strerror(errnum);
  if (!text.empty())
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

Result<std::string> ReadWholeFile(const std::string& path, size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return Failf("open {}: {}", path, SystemErrorText(errno));
  return readOpened(fd, path, limit);
}

namespace {

Result<std::string> readOpened(int fd, const std::string& path, size_t limit) {
  const auto tooLarge = [&] {
    ::close(fd);
    return Failf("read {}: file is larger than {}", path, sizeText(limit));
  };
  // A regular file says its size: a large one is refused before any of it is read. Devices and
  // the system's own files say nothing useful, so the read itself stops one byte past the limit.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > limit)
    return tooLarge();
  std::string content;
  char buf[65536];
  while (content.size() <= limit) {
    const size_t want = std::min(sizeof buf, limit + 1 - content.size());
    ssize_t n = ::read(fd, buf, want);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      int saved = errno;
      ::close(fd);
      return Failf("read {}: {}", path, SystemErrorText(saved));
    }
    if (n == 0) {
      ::close(fd);
      return content;
    }
    content.append(buf, static_cast<size_t>(n));
  }
  return tooLarge();
}

}  // namespace

Result<std::optional<int64_t>> ArchiveFs::Size(const std::string& path) {
  auto info = Stat(path);
  if (!info)
    return std::unexpected(info.error());
  if (!*info)
    return std::nullopt;
  if (!(*info)->Regular)
    return Failf("open {}: not a regular file", path);
  return (*info)->Size;
}

std::shared_ptr<ArchiveFs> NewOsArchiveFs() {
  return std::make_shared<osArchiveFs>();
}

}  // namespace vqctl::pkg
