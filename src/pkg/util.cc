// Running external programs with a deadline, base64 and list differences. Programs are started
// with posix_spawnp so that no shell of ours stands between the tool and the program.
#include "pkg/util.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <set>
#include <thread>

#include <absl/strings/escaping.h>

#include "pkg/fs.h"

// Starts a program with its standard output on a pipe, drains the pipe, then reaps the child, with
// both waits sharing one deadline. A child that misses the deadline is killed and reaped before
// the result is returned. RunProgramForOutput narrows that result to the captured text or an
// error. The remaining functions convert text and keep no state between calls; validation and
// quoting both step through their input by the length DecodeUtf8Rune reports.
extern char** environ;

namespace vqctl::pkg {

namespace {

using Clock = std::chrono::steady_clock;

// More output than any program the tool runs should print; the rest is drained and dropped.
constexpr size_t kMaxCapturedOutput = 16 * 1024 * 1024;

// Owns one descriptor; -1 means none is held. reset() leaves -1 behind, so the destructor does not
// close a number that may by then belong to another file. Two copies would close the same
// descriptor twice.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Holds the child's descriptor actions and signal state for one start. The actions run in the
// order they are added: the pipe has to become standard output before descriptors from 3 up are
// closed, or the pipe could be gone by then.
class SpawnSetup {
 public:
  SpawnSetup(int stdoutFd) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions_, stdoutFd, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Descriptors some library opened without O_CLOEXEC must not leak into the program.
    posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);

    posix_spawnattr_init(&attr_);
    // An empty mask keeps signals blocked in the calling thread from staying blocked in the
    // program.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr_, &none);
    // An ignored SIGPIPE (gRPC ignores it) would otherwise be inherited by the program.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    // Without these flags posix_spawn ignores the mask and the default set stored above.
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

// ENOENT for a bare name is reported as a failed PATH search; "./foo" gets the system's error text
// instead.
std::string spawnErrorText(const std::string& program, int err) {
  if (err == ENOENT && program.find('/') == std::string::npos) {
    return fmt::format("exec: \"{}\": executable file not found in $PATH", program);
  }
  return fmt::format("exec: \"{}\": {}", program, SystemErrorText(err));
}

// Rounds up so that 0 means the deadline has come: 0.3 ms left gives 1. The upper clamp keeps the
// count within int; 2,000,000 ms left gives 1,000,000, and the callers loop and ask again.
int remainingMillis(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1000 * 1000));
}

// Reads until end of file or the deadline; false when the deadline came first.
bool readUntil(int fd, Clock::time_point deadline, std::string& out) {
  char buf[16384];
  while (true) {
    int left = remainingMillis(deadline);
    if (left == 0)
      return false;
    pollfd pfd{fd, POLLIN, 0};
    int ready = ::poll(&pfd, 1, left);
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready < 0)
      return true;  // cannot watch the pipe: treat as closed
    if (ready == 0)
      continue;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
      continue;
    if (n <= 0)
      return true;
    // Past the cap room is 0 and nothing is appended, but reading goes on, since a program facing
    // a full pipe would block. The inner min keeps the unsigned subtraction from wrapping.
    size_t room = kMaxCapturedOutput - std::min(out.size(), kMaxCapturedOutput);
    out.append(buf, std::min(room, static_cast<size_t>(n)));
  }
}

// Waits for the child to end until the deadline; false when it is still running then.
bool waitUntil(pid_t pid, Clock::time_point deadline, int& status) {
  auto pause = std::chrono::milliseconds(1);
  while (true) {
    // Asked before the clock is checked, so a child that ended right at the deadline still counts
    // as ended.
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid)
      return true;
    if (done < 0 && errno == EINTR)
      continue;
    if (done < 0) {
      status = 0;
      return true;  // already reaped elsewhere; nothing left to wait for
    }
    if (Clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(
        std::min(pause, std::chrono::milliseconds(remainingMillis(deadline))));
    // Sleeps grow as 1, 2, 4, 8, 16 and then 20 ms: a quick exit is noticed early, and a slow one
    // costs few wake-ups.
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

// Also collects a child that had already exited; its status then holds its own exit code, not
// SIGKILL.
void killAndReap(pid_t pid, int& status) {
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

std::string lowerFirst(std::string text) {
  if (!text.empty())
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// The value of a character of the standard base64 alphabet.
unsigned base64Value(char c) {
  if (c >= 'A' && c <= 'Z')
    return static_cast<unsigned>(c - 'A');
  if (c >= 'a' && c <= 'z')
    return static_cast<unsigned>(c - 'a') + 26;
  if (c >= '0' && c <= '9')
    return static_cast<unsigned>(c - '0') + 52;
  return c == '+' ? 62 : 63;
}

}  // namespace

std::string ProgramOutput::ExitText() const {
  if (Signal != 0)
    return "signal: " + lowerFirst(::strsignal(Signal));
  return fmt::format("exit status {}", ExitStatus);
}

Result<ProgramOutput> RunProgram(const std::vector<std::string>& argv,
                                 std::chrono::milliseconds timeout) {
  if (argv.empty() || argv[0].empty())
    return Fail("exec: no command");
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return Failf("pipe: {}", SystemErrorText(errno));
  UniqueFd readEnd(fds[0]);
  UniqueFd writeEnd(fds[1]);

  // posix_spawnp takes a null-terminated array of non-const pointers. They point into the strings
  // of argv, which outlive the call.
  std::vector<char*> args;
  for (const auto& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  int rc;
  {
    SpawnSetup setup(writeEnd.get());
    rc = ::posix_spawnp(&pid, argv[0].c_str(), setup.actions(), setup.attr(), args.data(), environ);
  }
  // The parent's copy must be closed before reading: while a write end is open the pipe gives no
  // end of file, and readUntil would last until the deadline.
  writeEnd.reset();
  if (rc != 0)
    return Fail(spawnErrorText(argv[0], rc));

  const auto deadline = Clock::now() + timeout;
  ProgramOutput result;
  int status = 0;
  // End of output is not the end of the program, which may close its standard output and run on,
  // so both are awaited. A descendant that keeps the pipe open likewise holds readUntil until the
  // deadline.
  bool ended =
      readUntil(readEnd.get(), deadline, result.Stdout) && waitUntil(pid, deadline, status);
  if (!ended) {
    killAndReap(pid, status);
    // A program that exited just before the kill keeps its real exit status and is not marked as
    // timed out.
    result.TimedOut = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }
  if (WIFSIGNALED(status)) {
    result.Signal = WTERMSIG(status);
  } else {
    result.ExitStatus = WEXITSTATUS(status);
  }
  return result;
}

Result<std::string> RunProgramForOutput(const std::vector<std::string>& argv,
                                        std::chrono::milliseconds timeout) {
  auto result = RunProgram(argv, timeout);
  if (!result)
    return std::unexpected(result.error());
  // Tested before Success(): a timed-out program carries SIGKILL in Signal and would otherwise be
  // reported just as "signal: killed".
  if (result->TimedOut) {
    return Failf("{} did not finish within {} ms and was stopped", argv[0], timeout.count());
  }
  if (!result->Success())
    return Fail(result->ExitText());
  // The string is a member of a local object, so without the explicit move it would be copied.
  return std::move(result->Stdout);
}

size_t UsableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0)
    return 1;
  return static_cast<size_t>(std::max(CPU_COUNT(&set), 1));
}

// Debian's abseil has its own string_view type, not an alias of std::string_view.
std::string EncodeBase64Std(std::string_view data) {
  return absl::Base64Escape(absl::string_view(data.data(), data.size()));
}

Result<std::string> DecodeBase64Std(std::string_view text) {
  // The byte positions in messages count in the input as given, line breaks included.
  std::string clean;
  std::vector<size_t> origin;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n')
      continue;
    clean.push_back(text[i]);
    origin.push_back(i);
  }
  for (size_t i = 0; i < clean.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(clean[i]);
    bool alphabet = std::isalnum(c) || c == '+' || c == '/';
    bool padding = c == '=' && i + 2 >= clean.size() && clean.size() % 4 == 0 &&
                   clean.find_first_not_of('=', i) == std::string::npos;
    if (!alphabet && !padding)
      return Failf("illegal base64 data at input byte {}", origin[i]);
  }
  if (clean.size() % 4 != 0)
    return Failf("illegal base64 data at input byte {}", text.size());
  // Before padding, the last character carries bits that no byte uses; set, they make a second
  // text for the same bytes.
  const size_t padding = clean.ends_with("==") ? 2 : clean.ends_with('=') ? 1 : 0;
  if (padding > 0) {
    const size_t last = clean.size() - padding - 1;
    const unsigned unusedBits = padding == 2 ? 0x0F : 0x03;
    if ((base64Value(clean[last]) & unusedBits) != 0)
      return Failf("illegal base64 data at input byte {}", origin[last]);
  }
  std::string decoded;
  if (!absl::Base64Unescape(absl::string_view(clean.data(), clean.size()), &decoded))
    return Fail("illegal base64 data");
  return decoded;
}

// Each match is erased from left, so what remains there was removed. With before {b, a} and after
// {a, c, a}, the second "a" finds no partner: Added is {a, c} and Removed is {b}.
ArrayDifference ArrayDiff(const std::vector<std::string>& before,
                          const std::vector<std::string>& after) {
  std::set<std::string> left(before.begin(), before.end());
  ArrayDifference diff;
  for (const std::string& name : after) {
    if (!left.contains(name))
      diff.Added.push_back(name);
    left.erase(name);
  }
  diff.Removed.assign(left.begin(), left.end());
  // Removed comes out of a std::set already in order; Added follows the order of after until
  // sorted.
  std::ranges::sort(diff.Added);
  return diff;
}

}  // namespace vqctl::pkg
