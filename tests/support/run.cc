// In-process and subprocess runners for whole commands.
#include "support/run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "cmd/root.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace vqctl::testing {

RunResult RunInProcess(const std::vector<std::string>& args, const RunSettings& settings,
                       cmd::CmdCtx* ctxOut) {
  cmd::CmdCtx ctx;
  ctx.InClusterNodeChecker =
      std::make_shared<FixedNodeChecker>(settings.onMgmtNode, settings.singleNodeCluster);
  // Without an identity the context keeps the provider it was built with; the clock below is
  // treated the same way.
  if (settings.identity)
    ctx.UserIdentityProvider = std::make_shared<FixedIdentity>(*settings.identity);
  ctx.ClientFactory = settings.factory;
  ctx.TokenProgram = settings.tokenProgram;
  ctx.RetryInitialBackoff = settings.retryInitialBackoff;
  ctx.LogExport = settings.logExportTimings;
  if (settings.now)
    ctx.Now = settings.now;
  std::ostringstream out, err;
  std::istringstream in(settings.stdinText);
  RunResult result;
  // With `processStdin` set, `stdinText` is not read at all.
  result.exitCode = cmd::ExecuteWith(
      ctx, args, out, err, settings.processStdin ? std::cin : static_cast<std::istream&>(in));
  result.out = out.str();
  result.err = err.str();
  // Handed over whatever the exit code was, so a test can also inspect the context of a failed
  // run.
  if (ctxOut)
    *ctxOut = std::move(ctx);
  return result;
}

std::vector<std::string> WithConfig(const std::string& configPath,
                                    const std::vector<std::string>& args) {
  // {"job", "list"} becomes {"--vqconfig", configPath, "job", "list"}: the flag comes before the
  // command's own words.
  std::vector<std::string> all = {"--vqconfig", configPath};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

pid_t SpawnBinary(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                  const std::string& stdinPath, const std::string& outPath,
                  const std::string& errPath) {
  std::vector<std::string> argvStore = {VQCTL_BINARY};
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  // These pointers lead into the strings of `argvStore`, which must stay unchanged until the
  // spawn. The closing null marks the end of the list.
  std::vector<char*> argv;
  for (auto& a : argvStore)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore = environment;
  // A sanitizer build's binary reports with the options (suppressions) of the test that starts it.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    // The "=" keeps a longer name with the same beginning from matching. An entry with an empty
    // value, "ASAN_OPTIONS=", counts as given and keeps this process's value out.
    const std::string prefix = std::string(name) + "=";
    const bool given = std::ranges::any_of(
        envStore, [&prefix](const std::string& entry) { return entry.starts_with(prefix); });
    if (const char* value = std::getenv(name); value && !given)
      envStore.push_back(prefix + value);
  }
  // Filled only once `envStore` is complete, since a later push_back could move its strings and
  // leave these pointers dangling.
  std::vector<char*> envp;
  for (auto& e : envStore)
    envp.push_back(e.data());
  envp.push_back(nullptr);

  constexpr int kAppend = O_WRONLY | O_CREAT | O_APPEND;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, stdinPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), kAppend, 0644);
  // The child carries out the actions in the order added, so descriptor 1 is already open when it
  // is duplicated. Sharing one open file keeps both outputs in the order they were written.
  if (errPath == outPath) {
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), kAppend, 0644);
  }
  pid_t pid = 0;
  // posix_spawn takes argv[0] as a path without searching PATH, and returns its error number
  // instead of setting errno.
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

int WaitForExit(pid_t pid) {
  int status = 0;
  // A signal handled in this process can interrupt the wait, which is then started again.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // An exit with 3 gives 3; a child killed by SIGKILL (9) gives 137, as a shell reports it.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

RunResult RunBinary(const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env, const std::string& stdinText,
                    const std::string& stdoutPath) {
  // Must live until the outputs are read below. The stdin file is written even for empty text,
  // because SpawnBinary opens it without creating it.
  TempDir io;
  io.Write("stdin", stdinText);
  // Keyed by name so that an entry of `env` replaces the inherited one and the child never gets a
  // name twice.
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    size_t eq = entry.find('=');
    merged[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
  }
  for (const auto& [k, v] : env)
    merged[k] = v;
  std::vector<std::string> environment;
  for (const auto& [k, v] : merged)
    environment.push_back(k + "=" + v);

  // When standard output goes to a given path, `result.out` stays empty.
  const bool captured = stdoutPath.empty();
  pid_t pid = SpawnBinary(args, environment, io.File("stdin"),
                          captured ? io.File("stdout") : stdoutPath, io.File("stderr"));
  if (pid < 0)
    throw std::runtime_error(std::string("cannot start ") + VQCTL_BINARY);
  RunResult result;
  result.exitCode = WaitForExit(pid);
  if (captured)
    result.out = io.Read("stdout");
  result.err = io.Read("stderr");
  return result;
}

TempDir::TempDir() {
  const char* base = std::getenv("TEST_TMPDIR");
  // mkdtemp replaces the X's in place, so `tmpl` holds the real directory name only after the
  // call.
  std::string tmpl = std::string(base ? base : "/tmp") + "/vqctl-test-XXXXXX";
  if (!mkdtemp(tmpl.data()))
    throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error code overload reports a failed removal without throwing, which would end the process
  // if it left a destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void TempDir::Write(const std::string& name, const std::string& content, int mode) const {
  std::string path = File(name);
  // Lets `name` contain directories, such as "a/b.txt".
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  {
    // The inner scope closes the file, flushing its content, before the mode is set. Setting the
    // mode by chmod makes it exact, whatever the umask.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
  }
  ::chmod(path.c_str(), static_cast<mode_t>(mode));
}

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string TempDir::Read(const std::string& name) const {
  std::ifstream file(File(name), std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied before the change below, which may invalidate the pointer getenv returned. A variable
  // that was not set leaves `old_` empty, which differs from one set to an empty string.
  if (const char* old = std::getenv(name_.c_str()))
    old_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

// Puts back the old value, or unsets the variable if there was none. Nested objects for one name
// must end in reverse order to restore the first value.
ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace vqctl::testing
