#!/usr/bin/env bash
# The test command.
#
#   scripts/test.sh         installs what is missing, builds (GCC, warnings as errors), runs
#                           the whole ctest suite (the real-client test included) and the demo
#   scripts/test.sh --all   all of that, then everything else CI checks (.ci/run runs this):
#                           the official MCP conformance suite through a stdio-to-HTTP
#                           bridge in both protocol eras (scripts/conformance.sh), the
#                           format check, actionlint on the workflows, the MCP Bundle
#                           (validated and packed for Linux), the GCC Release (-O3) build, the
#                           clang-16 + libc++ build with the whole suite, the macOS compile
#                           check, the suite under ASan + UBSan, the concurrency tests under
#                           TSan, and a bounded fuzz run of every target
#
# Every step runs even when an earlier one failed (each builds in its own directory); the
# table at the end says which passed and how long each took, and the status is 1 if any
# failed. Every build treats warnings as errors. ccache is used when it is installed.
# LIRK_FUZZ_SECONDS sets the fuzz run per target (default 30).
set -euo pipefail
cd "$(dirname "$0")/.."

all=0
case "${1:-}" in
  --all) all=1 ;;
  "") ;;
  *) echo "usage: scripts/test.sh [--all]" >&2; exit 2 ;;
esac

if [ "$all" -eq 1 ]; then
  bash scripts/setup.sh --all
else
  bash scripts/setup.sh
fi

jobs=$(nproc 2>/dev/null || sysctl -n hw.ncpu 2>/dev/null || echo 2)
if [ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ] && command -v ccache >/dev/null 2>&1; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache
fi

# Runs one step in a subshell of its own, so that its first failing command ends it and only
# it, and records the outcome.
results=()
failed=0
step() {
  local name=$1
  shift
  printf '\n== %s\n' "$name"
  local start=$SECONDS outcome=passed
  ("$@") &
  wait $! || outcome=FAILED
  [ "$outcome" = passed ] || failed=$((failed + 1))
  results+=("$(printf '%-11s %-7s %5d s' "$name" "$outcome" $((SECONDS - start)))")
}

build() {
  set -e
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLIRK_WERROR=ON >/dev/null
  cmake --build build -j "$jobs"
}
suite() { ctest --test-dir build --output-on-failure -j "$jobs"; }
# The README demo against the binary just built, so it can never rot.
demo() { bash scripts/demo.sh --no-build --quiet; }
release() {
  set -e
  # What a packager builds, with the benchmarks (compiled only).
  cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DLIRK_WERROR=ON \
    -DLIRK_BUILD_BENCH=ON >/dev/null
  cmake --build build-release -j "$jobs"
}
libcxx() {
  set -e
  # LLVM 16's clang and libc++, the level of Xcode 15.
  CXX=clang++-16 CXXFLAGS=-stdlib=libc++ cmake -S . -B build-libcxx -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLIRK_WERROR=ON >/dev/null
  cmake --build build-libcxx -j "$jobs"
  ctest --test-dir build-libcxx --output-on-failure -j "$jobs"
}

step build build
step ctest suite
step demo demo
if [ "$all" -eq 1 ]; then
  step conformance bash scripts/conformance.sh
  step format bash scripts/format_check.sh
  step actionlint bash scripts/lint_workflows.sh
  step bundle bash scripts/pack_bundle.sh --smoke
  step macos bash scripts/macos_check.sh
  step libcxx libcxx
  step release release
  step asan bash scripts/sanitize.sh address
  step tsan bash scripts/sanitize.sh thread
  step fuzz bash scripts/fuzz.sh "${LIRK_FUZZ_SECONDS:-30}"
fi

printf '\n== Summary\n'
printf '%s\n' "${results[@]}"
echo "test.sh: $((${#results[@]} - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
