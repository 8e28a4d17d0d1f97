#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. This is the README's test command
# and exactly what CI runs.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLIRK_WERROR=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
# The whole suite again under ASan + UBSan (leaks included) and the concurrency tests under
# TSan, then a bounded fuzz run of every libFuzzer target (scripts/fuzz.sh for longer runs).
bash scripts/sanitize.sh
bash scripts/fuzz.sh 60
# The README demo against the binary just built, so it can never rot.
bash scripts/demo.sh --no-build --quiet
