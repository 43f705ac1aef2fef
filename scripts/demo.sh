#!/usr/bin/env bash
# A short tour: starts the development server on a free loopback port, points a temporary
# configuration at it, runs the commands that exist (and completes one in bash), and stops the
# server. Meanwhile a second server serves a job's logs in slow pages, so that the tour ends with
# an interrupted download resumed to the same bytes as a complete one.
set -euo pipefail
build=${1:-build}
vqctl="$PWD/$build/vqctl"
devserver="$PWD/$build/vqctl-devserver"
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT

cfg="$work/config"
run() {
  printf '\n\033[1m$ vqctl %s\033[0m\n' "$*"
  "$vqctl" --vqconfig "$cfg" "$@"
}

# Starts a development server with the given options; sets `address`.
start_server() {
  local out="$work/server-${#pids[@]}.out"
  "$devserver" --listen 127.0.0.1:0 "$@" > "$out" 2> "$out.err" &
  pids+=($!)
  for _ in $(seq 1 100); do
    grep -q '^listening on ' "$out" 2>/dev/null && break
    sleep 0.05
  done
  address=$(sed -n 's/^listening on //p' "$out")
  [ -n "$address" ] || { echo "the development server did not start" >&2; cat "$out.err" >&2; exit 1; }
}

# Stops the download `$1` once it has saved its progress in `$2` (the client does every 15
# seconds); fails when the download ends first.
interrupt_when_saved() {
  local pid=$1 dir=$2 next
  while kill -0 "$pid" 2>/dev/null && ! compgen -G "$dir/*.zip" >/dev/null; do
    for next in "$dir"/*.zip.next; do
      if [ -s "$next" ]; then
        kill "$pid"
        return 0
      fi
    done
    sleep 0.1
  done
  return 1
}

# The user node that check-volumes examines, staged below $work: the sample volumes' container
# paths lie below it (one of them is missing), and a stand-in for df reports how each is mounted.
usernode="$work/usernode"
mkdir -p "$usernode/mnt/training" "$usernode/mnt/logs" "$usernode/mnt/compile-cache" "$work/bin"
cat > "$work/bin/df" <<'DF'
#!/bin/sh
for path; do :; done
printf 'Type Filesystem      Mounted on\n'
case "$path" in
  */mnt/training) printf 'nfs4 nfs-01.cluster.example.test:/export/training %s\n' "$path" ;;
  */mnt/logs) printf 'nfs4 nfs-01.cluster.example.test:/export %s\n' "${path%/mnt/logs}/mnt" ;;
  */mnt/compile-cache) printf 'nfs4 cache-01.cluster.example.test:/srv/cache %s\n' "$path" ;;
  *) printf 'ext4 /dev/vda1 /\n' ;;
esac
DF
# The user commands are for root on a management node. The node check falls back to asking
# systemctl whether the kubelet runs when /opt/tervanix/config_v2 does not say, so a stand-in
# answers that it does; a user namespace makes the caller uid 0 without any privilege.
printf '#!/bin/sh\necho active\n' > "$work/bin/systemctl"
chmod +x "$work/bin/df" "$work/bin/systemctl"
# Root runs the user commands as it is; anyone else in a user namespace of their own, where
# they are uid 0. Without user namespaces the demo shows the refusal a normal user gets.
admin_prefix=()
admin_possible=yes
if [ "$(id -u)" != 0 ]; then
  if unshare --map-root-user true 2>/dev/null; then
    admin_prefix=(unshare --map-root-user)
  else
    admin_possible=no
  fi
fi
run_with_node_stand_ins() {
  printf '\n\033[1m$ vqctl %s\033[0m\n' "$*"
  PATH="$work/bin:$PATH" "$vqctl" --vqconfig "$cfg" "$@"
}
run_as_admin() {
  printf '\n\033[1m# vqctl %s\033[0m\n' "$*"
  if [ "$admin_possible" = yes ]; then
    PATH="$work/bin:$PATH" "${admin_prefix[@]}" "$vqctl" --vqconfig "$cfg" "$@"
  else
    echo "(no user namespaces on this machine: run as the normal user $(id -un), who is refused)"
    PATH="$work/bin:$PATH" "$vqctl" --vqconfig "$cfg" "$@" || true
  fi
}

start_server --volume-root "$usernode"
echo "development server on $address"

run config set-cluster demo --server "$address"
"$vqctl" --vqconfig "$cfg" config set-cluster demo --namespace team-a --certificate-authority "" >/dev/null
run config use-cluster demo
run config view
run --version
run types
# What bash offers on Tab, from the build's completion script, loaded by bash-completion as the
# installed one is (the completion tests' driver types the line).
printf '\n\033[1m$ vqctl session <Tab>\033[0m\n'
offered=$(printf 'vqctl session \n' |
  PATH="$PWD/$build:$PATH" ./tests/completion/complete.bash "$PWD/$build/completion" |
  grep -vx '%%' | paste -sd ' ' -)
[ -n "$offered" ] || { echo "bash completion offered nothing" >&2; exit 1; }
echo "$offered"
run get jobs
run get jobs -o json
run job list
job=$("$vqctl" --vqconfig "$cfg" job list | awk 'NR == 2 { print $1 }')

# The second server: a larger archive (1 MiB more) in pages of 8 KiB, each 120 ms late, so that a
# download takes about 18 seconds. One download runs to the end; the other is interrupted.
slow="$work/config-slow"
start_server --export-polls 0 --archive-mib 1 --page-kib 8 --page-delay-ms 120
"$vqctl" --vqconfig "$slow" config set-cluster slow --server "$address" >/dev/null
"$vqctl" --vqconfig "$slow" config set-cluster slow --namespace team-a --certificate-authority "" >/dev/null
"$vqctl" --vqconfig "$slow" config use-cluster slow >/dev/null
echo
echo "(meanwhile, two downloads of the logs of $job start from a second, slower server)"
mkdir -p "$work/complete" "$work/resumed"
"$vqctl" --vqconfig "$slow" log-export "$job" -p "$work/complete" < /dev/null > "$work/complete.out" 2>&1 &
complete_pid=$!
pids+=("$complete_pid")
"$vqctl" --vqconfig "$slow" log-export "$job" -p "$work/resumed" < /dev/null > "$work/interrupted.out" 2>&1 &
interrupted_pid=$!
pids+=("$interrupted_pid")
interrupt_when_saved "$interrupted_pid" "$work/resumed" &
watcher_pid=$!

run label jobs "$job" demo=yes
run job topology "$job"
run cancel job "$job"
# The cluster gathers the logs (a few polls, ten seconds apart), then the archive is downloaded.
run log-export "$job" -p "$work"

wait "$watcher_pid" || { echo "the slow download ended before it could be interrupted" >&2; exit 1; }
wait "$interrupted_pid" || true
part=$(compgen -G "$work/resumed/*.zip.part")
echo
echo "The download from the slower server was interrupted with $(stat -c %s "$part") bytes written."
echo "Run again, the same command finds the partial archive and resumes it (answering y):"
cfg=$slow
echo y | run log-export "$job" -p "$work/resumed" | tee "$work/resumed.out"
grep -q 'Partial download exists' "$work/resumed.out" || { echo "the download did not resume" >&2; exit 1; }
wait "$complete_pid"
archive=$(basename "$part" .part)
if ! cmp -s "$work/complete/$archive" "$work/resumed/$archive"; then
  echo "the resumed archive differs from the complete download" >&2
  exit 1
fi
echo
echo "The resumed archive and the complete download are byte-identical ($(stat -c %s "$work/resumed/$archive") bytes)."

cfg="$work/config"
run debug-artifact update "$job" --retention-deadline 2031-12-31
run debug-artifact get "$job"
run clear-worker-cache
run cluster topology
run cluster topology --switch-only
run_with_node_stand_ins check-volumes
run_as_admin user block --user-id 2001
run_as_admin user list-blocked

echo
echo "Systems and their maintenance:"
run system events list --name system-003
run system-maintenance create membist --systems system-001,system-002 --vddc-offset 30 --dryrun
run system-maintenance list
run system-maintenance get wf-maint-5c2e91
# Marking a system is for management nodes only; the stand-in systemctl above says this is one.
run_with_node_stand_ins system update --name system-003 --port n04 --state ok \
  --user admin --note "CRC errors cleared"
run system events list --name system-003 --type state-change

echo
echo "Sessions:"
# On a user node only `session get` runs; the rest is an administrator's, on a management node,
# which the stand-in systemctl above plays.
run session get team-nlp
run session list || true
run_with_node_stand_ins session list
run_with_node_stand_ins session get team-nlp -o wide
# The update previews its change with a dry run and asks before applying it; answered n.
echo n | run_with_node_stand_ins session update team-nlp --system-count 4
echo n
echo
echo "demo finished"
