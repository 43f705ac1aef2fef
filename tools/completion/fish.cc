// The completion script for fish, loaded from a vendor completions directory on first use.
#include <fmt/format.h>

#include "completion/completion.h"

namespace vqctl::completion {
namespace {

// `text` in single quotes as fish reads them: only backslashes and single quotes are escaped.
std::string fishQuoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    // Unlike in bash and zsh, a backslash inside fish's single quotes can escape a quote or
    // another backslash, so both get one in front: it's becomes 'it\'s' and a\b becomes 'a\\b'.
    // Left alone, a backslash at the end of the text would escape the closing quote.
    if (c == '\\' || c == '\'')
      out += '\\';
    out += c;
  }
  return out + "'";
}

// A function that prints the value of its one argument's entry, and nothing for others.
void appendLookup(std::string& out, std::string_view name, const Entries& entries) {
  // fish has no associative arrays, so each table becomes a function around a switch, and the
  // driver reads an entry by command substitution, as in (__vqctl_flags $at). The name goes in
  // unquoted and must be a plain function name.
  out += fmt::format("function {} --argument-names key\n    switch $key\n", name);
  // The key "0" with the value "job" becomes case '0' followed by echo 'job'. Quoting does not
  // stop case from reading its argument as a pattern, so a key with an asterisk would answer for
  // other keys too.
  for (const auto& [key, value] : entries)
    out +=
        fmt::format("        case {}\n            echo {}\n", fishQuoted(key), fishQuoted(value));
  // The first end closes the switch and the second the function. A table with no entries still
  // defines its function, so the driver can call it and get nothing.
  out += "    end\nend\n";
}

// The newline before the closing delimiter matters: without it the first generated function would
// continue the last comment line and be lost.
constexpr std::string_view kHeader =
    R"fish(# fish completion for vqctl: its commands and flags, the values of the flags, and the names the
# tool itself lists. Made from vqctl's command tree by vqctl-completion.

# The tables: per command path, its commands, its flags as records
# "name,letter,value,offered,source,text", and the sources of its positional arguments; the
# texts of the commands and flags.
)fish";

// __vqctl_complete replays the words before the cursor, then picks what to offer. For "vqctl
// --namespace a job get" and a new word, the flag sets pending, "a" is kept in globals as
// --namespace=a, "job" and "get" extend at to "vqctl job get", and the first word of its args,
// jobs, goes to __vqctl_offer. Once a positional is seen, no later word extends at.
// __vqctl_find_flag prints six fields and, for a value in the same word, a seventh that keeps its
// "=", so an empty value still differs from none.
constexpr std::string_view kDriver = R"fish(
# Prints the candidates of the source $argv[1] for the word $argv[2]; names that vqctl lists come
# from the program as the command line names it ($argv[3]) with the user's --vqconfig and
# --namespace (the rest), and anything but a quick success gives none.
function __vqctl_offer --argument-names source cur program
    set -l globals $argv
    set -e globals[1..3]
    switch $source
        case files
            __fish_complete_path $cur
        case dirs
            __fish_complete_directories $cur
        case '@*'
            string split ' ' -- (__vqctl_choices (string sub -s 2 -- $source))
        case types jobs contexts clusters
            set -l command types
            switch $source
                case jobs
                    set command job list
                case contexts clusters
                    set command config view
            end
            set program (string replace -r -- '^~/' "$HOME/" $program)
            set -l listed (command timeout -k 1 @LIMIT@ $program $globals $command </dev/null 2>/dev/null)
            or return 0
            printf '%s\n' $listed | command awk -v what=$source '@AWK@'
    end
end

# Prints the fields of the flag that the word $argv[2] names for the command $argv[1] (a long
# name, or the last letter of a group of short ones that takes a value), one a line, then "="
# and a value given in the same word ("--name=value", "-nvalue"); fails for no known flag.
function __vqctl_find_flag --argument-names at word
    set -l records (string split ' ' -- (__vqctl_flags $at))
    if string match -q -- '--*' $word
        set -l name (string sub -s 3 -- $word)
        set -l attached
        if string match -q -- '*=*' $name
            set attached (string replace -r -- '^[^=]*' '' $name)
            set name (string replace -r -- '=.*' '' $name)
        end
        for record in $records
            set -l fields (string split , -- $record)
            if test "$fields[1]" = "$name"
                printf '%s\n' $fields $attached
                return 0
            end
        end
        return 1
    end
    set -l letters (string split '' -- (string sub -s 2 -- $word))
    for i in (seq (count $letters))
        set -l found
        for record in $records
            set -l fields (string split , -- $record)
            if test "$fields[2]" = "$letters[$i]"
                set found $fields
                break
            end
        end
        test -n "$found"; or return 1
        set -l rest (string sub -s (math $i + 2) -- $word)
        if test "$found[3]" = 1; or string match -q -- '=*' "$rest"
            printf '%s\n' $found
            test -n "$rest"; and string replace -r -- '^=?' '=' $rest
            return 0
        end
        test $i -eq (count $letters); and printf '%s\n' $found
    end
    return 0
end

# Prints the user's --vqconfig and --namespace ($argv[1]) as the commands that list names take it.
function __vqctl_keep --argument-names name value
    switch $name
        case vqconfig namespace
            printf '%s\n' --$name=(string replace -r -- '^~/' "$HOME/" $value)
    end
end

function __vqctl_complete
    set -l tokens (commandline -opc)
    set -l cur (commandline -ct)
    set -l program $tokens[1]
    set -e tokens[1]
    set -l at vqctl
    set -l pending
    set -l ended
    set -l positionals 0
    set -l globals
    # The command named so far and what its words are, as the tool's parser reads them.
    for word in $tokens
        if test -n "$pending"
            set -a globals (__vqctl_keep $pending $word)
            set pending
        else if test -z "$ended" -a "$word" = --
            set ended 1
        else if test -z "$ended"; and string match -q -- '-?*' $word
            set -l flag (__vqctl_find_flag $at $word)
            if test $status -eq 0 -a "$flag[3]" = 1
                if set -q flag[7]
                    set -a globals (__vqctl_keep $flag[1] (string sub -s 2 -- $flag[7]))
                else
                    set pending $flag[1]
                end
            end
        else if test $positionals -eq 0 -a -z "$ended"; and contains -- $word (string split ' ' -- (__vqctl_commands $at))
            set at "$at $word"
        else
            set positionals (math $positionals + 1)
        end
    end

    if test -n "$pending"
        set -l flag (__vqctl_find_flag $at --$pending)
        __vqctl_offer $flag[5] $cur $program $globals
    else if test -z "$ended"; and string match -q -- '--*=*' $cur
        set -l name (string replace -r -- '^--([^=]*)=.*' '$1' $cur)
        set -l flag (__vqctl_find_flag $at --$name)
        if test $status -eq 0 -a "$flag[3]" = 1
            __vqctl_offer $flag[5] (string replace -r -- '^[^=]*=' '' $cur) $program $globals |
                string replace -r -- '^' "--$name="
        end
    else if test -z "$ended"; and string match -q -- '-*' $cur
        for record in (string split ' ' -- (__vqctl_flags $at))
            set -l fields (string split , -- $record)
            test "$fields[4]" = 1; or continue
            set -l text (__vqctl_flag_texts $fields[6])
            printf '%s\t%s\n' --$fields[1] $text
            test "$fields[2]" != -; and printf '%s\t%s\n' -$fields[2] $text
        end
    else
        if test $positionals -eq 0 -a -z "$ended"
            for name in (string split ' ' -- (__vqctl_commands $at))
                printf '%s\t%s\n' $name (__vqctl_texts "$at $name")
            end
        end
        set -l args (string split ' ' -- (__vqctl_args $at))
        set -l index (math $positionals + 1)
        if set -q args[$index]
            __vqctl_offer $args[$index] $cur $program $globals
        end
    end
end

complete -c vqctl -f -a '(__vqctl_complete)'
)fish";

}  // namespace

// The script only defines functions and registers __vqctl_complete; the work happens at each Tab.
// The -f in that registration turns off fish's own file names, so files appear only where
// __vqctl_offer is given the source "files" or "dirs".
std::string FishScript(const std::vector<CommandSpec>& tree) {
  std::string out(kHeader);
  // The function names come from the table names, so "flag_texts" becomes __vqctl_flag_texts, and
  // the driver calls them by these names: renaming a table in NamedTables breaks it. The texts are
  // asked for because fish shows them beside each candidate, after a tab.
  for (const auto& [name, entries] : NamedTables(tree, true))
    appendLookup(out, "__vqctl_" + name, entries);
  // Only the driver passes through WithListing. Since that fills in the first marker it finds,
  // running it over the tables as well could change a help text instead.
  return out + WithListing(kDriver);
}

}  // namespace vqctl::completion
