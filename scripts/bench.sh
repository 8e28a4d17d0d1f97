#!/usr/bin/env bash
# Builds the benchmarks (Release), generates the benchmark libraries once, and runs the
# micro-benchmarks and the end-to-end benchmark against the real binary; prints the tables.
#
#   scripts/bench.sh [--quick] [--library 5000|20000] [--conversations N] [--people N]
#                    [--lib-dir DIR] [--binary PATH]
#
# --quick takes fewer samples (about a minute in all). --library picks one of the two
# benchmark scales: 5000 (the default: 5,000 conversations, 2,000 people, about 970,000
# transcript segments and 350 MB per library) or 20000 (20,000 conversations, 6,000 people,
# about 3.9 million segments and 1.4 GB per library, years of recording);
# --conversations and --people set any other scale. --lib-dir keeps the libraries elsewhere
# than build-bench/lib (the large one wants a roomy disk); they are made there only when
# missing, the analyzed one as a copy of the plain one. --binary measures another lirk-mcp
# build, for a before-and-after comparison. Run it on a quiet machine: the figures are
# wall-clock times.
set -euo pipefail
cd "$(dirname "$0")/.."

usage="usage: scripts/bench.sh [--quick] [--library 5000|20000] [--conversations N] [--people N] [--lib-dir DIR] [--binary PATH]"
quick=()
conversations=5000
people=2000
lib=build-bench/lib
binary=""
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=(--quick) ;;
    --library)
      case "${2:-}" in
        5000) conversations=5000; people=2000 ;;
        20000) conversations=20000; people=6000 ;;
        *) echo "$usage" >&2; exit 2 ;;
      esac
      shift ;;
    --conversations) conversations="$2"; shift ;;
    --people) people="$2"; shift ;;
    --lib-dir) lib="$2"; shift ;;
    --binary) binary="$2"; shift ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
  shift
done

bash scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)
# Only what the benchmarks run is built, not the test suite.
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DLIRK_BUILD_BENCH=ON >/dev/null
cmake --build build-bench -j "$jobs" --target lirk-mcp generate_library bench_driver micro_bench session_bench
[ -n "$binary" ] || binary=build-bench/src/main/lirk-mcp

mkdir -p "$lib"
# Named by the conversations alone at the two scales' own numbers of people.
name="library-$conversations"
case "$conversations:$people" in 5000:2000 | 20000:6000) ;; *) name="$name-$people" ;; esac
plain="$lib/$name.sqlite"
analyzed="$lib/$name-analyzed.sqlite"
[ -f "$plain" ] || build-bench/bench/generate_library --out "$plain" --conversations "$conversations" --people "$people"
if [ ! -f "$analyzed" ]; then
  # The same library with the statistics the app may have gathered: a copy, then ANALYZE.
  cp "$plain" "$analyzed.tmp"
  build-bench/bench/generate_library --analyze-only "$analyzed.tmp"
  mv "$analyzed.tmp" "$analyzed"
fi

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
echo "== End to end: $binary on $conversations conversations and $people people (load: $(uptime | sed 's/.*load average: //'))"
build-bench/bench/bench_driver --binary "$binary" --db "$plain" --analyzed-db "$analyzed" "${quick[@]}"
