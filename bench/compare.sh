#!/usr/bin/env bash
# Times whole vqctl commands side by side with a peer doing comparable work, in one run, and
# prints the ratios of median wall time and of peak memory.
#   bench/compare.sh startup   vqctl --version / config view  vs  kubectl config view
#   bench/compare.sh remote    vqctl types (devserver)        vs  etcdctl get foo (local etcd)
#   bench/compare.sh all
# BUILD selects the build directory (default build-bench, else build).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-$( [ -x build-bench/vqctl ] && echo build-bench || echo build )}
VQCTL="$PWD/$BUILD/vqctl"
DEVSERVER="$PWD/$BUILD/vqctl-devserver"
RUNS=${RUNS:-40}
work=$(mktemp -d)
pids=()
node_file=/opt/tervanix/config_v2
node_backup=""
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  if [ -n "$node_backup" ]; then
    if [ "$node_backup" = none ]; then rm -f "$node_file"; else mv "$node_backup" "$node_file"; fi
  fi
  rm -rf "$work"
}
trap cleanup EXIT

need() { command -v "$1" >/dev/null || { echo "missing $1 (VQCTL_BENCH_DEPS=1 scripts/install-deps.sh)" >&2; exit 1; }; }
need hyperfine
need jq

# Median wall time in ms of a command, from hyperfine's JSON export.
median_ms() {
  local name=$1; shift
  hyperfine -N --warmup 5 --runs "$RUNS" --export-json "$work/$name.json" "$@" >/dev/null 2>&1
  jq '.results[0].median * 1000' "$work/$name.json"
}

# Peak resident memory in KiB: the largest of a few runs.
peak_kib() {
  local max=0 kib
  for _ in 1 2 3 4 5; do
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

# As on a user node: the node description says so, so no systemctl runs. The same file is also
# the default configuration, which is why it is JSON that both readers accept.
place_node_file() {
  local server=$1
  mkdir -p /opt/tervanix
  if [ -z "$node_backup" ]; then
    if [ -e "$node_file" ]; then node_backup="$work/node-backup"; cp -p "$node_file" "$node_backup"; else node_backup=none; fi
  fi
  cat > "$node_file" <<JSON
{"isUsernode": true,
 "clusters": [{"name": "bench", "server": "$server", "namespaces": [{"name": "team-a"}]}],
 "contexts": [{"name": "bench", "cluster": "bench"}],
 "currentContext": "bench"}
JSON
}

startup() {
  need kubectl
  place_node_file "localhost:9000"
  cat > "$work/kubeconfig" <<'YAML'
apiVersion: v1
kind: Config
clusters:
- name: bench
  cluster:
    server: https://localhost:9000
contexts:
- name: bench
  context:
    cluster: bench
current-context: bench
users: []
YAML
  local k_ms v_ms c_ms k_kib v_kib c_kib
  k_ms=$(median_ms kubectl "kubectl --kubeconfig $work/kubeconfig config view")
  v_ms=$(median_ms version "$VQCTL --version")
  c_ms=$(median_ms view "$VQCTL --vqconfig $node_file config view")
  k_kib=$(peak_kib kubectl --kubeconfig "$work/kubeconfig" config view)
  v_kib=$(peak_kib "$VQCTL" --version)
  c_kib=$(peak_kib "$VQCTL" --vqconfig "$node_file" config view)
  echo "startup (target: wall ratio <= 0.2, peak ratio <= 0.5)"
  report "vqctl --version" "$v_ms" "$k_ms" "$v_kib" "$k_kib"
  report "vqctl config view" "$c_ms" "$k_ms" "$c_kib" "$k_kib"
}

start_devserver() {
  "$DEVSERVER" --listen 127.0.0.1:0 "$@" > "$work/devserver.out" 2>"$work/devserver.err" &
  pids+=($!)
  for _ in $(seq 1 200); do
    grep -q '^listening on ' "$work/devserver.out" 2>/dev/null && break
    sleep 0.05
  done
  sed -n 's/^listening on //p' "$work/devserver.out"
}

remote() {
  need etcd
  need etcdctl
  local address
  address=$(start_devserver)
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
  echo "remote (target: wall ratio <= 0.5, peak ratio <= 0.5)"
  report "vqctl types" "$v_ms" "$e_ms" "$v_kib" "$e_kib"
}

case "${1:-all}" in
  startup) startup ;;
  remote) remote ;;
  all) startup; remote ;;
  *) echo "usage: $0 startup|remote|all" >&2; exit 2 ;;
esac
