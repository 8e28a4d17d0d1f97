#!/usr/bin/env bash
# Builds the benchmarks (Release), generates the benchmark libraries once, and runs the
# micro-benchmarks and the end-to-end benchmark against the real binary; prints the tables.
#
#   scripts/bench.sh [--quick] [--conversations N] [--binary PATH]
#
# --quick takes fewer samples (about a minute in all); --conversations scales the library
# (default 5000, about 970,000 transcript segments and 350 MB per library); --binary measures
# another lirk-mcp build, for a before-and-after comparison. Libraries live in
# build-bench/lib and are made again only when missing. Run it on a quiet machine: the
# figures are wall-clock times.
set -euo pipefail
cd "$(dirname "$0")/.."

quick=()
conversations=5000
binary=""
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=(--quick) ;;
    --conversations) conversations="$2"; shift ;;
    --binary) binary="$2"; shift ;;
    *) echo "usage: scripts/bench.sh [--quick] [--conversations N] [--binary PATH]" >&2; exit 2 ;;
  esac
  shift
done

bash scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)
# Only what the benchmarks run is built, not the test suite.
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DLIRK_BUILD_BENCH=ON >/dev/null
cmake --build build-bench -j "$jobs" --target lirk-mcp generate_library bench_driver micro_bench session_bench
[ -n "$binary" ] || binary=build-bench/src/main/lirk-mcp

lib=build-bench/lib
mkdir -p "$lib"
plain="$lib/library-$conversations.sqlite"
analyzed="$lib/library-$conversations-analyzed.sqlite"
[ -f "$plain" ] || build-bench/bench/generate_library --out "$plain" --conversations "$conversations"
[ -f "$analyzed" ] || build-bench/bench/generate_library --out "$analyzed" --conversations "$conversations" --analyze

echo "== Micro-benchmarks (JSON writer, brief)"
if [ ${#quick[@]} -gt 0 ]; then
  build-bench/bench/micro_bench --benchmark_min_time=0.1
else
  build-bench/bench/micro_bench
fi
echo
echo "== Session over pipes"
build-bench/bench/session_bench 2>/dev/null
echo
echo "== End to end: $binary on $conversations conversations (load: $(uptime | sed 's/.*load average: //'))"
build-bench/bench/bench_driver --binary "$binary" --db "$plain" --analyzed-db "$analyzed" "${quick[@]}"
