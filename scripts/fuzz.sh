#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-14 (ASan + UBSan) and runs each one over a working
# copy of its seed corpus (fuzz/corpus/<target>/), two at a time.
# Usage: scripts/fuzz.sh [seconds per target] [target...]
#   The test command runs 60 s per target. For a longer hunt, run for example
#     scripts/fuzz.sh 3600                      # an hour per target
#     scripts/fuzz.sh 1800 fuzz_wire_message    # one target
#   New interesting inputs accumulate in $LIRK_FUZZ_BUILD_DIR/corpus/<target>/ between runs;
#   copy the useful ones into fuzz/corpus/ to keep them.
# Inputs that crash or break a property are kept in $LIRK_FUZZ_BUILD_DIR/findings/<target>/
# and make the script end with status 1; replay one with `<build>/fuzz/<target> <file>`.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(fuzz_wire_message fuzz_profile_registry fuzz_attendees fuzz_tool_args
           fuzz_search_expression fuzz_dates fuzz_json_writer)
fi
build=${LIRK_FUZZ_BUILD_DIR:-build-fuzz}
parallel=${LIRK_FUZZ_PARALLEL:-2}
cc=${LIRK_FUZZ_CC:-clang-14}
cxx=${LIRK_FUZZ_CXX:-clang++-14}

CC=$cc CXX=$cxx cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLIRK_BUILD_FUZZ=ON -DBUILD_TESTING=OFF -DLIRK_WERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target "${targets[@]}"

export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$build/logs"
run_one() {
  local target=$1
  local corpus="$build/corpus/$target" findings="$build/findings/$target"
  mkdir -p "$corpus" "$findings"
  cp -n fuzz/corpus/"$target"/* "$corpus"/ 2>/dev/null || true
  # -rss_limit_mb bounds a runaway input; -timeout flags one that hangs.
  "$build/fuzz/$target" "$corpus" -max_total_time="$seconds" -print_final_stats=1 \
    -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$findings/" \
    >"$build/logs/$target.log" 2>&1
}

status=0
pids=()
names=()
for target in "${targets[@]}"; do
  run_one "$target" &
  pids+=($!)
  names+=("$target")
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do sleep 1; done
done
results=()
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then results[$i]=ok; else results[$i]=FOUND; status=1; fi
done

printf '%-24s %12s %10s %8s  %s\n' target executions exec/s corpus result
for i in "${!names[@]}"; do
  log="$build/logs/${names[$i]}.log"
  runs=$(sed -n 's/^stat::number_of_executed_units:[[:space:]]*//p' "$log" || echo '?')
  rate=$(sed -n 's/^stat::average_exec_per_sec:[[:space:]]*//p' "$log" || echo '?')
  corpus=$(find "$build/corpus/${names[$i]}" -type f | wc -l)
  printf '%-24s %12s %10s %8s  %s\n' "${names[$i]}" "${runs:-?}" "${rate:-?}" "$corpus" "${results[$i]}"
  if [ "${results[$i]}" != ok ]; then
    echo "--- ${names[$i]}: last lines of $log" >&2
    tail -n 40 "$log" >&2
  fi
done
exit $status
