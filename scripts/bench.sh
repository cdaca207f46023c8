#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them; each reports against its own baseline.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
"$ROOT/scripts/setup.sh"
# BELU_JOBS: how many jobs ninja runs at once (all cores by default).
JOBS="${BELU_JOBS:-$(nproc)}"
[[ "$JOBS" =~ ^[1-9][0-9]*$ ]] ||
  { echo "BELU_JOBS must be a whole number above 0, not '$JOBS'"; exit 2; }
cmake -S "$ROOT" -B "$ROOT/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBELU_BENCH=ON \
  -DBELU_TESTS=OFF
ninja -C "$ROOT/build/bench" -j "$JOBS"
for b in "$ROOT"/build/bench/bench/*_bench; do
  echo "== $(basename "$b")"
  "$b" "$@"
done
