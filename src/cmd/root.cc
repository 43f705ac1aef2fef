// The root command, its hooks, and the process entry.
#include "cmd/root.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iostream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cmd/cancel.h"
#include "cmd/check_volumes.h"
#include "cmd/clear.h"
#include "cmd/cluster.h"
#include "cmd/config.h"
#include "cmd/debug_artifact.h"
#include "cmd/family.h"
#include "cmd/get.h"
#include "cmd/job.h"
#include "cmd/label.h"
#include "cmd/log_export.h"
#include "cmd/resource_types.h"
#include "cmd/session.h"
#include "cmd/system.h"
#include "cmd/system_maintenance.h"
#include "cmd/user.h"
#include "internal/silentlogger/silentlogger.h"
#include "pkg/factory.h"
#include "pkg/fs.h"
#include "pkg/interrupt.h"
#include "pkg/logger.h"

namespace vqctl::cmd {
namespace {

const std::vector<std::string> kLogLevels = {"debug", "info", "warn", "error"};

struct Family {
  const char* Name;  // the name of the command that `New` builds
  std::unique_ptr<cli::Command> (*New)(CmdCtx&);
  // What the family's sub-commands need of the namespace; the family command itself shows help
  // and, like the root, connects.
  pkg::NamespaceUse Namespace = pkg::NamespaceUse::kConnects;
};
constexpr Family kFamilies[] = {
    {"config", NewConfigCmd, pkg::NamespaceUse::kFlagOnly},
    {"get", NewGetCmd},
    {"label", NewLabelCmd},
    {"cancel", NewCancelCmd},
    {"types", NewResourceTypesCmd},
    {"log-export", NewLogExportCmd},
    {"debug-artifact", NewDebugArtifactCmd},
    {"cluster", NewClusterCmd},
    {"clear-worker-cache", NewClearWorkerCacheCmd},
    {"check-volumes", NewCheckVolumesCmd},
    {"session", NewSessionCmd},
    {"job", NewJobCmd},
    {"user", NewUserCmd, pkg::NamespaceUse::kNamedOnOperatorNode},
    {"system-maintenance", NewSysMaintCmd},
    {"system", NewSystemCmd},
};

// The family whose sub-command `command` is, if it is one.
const Family* familyOfSubcommand(const cli::Command& command) {
  const cli::Command* family = command.Parent();
  if (!family || !family->Parent() || family->Parent()->Parent())
    return nullptr;
  auto found = std::ranges::find(kFamilies, family->Name(), &Family::Name);
  return found == std::end(kFamilies) ? nullptr : found;
}

Result<spdlog::level::level_enum> parseLogLevel(const std::string& level) {
  // The list is checked before the conversion because spdlog's from_str reports no error for an
  // unknown name; it returns the level "off", which would silence the log.
  if (std::ranges::find(kLogLevels, level) == kLogLevels.end()) {
    return Failf("invalid log level '{}'. Please use one of [{}]", level,
                 fmt::join(kLogLevels, " "));
  }
  return spdlog::level::from_str(level);
}

bool writesToTerminal(const std::ostream& err) {
  // Compares addresses: only the process's own std::cerr stands for descriptor 2, so a stream
  // handed in by a test never counts as a terminal.
  return &err == &std::cerr && isatty(2) == 1;
}

// Results are buffered, so a full disk or a closed descriptor often shows only here, when the
// last of them is flushed, after the command has succeeded. std::cout writes through C's stdout,
// which holds the bytes until then.
Status flushOutput(std::ostream& out) {
  errno = 0;
  out.flush();
  bool failed = !out;
  if (&out == &std::cout)
    failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0 || failed;
  if (!failed)
    return {};
  // In the words of the tool's other failed writes ("write <path>: <reason>").
  return Failf("write standard output: {}", pkg::SystemErrorText(errno != 0 ? errno : EIO));
}

pkg::ClientSettings clientSettings(const CmdCtx& cmdCtx) {
  return {.Namespace = cmdCtx.Namespace.Name,
          .ConfigPath = cmdCtx.Cfg.Path,
          .TokenProgram = cmdCtx.TokenProgram,
          .RetryInitialBackoff = cmdCtx.RetryInitialBackoff,
          .Logger = cmdCtx.Logger};
}

Status resolveNamespaceAndFactory(CmdCtx& cmdCtx, const VqCtlFlags& flags,
                                  const cli::Command& command) {
  const Family* family = familyOfSubcommand(command);
  const pkg::NamespaceUse use = family ? family->Namespace : pkg::NamespaceUse::kConnects;
  auto chosen = pkg::ResolveNamespace(cmdCtx.Cfg, flags.Namespace, use,
                                      family ? family->Name : command.Name());
  if (!chosen)
    return std::unexpected(chosen.error());
  cmdCtx.Namespace = std::move(*chosen);
  if (cmdCtx.Namespace.Entry) {
    cmdCtx.ClientFactory = pkg::NewClientFactory(cmdCtx.Cfg.GetCurrentCluster(),
                                                 *cmdCtx.Namespace.Entry, clientSettings(cmdCtx));
  }
  return {};
}

Status preRun(CmdCtx& cmdCtx, const VqCtlFlags& flags, cli::Command& command) {
  std::ostream& err = command.ErrOrStderr();
  auto logger = pkg::NewLogger(err, writesToTerminal(err));
  auto level = parseLogLevel(flags.VerboseLevel);
  if (!level)
    return std::unexpected(level.error());
  logger->set_level(*level);
  cmdCtx.Logger = logger;
  pkg::RouteLibraryLogs(logger);

  auto cfg = pkg::LoadConfig(flags.CfgPath);
  if (!cfg) {
    return Failf("config error. Failed to read config file {}: {}", flags.CfgPath,
                 cfg.error().Message());
  }
  cmdCtx.Cfg = std::move(*cfg);
  // The move above replaced the whole configuration, so the node flag found while the tree was
  // built must be set again afterwards.
  cmdCtx.Cfg.OnMgmtNode = cmdCtx.OnMgmtNode;

  // A factory already present in the context is kept, and the namespace is then left as the caller
  // set it.
  if (!cmdCtx.ClientFactory) {
    if (auto st = resolveNamespaceAndFactory(cmdCtx, flags, command); !st)
      return st;
  }
  cmdCtx.DebugLevel = flags.DebugLevel;

  auto identity = cmdCtx.UserIdentityProvider->GetUidGidGroups();
  if (!identity)
    return std::unexpected(identity.error());
  cmdCtx.Uid = identity->Uid;
  cmdCtx.Gid = identity->Gid;
  cmdCtx.Groups = std::move(identity->Groups);
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> NewVqCtlCmd(CmdCtx& cmdCtx) {
  if (!cmdCtx.InClusterNodeChecker) {
    cmdCtx.InClusterNodeChecker = std::make_shared<pkg::DefaultInClusterNodeChecker>();
  }
  cmdCtx.OnMgmtNode = cmdCtx.InClusterNodeChecker->CheckInClusterNode();
  if (cmdCtx.OnMgmtNode) {
    cmdCtx.SingleNodeCluster = cmdCtx.InClusterNodeChecker->CheckSingleNodeCluster();
  }

  auto root = std::make_unique<cli::Command>("vqctl", "Tervanix cluster command line tool.");
  root->Version = fmt::format("{} ({})", pkg::SemanticVersion, pkg::TervanixVersion);
  auto flags = std::make_shared<VqCtlFlags>();
  root->PersistentPreRunE = [&cmdCtx, flags](cli::Command& command, const cli::Args&) {
    return preRun(cmdCtx, *flags, command);
  };
  root->PersistentPostRunE = [&cmdCtx, flags](cli::Command&, const cli::Args&) -> Status {
    if (cmdCtx.ClientFactory)
      (void)cmdCtx.ClientFactory->Close();
    return {};
  };
  auto& pf = root->PersistentFlags();
  pf.String(&flags->CfgPath, "vqconfig", 0, pkg::kDefaultConfigPath,
            fmt::format("config file {}", pkg::kDefaultConfigPath))
      .Path = cli::PathKind::kFile;
  pf.String(&flags->Namespace, "namespace", 'n', "",
            "configure vqctl to talk to different user namespaces");
  pf.Int(&flags->DebugLevel, "debug", 'd', 0,
         "higher debug values will display more fields in output objects");
  auto& verbose = pf.String(&flags->VerboseLevel, "verbose", 'v', "error",
                            "Set the logging verbose level (debug, info, warn, error)");
  verbose.Hidden = true;
  verbose.Choices = kLogLevels;

  // Registration order is the order of the tool's command list; help sorts by name. A family is
  // built only when the command line names it or something lists the families (help), so a
  // command pays for its own branch of the tree alone.
  for (const Family& family : kFamilies) {
    root->AddLazyCommand(family.Name, [&cmdCtx, make = family.New] { return make(cmdCtx); });
  }

  SetDefaults(*root);
  return root;
}

int ExecuteWith(CmdCtx& cmdCtx, const cli::Args& args, std::ostream& out, std::ostream& err,
                std::istream& in) {
  if (!cmdCtx.UserIdentityProvider) {
    cmdCtx.UserIdentityProvider = std::make_shared<pkg::DefaultUserIdentityProvider>();
  }
  auto root = NewVqCtlCmd(cmdCtx);
  root->SetOut(&out);
  root->SetErr(&err);
  root->SetIn(&in);
  const bool succeeded = root->ExecuteAndReport(args).has_value();
  // A command that failed has said so already, maybe because of the output itself.
  if (auto flushed = flushOutput(out); !flushed && succeeded) {
    err << "Error: " << flushed.error().Message() << "\n";
    return 1;
  }
  return succeeded ? 0 : 1;
}

int Execute(int argc, char** argv) {
  internal::silentlogger::Init();
  pkg::EndLineOnInterrupt();
  CmdCtx cmdCtx;
  cli::Args args(argv + 1, argv + argc);
  return ExecuteWith(cmdCtx, args, std::cout, std::cerr, std::cin);
}

}  // namespace vqctl::cmd
