// `config view` and the hidden editing commands; every edit is one change and one save.
#include "cmd/config.h"

#include "cmd/family.h"
#include "pkg/factory.h"
#include "pkg/fs.h"
#include "render/write.h"

namespace vqctl::cmd {
namespace {

// Shows and edits the client configuration held in the shared CmdCtx. Each subcommand is an
// options struct plus a function that builds its command: Complete records the running command
// and, for the edits, the NAME argument, then Run works on cfg() and the edits store it with
// SaveConfig. Since cfg() is the live configuration, checks come before the first change to it, so
// that a refused edit leaves it as it was. NewConfigCmd gathers the subcommands under one parent.
const ArgCount kSingleClusterName =
    ExactArgs(1, "invalid argument. Expecting a single cluster name");
const ArgCount kSingleName = ExactArgs(1, "invalid argument. Expecting a single name");
const ArgCount kSingleContextName =
    ExactArgs(1, "invalid argument. Expecting a single context name");

// What every config command shares: the context whose configuration it shows or edits, and the
// running command (for the flags given on the command line). No config command calls a server.
struct configCmdOptions : FamilyCmdCtx<NoClient> {
  using FamilyCmdCtx::FamilyCmdCtx;
  // Null until Complete has run; set-cluster and set-context dereference it in Run to ask which
  // flags were given.
  cli::Command* command = nullptr;
  std::string Name;

  // Records the command and, for the editing commands, their one NAME argument.
  Status completeWithName(cli::Command& self, const cli::Args& args, const ArgCount& count) {
    command = &self;
    if (auto st = count.Check(args); !st)
      return st;
    // Each count passed in demands exactly one argument, so args[0] exists once the check has
    // passed.
    Name = args[0];
    return {};
  }
  // Returns a reference so that edits reach the configuration that SaveConfig is called on; a copy
  // would lose them.
  pkg::Config& cfg() { return cmdCtx.Cfg; }
};

struct viewCmdOptions : configCmdOptions {
  using configCmdOptions::configCmdOptions;
  bool Raw = false;

  // Positional arguments are not checked and are ignored.
  Status Complete(cli::Command& self, const cli::Args&) {
    command = &self;
    return {};
  }
  Status Run() {
    // Without --raw the text is made from what OmitData returns instead of the full configuration,
    // so embedded certificate data is shown just on request.
    const pkg::Config shown = Raw ? cfg() : cfg().OmitData();
    auto text = pkg::EncodeNamedConfig(shown.ConvertToNamedConfig());
    if (!text)
      return std::unexpected(text.error());
    return render::WriteOut(outErr->Out(), *text);
  }
};

std::unique_ptr<cli::Command> newViewCmd(CmdCtx& cmdCtx) {
  auto cmd = std::make_unique<cli::Command>("view [--raw]", "View the current config");
  cmd->Long =
      "View client configuration. Optionally view raw base64-encoded certificate data if present.";
  auto opts = std::make_shared<viewCmdOptions>(cmdCtx);
  // The flag is bound to this address and set when the command line is parsed, after this function
  // has returned. The options therefore live in a shared_ptr, which Attach is given as well.
  cmd->Flags().Bool(&opts->Raw, "raw", 0, false, "Include flags to view raw certificate data.");
  Attach(*cmd, opts, {Step::Complete, Step::Run});
  return cmd;
}

struct setClusterCmdOptions : configCmdOptions {
  using configCmdOptions::configCmdOptions;
  std::string Server;
  std::string Namespace;
  std::string CertificateAuthority;
  bool EmbedCerts = false;

  Status Complete(cli::Command& self, const cli::Args& args) {
    return completeWithName(self, args, kSingleClusterName);
  }
  Status Run() {
    auto& clusters = cfg().Clusters;
    // Edits a copy, taken from the existing entry or blank for a new name. It is put back only
    // after all checks have passed, so a bad address or an unreadable certificate leaves the
    // configuration unchanged, and fields whose flags were not given keep their values.
    pkg::Cluster cluster = clusters.contains(Name) ? clusters.at(Name) : pkg::Cluster{};
    // Changed tells a flag that was given from one left at its default; the string alone could
    // not, since the default is empty and an empty value can also be typed.
    if (command->Changed("server")) {
      if (auto st = pkg::CheckServerAddress(Server); !st) {
        return Failf("unable to parse server address {}: {}", Server, st.error().Message());
      }
      cluster.Server = Server;
    }
    const bool nsGiven = command->Changed("namespace");
    const bool caGiven = command->Changed("certificate-authority");
    // True when just one of the two was given: --namespace foo-ns alone makes this true != false
    // and is refused. With neither, the namespace list stays as it is; with both, an entry is
    // added or replaced.
    if (nsGiven != caGiven) {
      return Fail(
          "namespace and certificate authority are required to be set together. Please consult "
          "`vqctl config set-cluster --help` for the example usage");
    }
    if (nsGiven) {
      auto entry = namespaceEntry();
      if (!entry)
        return std::unexpected(entry.error());
      putNamespace(cluster, std::move(*entry));
    }
    clusters[Name] = std::move(cluster);
    return cfg().SaveConfig();
  }

 private:
  // Fills either the path or the certificate's contents, never both. With --embed-certs the file
  // is read now, so later changes to it do not reach the stored data; an empty path then leaves
  // both fields blank.
  Result<pkg::NamespaceCertAuthority> namespaceEntry() const {
    pkg::NamespaceCertAuthority entry{.Name = Namespace};
    if (!EmbedCerts) {
      entry.CertificateAuthority = CertificateAuthority;
    } else if (!CertificateAuthority.empty()) {
      auto data = pkg::ReadWholeFile(CertificateAuthority);
      if (!data)
        return std::unexpected(data.error());
      entry.CertificateAuthorityData = std::move(*data);
    }
    return entry;
  }
  // Entries are matched by name and replaced whole, so going from a path to embedded data also
  // drops the old path. The loop does not stop at the first match, which is why entry is copied
  // there and not moved: if several entries share the name, each of them is overwritten.
  static void putNamespace(pkg::Cluster& cluster, pkg::NamespaceCertAuthority entry) {
    bool replaced = false;
    for (auto& existing : cluster.Namespaces) {
      if (existing.Name == entry.Name) {
        existing = entry;
        replaced = true;
      }
    }
    if (!replaced)
      cluster.Namespaces.push_back(std::move(entry));
  }
};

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
  auto opts = std::make_shared<setClusterCmdOptions>(cmdCtx);
  auto& f = cmd->Flags();
  f.String(&opts->Server, "server", 0, "", "Cluster server URL.");
  f.String(&opts->Namespace, "namespace", 0, "", "Cluster server namespace.");
  f.String(&opts->CertificateAuthority, "certificate-authority", 0, "",
           "Path to certificate file containing cluster-server cert.")
      .Path = cli::PathKind::kFile;
  f.Bool(&opts->EmbedCerts, "embed-certs", 0, false,
         "Embeds cert directly into the config rather than storing the path.");
  Attach(*cmd, opts, {Step::Complete, Step::Run});
  return cmd;
}

struct deleteClusterCmdOptions : configCmdOptions {
  using configCmdOptions::configCmdOptions;
  Status Complete(cli::Command& self, const cli::Args& args) {
    return completeWithName(self, args, kSingleName);
  }
  Status Run() {
    // erase returns how many entries it removed; zero means the cluster was not there, which
    // counts as success and needs no save.
    if (cfg().Clusters.erase(Name) == 0)
      return {};
    return cfg().SaveConfig();
  }
};

std::unique_ptr<cli::Command> newDeleteClusterCmd(CmdCtx& cmdCtx) {
  auto cmd = std::make_unique<cli::Command>("delete-cluster NAME",
                                            "Delete a specified entry in vqctl config");
  cmd->Long =
      "Delete a cluster.\n\nSpecifying a cluster that does not exist will not return an error.";
  cmd->Example = cli::Indent("vqctl config delete-cluster prod");
  cmd->Hidden = true;
  Attach(*cmd, std::make_shared<deleteClusterCmdOptions>(cmdCtx), {Step::Complete, Step::Run});
  return cmd;
}

struct useClusterCmdOptions : configCmdOptions {
  using configCmdOptions::configCmdOptions;
  Status Complete(cli::Command& self, const cli::Args& args) {
    return completeWithName(self, args, kSingleName);
  }
  Status Run() {
    if (!cfg().Clusters.contains(Name))
      return Failf("cluster with name '{}' does not exist", Name);
    // Replaces any context already called NAME: after `use-cluster prod`, context prod points at
    // cluster prod whatever it named before, and it becomes the current one.
    cfg().Contexts[Name] = pkg::Context{.Cluster = Name};
    cfg().CurrentContext = Name;
    return cfg().SaveConfig();
  }
};

std::unique_ptr<cli::Command> newUseClusterCmd(CmdCtx& cmdCtx) {
  auto cmd = std::make_unique<cli::Command>(
      "use-cluster NAME", "Use a particular cluster specified entry in vqctl config");
  cmd->Long =
      "Use a cluster.\n\nInternally this creates a context with the name of the target cluster "
      "with the target cluster as the cluster\nfor that context.";
  cmd->Example = cli::Indent("vqctl config use-cluster prod");
  cmd->Hidden = true;
  Attach(*cmd, std::make_shared<useClusterCmdOptions>(cmdCtx), {Step::Complete, Step::Run});
  return cmd;
}

struct useContextCmdOptions : configCmdOptions {
  using configCmdOptions::configCmdOptions;
  Status Complete(cli::Command& self, const cli::Args& args) {
    return completeWithName(self, args, kSingleContextName);
  }
  Status Run() {
    // The context must exist already; unlike use-cluster, this command creates none.
    if (!cfg().Contexts.contains(Name))
      return Failf("no context exists with the name '{}'", Name);
    cfg().CurrentContext = Name;
    return cfg().SaveConfig();
  }
};

std::unique_ptr<cli::Command> newUseContextCmd(CmdCtx& cmdCtx) {
  auto cmd = std::make_unique<cli::Command>("use-context NAME", "Use a particular context.");
  cmd->Long = "Use a particular context.";
  cmd->Example = cli::Indent("vqctl config use-context prod");
  cmd->Hidden = true;
  Attach(*cmd, std::make_shared<useContextCmdOptions>(cmdCtx), {Step::Complete, Step::Run});
  return cmd;
}

struct setContextCmdOptions : configCmdOptions {
  using configCmdOptions::configCmdOptions;
  std::string Cluster;

  Status Complete(cli::Command& self, const cli::Args& args) {
    return completeWithName(self, args, kSingleContextName);
  }
  Status Run() {
    // operator[] creates a blank context when the name is new, so set-context without --cluster
    // still adds and saves an entry. An existing context keeps its cluster unless the flag was
    // given.
    pkg::Context& context = cfg().Contexts[Name];
    if (command->Changed("cluster"))
      context.Cluster = Cluster;
    return cfg().SaveConfig();
  }
};

std::unique_ptr<cli::Command> newSetContextCmd(CmdCtx& cmdCtx) {
  auto cmd = std::make_unique<cli::Command>("set-context NAME [--cluster cluster-name]",
                                            "Set a particular context.");
  cmd->Long =
      "Set a particular context. Creates or updates the context depending if one with the given "
      "name already exists.";
  cmd->Example = cli::Indent("vqctl config set-context prod --cluster prod");
  cmd->Hidden = true;
  auto opts = std::make_shared<setContextCmdOptions>(cmdCtx);
  cmd->Flags().String(&opts->Cluster, "cluster", 0, "", "Cluster name.");
  Attach(*cmd, opts, {Step::Complete, Step::Run});
  return cmd;
}

struct deleteContextCmdOptions : configCmdOptions {
  using configCmdOptions::configCmdOptions;
  Status Complete(cli::Command& self, const cli::Args& args) {
    return completeWithName(self, args, kSingleContextName);
  }
  Status Run() {
    if (cfg().Contexts.erase(Name) == 0)
      return {};
    // Deleting the current context is allowed. CurrentContext still holds the deleted name
    // afterwards, hence the warning, which goes to the error stream to stay apart from ordinary
    // output.
    if (cfg().CurrentContext == Name) {
      outErr->Err() << "Warning: deleted current context. Update to a valid context "
                       "with the 'use-context' command\n";
    }
    return cfg().SaveConfig();
  }
};

std::unique_ptr<cli::Command> newDeleteContextCmd(CmdCtx& cmdCtx) {
  auto cmd = std::make_unique<cli::Command>("delete-context NAME", "Delete a cluster context.");
  cmd->Long = "Delete a particular cluster context.";
  cmd->Example = cli::Indent("vqctl config delete-context prod");
  cmd->Hidden = true;
  Attach(*cmd, std::make_shared<deleteContextCmdOptions>(cmdCtx), {Step::Complete, Step::Run});
  return cmd;
}

}  // namespace

std::unique_ptr<cli::Command> NewConfigCmd(CmdCtx& cmdCtx) {
  auto cmd = std::make_unique<cli::Command>("config", "View vqctl config files");
  cmd->Long = "View vqctl config files using subcommands like \"vqctl config view\"";
  cmd->RunE = PrintOwnHelp;
  // The makers share one signature, which lets the braced list deduce a single function pointer
  // type; a new subcommand is added by naming its function here. AddCommand takes over the command
  // and hands it back, so SetDefaults is applied to each child after it has joined its parent.
  for (auto* make : {newViewCmd, newSetClusterCmd, newDeleteClusterCmd, newUseClusterCmd,
                     newUseContextCmd, newSetContextCmd, newDeleteContextCmd}) {
    SetDefaults(cmd->AddCommand(make(cmdCtx)));
  }
  SetDefaults(*cmd);
  return cmd;
}

}  // namespace vqctl::cmd
