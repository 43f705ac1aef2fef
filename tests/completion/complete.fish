#!/usr/bin/env fish
# What fish offers on Tab for each command line read from standard input (the cursor at its end):
# fish loads vqctl's completion from DATA_DIR/fish/vendor_completions.d, a vendor directory it
# finds through XDG_DATA_DIRS as it finds an installed one, and `complete -C` lists the
# candidates of the line. Prints each line's candidates without their descriptions, one a line,
# then a line "%%".
# Usage: complete.fish DATA_DIR < lines
set -l data $argv[1]
# fish reads XDG_DATA_DIRS as it starts.
if test "$XDG_DATA_DIRS" != "$data"
    exec env XDG_DATA_DIRS=$data fish (status filename) $argv
end
while read -l line
    complete -C "$line" | string replace -r '\t.*' ''
    echo '%%'
end
