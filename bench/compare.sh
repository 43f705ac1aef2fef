#!/usr/bin/env bash
# Times whole vqctl commands side by side with a peer doing comparable work, in one run, and
# prints the ratios of median wall time and of peak memory.
#   bench/compare.sh startup   vqctl --version / config view  vs  an empty static C++ program
#   bench/compare.sh remote    vqctl types (devserver)        vs  etcdctl get foo (local etcd)
#   bench/compare.sh download  vqctl log-export of a 1 GiB archive (devserver, 4 MiB pages)
#                              vs  cp of that archive on the same file system, then sync
#   bench/compare.sh render    vqctl get jobs (100,000 jobs; table, json, yaml)
#                              vs  jq -S --indent 2 . on the same JSON document from a file
#   bench/compare.sh lists     vqctl session list / system-maintenance list (10,000 each; table,
#                              json)  vs  jq -S --indent 2 . on the JSON document
#   bench/compare.sh growth    vqctl get jobs -o json at 1,000 to 1,000,000 jobs: time and peak
#   bench/compare.sh all       all but growth
# The render and lists modes time their commands in rounds (RENDER_RUNS of them), each round
# running every command once in a shuffled order, so that a slow spell of the shared machine
# falls on all alike.
# BUILD selects the build directory (default build-bench, else build).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-$( [ -x build-bench/vqctl ] && echo build-bench || echo build )}
VQCTL="$PWD/$BUILD/vqctl"
DEVSERVER="$PWD/$BUILD/vqctl-devserver"
RUNS=${RUNS:-40}
work=$(mktemp -d)
# The download mode's archives: on the build directory's disk, the one its users write to.
data=""
pids=()
node_file=/opt/tervanix/config_v2
node_backup=""
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  if [ -n "$node_backup" ]; then
    if [ "$node_backup" = none ]; then rm -f "$node_file"; else mv "$node_backup" "$node_file"; fi
  fi
  rm -rf "$work"
  if [ -n "$data" ]; then rm -rf "$data"; fi
}
trap cleanup EXIT

need() { command -v "$1" >/dev/null || { echo "missing $1 (VQCTL_BENCH_DEPS=1 scripts/install-deps.sh)" >&2; exit 1; }; }
need hyperfine
need jq

# Median wall time in ms of a command, from hyperfine's JSON export.
median_ms() {
  local name=$1; shift
  hyperfine -N --warmup "${WARMUP:-5}" --runs "$RUNS" --export-json "$work/$name.json" "$@" \
    >/dev/null 2>&1
  jq '.results[0].median * 1000' "$work/$name.json"
}

# Median wall times in ms of several commands, measured in rounds: each round runs every command
# once, in an order shuffled anew, so that the machine's slow spells and what one command leaves
# to the next fall on all of them alike. (A rotated order would keep each command behind the same
# one; here a run right after jq, which has just given a quarter of a gigabyte back to the host,
# can take several times as long.) Arguments: rounds, then name and command pairs; prints one
# "name ms" line per command.
interleaved_medians() {
  local rounds=$1; shift
  local -a names=() cmds=()
  while [ $# -gt 0 ]; do names+=("$1"); cmds+=("$2"); shift 2; done
  local n=${#names[@]} r i
  for i in $(seq 0 $((n - 1))); do  # one warm-up run each
    hyperfine -N --runs 1 "${cmds[$i]}" >/dev/null 2>&1
  done
  for r in $(seq 1 "$rounds"); do
    for i in $(shuf -i 0-$((n - 1))); do
      hyperfine -N --runs 1 --export-json "$work/round-${names[$i]}-$r.json" "${cmds[$i]}" \
        >/dev/null 2>&1
    done
  done
  for i in $(seq 0 $((n - 1))); do
    printf '%s %s\n' "${names[$i]}" "$(jq -s '[.[].results[0].times[0]] | sort |
      (if length % 2 == 1 then .[length / 2 | floor] else (.[length / 2 - 1] + .[length / 2]) / 2 end)
      * 1000' "$work/round-${names[$i]}"-*.json)"
  done
  rm -f "$work"/round-*.json
}

# The value of `name` in the output of interleaved_medians.
median_of() { awk -v name="$1" '$1 == name { print $2 }' <<<"$2"; }

# Peak resident memory in KiB: the largest of a few runs.
peak_kib() {
  local max=0 kib
  for _ in $(seq 1 "${PEAK_RUNS:-5}"); do
    /usr/bin/time -f %M -o "$work/time.out" "$@" >/dev/null 2>&1 || true
    kib=$(tail -n 1 "$work/time.out")
    [ "$kib" -gt "$max" ] && max=$kib
  done
  echo "$max"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

report() {  # name ours_ms peer_ms ours_kib peer_kib
  printf '%-28s wall %8.2f ms vs %8.2f ms  ratio %s   peak %7d KiB vs %7d KiB  ratio %s\n' \
    "$1" "$2" "$3" "$(ratio "$2" "$3")" "$4" "$5" "$(ratio "$4" "$5")"
}

# As on a user node (or, with a second argument "false", a management node): the node description
# says so, so no systemctl runs. The same file is also the default configuration, which is why it
# is JSON that both readers accept.
place_node_file() {
  local server=$1 user_node=${2:-true}
  mkdir -p /opt/tervanix
  if [ -z "$node_backup" ]; then
    if [ -e "$node_file" ]; then node_backup="$work/node-backup"; cp -p "$node_file" "$node_backup"; else node_backup=none; fi
  fi
  cat > "$node_file" <<JSON
{"isUsernode": $user_node,
 "clusters": [{"name": "bench", "server": "$server", "namespaces": [{"name": "team-a"}]}],
 "contexts": [{"name": "bench", "cluster": "bench"}],
 "currentContext": "bench"}
JSON
}

# The floor of any process start on this machine: a static C++ program that does nothing.
build_empty_program() {
  printf 'int main() { return 0; }\n' > "$work/empty.cc"
  g++ -O2 -static -o "$work/empty" "$work/empty.cc"
}

startup() {
  place_node_file "localhost:9000"
  build_empty_program
  local e_ms v_ms c_ms e_kib v_kib c_kib
  e_ms=$(median_ms empty "$work/empty")
  v_ms=$(median_ms version "$VQCTL --version")
  c_ms=$(median_ms view "$VQCTL --vqconfig $node_file config view")
  e_kib=$(peak_kib "$work/empty")
  v_kib=$(peak_kib "$VQCTL" --version)
  c_kib=$(peak_kib "$VQCTL" --vqconfig "$node_file" config view)
  echo "startup against an empty static C++ program (target: wall ratio <= 3)"
  report "vqctl --version" "$v_ms" "$e_ms" "$v_kib" "$e_kib"
  report "vqctl config view" "$c_ms" "$e_ms" "$c_kib" "$e_kib"
}

# Sets `address`. Not called in a command substitution: the server's pid must reach `pids` of
# this shell, or the cleanup would leave the server running.
start_devserver() {
  "$DEVSERVER" --listen 127.0.0.1:0 "$@" > "$work/devserver.out" 2>"$work/devserver.err" &
  pids+=($!)
  for _ in $(seq 1 200); do
    grep -q '^listening on ' "$work/devserver.out" 2>/dev/null && break
    sleep 0.05
  done
  address=$(sed -n 's/^listening on //p' "$work/devserver.out")
  [ -n "$address" ] || { echo "the devserver did not start" >&2; cat "$work/devserver.err" >&2; exit 1; }
}

remote() {
  need etcd
  need etcdctl
  local address
  start_devserver
  place_node_file "$address"
  local port=$((20000 + RANDOM % 20000))
  etcd --data-dir "$work/etcd" --listen-client-urls "http://127.0.0.1:$port" \
    --advertise-client-urls "http://127.0.0.1:$port" --listen-peer-urls "http://127.0.0.1:$((port + 1))" \
    --initial-advertise-peer-urls "http://127.0.0.1:$((port + 1))" \
    --initial-cluster "default=http://127.0.0.1:$((port + 1))" >"$work/etcd.log" 2>&1 &
  pids+=($!)
  export ETCDCTL_API=3
  for _ in $(seq 1 100); do
    etcdctl --endpoints "127.0.0.1:$port" put foo bar >/dev/null 2>&1 && break
    sleep 0.1
  done
  "$VQCTL" types >/dev/null
  local e_ms v_ms e_kib v_kib
  e_ms=$(median_ms etcdctl "etcdctl --endpoints 127.0.0.1:$port get foo")
  v_ms=$(median_ms types "$VQCTL types")
  e_kib=$(ETCDCTL_API=3 peak_kib etcdctl --endpoints "127.0.0.1:$port" get foo)
  v_kib=$(peak_kib "$VQCTL" types)
  echo "remote (target: wall ratio <= 0.35, peak ratio <= 0.45)"
  report "vqctl types" "$v_ms" "$e_ms" "$v_kib" "$e_kib"
}

# Median wall time in ms of a command that writes a large file. Every run starts from a clean
# disk (the prepare step syncs), so no run pays for the writeback of the one before it.
median_write_ms() {
  local name=$1 prepare=$2; shift 2
  if ! hyperfine -N --warmup 1 --runs "$RUNS" --prepare "sh -c '$prepare && sync'" \
    --export-json "$work/$name.json" "$@" >"$work/$name.log" 2>&1; then
    cat "$work/$name.log" >&2
    exit 1
  fi
  jq '.results[0].median * 1000' "$work/$name.json"
}

mib_per_s() { awk -v bytes="$1" -v ms="$2" 'BEGIN { printf "%.1f", bytes / 1048576 / (ms / 1000) }'; }

download() {
  local address job
  start_devserver --archive-mib 1024 --page-kib 4096 --export-polls 0
  place_node_file "$address"
  job=$("$VQCTL" job list | awk 'NR == 2 { print $1 }')
  data=$(mktemp -d "$PWD/$BUILD/bench-download.XXXXXX")
  local dl="$data/dl" archive
  mkdir "$dl"
  "$VQCTL" log-export "$job" -p "$dl" </dev/null >"$work/log-export.out"
  archive=$(ls "$dl"/*.zip)
  if command -v unzip >/dev/null; then unzip -tq "$archive" >/dev/null; fi
  mv "$archive" "$data/archive.zip"
  archive="$data/archive.zip"
  local bytes
  bytes=$(stat -c %s "$archive")

  # Each download goes to an empty directory, so it never finds a partial one to resume.
  local d_ms c_ms s_ms d_kib=0 c_kib kib
  d_ms=$(median_write_ms download "rm -rf $dl && mkdir $dl" "$VQCTL log-export $job -p $dl")
  c_ms=$(median_write_ms cp "rm -f $data/copy.zip" "cp $archive $data/copy.zip")
  # The same durable work: the download syncs its archive before it moves it into place.
  s_ms=$(median_write_ms cp-sync "rm -f $data/copy.zip" \
    "sh -c 'cp $archive $data/copy.zip && sync $data/copy.zip'")
  for _ in 1 2 3; do
    rm -rf "$dl" && mkdir "$dl"
    /usr/bin/time -f %M -o "$work/time.out" "$VQCTL" log-export "$job" -p "$dl" </dev/null \
      >"$work/log-export.out" 2>&1 || { cat "$work/log-export.out" >&2; exit 1; }
    kib=$(tail -n 1 "$work/time.out")
    [ "$kib" -gt "$d_kib" ] && d_kib=$kib
  done
  rm -f "$data/copy.zip"
  c_kib=$(peak_kib cp "$archive" "$data/copy.zip")

  echo "download (target: speed ratio to cp + sync >= 0.85, vqctl peak < 65536 KiB)"
  echo "  archive $((bytes / 1048576)) MiB on $(df --output=source,fstype "$data" | tail -n 1 | tr -s ' '), $RUNS runs"
  printf '  %-26s wall %9.2f ms  %8s MiB/s   peak %7d KiB\n' "vqctl log-export" "$d_ms" \
    "$(mib_per_s "$bytes" "$d_ms")" "$d_kib"
  printf '  %-26s wall %9.2f ms  %8s MiB/s   peak %7d KiB\n' "cp" "$c_ms" \
    "$(mib_per_s "$bytes" "$c_ms")" "$c_kib"
  printf '  %-26s wall %9.2f ms  %8s MiB/s\n' "cp, then sync of the copy" "$s_ms" \
    "$(mib_per_s "$bytes" "$s_ms")"
  echo "  speed ratio (download / cp + sync) $(ratio "$s_ms" "$d_ms")   (download / cp alone $(ratio "$c_ms" "$d_ms"))"
}

# The job list at scale: 100,000 jobs streamed in 100 chunks, rendered three ways, against jq
# re-serialising the same merged document from a file and against the tool's own table.
render() {
  local address doc_kib q_ms
  local -a get=("$VQCTL" get jobs --max-jobs 0)
  start_devserver --jobs 100000
  place_node_file "$address"
  "${get[@]}" -o json >"$work/jobs.json"  # also fills the server's cache before anything is timed
  jq -S --indent 2 . "$work/jobs.json" >"$work/jq.json"
  cmp -s "$work/jobs.json" "$work/jq.json" && echo "vqctl -o json and jq print the same bytes" ||
    echo "vqctl -o json and jq differ"
  doc_kib=$(( $(stat -c %s "$work/jobs.json") / 1024 ))
  local runs=${RENDER_RUNS:-5} j_ms t_ms y_ms j_kib q_kib t_kib y_kib medians
  # jq re-serialises the same JSON document from a file.
  medians=$(interleaved_medians "$runs" jq "jq -S --indent 2 . $work/jobs.json" \
    json "${get[*]} -o json" table "${get[*]}" yaml "${get[*]} -o yaml")
  q_ms=$(median_of jq "$medians")
  j_ms=$(median_of json "$medians")
  t_ms=$(median_of table "$medians")
  y_ms=$(median_of yaml "$medians")
  j_kib=$(PEAK_RUNS=2 peak_kib "${get[@]}" -o json)
  q_kib=$(PEAK_RUNS=2 peak_kib jq -S --indent 2 . "$work/jobs.json")
  t_kib=$(PEAK_RUNS=2 peak_kib "${get[@]}")
  y_kib=$(PEAK_RUNS=2 peak_kib "${get[@]}" -o yaml)
  echo "render, 100000 jobs, document $doc_kib KiB (target: json and yaml wall ratio to jq <= 0.1,"
  echo "  to the table <= 2.5; json peak <= 1.5x document)"
  report "vqctl get jobs -o json" "$j_ms" "$q_ms" "$j_kib" "$q_kib"
  report "vqctl get jobs -o yaml" "$y_ms" "$q_ms" "$y_kib" "$q_kib"
  report "vqctl get jobs (table)" "$t_ms" "$q_ms" "$t_kib" "$q_kib"
  echo "json / table wall $(ratio "$j_ms" "$t_ms"), yaml / table wall $(ratio "$y_ms" "$t_ms")"
  echo "json peak / document: $(ratio "$j_kib" "$doc_kib")"
}

# Typed list answers at scale: 10,000 sessions and 10,000 maintenance workflows.
lists() {
  local address q_ms
  start_devserver --sessions 10000 --maintenance 10000
  place_node_file "$address" false  # both lists are an administrator's, on a management node
  # The session list asks yq how many nodes the cluster has. Debian's yq is a Python wrapper of jq
  # whose start-up alone takes longer than the whole command, so a stand-in answers as the single
  # static yq binary of a cluster node would; the tool's own work is what is measured.
  mkdir -p "$work/bin"
  printf '#!/bin/sh
echo 3
' > "$work/bin/yq"
  chmod +x "$work/bin/yq"
  local PATH="$work/bin:$PATH"
  local runs=${RENDER_RUNS:-10}
  echo "lists, 10000 items each (target: table and json wall ratio to jq <= 0.1)"
  local -a cmd
  for what in "session list" "system-maintenance list"; do
    read -r -a cmd <<<"$what"
    "$VQCTL" "${cmd[@]}" -o json >"$work/list.json"
    local t_ms j_ms t_kib j_kib q_kib medians
    medians=$(interleaved_medians "$runs" jq "jq -S --indent 2 . $work/list.json" \
      table "$VQCTL $what" json "$VQCTL $what -o json")
    q_ms=$(median_of jq "$medians")
    t_ms=$(median_of table "$medians")
    j_ms=$(median_of json "$medians")
    q_kib=$(PEAK_RUNS=2 peak_kib jq -S --indent 2 . "$work/list.json")
    t_kib=$(PEAK_RUNS=2 peak_kib "$VQCTL" "${cmd[@]}")
    j_kib=$(PEAK_RUNS=2 peak_kib "$VQCTL" "${cmd[@]}" -o json)
    echo "  document $(( $(stat -c %s "$work/list.json") / 1024 )) KiB"
    report "vqctl $what" "$t_ms" "$q_ms" "$t_kib" "$q_kib"
    report "vqctl $what -o json" "$j_ms" "$q_ms" "$j_kib" "$q_kib"
  done
}

# How `get jobs -o json` grows with the job count: a row per size, for docs/performance.md.
growth() {
  local address
  echo "| jobs | document (MiB) | wall (ms) | ms per 1,000 jobs | peak (MiB) | peak / document |"
  echo "|---:|---:|---:|---:|---:|---:|"
  for jobs in 1000 10000 100000 1000000; do
    start_devserver --jobs "$jobs"
    place_node_file "$address"
    local -a get=("$VQCTL" get jobs --max-jobs 0 -o json)
    "${get[@]}" >"$work/jobs.json"
    local bytes ms kib runs=$(( jobs >= 1000000 ? 3 : 5 ))
    bytes=$(stat -c %s "$work/jobs.json")
    ms=$(RUNS=$runs WARMUP=1 median_ms "growth-$jobs" "${get[*]}")
    kib=$(PEAK_RUNS=2 peak_kib "${get[@]}")
    awk -v j="$jobs" -v b="$bytes" -v ms="$ms" -v kib="$kib" 'BEGIN {
      printf "| %d | %.1f | %.0f | %.2f | %.1f | %.2f |\n", j, b / 1048576, ms, ms / (j / 1000),
        kib / 1024, kib * 1024 / b }'
    kill "${pids[-1]}" 2>/dev/null || true
    wait "${pids[-1]}" 2>/dev/null || true
    unset 'pids[-1]'
  done
}

case "${1:-all}" in
  startup) startup ;;
  remote) remote ;;
  download) download ;;
  render) render ;;
  lists) lists ;;
  growth) growth ;;
  all) startup; remote; download; render; lists ;;
  *) echo "usage: $0 startup|remote|download|render|lists|growth|all" >&2; exit 2 ;;
esac
