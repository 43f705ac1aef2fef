#!/usr/bin/env bash
# A short tour: starts the development server on a free loopback port, points a temporary
# configuration at it, runs the commands that exist, and stops the server.
set -euo pipefail
build=${1:-build}
vqctl="$PWD/$build/vqctl"
devserver="$PWD/$build/vqctl-devserver"
work=$(mktemp -d)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

cfg="$work/config"
run() {
  printf '\n\033[1m$ vqctl %s\033[0m\n' "$*"
  "$vqctl" --vqconfig "$cfg" "$@"
}

"$devserver" --listen 127.0.0.1:0 > "$work/server.out" 2> "$work/server.err" &
server_pid=$!
for _ in $(seq 1 100); do
  grep -q '^listening on ' "$work/server.out" 2>/dev/null && break
  sleep 0.05
done
address=$(sed -n 's/^listening on //p' "$work/server.out")
[ -n "$address" ] || { echo "the development server did not start" >&2; cat "$work/server.err" >&2; exit 1; }
echo "development server on $address"

run config set-cluster demo --server "$address"
"$vqctl" --vqconfig "$cfg" config set-cluster demo --namespace team-a --certificate-authority "" >/dev/null
run config use-cluster demo
run config view
run --version
run types
run get jobs
run get jobs -o json
run job list
job=$("$vqctl" --vqconfig "$cfg" job list | awk 'NR == 2 { print $1 }')
run label jobs "$job" demo=yes
run job topology "$job"
run cancel job "$job"
# The cluster gathers the logs (a few polls, ten seconds apart), then the archive is downloaded.
run log-export "$job" -p "$work"
echo
echo "demo finished"
