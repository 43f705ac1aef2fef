// What vqctl(1) says beyond the root's help: how to start, and the files, environment and exit
// status of every command.
#include "manpages/manpages.h"
#include "pkg/config.h"

namespace vqctl::manpages {

// Supplies the fixed texts of the tool's own page as lists of ToolSection values. RenderPage
// places this first list between the description and the command lists and the second one after
// the options, and only on the page of a command without a parent. The order of the entries here
// is the order on the page, and a field left empty leaves out its part. The texts are plain,
// without roff markup: hyphens and backslashes are escaped when the page is rendered.
std::vector<ToolSection> SectionsAfterDescription() {
  // The example is split at each \n and shown line by line, with the indentation common to all
  // lines removed; the continuation line keeps its four spaces because the other lines have none.
  // The closing paragraph is instead written as one line by RoffLine, which drops line breaks, so
  // it must not contain any.
  return {{
      .Title = "GETTING STARTED",
      .Intro = "The configuration names the cluster server and, for each namespace the node may "
               "use, the certificate authority to trust. Enter them once, make the cluster "
               "current, and every command talks to that server:",
      .Example = "vqctl config set-cluster prod --server cluster-server.example.test:443\n"
                 "vqctl config set-cluster prod --namespace team-a \\\n"
                 "    --certificate-authority /etc/tervanix/ca.crt\n"
                 "vqctl config use-cluster prod\n"
                 "vqctl config view\n"
                 "vqctl types\n"
                 "vqctl get jobs",
      .Outro =
          "A namespace entry with an empty certificate authority (--certificate-authority \"\") "
          "connects without TLS. A user who may not write the installation's configuration "
          "keeps one of their own and names it with --vqconfig, for instance --vqconfig "
          "$HOME/.vqctl. With more than one namespace entry, -n picks the namespace.",
  }};
}

// In each entry the first string becomes the bold tag and the second the paragraph under it.
// Adjacent literals are joined by the compiler with nothing between them, so every piece but the
// last needs its own space at the end or two words run together. A \n in an entry would be dropped
// in the same way as in a closing paragraph.
std::vector<ToolSection> SectionsAfterOptions() {
  // The signal numbers behind the two examples under EXIT STATUS are 2 for SIGINT, 128 + 2 = 130,
  // and 15 for SIGTERM, 128 + 15 = 143. Under FILES the first tag is the constant
  // pkg::kDefaultConfigPath, so the page follows a change of that default; the other paths and
  // file names are written out here and have to be changed by hand along with the code that uses
  // them.
  return {
      {
          .Title = "EXIT STATUS",
          .Entries =
              {
                  {"0",
                   "The command succeeded. A few outcomes print a message and still end with 0: "
                   "a log export that the cluster reports as failed, a resumed download whose "
                   "archive the server no longer has (its signature changed), and an answer of "
                   "get or job that cannot be shown in the chosen format (the reason goes to "
                   "standard error)."},
                  {"1",
                   "The command failed. It wrote one line to standard error, \"Error:\" and the "
                   "reason, and no usage text."},
                  {"128 + n",
                   "The run was ended by signal n (130 for an interrupt from the terminal, 143 "
                   "for SIGTERM). On a terminal the line in progress is ended first. A log "
                   "download cut off this way resumes when the same command runs again."},
              },
      },
      {
          .Title = "ENVIRONMENT",
          .Entries =
              {
                  {"VQAUTH_TOKEN",
                   "The auth token sent with every call. When it is empty and the cluster has "
                   "user authentication on, the token program (see FILES) is run for each call."},
                  {"HOME",
                   "Replaces $HOME at the start of the --vqconfig path (the user database's home "
                   "directory when HOME is unset or empty)."},
                  {"TZ", "The time zone of the local time in the notes that system update writes."},
                  {"PATH",
                   "Where df (check-volumes), systemctl (whether this is a management node, when "
                   "the node description file does not say) and bash with yq (whether the "
                   "cluster has a single node, on a management node) are found."},
                  {"NO_COLOR, TERM, COLORTERM",
                   "The colour of the progress line: none when NO_COLOR is set, TERM is empty or "
                   "dumb, or standard output is no terminal; otherwise as many colours as TERM "
                   "and COLORTERM say the terminal shows."},
              },
      },
      {
          .Title = "FILES",
          .Entries =
              {
                  {pkg::kDefaultConfigPath,
                   "The configuration, unless --vqconfig names another: clusters with their "
                   "server and namespace entries, contexts and the current context, in YAML. The "
                   "config commands rewrite it whole. The same file is the node description: "
                   "its \"isUsernode\" key tells a user node from a management node."},
                  {"/opt/tervanix/cluster/cluster.yaml",
                   "The cluster description; on a management node its list of nodes tells "
                   "whether the cluster has a single node."},
                  {"/usr/local/bin/get-tervanix-token",
                   "The token program of the installation; it prints \"Token=\" and the user's "
                   "auth token when VQAUTH_TOKEN is empty and the cluster asks for one."},
                  {"EXPORT_ID.zip, EXPORT_ID.zip.part, EXPORT_ID.zip.next, EXPORT_ID.zip.lock",
                   "What log-export downloads into its --path directory: the archive, once "
                   "complete; until then the partial archive and the JSON record of the progress "
                   "from which a later run resumes (each new record is written to "
                   "EXPORT_ID.zip.next.tmp and renamed over the last); and the lock held by the "
                   "run downloading there, so that a second run into the same place fails at once "
                   "(a killed run leaves the file, and the next run takes it over). None of these "
                   "is opened through a symbolic link."},
              },
      },
  };
}

}  // namespace vqctl::manpages
