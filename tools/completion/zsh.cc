// The completion script for zsh, a function that compinit finds through $fpath.
#include <fmt/format.h>

#include "completion/completion.h"

namespace vqctl::completion {
namespace {

// Writes keys and values in turn, which zsh stores as pairs only if the name is already declared
// associative, as kHeader does. Undeclared, it would become an ordinary array and lookups by
// command path would fail.
void appendAssignment(std::string& out, std::string_view name, const Entries& entries) {
  out += fmt::format("{}=(\n", name);
  // The key "0" with the value "job" becomes the line '0' 'job'. The quotes keep a path with
  // spaces one key and a dollar sign in a help text literal.
  for (const auto& [key, value] : entries)
    out += fmt::format("  {} {}\n", SingleQuoted(key), SingleQuoted(value));
  out += ")\n";
}

// The #compdef tag has to be the very first line, where compinit looks for it, so nothing may come
// before it in the string. The -g keeps the tables global although the file runs as a function
// body. A table added to NamedTables needs its name in this typeset too.
constexpr std::string_view kHeader = R"zsh(#compdef vqctl
# zsh completion for vqctl: its commands and flags, the values of the flags, and the names the
# tool itself lists. Made from vqctl's command tree by vqctl-completion.

# The tables: per command path, its commands, its flags as records
# "name,letter,value,offered,source,text", and the sources of its positional arguments; the
# texts of the commands and flags.
typeset -gA _vqctl_commands _vqctl_flags _vqctl_args _vqctl_choices _vqctl_texts _vqctl_flag_texts
)zsh";

// The helpers work on locals of _vqctl, which zsh's dynamic scope lets them reach:
// _vqctl_find_flag sets flag, attached and has_attached, _vqctl_keep adds to globals, and
// _vqctl_offer reads globals and program. Any new caller must declare these first. For -nvalue,
// where n takes a value, the loop starts at character 2, finds n and sets attached to "value"; a
// letter that takes none moves on to the next. For --name=value under the cursor, compset drops
// the part before the value, so that candidates are matched against the value alone.
constexpr std::string_view kDriver = R"zsh(
# Prints the names that vqctl lists for the source $1 (types, jobs, contexts, clusters), run as
# the command line names it ($2) with the user's --vqconfig and --namespace (the rest). Anything
# but a quick success prints nothing.
_vqctl_listed() {
  local what=$1 program=$2 listed
  shift 2
  local -a command
  case $what in
    types) command=(types) ;;
    jobs) command=(job list) ;;
    *) command=(config view) ;;
  esac
  [[ $program == '~/'* ]] && program=$HOME/${program#??}
  listed=$(command timeout -k 1 @LIMIT@ "$program" "$@" "${command[@]}" </dev/null 2>/dev/null) ||
    return 0
  command awk -v what="$what" '@AWK@' <<<"$listed"
}

# Offers the candidates of the source $1.
_vqctl_offer() {
  local -a listed
  case $1 in
    files) _files ;;
    dirs) _files -/ ;;
    @*)
      listed=(${=_vqctl_choices[${1#@}]})
      compadd -a listed
      ;;
    types | jobs | contexts | clusters)
      listed=(${(f)"$(_vqctl_listed $1 "$program" "${globals[@]}")"})
      compadd -a listed
      ;;
  esac
}

# Sets flag to the fields of the flag that the word $2 names for the command $1 (a long name,
# or the last letter of a group of short ones that takes a value) and attached to a value in the
# same word ("--name=value", "-nvalue"), with has_attached=1; returns 1 for no known flag.
_vqctl_find_flag() {
  local word=$2 record name letter rest
  local -a records fields
  integer i
  flag=() attached= has_attached=
  records=(${=_vqctl_flags[$1]})
  if [[ $word == --* ]]; then
    name=${word#--}
    if [[ $name == *=* ]]; then
      attached=${name#*=} has_attached=1 name=${name%%=*}
    fi
    for record in $records; do
      if [[ ${record%%,*} == "$name" ]]; then
        flag=("${(@s:,:)record}")
        return 0
      fi
    done
    return 1
  fi
  for ((i = 2; i <= $#word; i++)); do
    letter=$word[i] rest=$word[i+1,-1]
    flag=()
    for record in $records; do
      fields=("${(@s:,:)record}")
      if [[ $fields[2] == "$letter" ]]; then
        flag=($fields)
        break
      fi
    done
    (($#flag)) || return 1
    if [[ $flag[3] == 1 || $rest == =* ]]; then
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
      local value=$2
      [[ $value == '~/'* ]] && value=$HOME/${value#??}
      globals+=("--$1=$value")
      ;;
  esac
}

_vqctl() {
  local at=vqctl program=${(Q)words[1]} word pending= ended= attached has_attached record name
  integer i positionals=0
  local -a globals flag args records specs
  # The command named so far and what its words are, as the tool's parser reads them.
  for ((i = 2; i < CURRENT; i++)); do
    word=${(Q)words[i]}
    if [[ -n $pending ]]; then
      _vqctl_keep $pending $word
      pending=
    elif [[ -z $ended && $word == -- ]]; then
      ended=1
    elif [[ -z $ended && $word == -?* ]]; then
      if _vqctl_find_flag $at $word && [[ $flag[3] == 1 ]]; then
        if [[ -n $has_attached ]]; then
          _vqctl_keep $flag[1] $attached
        else
          pending=$flag[1]
        fi
      fi
    elif ((positionals == 0)) && [[ -z $ended && " ${_vqctl_commands[$at]} " == *" $word "* ]]; then
      at+=" $word"
    else
      ((positionals++))
    fi
  done

  if [[ -n $pending ]]; then
    _vqctl_find_flag $at --$pending
    _vqctl_offer $flag[5]
  elif [[ -z $ended && $PREFIX == --*=* ]]; then
    name=${${PREFIX#--}%%=*}
    compset -P '*='
    _vqctl_find_flag $at --$name && [[ $flag[3] == 1 ]] && _vqctl_offer $flag[5]
  elif [[ -z $ended && $PREFIX == -* ]]; then
    records=(${=_vqctl_flags[$at]})
    for record in $records; do
      flag=("${(@s:,:)record}")
      [[ $flag[4] == 1 ]] || continue
      specs+=("--$flag[1]:$_vqctl_flag_texts[$flag[6]]")
      [[ $flag[2] != - ]] && specs+=("-$flag[2]:$_vqctl_flag_texts[$flag[6]]")
    done
    _describe -t options option specs
  else
    if ((positionals == 0)) && [[ -z $ended && -n $_vqctl_commands[$at] ]]; then
      for name in ${=_vqctl_commands[$at]}; do
        specs+=("$name:$_vqctl_texts[$at $name]")
      done
      _describe -t commands command specs
    fi
    args=(${=_vqctl_args[$at]})
    ((positionals < $#args)) && _vqctl_offer $args[positionals+1]
  fi
}

_vqctl "$@"
)zsh";

}  // namespace

// The order of the parts matters: the driver's last line calls _vqctl as soon as the file is run,
// so the arrays must be declared by the header and filled before it.
std::string ZshScript(const std::vector<CommandSpec>& tree) {
  std::string out(kHeader);
  // With true, the two text tables come along; the driver needs them for the descriptions it hands
  // to _describe.
  for (const auto& [name, entries] : NamedTables(tree, true))
    appendAssignment(out, "_vqctl_" + name, entries);
  return out + WithListing(kDriver);
}

}  // namespace vqctl::completion
