#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test;
# the concurrency tests run a second time under ThreadSanitizer. Compiler warnings fail the
# build.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
"$ROOT/scripts/setup.sh"

JOBS="$(nproc)"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

cmake -S "$ROOT" -B "$ROOT/build/asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBELU_SANITIZE=ON -DBELU_WERROR=ON
ninja -C "$ROOT/build/asan"
ctest --test-dir "$ROOT/build/asan" --output-on-failure -j "$JOBS"

# ThreadSanitizer: the tests whose names say they exercise several threads.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
cmake -S "$ROOT" -B "$ROOT/build/tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBELU_TSAN=ON -DBELU_WERROR=ON
ninja -C "$ROOT/build/tsan"
ctest --test-dir "$ROOT/build/tsan" --output-on-failure -j "$JOBS" -R "Concurren|Threads"
