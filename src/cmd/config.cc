// `config view` and the hidden editing commands; every edit is one change and one save.
#include "cmd/config.h"

#include "pkg/fs.h"

namespace vqctl::cmd {
namespace {

Status requireOneArg(const cli::Args& args, const char* message) {
  if (args.size() != 1)
    return Fail(message);
  return {};
}

std::unique_ptr<cli::Command> newViewCmd(CmdCtx& cmdCtx) {
  auto cmd = std::make_unique<cli::Command>("view [--raw]", "View the current config");
  cmd->Long =
      "View client configuration. Optionally view raw base64-encoded certificate data if present.";
  auto raw = std::make_shared<bool>(false);
  cmd->Flags().Bool(raw.get(), "raw", 0, false, "Include flags to view raw certificate data.");
  cmd->RunE = [&cmdCtx, raw](cli::Command& self, const cli::Args&) -> Status {
    const pkg::Config shown = *raw ? cmdCtx.Cfg : cmdCtx.Cfg.OmitData();
    auto text = pkg::EncodeNamedConfig(shown.ConvertToNamedConfig());
    if (!text)
      return std::unexpected(text.error());
    CmdOutErr(self).Out() << *text;
    return {};
  };
  return cmd;
}

struct SetClusterOptions {
  std::string server;
  std::string ns;
  std::string certificateAuthority;
  bool embedCerts = false;
};

Status setCluster(CmdCtx& cmdCtx, const SetClusterOptions& opts, cli::Command& self,
                  const cli::Args& args) {
  if (auto st = requireOneArg(args, "invalid argument. Expecting a single cluster name"); !st) {
    return st;
  }
  const std::string& name = args[0];
  auto& clusters = cmdCtx.Cfg.Clusters;
  pkg::Cluster cluster = clusters.contains(name) ? clusters.at(name) : pkg::Cluster{};
  if (self.Changed("server"))
    cluster.Server = opts.server;

  bool nsGiven = self.Changed("namespace");
  bool caGiven = self.Changed("certificate-authority");
  if (nsGiven && caGiven) {
    pkg::NamespaceCertAuthority entry{.Name = opts.ns};
    if (opts.embedCerts) {
      if (!opts.certificateAuthority.empty()) {
        auto data = pkg::ReadWholeFile(opts.certificateAuthority);
        if (!data)
          return std::unexpected(data.error());
        entry.CertificateAuthorityData = std::move(*data);
      }
    } else {
      entry.CertificateAuthority = opts.certificateAuthority;
    }
    bool replaced = false;
    for (auto& existing : cluster.Namespaces) {
      if (existing.Name == entry.Name) {
        existing = entry;
        replaced = true;
      }
    }
    if (!replaced)
      cluster.Namespaces.push_back(std::move(entry));
  } else if (nsGiven || caGiven) {
    return Fail(
        "namespace and certificate authority are required to be set together. Please consult "
        "`vqctl config set-cluster --help` for the example usage");
  }
  clusters[name] = std::move(cluster);
  return cmdCtx.Cfg.SaveConfig();
}

std::unique_ptr<cli::Command> newSetClusterCmd(CmdCtx& cmdCtx) {
  auto cmd = std::make_unique<cli::Command>(
      "set-cluster NAME [--server address] [--namespace namespace] [--certificate-authority "
      "cert-path] [--embed-certs]",
      "Set a cluster entry and/or a namespace certificate authority in vqctl config");
  cmd->Long =
      "Set a cluster entry and/or a namespace certificate authority in vqctl config.\n\n"
      "Specifying a name that already exists will merge new fields on top of existing values "
      "for those fields.";
  cmd->Example = cli::Indent(
      "vqctl config set-cluster prod --server localhost:8081\n\n"
      "vqctl config set-cluster prod --namespace foo-ns --certificate-authority /home/cert.crt");
  cmd->Hidden = true;
  auto opts = std::make_shared<SetClusterOptions>();
  auto& f = cmd->Flags();
  f.String(&opts->server, "server", 0, "", "Cluster server URL.");
  f.String(&opts->ns, "namespace", 0, "", "Cluster server namespace.");
  f.String(&opts->certificateAuthority, "certificate-authority", 0, "",
           "Path to certificate file containing cluster-server cert.");
  f.Bool(&opts->embedCerts, "embed-certs", 0, false,
         "Embeds cert directly into the config rather than storing the path.");
  cmd->RunE = [&cmdCtx, opts](cli::Command& self, const cli::Args& args) {
    return setCluster(cmdCtx, *opts, self, args);
  };
  return cmd;
}

std::unique_ptr<cli::Command> newDeleteClusterCmd(CmdCtx& cmdCtx) {
  auto cmd = std::make_unique<cli::Command>("delete-cluster NAME",
                                            "Delete a specified entry in vqctl config");
  cmd->Long =
      "Delete a cluster.\n\nSpecifying a cluster that does not exist will not return an error.";
  cmd->Example = cli::Indent("vqctl config delete-cluster prod");
  cmd->Hidden = true;
  cmd->RunE = [&cmdCtx](cli::Command&, const cli::Args& args) -> Status {
    if (auto st = requireOneArg(args, "invalid argument. Expecting a single name"); !st)
      return st;
    if (cmdCtx.Cfg.Clusters.erase(args[0]) == 0)
      return {};
    return cmdCtx.Cfg.SaveConfig();
  };
  return cmd;
}

std::unique_ptr<cli::Command> newUseClusterCmd(CmdCtx& cmdCtx) {
  auto cmd = std::make_unique<cli::Command>(
      "use-cluster NAME", "Use a particular cluster specified entry in vqctl config");
  cmd->Long =
      "Use a cluster.\n\nInternally this creates a context with the name of the target cluster "
      "with the target cluster as the cluster\nfor that context.";
  cmd->Example = cli::Indent("vqctl config use-cluster prod");
  cmd->Hidden = true;
  cmd->RunE = [&cmdCtx](cli::Command&, const cli::Args& args) -> Status {
    if (auto st = requireOneArg(args, "invalid argument. Expecting a single name"); !st)
      return st;
    const std::string& name = args[0];
    if (!cmdCtx.Cfg.Clusters.contains(name)) {
      return Failf("cluster with name '{}' does not exist", name);
    }
    cmdCtx.Cfg.Contexts[name] = pkg::Context{.Cluster = name};
    cmdCtx.Cfg.CurrentContext = name;
    return cmdCtx.Cfg.SaveConfig();
  };
  return cmd;
}

constexpr const char* kSingleContextName = "invalid argument. Expecting a single context name";

std::unique_ptr<cli::Command> newUseContextCmd(CmdCtx& cmdCtx) {
  auto cmd = std::make_unique<cli::Command>("use-context NAME", "Use a particular context.");
  cmd->Long = "Use a particular context.";
  cmd->Example = cli::Indent("vqctl config use-context prod");
  cmd->Hidden = true;
  cmd->RunE = [&cmdCtx](cli::Command&, const cli::Args& args) -> Status {
    if (auto st = requireOneArg(args, kSingleContextName); !st)
      return st;
    if (!cmdCtx.Cfg.Contexts.contains(args[0])) {
      return Failf("no context exists with the name '{}'", args[0]);
    }
    cmdCtx.Cfg.CurrentContext = args[0];
    return cmdCtx.Cfg.SaveConfig();
  };
  return cmd;
}

std::unique_ptr<cli::Command> newSetContextCmd(CmdCtx& cmdCtx) {
  auto cmd = std::make_unique<cli::Command>("set-context NAME [--cluster cluster-name]",
                                            "Set a particular context.");
  cmd->Long =
      "Set a particular context. Creates or updates the context depending if one with the given "
      "name already exists.";
  cmd->Example = cli::Indent("vqctl config set-context prod --cluster prod");
  cmd->Hidden = true;
  auto cluster = std::make_shared<std::string>();
  cmd->Flags().String(cluster.get(), "cluster", 0, "", "Cluster name.");
  cmd->RunE = [&cmdCtx, cluster](cli::Command& self, const cli::Args& args) -> Status {
    if (auto st = requireOneArg(args, kSingleContextName); !st)
      return st;
    pkg::Context& context = cmdCtx.Cfg.Contexts[args[0]];
    if (self.Changed("cluster"))
      context.Cluster = *cluster;
    return cmdCtx.Cfg.SaveConfig();
  };
  return cmd;
}

std::unique_ptr<cli::Command> newDeleteContextCmd(CmdCtx& cmdCtx) {
  auto cmd = std::make_unique<cli::Command>("delete-context NAME", "Delete a cluster context.");
  cmd->Long = "Delete a particular cluster context.";
  cmd->Example = cli::Indent("vqctl config delete-context prod");
  cmd->Hidden = true;
  cmd->RunE = [&cmdCtx](cli::Command& self, const cli::Args& args) -> Status {
    if (auto st = requireOneArg(args, kSingleContextName); !st)
      return st;
    if (cmdCtx.Cfg.Contexts.erase(args[0]) == 0)
      return {};
    if (cmdCtx.Cfg.CurrentContext == args[0]) {
      CmdOutErr(self).Err() << "Warning: deleted current context. Update to a valid context with "
                               "the 'use-context' command\n";
    }
    return cmdCtx.Cfg.SaveConfig();
  };
  return cmd;
}

}  // namespace

std::unique_ptr<cli::Command> NewConfigCmd(CmdCtx& cmdCtx) {
  auto cmd = std::make_unique<cli::Command>("config", "View vqctl config files");
  cmd->Long = "View vqctl config files using subcommands like \"vqctl config view\"";
  cmd->RunE = PrintOwnHelp;
  for (auto* make : {newViewCmd, newSetClusterCmd, newDeleteClusterCmd, newUseClusterCmd,
                     newUseContextCmd, newSetContextCmd, newDeleteContextCmd}) {
    SetDefaults(cmd->AddCommand(make(cmdCtx)));
  }
  SetDefaults(*cmd);
  return cmd;
}

}  // namespace vqctl::cmd
