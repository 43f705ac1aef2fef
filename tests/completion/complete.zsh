#!/usr/bin/env zsh
# What zsh offers on Tab for each command line read from standard input (the cursor at its end):
# an interactive zsh on a pseudo-terminal, whose compinit finds vqctl's function through $fpath
# in DATA_DIR/zsh/vendor-completions, gets each line and a Tab. Every match that the completion
# adds is printed as the word it would make, one a line; then a line "%%".
# Usage: complete.zsh DATA_DIR < lines
zmodload zsh/zpty || exit 1
data=$1
zpty vq env TERM=xterm zsh -f -i || exit 1
send() { zpty -w vq "$1" }

# No list of the matches: a long one would first ask whether to show it, and take the next line
# for the answer.
send 'PS1= RPS1= PROMPT_EOL_MARK= LISTMAX=100000; unsetopt autolist listambiguous'
send "fpath=(${(q)data}/zsh/vendor-completions \$fpath); autoload -Uz compinit; compinit -u -D"
# Each match is printed by a compadd in front of the builtin: the matches it would add (-O), with
# the prefixes it would put before them. Calls that only ask for matches (-O, -A, -D) go through.
send 'compadd() { if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return; fi; local -a hits shown hidden; zparseopts -E P:=shown p:=hidden; builtin compadd -O hits "$@"; local hit; for hit in $hits; do print -r -- "<hit>$IPREFIX${${(j::)shown}#-P}${${(j::)hidden}#-p}$hit</hit>"; done; builtin compadd "$@"; }'
# Tab completes the word and marks where its matches begin and end.
send '_vq_tab() { print -r -- "<be""gin>"; zle complete-word; print -r -- "<e""nd>"; }; zle -N _vq_tab; bindkey "^I" _vq_tab'
send 'print -r -- "<rea""dy>"'
zpty -r -m vq out '*<ready>*' || { print -u2 "zsh did not start"; exit 1 }

while IFS= read -r line; do
  zpty -w -n vq "$line"$'\t'
  zpty -r -m vq out '*<end>*' || { print -u2 "zsh ended while completing: $line"; exit 1 }
  rest=${${out##*"<begin>"}%%"<end>"*}
  while [[ $rest == *"<hit>"*"</hit>"* ]]; do
    rest=${rest#*"<hit>"}
    print -r -- "${rest%%"</hit>"*}"
    rest=${rest#*"</hit>"}
  done
  print -r -- '%%'
  # Ctrl-U empties the line for the next one.
  zpty -w -n vq $'\C-u'
done
send 'exit'
zpty -d vq
