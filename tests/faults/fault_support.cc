// The binary under a deadline, without a network or on a pseudo-terminal, the served archive and
// the small tmpfs.
#include "faults/fault_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <random>
#include <sstream>
#include <stdexcept>

namespace vqctl::testing {
namespace {

using namespace std::chrono_literals;

// Runs the real binary as a child process and builds the surroundings that the fault tests need: a
// deadline, no network, a pseudo-terminal, a tiny disk and a scripted archive download.
// RunBinaryWithin is the base: it starts the child with files as its streams and polls until it
// ends or time runs out, and RunBinaryWithoutNetwork calls it from a thread with its own network
// namespace. Terminal shares its output between a reader thread and the waiting test under one
// mutex.
std::vector<std::string> baseEnvironment(const std::map<std::string, std::string>& extra) {
  // No systemctl on PATH: the node checks answer at once, "not a management node".
  std::map<std::string, std::string> env = {{"PATH", "/nonexistent"}, {"HOME", "/nonexistent"}};
  // Applied after the defaults, so a caller can replace PATH or HOME; the map keeps one entry per
  // name.
  for (const auto& [name, value] : extra)
    env[name] = value;
  std::vector<std::string> entries;
  for (const auto& [name, value] : env)
    entries.push_back(name + "=" + value);
  return entries;
}

// The exit status, 128 + the signal for a killed process, -1 when `limit` passed first (the
// process is then killed).
int waitWithin(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    // WNOHANG gives 0 while the child still runs. Asking before looking at the clock means that a
    // child which has just ended is reported as such even if the limit has passed.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (done < 0 && errno != EINTR)
      return -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      // A killed child must still be reaped, or it stays behind as a zombie.
      WaitForExit(pid);
      return -1;
    }
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace

// Only the start of a line counts: "x Error: a" adds nothing, while "Error: a\nError: b" gives 2
// even without a final newline.
size_t ErrorLines(const std::string& text) {
  size_t count = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    count += line.starts_with("Error: ") ? 1 : 0;
  return count;
}

// The streams are files, not pipes, so a child that prints a lot cannot block on a full pipe while
// nobody reads. After a timeout exitCode is -1 and the output written so far is still returned.
RunResult RunBinaryWithin(const BinaryRun& run) {
  TempDir io;
  io.Write("stdin", run.stdinText);
  const pid_t pid = SpawnBinary(run.args, baseEnvironment(run.env), io.File("stdin"),
                                io.File("stdout"), io.File("stderr"));
  if (pid < 0)
    throw std::runtime_error("cannot start the binary");
  RunResult result;
  result.exitCode = waitWithin(pid, run.limit);
  result.out = io.Read("stdout");
  result.err = io.Read("stderr");
  return result;
}

std::expected<RunResult, std::string> RunBinaryWithoutNetwork(const BinaryRun& run) {
  std::expected<RunResult, std::string> result;
  std::exception_ptr failure;
  // A namespace made by unshare belongs to the thread that made it, and the binary that thread
  // starts inherits it; the test's other threads (the fake server's among them) keep theirs.
  std::thread isolated([&] {
    // Needs privileges. A refusal comes back as an error text, which the caller can tell apart
    // from a run that failed.
    if (::unshare(CLONE_NEWNET) != 0) {
      result =
          std::unexpected("no network namespace of its own: " + std::string(std::strerror(errno)));
      return;
    }
    try {
      result = RunBinaryWithin(run);
    } catch (...) {
      // An exception that leaves a thread's function ends the whole program, so it is carried over
      // and thrown again after the join.
      failure = std::current_exception();
    }
  });
  isolated.join();
  if (failure)
    std::rethrow_exception(failure);
  return result;
}

Terminal::Terminal() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  // Both calls must succeed before the slave side can be opened.
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
    throw std::runtime_error("no pseudo-terminal: " + std::string(std::strerror(errno)));
  slavePath_ = ::ptsname(master_);
  // Kept open for the object's lifetime: on Linux, reading the master fails with EIO once no slave
  // descriptor is open, as would happen between children.
  slave_ = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0)
    throw std::runtime_error("cannot open " + slavePath_);
  // Started last, when both descriptors are valid and nothing after it can throw past a running
  // thread.
  reader_ = std::thread([this] { readLoop(); });
}

Terminal::~Terminal() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  // The reader uses master_, so it must have ended before the descriptors are closed.
  reader_.join();
  ::close(slave_);
  ::close(master_);
}

void Terminal::readLoop() {
  char buf[4096];
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (stopping_)
        return;
    }
    pollfd ready{.fd = master_, .events = POLLIN, .revents = 0};
    // The 20 ms timeout brings the loop back to check stopping_ even when the terminal is silent.
    if (::poll(&ready, 1, 20) <= 0)
      continue;
    const ssize_t got = ::read(master_, buf, sizeof buf);
    if (got <= 0)
      continue;
    std::lock_guard lock(mu_);
    output_.append(buf, static_cast<size_t>(got));
    grew_.notify_all();
  }
}

pid_t Terminal::Spawn(const std::vector<std::string>& args,
                      const std::vector<std::string>& environment) {
  return SpawnBinary(args, environment, slavePath_, slavePath_, slavePath_);
}

// Searches everything printed since the start, so text that came before the call counts at once.
// Gives false when the wait runs out.
bool Terminal::WaitFor(const std::string& text, std::chrono::milliseconds wait) {
  std::unique_lock lock(mu_);
  return grew_.wait_for(lock, wait, [&] { return output_.find(text) != std::string::npos; });
}

std::string Terminal::Drained() {
  std::unique_lock lock(mu_);
  size_t seen = output_.size();
  // Each growth restarts the 200 ms of silence, so a child that keeps printing keeps this waiting.
  // The wait releases the lock, which lets the reader append.
  while (grew_.wait_for(lock, 200ms, [&] { return output_.size() != seen; }))
    seen = output_.size();
  return output_;
}

void Terminal::Type(const std::string& text) {
  if (::write(master_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    throw std::runtime_error("cannot type on the terminal");
}

void StopDuringCall(FakeClusterServer& server) {
  server.ShutdownSoon();
  server.WaitForShutdown();
  // The shutdown cancels calls in flight at once; an answer given after that is dropped.
  std::this_thread::sleep_for(500ms);
}

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes)
    byte = static_cast<char>(rng());
  return bytes;
}

// The page token is the decimal offset of the next byte. The handler holds server by reference, so
// server must outlive it, and reads the shared archive's fields anew on each call.
void ServeLogExport(FakeClusterServer& server, std::shared_ptr<ServedArchive> archive) {
  pbctl::CreateLogExportResponse created;
  created.set_export_id("E");
  server.Answer(methods::kCreateLogExport, created);
  pbctl::GetLogExportResponse completed;
  completed.set_status(pbctl::LOG_EXPORT_STATUS_COMPLETED);
  server.Answer(methods::kGetLogExport, completed);
  server.Handle(
      methods::kDownloadLogExport,
      [&server, archive](const pbctl::DownloadLogExportRequest& request,
                         const Metadata&) -> Reply<pbctl::DownloadLogExportResponse> {
        std::this_thread::sleep_for(archive->perPage);
        const size_t offset = request.page_token().empty() ? 0 : std::stoul(request.page_token());
        if (archive->stopAt && offset >= *archive->stopAt) {
          StopDuringCall(server);
          return std::unexpected(grpc::Status(grpc::StatusCode::INTERNAL, "unsent"));
        }
        pbctl::DownloadLogExportResponse page;
        page.set_chunk(archive->bytes.substr(offset, archive->pageSize));
        const size_t end = offset + page.chunk().size();
        // An empty token ends the download. With 100 bytes and pages of 40 the tokens are "40",
        // "80" and "", and the remaining bytes 60, 20 and 0.
        page.set_next_page_token(end < archive->bytes.size() ? std::to_string(end) : "");
        page.set_signature(archive->signature);
        page.set_estimated_remaining_bytes(static_cast<int64_t>(archive->bytes.size() - end));
        return page;
      });
}

// The signature is inserted as it is, so it must need no JSON escaping.
std::string ProgressRecord(int64_t offset, const std::string& signature, int64_t total) {
  return "{\n \"Offset\": " + std::to_string(offset) + ",\n \"Signature\": \"" + signature +
         "\",\n \"NextPageToken\": \"" + std::to_string(offset) +
         "\",\n \"TotalBytesExpected\": " + std::to_string(total) + "\n}";
}

std::vector<std::string> PageTokens(const FakeClusterServer& server) {
  std::vector<std::string> tokens;
  for (const auto& request : server.Requests(methods::kDownloadLogExport))
    tokens.push_back(request.page_token());
  return tokens;
}

// A failed mount is recorded, not thrown, so that a test can skip itself.
SmallTmpfs::SmallTmpfs(size_t bytes) {
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("tmpfs", dir_.Path().c_str(), "tmpfs", 0, options.c_str()) != 0) {
    error_ = "cannot mount a tmpfs (needs root): " + std::string(std::strerror(errno));
    return;
  }
  mounted_ = true;
}

// Runs before dir_ is destroyed, so the directory is no longer a mount point by then. MNT_DETACH
// works even while files on it are open.
SmallTmpfs::~SmallTmpfs() {
  if (mounted_)
    ::umount2(dir_.Path().c_str(), MNT_DETACH);
}

// Files stay in place. Leaving readOnly false makes a read-only mount writable again.
bool SmallTmpfs::Remount(const std::string& options, bool readOnly) {
  const unsigned long flags = MS_REMOUNT | (readOnly ? MS_RDONLY : 0);
  return ::mount("tmpfs", dir_.Path().c_str(), "tmpfs", flags, options.c_str()) == 0;
}

}  // namespace vqctl::testing
