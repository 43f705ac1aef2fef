// Shell completion for vqctl in bash, zsh and fish, made from the command tree the manual pages
// document: its commands, their flags and the values those take, and the names that the tool
// itself lists (resource types, jobs, contexts and clusters).
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "cli/command.h"
#include "pkg/error.h"

namespace vqctl::completion {

// Where the candidates for a word come from.
enum class Source {
  kNone,
  kChoices,        // a fixed few
  kFiles,          // file names
  kDirectories,    // directory names
  kResourceTypes,  // `vqctl types`
  kJobs,           // the first column of `vqctl job list`
  kContexts,       // the contexts of `vqctl config view`
  kClusters,       // and its clusters
};

struct Candidates {
  Source From = Source::kNone;
  std::vector<std::string> Choices;  // for kChoices
};

struct FlagSpec {
  std::string Name;
  char Shorthand = 0;
  bool TakesValue = false;
  // A hidden flag is not offered, but its value is skipped and completed like any other's.
  bool Offered = true;
  std::string Description;
  Candidates Values;
};

struct CommandSpec {
  std::string Path;  // "vqctl session update"
  // The commands below it, by name, with their short texts.
  std::vector<std::pair<std::string, std::string>> Commands;
  // Every flag the command accepts, its own and inherited ones, by name.
  std::vector<FlagSpec> Flags;
  // The candidates of its first, second, ... positional argument.
  std::vector<Candidates> Args;
};

// Every documented command of the tree, parents first; fails when a rule for names the tool
// lists names a command or flag the tree does not have.
Result<std::vector<CommandSpec>> DescribeTree(cli::Command& root);

// The longest a dynamic candidate list may take, in seconds: a Tab that waits on a slow server
// gives up and offers nothing.
inline constexpr int kListTimeLimitSeconds = 2;

struct Script {
  std::string Path;  // below the data directory, as installed: "bash-completion/completions/vqctl"
  std::string Text;
};
std::string BashScript(const std::vector<CommandSpec>& tree);
std::string ZshScript(const std::vector<CommandSpec>& tree);
std::string FishScript(const std::vector<CommandSpec>& tree);
std::vector<Script> Scripts(const std::vector<CommandSpec>& tree);
Status WriteScripts(const std::vector<Script>& scripts, const std::filesystem::path& dataDir);

// Reads what the tool printed for a source (types, jobs, contexts, clusters: awk's `what`) and
// prints the names in it, one a line, leaving out any a shell could take for more than a name.
// It holds no single quote and no backslash, so each shell keeps it in single quotes as it is.
extern const char* const kListedNamesAwk;

// `text` in single quotes as bash and zsh read them.
std::string SingleQuoted(std::string_view text);
// The tree as the three scripts hold it, in the same words, each table by the last part of its
// name: per command path its "commands" (their names), its "flags" as records
// "name,letter,value,offered,source,text" (letter "-" for none, value and offered 1 or 0, text the
// index of its description) and the sources of its positional arguments ("args"); a source is "-",
// "files", "dirs", "types", "jobs", "contexts", "clusters" or "@N", the N-th of the "choices"
// (keyed "0", "1", ...). A script that shows descriptions also gets the "texts" of the commands
// (by path) and the "flag_texts".
using Entries = std::vector<std::pair<std::string, std::string>>;
std::vector<std::pair<std::string, Entries>> NamedTables(const std::vector<CommandSpec>& tree,
                                                         bool withTexts);
// A script's functions with the awk program and the time limit in place of "@AWK@" and "@LIMIT@".
std::string WithListing(std::string_view functions);

}  // namespace vqctl::completion
