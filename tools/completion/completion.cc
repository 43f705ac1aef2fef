// The command tree as completion sees it, the tables the three scripts share, and the rules for
// the names that only the tool itself can list.
#include "completion/completion.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "manpages/manpages.h"

namespace vqctl::completion {
namespace {

// The positional arguments whose candidates the tree cannot tell: a command of the tool or the
// configuration lists them.
struct ArgRule {
  // Matched in full against CommandSpec::Path, so a rule covers that one command and none of the
  // commands below it.
  std::string_view Path;
  // The place in the list is the place of the argument: for "vqctl cancel" the first word
  // completes to "job" and the second to one of the listed jobs.
  std::vector<Candidates> Args;
};

std::vector<ArgRule> argRules() {
  const Candidates types{Source::kResourceTypes};
  const Candidates jobs{Source::kJobs};
  const Candidates contexts{Source::kContexts};
  const Candidates clusters{Source::kClusters};
  return {
      {"vqctl get", {types}},
      {"vqctl label", {types}},
      {"vqctl cancel", {{Source::kChoices, {"job"}}, jobs}},
      {"vqctl job get", {jobs}},
      {"vqctl job set-priority", {jobs}},
      {"vqctl job topology", {jobs}},
      {"vqctl log-export", {jobs}},
      {"vqctl debug-artifact get", {jobs}},
      {"vqctl debug-artifact update", {jobs}},
      {"vqctl config use-context", {contexts}},
      {"vqctl config set-context", {contexts}},
      {"vqctl config delete-context", {contexts}},
      {"vqctl config use-cluster", {clusters}},
      {"vqctl config set-cluster", {clusters}},
      {"vqctl config delete-cluster", {clusters}},
  };
}

struct FlagRule {
  std::string_view Path;
  std::string_view Flag;
  // Only the source is held, so kChoices here would give an empty list; fixed values belong in the
  // flag's own Choices.
  Source From;
};
constexpr FlagRule kFlagRules[] = {{"vqctl config set-context", "cluster", Source::kClusters}};

// The flag the parser finds for a letter: the command's own first, then the inherited ones from
// the nearest command up, and none when a flag of the same name shadows it.
cli::Flag* letterOwner(cli::Command& command, char letter) {
  cli::Flag* flag = command.Flags().LookupShort(letter);
  // The walk starts at the command itself, whose persistent flags are a set apart from Flags(),
  // and stops at the first hit.
  for (cli::Command* cmd = &command; !flag && cmd; cmd = cmd->Parent())
    flag = cmd->PersistentFlags().LookupShort(letter);
  // A shadowed flag ends the search instead of sending it further up: if a parent has --name with
  // the letter n and the command has its own --name without one, n belongs to no flag here.
  return flag && command.LookupFlag(flag->Name) == flag ? flag : nullptr;
}

// Every flag the command accepts, hidden ones too, each name once as the parser resolves it.
std::vector<cli::Flag*> acceptedFlags(cli::Command& command) {
  // Help adds the root's --version when it first lists the flags; so does the parser.
  (void)command.VisibleFlags(false);
  std::vector<cli::Flag*> flags;
  // The first test compares pointers, so that of several flags with one name only the one
  // LookupFlag returns is kept; the second drops a flag that is reached through more than one set.
  auto consider = [&](const std::unique_ptr<cli::Flag>& flag) {
    if (command.LookupFlag(flag->Name) == flag.get() &&
        std::ranges::find(flags, flag.get()) == flags.end())
      flags.push_back(flag.get());
  };
  std::ranges::for_each(command.Flags().All(), consider);
  for (cli::Command* cmd = &command; cmd; cmd = cmd->Parent())
    std::ranges::for_each(cmd->PersistentFlags().All(), consider);
  // Sorting makes the order of the records independent of where in the tree a flag was declared.
  std::ranges::sort(flags, {}, &cli::Flag::Name);
  return flags;
}

// The first line of a help text, cut at a word before 72 characters.
std::string description(std::string_view text) {
  constexpr size_t kWidth = 72;
  text = text.substr(0, text.find('\n'));
  if (text.size() <= kWidth)
    return std::string(text);
  // Searching back from position 69 leaves room for the three dots, so the result is at most 72
  // long; a text with no space up to there is cut at 69 exactly.
  const size_t cut = text.rfind(' ', kWidth - 3);
  return std::string(text.substr(0, cut == std::string_view::npos ? kWidth - 3 : cut)) + "...";
}

// The first match wins: a rule from kFlagRules, then the flag's fixed choices, then its path kind.
// A flag with none of these gets kNone, which the tables write as "-".
Candidates flagValues(const cli::Command& command, const cli::Flag& flag) {
  const std::string path = command.CommandPath();
  for (const FlagRule& rule : kFlagRules) {
    if (rule.Path == path && rule.Flag == flag.Name)
      return {rule.From};
  }
  if (!flag.Choices.empty())
    return {Source::kChoices, flag.Choices};
  switch (flag.Path) {
    case cli::PathKind::kFile:
      return {Source::kFiles};
    case cli::PathKind::kDirectory:
      return {Source::kDirectories};
    case cli::PathKind::kNone:
      break;
  }
  return {};
}

CommandSpec describeCommand(cli::Command& command) {
  CommandSpec spec{.Path = command.CommandPath()};
  // The short text is stored whole and cut later by makeTables, while a flag's usage is already
  // cut below.
  for (const cli::Command* child : manpages::DocumentedCommands(command))
    spec.Commands.emplace_back(child->Name(), child->Short);
  for (cli::Flag* flag : acceptedFlags(command)) {
    // A letter that another flag owns is blanked, so in one command's records a letter stands for
    // one flag at most.
    spec.Flags.push_back(
        {.Name = flag->Name,
         .Shorthand = letterOwner(command, flag->Shorthand) == flag ? flag->Shorthand : '\0',
         .TakesValue = !flag->IsBool,
         .Offered = !flag->Hidden,
         .Description = description(flag->Usage),
         .Values = flagValues(command, *flag)});
  }
  for (const ArgRule& rule : argRules()) {
    if (rule.Path == spec.Path)
      spec.Args = rule.Args;
  }
  return spec;
}

void describeAll(cli::Command& command, std::vector<CommandSpec>& specs) {
  // Pushing before the recursion is what puts parents ahead of their children.
  specs.push_back(describeCommand(command));
  for (cli::Command* child : manpages::DocumentedCommands(command))
    describeAll(*child, specs);
}

// Runs on the finished list because a rule may name any command. Without it, renaming a command
// would quietly cost it its candidates, since describeCommand merely finds no rule that matches.
Status checkRules(const std::vector<CommandSpec>& specs) {
  auto find = [&](std::string_view path) {
    return std::ranges::find(specs, path, &CommandSpec::Path);
  };
  for (const ArgRule& rule : argRules()) {
    if (find(rule.Path) == specs.end())
      return Failf("completion rule for the arguments of \"{}\": no such command", rule.Path);
  }
  // The flag must also take a value, as a switch has nothing to complete. Hidden flags count,
  // since the specs hold them too.
  for (const FlagRule& rule : kFlagRules) {
    auto command = find(rule.Path);
    if (command == specs.end() || std::ranges::none_of(command->Flags, [&](const FlagSpec& flag) {
          return flag.Name == rule.Flag && flag.TakesValue;
        }))
      return Failf("completion rule for \"{} --{}\": no such flag", rule.Path, rule.Flag);
  }
  return {};
}

// Each distinct text once, by the order of first use.
size_t indexOf(std::vector<std::string>& list, const std::string& text) {
  // The list only grows at its end, so an index handed out earlier stays right.
  auto found = std::ranges::find(list, text);
  if (found != list.end())
    return static_cast<size_t>(found - list.begin());
  list.push_back(text);
  return list.size() - 1;
}

// May add to choiceLists: the first list seen gives "@0", and a later flag or argument with the
// same choices in the same order gives "@0" again. The choices are joined by spaces and split
// there by the scripts, so a choice must not hold one.
std::string sourceWord(const Candidates& candidates, std::vector<std::string>& choiceLists) {
  switch (candidates.From) {
    case Source::kNone:
      return "-";
    case Source::kChoices:
      return fmt::format(
          "@{}", indexOf(choiceLists, fmt::format("{}", fmt::join(candidates.Choices, " "))));
    case Source::kFiles:
      return "files";
    case Source::kDirectories:
      return "dirs";
    case Source::kResourceTypes:
      return "types";
    case Source::kJobs:
      return "jobs";
    case Source::kContexts:
      return "contexts";
    case Source::kClusters:
      return "clusters";
  }
  return "-";
}

struct Tables {
  Entries Commands;
  Entries Flags;
  Entries Args;
  // This list and FlagTexts stay plain while the records refer to them by position; numbered()
  // turns the positions into keys once both are complete.
  std::vector<std::string> Choices;
  Entries CommandTexts;
  std::vector<std::string> FlagTexts;
};

Tables makeTables(const std::vector<CommandSpec>& tree) {
  Tables tables;
  for (const CommandSpec& command : tree) {
    std::vector<std::string> names;
    for (const auto& [name, text] : command.Commands) {
      names.push_back(name);
      // Keyed by the full path, as in "vqctl job get", because the same name can occur below
      // several commands.
      tables.CommandTexts.emplace_back(command.Path + " " + name, description(text));
    }
    if (!names.empty())
      tables.Commands.emplace_back(command.Path, fmt::format("{}", fmt::join(names, " ")));
    std::vector<std::string> records;
    for (const FlagSpec& flag : command.Flags) {
      // A flag output with the letter o, the first list of choices and the fourth text becomes
      // "output,o,1,1,@0,3". The description goes in by index because its commas and spaces would
      // break the record apart. The two calls that add entries touch different lists, so the order
      // in which they are evaluated does not matter.
      records.push_back(fmt::format(
          "{},{},{},{},{},{}", flag.Name, flag.Shorthand ? std::string(1, flag.Shorthand) : "-",
          flag.TakesValue ? 1 : 0, flag.Offered ? 1 : 0, sourceWord(flag.Values, tables.Choices),
          indexOf(tables.FlagTexts, flag.Description)));
    }
    tables.Flags.emplace_back(command.Path, fmt::format("{}", fmt::join(records, " ")));
    // A command without rules gets no entry at all, which the scripts read as no candidates.
    if (!command.Args.empty()) {
      std::vector<std::string> words;
      for (const Candidates& arg : command.Args)
        words.push_back(sourceWord(arg, tables.Choices));
      tables.Args.emplace_back(command.Path, fmt::format("{}", fmt::join(words, " ")));
    }
  }
  return tables;
}

Entries numbered(const std::vector<std::string>& list) {
  Entries entries;
  for (size_t i = 0; i < list.size(); ++i)
    entries.emplace_back(std::to_string(i), list[i]);
  return entries;
}

}  // namespace

Result<std::vector<CommandSpec>> DescribeTree(cli::Command& root) {
  std::vector<CommandSpec> specs;
  // Describing can change the tree, as acceptedFlags may make the root gain its --version flag.
  describeAll(root, specs);
  if (auto st = checkRules(specs); !st)
    return std::unexpected(st.error());
  return specs;
}

// The two quote characters are built from their codes so that the program itself holds no single
// quote. Types are whole lines; jobs skip the heading and end at the first two spaces. For
// contexts and clusters, an unindented line that is no list item opens a section, and a name
// starts at column 9, after "- name: " or its indented form. Matching outer quotes are stripped
// before the last pattern, which drops empty names and those with a leading hyphen, a space or a
// shell character.
const char* const kListedNamesAwk = R"awk(BEGIN { dq = sprintf("%c", 34); sq = sprintf("%c", 39) }
{ name = "" }
what == "types" { name = $0 }
what == "jobs" && NR > 1 { name = $0; sub(/  .*/, "", name) }
what == "contexts" || what == "clusters" {
  first = substr($0, 1, 1)
  if (first != " " && first != "-") {
    section = $0
    sub(/:.*/, "", section)
  } else if (section == what && ($0 ~ /^- name: / || $0 ~ /^  name: /)) {
    name = substr($0, 9)
  }
}
length(name) > 1 && (substr(name, 1, 1) == dq || substr(name, 1, 1) == sq) {
  if (substr(name, length(name)) == substr(name, 1, 1))
    name = substr(name, 2, length(name) - 2)
}
name ~ /^[A-Za-z0-9_][A-Za-z0-9_.@+-]*$/ { print name })awk";

std::string SingleQuoted(std::string_view text) {
  std::string out = "'";
  // A quote cannot be escaped inside single quotes here, so the string is closed, an escaped quote
  // added and the string opened again: it's becomes 'it'\''s'.
  for (char c : text)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::vector<std::pair<std::string, Entries>> NamedTables(const std::vector<CommandSpec>& tree,
                                                         bool withTexts) {
  Tables tables = makeTables(tree);
  std::vector<std::pair<std::string, Entries>> named = {{"commands", std::move(tables.Commands)},
                                                        {"flags", std::move(tables.Flags)},
                                                        {"args", std::move(tables.Args)},
                                                        {"choices", numbered(tables.Choices)}};
  if (withTexts) {
    named.emplace_back("texts", std::move(tables.CommandTexts));
    named.emplace_back("flag_texts", numbered(tables.FlagTexts));
  }
  return named;
}

std::string WithListing(std::string_view functions) {
  std::string out(functions);
  // Each marker must be present, since replace throws when find returns npos, and only its first
  // occurrence is filled in. The 5 and 7 are the lengths of the markers.
  out.replace(out.find("@AWK@"), 5, kListedNamesAwk);
  out.replace(out.find("@LIMIT@"), 7, std::to_string(kListTimeLimitSeconds));
  return out;
}

std::vector<Script> Scripts(const std::vector<CommandSpec>& tree) {
  return {{"bash-completion/completions/vqctl", BashScript(tree)},
          {"zsh/vendor-completions/_vqctl", ZshScript(tree)},
          {"fish/vendor_completions.d/vqctl.fish", FishScript(tree)}};
}

// Each script goes to a directory of its own, hence one WritePages call apiece. The first failure
// ends the loop, and scripts written before it stay in place.
Status WriteScripts(const std::vector<Script>& scripts, const std::filesystem::path& dataDir) {
  for (const Script& script : scripts) {
    // Must be relative: joining an absolute path to dataDir would discard dataDir.
    const std::filesystem::path path(script.Path);
    const std::vector<manpages::Page> file = {{path.filename().string(), script.Text}};
    if (auto st = manpages::WritePages(file, dataDir / path.parent_path()); !st)
      return st;
  }
  return {};
}

}  // namespace vqctl::completion
