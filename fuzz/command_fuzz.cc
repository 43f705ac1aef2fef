// The whole command tree on an arbitrary argument vector, as users type it.
//
// The first byte chooses the machine: bit 0 whether a configuration file exists, bit 1 a
// management node, bit 2 a single-node cluster, bit 3 a root user. The rest, split on NUL, is the
// argument vector. Every service call fails (nothing listens where the clients connect),
// standard input is empty, and the configuration file is a private temporary one written afresh
// for every input; an input that names another configuration file is skipped, so that no command
// writes outside that directory. A command that fails must say why.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/root.h"
#include "fuzz_input.h"
#include "support/fake_factory.h"
#include "support/run.h"

namespace vqctl::fuzz {
namespace {

constexpr const char* kConfig =
    "clusters:\n- name: c\n  server: localhost:1\n  namespaces:\n  - name: team-a\n"
    "contexts:\n- name: c\n  cluster: c\ncurrentContext: c\n";

struct Machine {
  std::string dir;
  std::string configPath;
  std::shared_ptr<pkg::ClientFactory> factory;
  // The tree's library log route outlives a run; the streams it writes to must too.
  std::ostringstream out;
  std::ostringstream err;

  Machine() {
    std::string pattern = std::filesystem::temp_directory_path() / "vqctl-fuzz-XXXXXX";
    if (!::mkdtemp(pattern.data()))
      Violated("no temporary directory");
    dir = pattern;
    configPath = dir + "/config";
    factory = std::make_shared<testing::ChannelFactory>("unix:" + dir + "/no-server");
  }
  ~Machine() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  void resetConfig(bool present) const {
    std::filesystem::remove(configPath);
    if (present)
      std::ofstream(configPath) << kConfig;
  }
};

Machine& machine() {
  static Machine instance;
  return instance;
}

bool namesConfigFile(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (arg.starts_with("--vqconfig"))
      return true;
  }
  return false;
}

// A failure is reported on a line of its own: "Error: " and a message that is not empty.
bool reportsError(const std::string& err) {
  constexpr std::string_view kPrefix = "Error: ";
  const size_t at = err.starts_with(kPrefix) ? 0 : err.find("\nError: ");
  if (at == std::string::npos)
    return false;
  const size_t message = at + kPrefix.size() + (at == 0 ? 0 : 1);
  return message < err.size() && err[message] != '\n';
}

}  // namespace
}  // namespace vqctl::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vqctl;
  fuzz::FuzzInput input(data, size);
  const uint8_t setting = input.Byte();
  std::vector<std::string> args = input.SplitRest(std::string_view("\0", 1));
  if (fuzz::namesConfigFile(args))
    return -1;  // keeps it out of the corpus
  fuzz::Machine& m = fuzz::machine();
  m.resetConfig((setting & 1) != 0);
  args.insert(args.begin(), {"--vqconfig", m.configPath});

  cmd::CmdCtx ctx;
  ctx.ClientFactory = m.factory;
  ctx.InClusterNodeChecker =
      std::make_shared<testing::FixedNodeChecker>((setting & 2) != 0, (setting & 4) != 0);
  const int64_t uid = (setting & 8) != 0 ? 0 : 1000;
  ctx.UserIdentityProvider = std::make_shared<testing::FixedIdentity>(
      pkg::UidGidGroups{.Uid = uid, .Gid = uid, .Groups = {uid}});
  ctx.TokenProgram = m.dir + "/no-token-program";
  ctx.RetryInitialBackoff = "0.01s";
  ctx.LogExport = {.PollDelay = std::chrono::milliseconds(1),
                   .ResumeQuestionSeconds = 1,
                   .ProgressSaveInterval = std::chrono::milliseconds(0)};
  ctx.Now = [] { return absl::FromUnixSeconds(1'750'000'000); };
  m.out.str("");
  m.err.str("");
  std::istringstream noInput;
  if (cmd::ExecuteWith(ctx, args, m.out, m.err, noInput) != 0 && !fuzz::reportsError(m.err.str()))
    fuzz::Violated("a failed command does not say why");
  return 0;
}
