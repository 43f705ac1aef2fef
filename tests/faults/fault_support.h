// What the fault tests share: the binary started with a deadline (and, where it must, without a
// network), a pseudo-terminal to run it on, a log archive served page by page, and a small tmpfs
// to fill.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_server.h"
#include "support/run.h"

namespace vqctl::testing {

// The lines of `text` that begin with "Error: ".
size_t ErrorLines(const std::string& text);

// The binary with standard input from `stdinPath` (and stdout, stderr into files of `io`),
// waited for at most `limit`; a run still going then is killed and reported as exit status -1.
struct BinaryRun {
  std::vector<std::string> args;
  std::map<std::string, std::string> env;  // besides PATH=/nonexistent and HOME=/nonexistent
  std::string stdinText;
  std::chrono::seconds limit{60};
};
RunResult RunBinaryWithin(const BinaryRun& run);
// RunBinaryWithin in a network namespace of its own, where no interface is up: a name lookup or a
// dial fails at once and nothing leaves the machine. Making the namespace needs CAP_SYS_ADMIN;
// without it the error says why there is no result.
std::expected<RunResult, std::string> RunBinaryWithoutNetwork(const BinaryRun& run);

// A pseudo-terminal whose other side is the standard input, output and error of a started
// binary; what the binary writes is collected from the master side.
class Terminal {
 public:
  Terminal();
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& environment);
  // Waits at most `wait` for `text` to appear in all that was written so far.
  bool WaitFor(const std::string& text, std::chrono::milliseconds wait);
  // What the binary wrote once it has ended: waits until nothing more arrives for a moment.
  std::string Drained();
  void Type(const std::string& text);

 private:
  void readLoop();
  int master_ = -1;
  int slave_ = -1;  // held open, so that reads see no hang-up before the binary opens it
  std::string slavePath_;
  std::mutex mu_;
  std::condition_variable grew_;
  std::string output_;
  bool stopping_ = false;
  std::thread reader_;
};

// A log archive served as DownloadLogExport pages; a page token is the page's offset.
struct ServedArchive {
  std::string bytes;
  size_t pageSize = 4096;
  std::string signature = "sig-1";
  std::chrono::milliseconds perPage{0};
  // The first request of a page at or beyond this offset stops the server (a dropped
  // connection as the client sees it).
  std::optional<size_t> stopAt;
};

// For a unary handler: stops the server with no grace and lingers until the call in flight has
// been cancelled, so that the client sees the connection drop rather than an answer.
void StopDuringCall(FakeClusterServer& server);

std::string RandomBytes(size_t size, unsigned seed);
// The export E, gathered at once, and its archive.
void ServeLogExport(FakeClusterServer& server, std::shared_ptr<ServedArchive> archive);
std::string ProgressRecord(int64_t offset, const std::string& signature, int64_t total);
// The page tokens the server was asked for, in order.
std::vector<std::string> PageTokens(const FakeClusterServer& server);

// A tmpfs of `bytes` mounted on a fresh directory, unmounted by the destructor. Mounting needs
// root; `Error()` says why it could not be mounted.
class SmallTmpfs {
 public:
  explicit SmallTmpfs(size_t bytes);
  ~SmallTmpfs();
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  const std::optional<std::string>& Error() const { return error_; }
  const std::string& Path() const { return dir_.Path(); }
  // Remounts with tmpfs options such as "size=1m", read-only when asked; false when that fails.
  bool Remount(const std::string& options, bool readOnly = false);

 private:
  TempDir dir_;
  bool mounted_ = false;
  std::optional<std::string> error_;
};

}  // namespace vqctl::testing
