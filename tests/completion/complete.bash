#!/usr/bin/env bash
# What bash offers on Tab for each command line read from standard input (the cursor at its end):
# bash-completion loads vqctl's script from DATA_DIR/bash-completion/completions, the way it finds
# an installed one, and the function it registers completes the line. Prints each line's
# candidates as the words they would make, one a line, then a line "%%".
# Usage: complete.bash DATA_DIR < lines
export XDG_DATA_DIRS=$1
# shellcheck source=/dev/null
source /usr/share/bash-completion/bash_completion
__load_completion vqctl || { echo "bash-completion found no completion for vqctl" >&2; exit 1; }
spec=$(complete -p vqctl)
[[ $spec =~ -F\ ([^ ]+) ]] || { echo "no completion function in: $spec" >&2; exit 1; }
function=${BASH_REMATCH[1]}
while IFS= read -r line; do
  COMP_LINE=$line
  COMP_POINT=${#line}
  # Words as readline makes them: split at blanks, and at "=" and ":" (of COMP_WORDBREAKS), which
  # are words of their own.
  COMP_WORDS=()
  read -ra blank_words <<<"$line"
  for word in "${blank_words[@]}"; do
    while [[ $word =~ ^([^=:]*)([=:])(.*)$ ]]; do
      [[ -n ${BASH_REMATCH[1]} ]] && COMP_WORDS+=("${BASH_REMATCH[1]}")
      COMP_WORDS+=("${BASH_REMATCH[2]}")
      word=${BASH_REMATCH[3]}
    done
    [[ -n $word ]] && COMP_WORDS+=("$word")
  done
  [[ $line == *' ' ]] && COMP_WORDS+=('')
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  # A candidate replaces the part of the line's last word after its last "=" or ":".
  last=${line##* }
  kept=${last%"${last##*[=:]}"}
  for candidate in "${COMPREPLY[@]}"; do
    printf '%s\n' "$kept$candidate"
  done
  echo '%%'
done
