#!/usr/bin/env bash
# Sanitizer runs of the test suite:
#   address  builds everything with ASan + UBSan (LeakSanitizer included) and runs the whole
#            ctest suite;
#   thread   builds the session, server and end-to-end concurrency tests (back-pressure
#            included) with TSan and runs the tests labelled mcp, server or concurrency.
# Usage: scripts/sanitize.sh [address|thread|all]   (default: all)
# Build directories: $LIRK_ASAN_BUILD_DIR (default build-asan) and $LIRK_TSAN_BUILD_DIR
# (default build-tsan). Any sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

which_runs=${1:-all}
jobs=$(nproc 2>/dev/null || echo 2)
asan_dir=${LIRK_ASAN_BUILD_DIR:-build-asan}
tsan_dir=${LIRK_TSAN_BUILD_DIR:-build-tsan}

# clang builds the instrumented tree in about half the time g++ needs; either serves.
if [ -z "${CXX:-}" ] && command -v clang++-14 >/dev/null 2>&1; then
  export CC=clang-14 CXX=clang++-14
fi

# Errors end the process at once (also in the server processes the tests start), so a
# report can never pass unnoticed behind an exit status of 0.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

run_address() {
  echo "sanitize: ASan + UBSan build in $asan_dir" >&2
  cmake -S . -B "$asan_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLIRK_SANITIZE=address \
    -DLIRK_WERROR=ON >/dev/null
  cmake --build "$asan_dir" -j "$jobs"
  ctest --test-dir "$asan_dir" --output-on-failure -j "$jobs"
}

run_thread() {
  echo "sanitize: TSan build in $tsan_dir" >&2
  cmake -S . -B "$tsan_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLIRK_SANITIZE=thread \
    -DLIRK_WERROR=ON >/dev/null
  cmake --build "$tsan_dir" -j "$jobs" --target lirk-mcp mcp_test server_test e2e_concurrency_test \
    e2e_back_pressure_test e2e_interrupt_test
  ctest --test-dir "$tsan_dir" --output-on-failure -j "$jobs" -L '^(mcp|server|concurrency)$'
}

case "$which_runs" in
  address) run_address ;;
  thread) run_thread ;;
  all) run_address; run_thread ;;
  *) echo "usage: $0 [address|thread|all]" >&2; exit 2 ;;
esac
