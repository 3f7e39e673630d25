#!/usr/bin/env bash
# Times a cold build of everything (the program, its libraries, the tests,
# the fixtures and the benchmarks) on N cores, with an empty compiler cache.
#   bench/build_time.sh [cores] [source folder]
# cores: how many cores the build may use (default 2); the build is pinned to
# the first N cores with taskset and runs N jobs. The source folder defaults
# to this checkout. Prints one line:
#   cold build: N cores, N steps, configure N s, build N s
set -euo pipefail
cores="${1:-2}"
source_dir="$(cd "${2:-$(dirname "$0")/..}" && pwd)"
available=$(nproc --all)
if [ "$cores" -gt "$available" ]; then
  echo "only $available cores here" >&2
  exit 1
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# An empty cache of its own: every compile is a miss, as on a fresh machine.
export CCACHE_DIR="$work/ccache"
mkdir -p "$CCACHE_DIR"
build_dir="$work/build"
pin=(taskset -c "0-$((cores - 1))")

start=$(date +%s)
"${pin[@]}" cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$work/configure.log"
configured=$(date +%s)
steps=$(ninja -C "$build_dir" -n | grep -c '^\[' || true)
"${pin[@]}" cmake --build "$build_dir" --parallel "$cores" >"$work/build.log" 2>&1 || {
  tail -40 "$work/build.log" >&2
  exit 1
}
built=$(date +%s)

echo "cold build: $cores cores, $steps steps, configure $((configured - start)) s, build $((built - configured)) s"
