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

// The tree as the three scripts hold it, in the same words: per command path, the names of its
// commands, its flags as records "name,letter,value,offered,source,text" (letter "-" for none,
// value and offered 1 or 0, source as below, text the index of its description) and the sources
// of its positional arguments. A source is "-", "files", "dirs", "types", "jobs", "contexts",
// "clusters" or "@N" for the N-th list of choices.
struct Tables {
  std::vector<std::pair<std::string, std::string>> Commands;
  std::vector<std::pair<std::string, std::string>> Flags;
  std::vector<std::pair<std::string, std::string>> Args;
  std::vector<std::string> Choices;
  // The short text of each command but the root, by its path.
  std::vector<std::pair<std::string, std::string>> CommandTexts;
  std::vector<std::string> FlagTexts;
};
Tables MakeTables(const std::vector<CommandSpec>& tree);

// Reads what the tool printed for a source (types, jobs, contexts, clusters: awk's `what`) and
// prints the names in it, one a line, leaving out any a shell could take for more than a name.
// It holds no single quote and no backslash, so each shell keeps it in single quotes as it is.
extern const char* const kListedNamesAwk;

// `text` in single quotes as bash and zsh read them.
std::string SingleQuoted(std::string_view text);
// The items of `list` keyed by their index, "0", "1", ..., as the "@N" of a source names them.
std::vector<std::pair<std::string, std::string>> Numbered(const std::vector<std::string>& list);
// A script's functions with the awk program and the time limit in place of "@AWK@" and "@LIMIT@".
std::string WithListing(std::string_view functions);

}  // namespace vqctl::completion
