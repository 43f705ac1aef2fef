// A small command tree: nested commands, typed flags (local and inherited), validators, hooks
// and generated help. CLI11 was tried first; the tool needs a fixed run order (argument validator,
// then pre-run hooks, then required-flag checks, then the action), local flags that shadow an
// inherited flag of the same name, a flag literally named "version!", and parents that print their
// help on unknown words; CLI11 expresses none of these without working against it.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/error.h"

namespace vqctl::cli {

class Command;
using Args = std::vector<std::string>;
using Hook = std::function<Status(Command&, const Args&)>;

// The kind of path a flag's value names, for shell completion.
enum class PathKind { kNone, kFile, kDirectory };

// One flag: its names, help, default text and a setter bound to the options record it fills.
struct Flag {
  std::string Name;
  char Shorthand = 0;
  std::string Usage;
  std::string TypeName;  // shown in help: "string", "int", ""(bool)...
  std::string DefValue;  // default as text, for help
  bool IsBool = false;
  bool Hidden = false;
  bool Changed = false;
  bool Required = false;
  std::function<Status(std::string_view)> Set;
  // What shell completion offers for the value: the few values the flag accepts, or paths.
  std::vector<std::string> Choices;
  PathKind Path = PathKind::kNone;
};

class FlagSet {
 public:
  Flag& Bool(bool* target, std::string name, char shorthand, bool def, std::string usage);
  Flag& String(std::string* target, std::string name, char shorthand, std::string def,
               std::string usage);
  Flag& Int(int* target, std::string name, char shorthand, int def, std::string usage);
  Flag& Int32(int32_t* target, std::string name, char shorthand, int32_t def, std::string usage);
  Flag& Int64(int64_t* target, std::string name, char shorthand, int64_t def, std::string usage);
  Flag& Uint32(uint32_t* target, std::string name, char shorthand, uint32_t def, std::string usage);
  Flag& Uint64(uint64_t* target, std::string name, char shorthand, uint64_t def, std::string usage);
  // Repeatable; each value may hold several items separated by commas.
  Flag& StringSlice(std::vector<std::string>* target, std::string name, char shorthand,
                    std::vector<std::string> def, std::string usage);
  // Repeatable; each value holds one or more integers separated by commas.
  Flag& Int32Slice(std::vector<int32_t>* target, std::string name, char shorthand,
                   std::vector<int32_t> def, std::string usage);
  // Finite values only: NaN and infinities would pass every range check of a command.
  Flag& Float32(float* target, std::string name, char shorthand, float def, std::string usage);

  Flag* Lookup(std::string_view name);
  Flag* LookupShort(char shorthand);
  const std::vector<std::unique_ptr<Flag>>& All() const { return flags_; }
  bool HasVisible() const;

 private:
  Flag& add(std::unique_ptr<Flag> flag);
  std::vector<std::unique_ptr<Flag>> flags_;
};

class Command {
 public:
  explicit Command(std::string use, std::string shortText = "");
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  std::string Use;
  std::string Short;
  std::string Long;
  std::string Example;
  std::string Version;  // root only: enables --version
  std::vector<std::string> Aliases;
  bool Hidden = false;
  bool SilenceUsage = false;  // no usage text after an error (on the command or the root)

  Hook ArgsValidator;  // positional-argument validator
  Hook PersistentPreRunE;
  Hook PreRunE;
  Hook RunE;
  Hook PostRunE;
  Hook PersistentPostRunE;

  FlagSet& Flags() { return local_; }
  FlagSet& PersistentFlags() { return persistent_; }

  Command& AddCommand(std::unique_ptr<Command> child);
  // A child that `build` makes only when it is needed: when a command line names it (by `name`,
  // which must be the name of the command it builds, or by an alias) or when the children are
  // walked (help, Commands()). A command line then builds only the branch it runs.
  void AddLazyCommand(std::string name, std::function<std::unique_ptr<Command>()> build);
  const std::vector<std::unique_ptr<Command>>& Commands() const;
  Command* Parent() const { return parent_; }
  Command& Root();
  std::string Name() const;
  std::string CommandPath() const;
  bool Runnable() const { return static_cast<bool>(RunE); }
  Command* FindChild(std::string_view word) const;

  // Was this flag (local or inherited) given on the command line?
  bool Changed(std::string_view flagName);
  // The flag this command sees under that name: local first, then inherited.
  Flag* LookupFlag(std::string_view name);
  // Calls `visit` for each flag given on the command line that this command sees, local and
  // inherited, in ascending order of long names.
  void VisitChanged(const std::function<void(const Flag&)>& visit);

  void SetOut(std::ostream* out) { out_ = out; }
  void SetErr(std::ostream* err) { err_ = err; }
  void SetIn(std::istream* in) { in_ = in; }
  std::ostream& OutOrStdout() const;
  std::ostream& ErrOrStderr() const;
  std::istream& InOrStdin() const;

  std::string HelpText();
  Status Help();

  // What help shows, for other renderings of it: the usage line of a runnable command, the
  // flags this command sees that are not hidden (its own or, with `inherited`, its ancestors'
  // that no own flag shadows) sorted by name, and the children that are not hidden, by name.
  std::string UseLine();
  std::vector<Flag*> VisibleFlags(bool inherited);
  std::vector<const Command*> VisibleCommands() const;

  // Root only: finds the command named by `argv`, parses its flags and runs it. The error, if
  // any, is returned; printing it is the caller's business.
  Status Execute(const Args& argv);
  // Execute, then report a failure as one "Error: " line (and usage unless silenced).
  Status ExecuteAndReport(const Args& argv);

 private:
  struct Resolved {
    Command* command;
    Args rest;
  };
  struct PendingChild {
    size_t Index;  // its place in children_
    std::string Name;
    std::function<std::unique_ptr<Command>()> Build;
  };
  Command* buildChild(PendingChild& pending) const;
  void buildAllChildren() const;
  Resolved find(const Args& argv);
  Flag* lookupShortFlag(char shorthand);
  bool takesNextArgument(std::string_view arg);
  Status parseFlags(const Args& argv, Args& positionals);
  Status runHooksAndAction(const Args& positionals);
  void addHelpFlag();
  void addVersionFlag();

  FlagSet local_;
  FlagSet persistent_;
  // Null where a child is still pending; both are filled in on demand, also from const lookups.
  mutable std::vector<std::unique_ptr<Command>> children_;
  mutable std::vector<PendingChild> pending_;
  Command* parent_ = nullptr;
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
  std::istream* in_ = nullptr;
  bool helpRequested_ = false;
  bool versionRequested_ = false;
  Command* lastTarget_ = nullptr;
};

// Lines of long help and examples are stored with two blanks before every non-empty line.
std::string Indent(std::string_view text, int blanks = 2);

// A flag's help: its usage and, unless it is the type's zero value, its default.
std::string FlagHelp(const Flag& flag);

}  // namespace vqctl::cli
