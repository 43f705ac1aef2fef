// The completion script for bash, as bash-completion loads it from its completions directory.
#include <fmt/format.h>

#include "completion/completion.h"

namespace vqctl::completion {
namespace {

// Builds the bash completion script as one string: a fixed header, an associative array for each
// table made from the command tree, and a fixed driver that reads those arrays. The driver walks
// the words before the cursor to find the command named so far, a flag still waiting for its value
// and the number of positional arguments, and picks the candidates from that. Names such as jobs
// or clusters come from running the tool at completion time.
void appendArray(std::string& out, std::string_view name, const Entries& entries) {
  // The -g is needed because bash-completion loads the script from inside a function, where a
  // plain declare would make arrays that vanish when that function returns.
  out += fmt::format("declare -gA {}=(\n", name);
  // Keys can be command paths with blanks, such as "vqctl job", so they are quoted like the
  // values.
  for (const auto& [key, value] : entries)
    out += fmt::format("  [{}]={}\n", SingleQuoted(key), SingleQuoted(value));
  out += ")\n";
}

// The driver splits an entry into records at blanks and a record into fields at commas, so the
// five fields it reads must hold neither. A "-" as the letter means the flag has no short form.
constexpr std::string_view kHeader =
    R"bash(# bash completion for vqctl: its commands and flags, the values of the flags, and the names the
# tool itself lists. Made from vqctl's command tree by vqctl-completion; bash-completion loads it
# on first use.

# The tables: per command path, its commands, its flags as records
# "name,letter,value,offered,source,text", and the sources of its positional arguments.
)bash";

// For "vqctl --namespace ops job li" the loop sees that --namespace takes a value, so ops is not
// tried as a command; job extends the path to "vqctl job", and li is matched against the commands
// of that path. Flags are looked up under the path reached so far, and "--" ends both flags and
// command names. The awk program goes between single quotes, so it must not contain one. The text
// holds @AWK@ and @LIMIT@ marks and goes through WithListing before use.
constexpr std::string_view kDriver = R"bash(
# Prints the names that vqctl lists for the source $1 (types, jobs, contexts, clusters), run as
# the command line names it ($2) with the user's --vqconfig and --namespace (the rest). Anything
# but a quick success prints nothing.
_vqctl_listed() {
  local what=$1 program=$2 awk listed
  shift 2
  local -a command
  case $what in
    types) command=(types) ;;
    jobs) command=(job list) ;;
    *) command=(config view) ;;
  esac
  _vqctl_dequote "$program"
  awk='@AWK@'
  listed=$(command timeout -k 1 @LIMIT@ "$REPLY" "$@" "${command[@]}" </dev/null 2>/dev/null) ||
    return 0
  command awk -v what="$what" "$awk" <<<"$listed"
}

# Sets REPLY to the word $1 as the shell would pass it, for the simple forms a path takes: in
# single or double quotes, with escaped blanks, or starting with "~/".
_vqctl_dequote() {
  REPLY=$1
  case $REPLY in
    \'*\' | \"*\") REPLY=${REPLY:1:${#REPLY}-2} ;;
    *) REPLY=${REPLY//\\ / } ;;
  esac
  [[ $REPLY == "~/"* ]] && REPLY=$HOME/${REPLY:2}
}

# Adds to COMPREPLY each line of standard input that begins with the word being completed.
_vqctl_add() {
  local candidate
  while IFS= read -r candidate; do
    [[ -n $candidate && $candidate == "$cur"* ]] && COMPREPLY+=("$candidate")
  done
}

# Offers the candidates of the source $1.
_vqctl_offer() {
  case $1 in
    files) _filedir ;;
    dirs) _filedir -d ;;
    @*) _vqctl_add <<<"${_vqctl_choices[${1#@}]// /$'\n'}" ;;
    types | jobs | contexts | clusters) _vqctl_add < <(_vqctl_listed "$1" "$program" "${globals[@]}") ;;
  esac
}

# Sets flag to the fields of the flag that the word $2 names for the command $1 (a long name,
# or the last letter of a group of short ones that takes a value) and attached to a value in the
# same word ("--name=value", "-nvalue"), with has_attached=1; returns 1 for no known flag.
_vqctl_find_flag() {
  local word=$2 record name i letter rest
  local -a records
  flag=() attached= has_attached=
  read -ra records <<<"${_vqctl_flags[$1]}"
  if [[ $word == --* ]]; then
    name=${word#--}
    if [[ $name == *=* ]]; then
      attached=${name#*=} has_attached=1 name=${name%%=*}
    fi
    for record in "${records[@]}"; do
      [[ ${record%%,*} == "$name" ]] && IFS=, read -ra flag <<<"$record" && return 0
    done
    return 1
  fi
  for ((i = 1; i < ${#word}; i++)); do
    letter=${word:i:1} rest=${word:i+1}
    flag=()
    for record in "${records[@]}"; do
      IFS=, read -ra flag <<<"$record"
      [[ ${flag[1]} == "$letter" ]] && break
      flag=()
    done
    ((${#flag[@]})) || return 1
    if [[ ${flag[2]} == 1 || $rest == =* ]]; then
      [[ -n $rest ]] && attached=${rest#=} has_attached=1
      return 0
    fi
  done
  return 0
}

# Keeps the user's --vqconfig and --namespace ($1) for the commands that list names.
_vqctl_keep() {
  case $1 in
    vqconfig | namespace)
      _vqctl_dequote "$2"
      globals+=("--$1=$REPLY")
      ;;
  esac
}

_vqctl() {
  local cur prev words cword split
  _init_completion -s -n : || return
  local at=vqctl program=${words[0]} word pending= ended= positionals=0 i attached has_attached
  local -a globals=() flag=() args=()
  # The command named so far and what its words are, as the tool's parser reads them.
  for ((i = 1; i < cword; i++)); do
    word=${words[i]}
    if [[ -n $pending ]]; then
      _vqctl_keep "$pending" "$word"
      pending=
    elif [[ -z $ended && $word == -- ]]; then
      ended=1
    elif [[ -z $ended && $word == -?* ]]; then
      if _vqctl_find_flag "$at" "$word" && [[ ${flag[2]} == 1 ]]; then
        if [[ -n $has_attached ]]; then
          _vqctl_keep "${flag[0]}" "$attached"
        else
          pending=${flag[0]}
        fi
      fi
    elif ((positionals == 0)) && [[ -z $ended && " ${_vqctl_commands[$at]-} " == *" $word "* ]]; then
      at+=" $word"
    else
      ((positionals++))
    fi
  done

  if [[ -n $pending ]]; then
    _vqctl_find_flag "$at" "--$pending"
    _vqctl_offer "${flag[4]}"
  elif [[ $split == true ]]; then
    _vqctl_find_flag "$at" "$prev" && [[ ${flag[2]} == 1 ]] && _vqctl_offer "${flag[4]}"
  elif [[ -z $ended && $cur == -* ]]; then
    local record offered=
    local -a records
    read -ra records <<<"${_vqctl_flags[$at]}"
    for record in "${records[@]}"; do
      IFS=, read -ra flag <<<"$record"
      [[ ${flag[3]} == 1 ]] || continue
      offered+="--${flag[0]}"$'\n'
      [[ ${flag[1]} != - ]] && offered+="-${flag[1]}"$'\n'
    done
    _vqctl_add <<<"$offered"
  else
    if ((positionals == 0)) && [[ -z $ended ]]; then
      _vqctl_add <<<"${_vqctl_commands[$at]// /$'\n'}"
    fi
    read -ra args <<<"${_vqctl_args[$at]-}"
    ((positionals < ${#args[@]})) && _vqctl_offer "${args[positionals]}"
  fi
}
complete -F _vqctl vqctl
)bash";

}  // namespace

std::string BashScript(const std::vector<CommandSpec>& tree) {
  std::string out(kHeader);
  // The prefix gives the arrays the names the driver uses, such as _vqctl_flags and _vqctl_args,
  // so a table renamed on one side only would not be found by the other.
  for (const auto& [name, entries] : NamedTables(tree, false))
    appendArray(out, "_vqctl_" + name, entries);
  // Only the driver goes through WithListing; the header and the tables are added as they are.
  return out + WithListing(kDriver);
}

}  // namespace vqctl::completion
