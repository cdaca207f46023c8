#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test;
# the concurrency tests run a second time under ThreadSanitizer. Compiler warnings fail the
# build. BELU_JOBS sets how many jobs ninja and ctest run at once (all cores by default).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
"$ROOT/scripts/setup.sh"

JOBS="${BELU_JOBS:-$(nproc)}"
[[ "$JOBS" =~ ^[1-9][0-9]*$ ]] ||
  { echo "BELU_JOBS must be a whole number above 0, not '$JOBS'"; exit 2; }
# The end-to-end tests start the sanitized zr thousands of times. With the default 256 MB
# quarantine of freed blocks nearly every allocation of a run lands on a fresh page, and the page
# faults took a third of each run. A use after free is still found while the block is among the
# last 32 MB freed.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:quarantine_size_mb=32"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# Line tables are what the sanitizers' reports need; full debug information made every
# compile and link a sixth longer.
DEBUG_INFO=(-DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1)
cmake -S "$ROOT" -B "$ROOT/build/asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBELU_SANITIZE=ON -DBELU_WERROR=ON \
  "${DEBUG_INFO[@]}"
ninja -C "$ROOT/build/asan" -j "$JOBS"
# ctest_run DIR ARGS...: runs ctest and adds the number of tests it ran to $passed (set -e and
# pipefail end the script on the first failing run).
passed=0
ctest_run() {
  local dir=$1 log
  shift
  log="$(mktemp)"
  ctest --test-dir "$dir" --output-on-failure -j "$JOBS" "$@" | tee "$log"
  passed=$((passed + $(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$log")))
  rm -f "$log"
}
ctest_run "$ROOT/build/asan"

# ThreadSanitizer: the tests whose names say they exercise several threads.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
cmake -S "$ROOT" -B "$ROOT/build/tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBELU_TSAN=ON -DBELU_WERROR=ON \
  "${DEBUG_INFO[@]}"
ninja -C "$ROOT/build/tsan" -j "$JOBS"
ctest_run "$ROOT/build/tsan"

# A limit of address space (ulimit -v) cannot be set under AddressSanitizer, whose shadow memory
# takes terabytes of it, and its malloc is not the C library's: what a chunk gives back before
# the next, as address space and as resident memory, what zr import and zr export take, and the
# words of a shortage under a real limit, are checked on a Release zr with the test build's pauses;
# so is TSTBELU under each of its allocations failed, a thousand runs that take milliseconds here.
cmake -S "$ROOT" -B "$ROOT/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBELU_WERROR=ON \
  -DBELU_FAULT_INJECTION=ON
ninja -C "$ROOT/build/release" -j "$JOBS" zr zrbelu belu belucat zrtstbelu tstbelu
ctest_run "$ROOT/build/release" -R "^zr_e2e_(memory_across_chunks(_resident)?|import_export_memory|shortage_(named|words)|tstbelu_allocations)$"

# Fuzzing: each libFuzzer target of fuzz/ runs for a bounded time from its seed corpus and the
# inputs that once found a fault; a crash, hang, leak or sanitizer report fails the run.
FUZZ_SECONDS="${BELU_FUZZ_SECONDS:-30}"
cmake -S "$ROOT" -B "$ROOT/build/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBELU_FUZZ=ON \
  -DBELU_TESTS=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
ninja -C "$ROOT/build/fuzz" -j "$JOBS"
# fuzz_target TARGET: one target's bounded run; its log and any crashing input stay in its folder.
fuzz_target() {
  local target=$1 name work
  name="$(basename "$target" _fuzz)"
  work="$ROOT/build/fuzz/runs/$name"
  rm -rf "$work" && mkdir -p "$work/corpus"
  local inputs=("$ROOT/fuzz/corpus/$name") options=()
  [ -d "$ROOT/fuzz/regressions/$name" ] && inputs+=("$ROOT/fuzz/regressions/$name")
  [ -f "$ROOT/fuzz/$name.dict" ] && options+=(-dict="$ROOT/fuzz/$name.dict")
  if ! "$target" -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      ${options[@]+"${options[@]}"} -artifact_prefix="$work/" "$work/corpus" "${inputs[@]}" >"$work/log" 2>&1; then
    tail -n 80 "$work/log"
    echo "fuzz: $name found a fault; the input is in $work (keep it in fuzz/regressions/$name)"
    return 1
  fi
  echo "fuzz: $name ran for ${FUZZ_SECONDS} s: $(grep -h 'stat::number_of_executed_units' "$work/log")"
  # belu_run says how many of its runs reached the optimisation.
  grep -h "^$name: " "$work/log" || true
}
# The targets run $JOBS at a time, each on a core of its own.
fuzz_failed=0
running=0
for target in "$ROOT"/build/fuzz/fuzz/*_fuzz; do
  if [ "$running" -ge "$JOBS" ]; then
    wait -n || fuzz_failed=1
    running=$((running - 1))
  fi
  fuzz_target "$target" &
  running=$((running + 1))
  passed=$((passed + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || fuzz_failed=1
  running=$((running - 1))
done
[ "$fuzz_failed" -eq 0 ] || exit 1
# One closing line for the whole run: every ctest case of both builds and every fuzz target.
echo "test.sh: $passed passed, 0 failed"
