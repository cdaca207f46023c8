#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them; each reports against its own baseline.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
"$ROOT/scripts/setup.sh"
cmake -S "$ROOT" -B "$ROOT/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBELU_BENCH=ON \
  -DBELU_TESTS=OFF
ninja -C "$ROOT/build/bench"
for b in "$ROOT"/build/bench/bench/*_bench; do
  echo "== $(basename "$b")"
  "$b" "$@"
done
