#!/usr/bin/env bash
# Runs one fuzz target for FUZZ_SECONDS (default 30) on its committed corpus. New inputs and any
# failing input go to a fresh work directory, never into the committed corpus. Fails on a crash, a
# sanitizer report, a leak, an input that takes over a second, or memory beyond 2 GiB.
# Usage: run-fuzz.sh TARGET_BINARY CORPUS_DIR WORK_DIR
set -euo pipefail
target=$1
corpus=$2
work=$3
seconds=${FUZZ_SECONDS:-30}

rm -rf "$work"
mkdir -p "$work/corpus"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
status=0
"$target" -max_total_time="$seconds" -timeout=1 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$work/" "$work/corpus" "$corpus" >"$work/log" 2>&1 || status=$?

grep -E '^#[0-9]+.*(DONE|pulse)|^Done |stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' \
  "$work/log" | tail -n 5 || true
if [ "$status" -ne 0 ] ||
  grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|property violated' \
    "$work/log"; then
  echo "$(basename "$target") failed (exit status $status); the end of $work/log:"
  tail -n 60 "$work/log"
  ls "$work" | grep -E '^(crash|leak|timeout|oom|slow-unit)-' | sed "s|^|failing input: $work/|" || true
  exit 1
fi
