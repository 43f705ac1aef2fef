#!/usr/bin/env bash
# Prints the build steps of a build directory that took longest, from ninja's log: the latest run
# of each step, longest first. Usage: scripts/build-times.sh [BUILD_DIR] [COUNT]
set -euo pipefail
dir=${1:-build}
count=${2:-10}
log="$dir/.ninja_log"
[ -f "$log" ] || { echo "build-times: no $log" >&2; exit 1; }
# Each line after the header: start and end (ms since that ninja run began), mtime, output, hash.
# A step run again appears again later in the log, so the last line of each output is kept.
awk -F'\t' 'NR > 1 { ms[$4] = $2 - $1 } END { for (o in ms) printf "%d\t%s\n", ms[o], o }' "$log" |
  sort -rn | awk -F'\t' -v n="$count" -v dir="$dir" '
    { total += $1; if (NR <= n) top[NR] = sprintf("%7.1f s  %s", $1 / 1000, $2) }
    END {
      printf "Longest build steps in %s (of %.0f s of steps in all; steps overlap on several cores):\n", dir, total / 1000
      for (i = 1; i <= n && i in top; i++) print top[i]
    }'
