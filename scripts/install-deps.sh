#!/usr/bin/env bash
# Installs exactly the Debian packages the build, the tests, the Debian package, the benchmarks and
# the fuzz targets use; does nothing when all are present. bash-completion is for the demo's and the
# tests' completion of bash; python3 runs the include check (scripts/include-cycles.py).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache clang-format git python3
  libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler libssl-dev
  nlohmann-json3-dev libyaml-cpp-dev libfmt-dev libspdlog-dev libcli11-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  bash-completion
)
# The shells whose completion the completion tests drive, besides bash: the tests' fixture
# (`completion_shells`) runs this with VQCTL_SHELL_DEPS=1.
if [ "${VQCTL_SHELL_DEPS:-0}" = 1 ]; then
  packages+=(zsh fish)
fi
# Building and checking the Debian package: dpkg-shlibdeps (dpkg-dev) and file for its dependencies,
# man to render the manual pages, lintian for policy.
if [ "${VQCTL_PACKAGE_DEPS:-0}" = 1 ]; then
  packages+=(dpkg-dev file man-db lintian)
fi
if [ "${VQCTL_BENCH_DEPS:-0}" = 1 ]; then
  packages+=(hyperfine jq etcd-server etcd-client time unzip valgrind python3)
fi
# The coverage-guided fuzz targets: clang 19 and its libFuzzer and sanitizer runtimes.
if [ "${VQCTL_FUZZ_DEPS:-0}" = 1 ]; then
  packages+=(clang-19 libclang-rt-19-dev)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
