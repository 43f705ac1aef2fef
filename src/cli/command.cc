// Flag parsing, command lookup, the run order of one command, and generated help.
#include "cli/command.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iostream>
#include <limits>
#include <sstream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "json/float_text.h"
#include "pkg/util.h"

namespace vqctl::cli {
namespace {

// Parses a whole decimal integer into a local value and writes target only on success, so a
// rejected argument leaves the default in place. A plus sign is refused for all types, and a minus
// sign for unsigned ones, because std::from_chars accepts neither there.
template <typename T>
Status parseInteger(std::string_view text, T* target) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  // Range is tested before leftover characters. For a uint32_t target, "4294967296" therefore
  // gives "value out of range", while "12x" gets as far as the end check below and gives "invalid
  // syntax".
  if (text.empty() || ec == std::errc::result_out_of_range) {
    return Fail(ec == std::errc::result_out_of_range ? "value out of range" : "invalid syntax");
  }
  // A successful conversion may stop early, so the end pointer must reach the end of the text.
  if (ec != std::errc() || end != text.data() + text.size()) {
    return Fail("invalid syntax");
  }
  *target = value;
  return {};
}

// Decimal, with an optional sign and exponent.
Status parseFloat32(std::string_view text, float* target) {
  std::string_view number = text;
  // from_chars takes a minus sign but no plus sign; "+-1" is not a number.
  if (number.starts_with('+') && !number.substr(1).starts_with('-'))
    number.remove_prefix(1);
  float value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec == std::errc::result_out_of_range)
    return Fail("value out of range");
  // std::from_chars also reads "inf" and "nan" as floats, hence the isfinite test. A lone "+" has
  // become empty by this point and is rejected here too.
  if (number.empty() || ec != std::errc() || end != number.data() + number.size() ||
      !std::isfinite(value))
    return Fail("invalid syntax");
  *target = value;
  return {};
}

// Accepts just the listed spellings, with exact case: "True" passes, while "tRUE" and "yes" are
// invalid syntax and leave target alone.
Status parseBool(std::string_view text, bool* target) {
  static const std::vector<std::string_view> truths = {"1", "t", "T", "true", "TRUE", "True"};
  static const std::vector<std::string_view> falses = {"0", "f", "F", "false", "FALSE", "False"};
  if (std::ranges::find(truths, text) != truths.end()) {
    *target = true;
  } else if (std::ranges::find(falses, text) != falses.end()) {
    *target = false;
  } else {
    return Fail("invalid syntax");
  }
  return {};
}

std::string flagDisplayName(const Flag& flag) {
  return flag.Shorthand ? fmt::format("-{}, --{}", flag.Shorthand, flag.Name)
                        : fmt::format("--{}", flag.Name);
}

// Parsing of the command line goes through here, so every failure names both the value and the
// flag.
Status setFlag(Flag& flag, std::string_view value) {
  auto result = flag.Set(value);
  if (!result) {
    return Failf("invalid argument \"{}\" for \"{}\" flag: {}", value, flagDisplayName(flag),
                 result.error().Message());
  }
  // Set only after the setter succeeds. The required-flag check, Changed() and VisitChanged() rely
  // on it to tell a given value from a default, even when the two are equal.
  flag.Changed = true;
  return {};
}

// Works in two passes: the first builds the left column and finds its greatest width, the second
// pads each line to it. Every line ends in a newline, which HelpText strips from the last one.
std::string flagUsages(const std::vector<Flag*>& flags) {
  std::vector<std::pair<std::string, std::string>> lines;
  size_t width = 0;
  for (const Flag* flag : flags) {
    // Both forms put the long name at the same column: "  -h, " and the six blanks are equally
    // wide.
    std::string left = flag->Shorthand ? fmt::format("  -{}, --{}", flag->Shorthand, flag->Name)
                                       : fmt::format("      --{}", flag->Name);
    if (!flag->TypeName.empty())
      left += " " + flag->TypeName;
    width = std::max(width, left.size());
    lines.emplace_back(std::move(left), FlagHelp(*flag));
  }
  std::string text;
  for (const auto& [left, right] : lines) {
    text += fmt::format("{:<{}}   {}\n", left, width, right);
  }
  return text;
}

}  // namespace

std::string FlagHelp(const Flag& flag) {
  std::string help = flag.Usage;
  // The comparison is by text and ignores the type, so a string flag whose default is "0" or
  // "false" shows no default either. The string "a" is shown as (default "a"), the integer 5 as
  // (default 5).
  if (!flag.DefValue.empty() && flag.DefValue != "false" && flag.DefValue != "0" &&
      flag.DefValue != "[]") {
    help += flag.TypeName == "string" ? fmt::format(" (default \"{}\")", flag.DefValue)
                                      : fmt::format(" (default {})", flag.DefValue);
  }
  return help;
}

// Blank lines get no padding, so no trailing blanks appear: "a\n\nb" with two blanks becomes "
// a\n\n  b".
std::string Indent(std::string_view text, int blanks) {
  std::string out;
  std::string pad(static_cast<size_t>(blanks), ' ');
  size_t start = 0;
  // After a final newline, start equals the size. That is still valid for find and substr, and the
  // empty last line then ends the loop without adding anything.
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
    if (!line.empty())
      out += pad;
    out += line;
    if (nl == std::string_view::npos)
      break;
    out += '\n';
    start = nl + 1;
  }
  return out;
}

// ---- FlagSet ----

Flag& FlagSet::add(std::unique_ptr<Flag> flag) {
  // Flags are held by pointer, so the references and pointers handed out stay valid while the
  // vector grows.
  flags_.push_back(std::move(flag));
  return *flags_.back();
}

// Stores the default in target at once and keeps the pointer in the setter, so target must outlive
// any parsing. A shorthand of 0 means no letter. TypeName stays empty, so help prints no type word
// after the name.
Flag& FlagSet::Bool(bool* target, std::string name, char shorthand, bool def, std::string usage) {
  *target = def;
  auto flag = std::make_unique<Flag>(Flag{.Name = std::move(name),
                                          .Shorthand = shorthand,
                                          .Usage = std::move(usage),
                                          .DefValue = def ? "true" : "false",
                                          .IsBool = true});
  flag->Set = [target](std::string_view v) { return parseBool(v, target); };
  return add(std::move(flag));
}

Flag& FlagSet::String(std::string* target, std::string name, char shorthand, std::string def,
                      std::string usage) {
  *target = def;
  auto flag = std::make_unique<Flag>(Flag{.Name = std::move(name),
                                          .Shorthand = shorthand,
                                          .Usage = std::move(usage),
                                          .TypeName = "string",
                                          .DefValue = std::move(def)});
  // Any text is accepted, including an empty one, so this setter cannot fail.
  flag->Set = [target](std::string_view v) -> Status {
    *target = std::string(v);
    return {};
  };
  return add(std::move(flag));
}

namespace {
// Shared body of the five integer flags. T selects the parser and thereby the accepted range;
// typeName is only the word shown in help. A default of zero becomes "0", which FlagHelp leaves
// out.
template <typename T>
std::unique_ptr<Flag> integerFlag(T* target, std::string name, char shorthand, T def,
                                  std::string usage, std::string typeName) {
  *target = def;
  auto flag = std::make_unique<Flag>(Flag{.Name = std::move(name),
                                          .Shorthand = shorthand,
                                          .Usage = std::move(usage),
                                          .TypeName = std::move(typeName),
                                          .DefValue = std::to_string(def)});
  flag->Set = [target](std::string_view v) { return parseInteger(v, target); };
  return flag;
}
}  // namespace

Flag& FlagSet::Int(int* target, std::string name, char shorthand, int def, std::string usage) {
  return add(integerFlag(target, std::move(name), shorthand, def, std::move(usage), "int"));
}
Flag& FlagSet::Int32(int32_t* target, std::string name, char shorthand, int32_t def,
                     std::string usage) {
  return add(integerFlag(target, std::move(name), shorthand, def, std::move(usage), "int32"));
}
Flag& FlagSet::Int64(int64_t* target, std::string name, char shorthand, int64_t def,
                     std::string usage) {
  return add(integerFlag(target, std::move(name), shorthand, def, std::move(usage), "int64"));
}
Flag& FlagSet::Uint32(uint32_t* target, std::string name, char shorthand, uint32_t def,
                      std::string usage) {
  return add(integerFlag(target, std::move(name), shorthand, def, std::move(usage), "uint32"));
}
Flag& FlagSet::Uint64(uint64_t* target, std::string name, char shorthand, uint64_t def,
                      std::string usage) {
  return add(integerFlag(target, std::move(name), shorthand, def, std::move(usage), "uint64"));
}

Flag& FlagSet::StringSlice(std::vector<std::string>* target, std::string name, char shorthand,
                           std::vector<std::string> def, std::string usage) {
  *target = def;
  auto flag = std::make_unique<Flag>(Flag{.Name = std::move(name),
                                          .Shorthand = shorthand,
                                          .Usage = std::move(usage),
                                          .TypeName = "strings",
                                          .DefValue = fmt::format("[{}]", fmt::join(def, ","))});
  // The first value given replaces the default; later ones append. An empty value holds no item.
  auto replaced = std::make_shared<bool>(false);
  // The marker sits behind a shared pointer so that copies of this setter share it. With default
  // [a], the values "b,c" and then "d" give b, c, d.
  flag->Set = [target, replaced](std::string_view v) -> Status {
    // Clearing comes before the empty test, so one empty value is the way to turn a non-empty
    // default into an empty list.
    if (!*replaced) {
      target->clear();
      *replaced = true;
    }
    if (v.empty())
      return {};
    for (auto& item : pkg::SplitAll(v, ','))
      target->push_back(std::move(item));
    return {};
  };
  return add(std::move(flag));
}

Flag& FlagSet::Int32Slice(std::vector<int32_t>* target, std::string name, char shorthand,
                          std::vector<int32_t> def, std::string usage) {
  *target = def;
  auto flag = std::make_unique<Flag>(Flag{.Name = std::move(name),
                                          .Shorthand = shorthand,
                                          .Usage = std::move(usage),
                                          .TypeName = "int32Slice",
                                          .DefValue = fmt::format("[{}]", fmt::join(def, ","))});
  // The first value given replaces the default; later ones append. A value with one bad item
  // changes nothing.
  auto replaced = std::make_shared<bool>(false);
  flag->Set = [target, replaced](std::string_view v) -> Status {
    // Items are collected here first, and target is touched only after all have parsed. For "1,x"
    // the call fails with the list and the marker as they were.
    std::vector<int32_t> items;
    for (const auto& item : pkg::SplitAll(v, ',')) {
      int32_t value = 0;
      if (auto st = parseInteger(item, &value); !st)
        return st;
      items.push_back(value);
    }
    if (!*replaced) {
      target->clear();
      *replaced = true;
    }
    target->insert(target->end(), items.begin(), items.end());
    return {};
  };
  return add(std::move(flag));
}

Flag& FlagSet::Float32(float* target, std::string name, char shorthand, float def,
                       std::string usage) {
  *target = def;
  auto flag = std::make_unique<Flag>(Flag{.Name = std::move(name),
                                          .Shorthand = shorthand,
                                          .Usage = std::move(usage),
                                          .TypeName = "float32",
                                          .DefValue = json::FormatFloatShortest(def)});
  flag->Set = [target](std::string_view v) { return parseFloat32(v, target); };
  return add(std::move(flag));
}

Flag* FlagSet::Lookup(std::string_view name) {
  for (auto& flag : flags_) {
    if (flag->Name == name)
      return flag.get();
  }
  return nullptr;
}

// The letter must not be 0, because 0 is what flags without a letter hold.
Flag* FlagSet::LookupShort(char shorthand) {
  for (auto& flag : flags_) {
    if (flag->Shorthand == shorthand)
      return flag.get();
  }
  return nullptr;
}

bool FlagSet::HasVisible() const {
  return std::ranges::any_of(flags_, [](const auto& f) { return !f->Hidden; });
}

// ---- Command ----

Command::Command(std::string use, std::string shortText)
    : Use(std::move(use)), Short(std::move(shortText)) {
  // Runs after Use is set, because the help flag's usage text takes the name from it. Changing Use
  // later does not update that text.
  addHelpFlag();
}

void Command::addHelpFlag() {
  local_.Bool(&helpRequested_, "help", 'h', false, "help for " + Name());
}

// Added late: the root's Version is set after it is constructed.
void Command::addVersionFlag() {
  // Both Execute and VisibleFlags call this, possibly more than once. The lookup keeps the flag
  // from being added twice and lets a local "version" flag defined by the command take precedence.
  if (!Version.empty() && !local_.Lookup("version")) {
    local_.Bool(&versionRequested_, "version", 0, false, "version for " + Name());
  }
}

// Takes ownership and links the child back to this command. The link is what lets the child find
// inherited flags, hooks and streams.
Command& Command::AddCommand(std::unique_ptr<Command> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

void Command::AddLazyCommand(std::string name, std::function<std::unique_ptr<Command>()> build) {
  // The index is read before the empty slot is appended, so it names exactly that slot: with two
  // children already present it is 2. The slot keeps the child's place in the order of addition.
  pending_.push_back({children_.size(), std::move(name), std::move(build)});
  children_.emplace_back();
}

// Fills the reserved slot and links the parent, but leaves the entry in pending_. The caller must
// remove it, or the child would be built again and replace the first one. Build must return a
// command, since the result is dereferenced at once.
Command* Command::buildChild(PendingChild& pending) const {
  auto& slot = children_[pending.Index];
  slot = pending.Build();
  // Const lookups can end up here, while parent_ is a non-const pointer, hence the cast.
  slot->parent_ = const_cast<Command*>(this);
  return slot.get();
}

void Command::buildAllChildren() const {
  for (auto& pending : pending_)
    buildChild(pending);
  pending_.clear();
}

const std::vector<std::unique_ptr<Command>>& Command::Commands() const {
  // After this no slot is null, so callers may dereference every child.
  buildAllChildren();
  return children_;
}

Command& Command::Root() {
  Command* cmd = this;
  // The root is the one command without a parent; a command not yet added to a tree is its own
  // root.
  while (cmd->parent_)
    cmd = cmd->parent_;
  return *cmd;
}

std::string Command::Name() const {
  // The name is the first word of Use: "get <id>" gives "get". Without a blank, find returns npos
  // and substr keeps the whole text.
  return Use.substr(0, Use.find(' '));
}

std::string Command::CommandPath() const {
  // Recurses up to the root, so a child "get" under "app" yields "app get".
  return parent_ ? parent_->CommandPath() + " " + Name() : Name();
}

Command* Command::FindChild(std::string_view word) const {
  auto named = [word](const std::unique_ptr<Command>& child) {
    // Slots of children still pending are null and must be skipped.
    return child && (child->Name() == word ||
                     std::ranges::find(child->Aliases, word) != child->Aliases.end());
  };
  if (auto built = std::ranges::find_if(children_, named); built != children_.end())
    return built->get();
  // Siblings' names and aliases are all distinct, so a pending child of that name is the match.
  if (auto pending = std::ranges::find(pending_, word, &PendingChild::Name);
      pending != pending_.end()) {
    // Build first, erase second, since the build reads the entry. Erasing it does not disturb the
    // other entries, because their indexes refer to children_, whose size is unchanged.
    Command* child = buildChild(*pending);
    pending_.erase(pending);
    return child;
  }
  // The word may still be an alias of a child not built yet.
  if (pending_.empty())
    return nullptr;
  // Pending entries know only their names, so aliases can be checked only after building. A word
  // that matches nothing therefore builds all children of this command.
  buildAllChildren();
  auto found = std::ranges::find_if(children_, named);
  return found != children_.end() ? found->get() : nullptr;
}

// Search order is the local flags, then this command's persistent flags, then each ancestor's,
// nearest first. An ancestor's local flags are not seen. Comparing the result with a given flag is
// how other methods detect shadowing.
Flag* Command::LookupFlag(std::string_view name) {
  if (Flag* flag = local_.Lookup(name))
    return flag;
  for (Command* cmd = this; cmd; cmd = cmd->parent_) {
    if (Flag* flag = cmd->persistent_.Lookup(name))
      return flag;
  }
  return nullptr;
}

bool Command::Changed(std::string_view flagName) {
  Flag* flag = LookupFlag(flagName);
  // An unknown name counts as not given rather than as an error.
  return flag && flag->Changed;
}

void Command::VisitChanged(const std::function<void(const Flag&)>& visit) {
  std::vector<const Flag*> given;
  auto consider = [&](Flag* flag) {
    // An inherited flag shadowed by a local one of the same name is not this command's.
    if (flag->Changed && LookupFlag(flag->Name) == flag)
      given.push_back(flag);
  };
  for (const auto& flag : local_.All())
    consider(flag.get());
  for (Command* cmd = this; cmd; cmd = cmd->parent_) {
    for (const auto& flag : cmd->persistent_.All())
      consider(flag.get());
  }
  // The flags come from several sets, so they are gathered first and sorted across all of them
  // before any visit.
  std::ranges::sort(given, {}, &Flag::Name);
  for (const Flag* flag : given)
    visit(*flag);
}

// The nearest command with a stream set wins, so setting one on the root redirects the whole tree
// except where a child sets its own. The stream is borrowed, not owned.
std::ostream& Command::OutOrStdout() const {
  for (const Command* cmd = this; cmd; cmd = cmd->parent_) {
    if (cmd->out_)
      return *cmd->out_;
  }
  return std::cout;
}

std::ostream& Command::ErrOrStderr() const {
  for (const Command* cmd = this; cmd; cmd = cmd->parent_) {
    if (cmd->err_)
      return *cmd->err_;
  }
  return std::cerr;
}

std::istream& Command::InOrStdin() const {
  for (const Command* cmd = this; cmd; cmd = cmd->parent_) {
    if (cmd->in_)
      return *cmd->in_;
  }
  return std::cin;
}

// The first word that is not a flag or a flag's value names the next command down.
Command::Resolved Command::find(const Args& argv) {
  Command* current = this;
  // Works on a copy from which command words are removed one at a time. With "--cfg x get -v",
  // where "--cfg" takes a value, "get" is matched and "--cfg x -v" remains for the final command
  // to parse.
  Args rest = argv;
  while (true) {
    std::optional<size_t> wordIndex;
    for (size_t i = 0; i < rest.size(); ++i) {
      const std::string& arg = rest[i];
      // Words after "--" are positional and must not select a command.
      if (arg == "--")
        break;
      // A lone "-" is a word, not a flag, just as in parseFlags.
      if (arg.size() > 1 && arg[0] == '-') {
        // Skips the flag's value so that it is not mistaken for a command. The flags known at this
        // point are those of the current command, not of the child yet to be found.
        if (current->takesNextArgument(arg))
          ++i;
        continue;
      }
      wordIndex = i;
      break;
    }
    if (!wordIndex)
      break;
    Command* child = current->FindChild(rest[*wordIndex]);
    // The unmatched word stays in rest and becomes a positional argument of the current command.
    if (!child)
      break;
    // Only the word itself goes; flags before it stay. The next round rescans from the start with
    // the child's flags.
    rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(*wordIndex));
    current = child;
  }
  return {current, std::move(rest)};
}

Flag* Command::lookupShortFlag(char shorthand) {
  Flag* flag = local_.LookupShort(shorthand);
  for (Command* cmd = this; !flag && cmd; cmd = cmd->parent_) {
    flag = cmd->persistent_.LookupShort(shorthand);
  }
  // An inherited flag shadowed by a local one of the same name is not reachable by its letter.
  return flag && LookupFlag(flag->Name) == flag ? flag : nullptr;
}

// Mirrors parseFlags: a long flag without "=" that takes a value, or a group of letters whose
// last one takes a value and has nothing after it.
bool Command::takesNextArgument(std::string_view arg) {
  if (arg.starts_with("--")) {
    if (arg.find('=') != std::string_view::npos)
      return false;
    // An unknown flag is taken to have no value here; parseFlags reports it later.
    Flag* flag = LookupFlag(arg.substr(2));
    return flag && !flag->IsBool;
  }
  for (size_t j = 1; j < arg.size(); ++j) {
    Flag* flag = lookupShortFlag(arg[j]);
    if (!flag)
      return false;
    // If v is boolean and n takes a value, "-vn" reaches n as the last letter and returns true,
    // while in "-n5" the value is already attached and the result is false.
    if (!flag->IsBool)
      return j + 1 == arg.size();
    if (arg.substr(j + 1).starts_with("="))
      return false;
  }
  return false;
}

// Applies flags in order and appends other words to positionals. It stops at the first error, and
// flags set before that keep their new values.
Status Command::parseFlags(const Args& argv, Args& positionals) {
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (arg == "--") {
      // The separator itself is dropped and everything after it is positional, even words starting
      // with a dash.
      positionals.insert(positionals.end(), argv.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                         argv.end());
      break;
    }
    if (arg.size() < 2 || arg[0] != '-') {
      positionals.push_back(arg);
      continue;
    }
    if (arg.starts_with("--")) {
      std::string_view body = std::string_view(arg).substr(2);
      // Splits at the first "=", so "--name=a=b" has the value "a=b", and "--name=" passes an
      // empty value.
      size_t eq = body.find('=');
      std::string_view name = body.substr(0, eq);
      Flag* flag = LookupFlag(name);
      if (!flag)
        return Failf("unknown flag: --{}", name);
      if (eq != std::string_view::npos) {
        if (auto st = setFlag(*flag, body.substr(eq + 1)); !st)
          return st;
      } else if (flag->IsBool) {
        // A boolean flag never consumes the next argument: in "--flag false", the word "false" is
        // positional, and only "--flag=false" turns the flag off.
        if (auto st = setFlag(*flag, "true"); !st)
          return st;
      } else if (i + 1 < argv.size()) {
        // The next argument is taken whatever it looks like, so "--count -1" passes "-1".
        // Advancing i keeps it from being parsed again.
        if (auto st = setFlag(*flag, argv[++i]); !st)
          return st;
      } else {
        return Failf("flag needs an argument: --{}", name);
      }
      continue;
    }
    // One or more letters after a single dash; a letter that takes a value ends the group.
    for (size_t j = 1; j < arg.size(); ++j) {
      Flag* flag = lookupShortFlag(arg[j]);
      if (!flag)
        return Failf("unknown shorthand flag: '{}' in {}", arg[j], arg);
      std::string_view tail = std::string_view(arg).substr(j + 1);
      if (flag->IsBool) {
        // An "=" after a boolean letter gives that letter its value and ends the group, as in
        // "-v=false".
        if (tail.starts_with("=")) {
          if (auto st = setFlag(*flag, tail.substr(1)); !st)
            return st;
          break;
        }
        if (auto st = setFlag(*flag, "true"); !st)
          return st;
        continue;
      }
      if (!tail.empty()) {
        // Both "-n5" and "-n=5" pass "5". Just one "=" is removed, so "-n==5" passes "=5".
        if (auto st = setFlag(*flag, tail.starts_with("=") ? tail.substr(1) : tail); !st) {
          return st;
        }
      } else if (i + 1 < argv.size()) {
        if (auto st = setFlag(*flag, argv[++i]); !st)
          return st;
      } else {
        return Failf("flag needs an argument: '{}' in {}", arg[j], arg);
      }
      break;
    }
  }
  return {};
}

// Runs one command whose flags are already parsed. Any failing step ends the sequence and its
// error is returned, so later hooks do not run.
Status Command::runHooksAndAction(const Args& positionals) {
  // Help and version come before all checks, so they work even when arguments or required flags
  // are missing.
  if (helpRequested_)
    return Help();
  if (versionRequested_) {
    OutOrStdout() << fmt::format("{} version {}\n", Name(), Version);
    return {};
  }
  // A command that only groups others prints its help and succeeds; its validator and hooks are
  // not used.
  if (!Runnable())
    return Help();
  if (ArgsValidator) {
    if (auto st = ArgsValidator(*this, positionals); !st)
      return st;
  }
  // Only the nearest hook up the chain runs, so a child's own hook replaces its ancestors'. It
  // receives the command being run, not the one that defines it.
  for (Command* cmd = this; cmd; cmd = cmd->parent_) {
    if (cmd->PersistentPreRunE) {
      if (auto st = cmd->PersistentPreRunE(*this, positionals); !st)
        return st;
      break;
    }
  }
  if (PreRunE) {
    if (auto st = PreRunE(*this, positionals); !st)
      return st;
  }
  // Checked after the pre-run hooks, so what they do to the flags counts. Only local flags are
  // examined, and all missing names are gathered so that one error lists them together.
  std::vector<std::string> missing;
  for (const auto& flag : local_.All()) {
    if (flag->Required && !flag->Changed)
      missing.push_back(fmt::format("\"{}\"", flag->Name));
  }
  if (!missing.empty()) {
    return Failf("required flag(s) {} not set", fmt::join(missing, ", "));
  }
  if (auto st = RunE(*this, positionals); !st)
    return st;
  if (PostRunE) {
    if (auto st = PostRunE(*this, positionals); !st)
      return st;
  }
  // Same rule as for the pre-run hook: the nearest one runs and the search stops. It is reached
  // only if the action and PostRunE succeeded.
  for (Command* cmd = this; cmd; cmd = cmd->parent_) {
    if (cmd->PersistentPostRunE) {
      if (auto st = cmd->PersistentPostRunE(*this, positionals); !st)
        return st;
      break;
    }
  }
  return {};
}

Status Command::Execute(const Args& argv) {
  // Must precede find and parseFlags, which both look flags up.
  addVersionFlag();
  auto [target, rest] = find(argv);
  // Recorded before parsing, so that ExecuteAndReport can show the right command's usage even when
  // its flags are what failed.
  lastTarget_ = target;
  // Slots of pending children count as well, so the test builds nothing. A root with no children
  // skips this branch and may take positional arguments.
  if (target == this && !children_.empty()) {
    // Words left at the root name no command.
    Args positionals;
    if (auto st = parseFlags(rest, positionals); !st)
      return st;
    // Comes before help is considered, so an unknown word together with "--help" is still an error
    // at the root.
    if (!positionals.empty()) {
      return Failf("unknown command \"{}\" for \"{}\"", positionals.front(), Name());
    }
    return runHooksAndAction(positionals);
  }
  Args positionals;
  if (auto st = target->parseFlags(rest, positionals); !st)
    return st;
  return target->runHooksAndAction(positionals);
}

Status Command::ExecuteAndReport(const Args& argv) {
  Status st = Execute(argv);
  if (!st) {
    ErrOrStderr() << "Error: " << st.error().Message() << "\n";
    Command* target = lastTarget_ ? lastTarget_ : this;
    // Either command can silence the usage text, but the error line above is printed regardless.
    if (!SilenceUsage && !target->SilenceUsage)
      target->ErrOrStderr() << target->HelpText();
  }
  return st;
}

// ---- Help ----

std::vector<Flag*> Command::VisibleFlags(bool inherited) {
  addVersionFlag();
  std::vector<Flag*> flags;
  auto consider = [&](Flag* flag) {
    // A flag is listed only if this command's lookup by name returns that very flag. Shadowed
    // flags drop out, even when the local flag that shadows them is hidden.
    if (flag->Hidden || LookupFlag(flag->Name) != flag)
      return;
    if (std::ranges::find(flags, flag) == flags.end())
      flags.push_back(flag);
  };
  if (!inherited) {
    for (const auto& f : local_.All())
      consider(f.get());
    for (const auto& f : persistent_.All())
      consider(f.get());
  } else {
    // Starts at the parent, because this command's own persistent flags belong to the other list.
    for (Command* cmd = parent_; cmd; cmd = cmd->parent_) {
      for (const auto& f : cmd->persistent_.All())
        consider(f.get());
    }
  }
  std::ranges::sort(flags, {}, &Flag::Name);
  return flags;
}

std::vector<const Command*> Command::VisibleCommands() const {
  std::vector<const Command*> visible;
  // Commands() builds any pending children, so listing them costs a full build of this level.
  for (const auto& child : Commands()) {
    if (!child->Hidden && !child->Name().empty())
      visible.push_back(child.get());
  }
  std::ranges::sort(visible, {}, &Command::Name);
  return visible;
}

std::string Command::UseLine() {
  std::string useLine = parent_ ? parent_->CommandPath() + " " + Use : Use;
  bool hasFlags = !VisibleFlags(false).empty() || !VisibleFlags(true).empty();
  // A Use that already contains "[flags]" keeps its own placement. Otherwise "get <id>" under
  // "app" becomes "app get <id> [flags]".
  if (hasFlags && useLine.find("[flags]") == std::string::npos)
    useLine += " [flags]";
  return useLine;
}

std::string Command::HelpText() {
  std::vector<const Command*> visibleChildren = VisibleCommands();
  std::ostringstream text;
  std::string about = Long.empty() ? Short : Long;
  // Trailing newlines and blanks are cut so that exactly one empty line separates the description
  // from the usage.
  while (!about.empty() && (about.back() == '\n' || about.back() == ' '))
    about.pop_back();
  if (!about.empty())
    text << about << "\n\n";
  text << "Usage:";
  if (Runnable())
    text << "\n  " << UseLine();
  if (!visibleChildren.empty())
    text << "\n  " << CommandPath() << " [command]";
  if (!Aliases.empty())
    text << "\n\nAliases:\n  " << Name() << ", " << fmt::format("{}", fmt::join(Aliases, ", "));
  if (!Example.empty())
    text << "\n\nExamples:\n" << Example;
  if (!visibleChildren.empty()) {
    // The name column is at least 11 wide and grows to fit the longest visible name, which keeps
    // the descriptions aligned.
    size_t pad = 11;
    for (const Command* c : visibleChildren)
      pad = std::max(pad, c->Name().size());
    text << "\n\nAvailable Commands:";
    for (const Command* c : visibleChildren) {
      text << fmt::format("\n  {:<{}} {}", c->Name(), pad, c->Short);
    }
  }
  if (auto local = VisibleFlags(false); !local.empty()) {
    std::string usages = flagUsages(local);
    // Drops the final newline, since each section starts with its own two. The list is not empty
    // here, so there is a character to remove.
    usages.pop_back();
    text << "\n\nFlags:\n" << usages;
  }
  if (auto inherited = VisibleFlags(true); !inherited.empty()) {
    std::string usages = flagUsages(inherited);
    usages.pop_back();
    text << "\n\nGlobal Flags:\n" << usages;
  }
  if (!visibleChildren.empty()) {
    text << "\n\nUse \"" << CommandPath()
         << " [command] --help\" for more information about a command.";
  }
  text << "\n";
  return text.str();
}

Status Command::Help() {
  OutOrStdout() << HelpText();
  return {};
}

}  // namespace vqctl::cli
