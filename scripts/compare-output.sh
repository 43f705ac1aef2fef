#!/usr/bin/env bash
# Whether two vqctl binaries print the same bytes, errors and exit statuses for the long lists and
# the job commands, in every format at debug levels 0 and 3, against one devserver with generated
# data: what a change that must not change output is checked with.
#   scripts/compare-output.sh OLD_VQCTL NEW_VQCTL DEVSERVER
# Like bench/compare.sh, it writes the node description /opt/tervanix/config_v2 (a management
# node, so that the session list runs) and puts the old one back at the end.
set -uo pipefail
old=$1 new=$2 dev=$3
work=$(mktemp -d); node=/opt/tervanix/config_v2; backup=""
mkdir -p /opt/tervanix
[ -e $node ] && { backup=$work/node.bak; cp -p $node $backup; }
"$dev" --listen 127.0.0.1:0 --jobs 3000 --sessions 500 --maintenance 500 >$work/dev.out 2>$work/dev.err & pid=$!
for _ in $(seq 1 200); do grep -q '^listening on ' $work/dev.out && break; sleep 0.05; done
addr=$(sed -n 's/^listening on //p' $work/dev.out)
cat > $node <<JSON
{"isUsernode": false,
 "clusters": [{"name": "bench", "server": "$addr", "namespaces": [{"name": "team-a"}]}],
 "contexts": [{"name": "bench", "cluster": "bench"}],
 "currentContext": "bench"}
JSON
mkdir -p $work/bin; printf '#!/bin/sh\necho 3\n' > $work/bin/yq; chmod +x $work/bin/yq; export PATH=$work/bin:$PATH
job=$("$old" --vqconfig $node get jobs --max-jobs 1 -o json | sed -n 's/.*"name": "\([^"]*\)".*/\1/p' | head -1)
fail=0; n=0
for d in 0 3; do for o in table json yaml wide bogus; do
  for c in "get jobs --max-jobs 0" "session list" "system-maintenance list" "job topology $job" "job list" "get sessions"; do
    "$old" --vqconfig $node -d $d $c -o $o >$work/a.out 2>$work/a.err; ra=$?
    "$new" --vqconfig $node -d $d $c -o $o >$work/b.out 2>$work/b.err; rb=$?
    n=$((n+1)); tot=$((${tot:-0}+$(wc -c <$work/a.out)))
    if ! cmp -s $work/a.out $work/b.out || ! cmp -s $work/a.err $work/b.err || [ $ra != $rb ]; then
      echo "DIFFER: -d $d $c -o $o (exit $ra/$rb)"; head -c 300 $work/a.err; head -c 300 $work/b.err; fail=1
    fi
  done
done; done
echo "compared $n runs; job=$job; total old bytes: $tot"
kill $pid; wait $pid 2>/dev/null
if [ -n "$backup" ]; then mv $backup $node; else rm -f $node; fi
rm -rf $work; exit $fail
