#!/usr/bin/env bash
# The whole allocation sweep: every N of every phase of every scenario, in both modes, on all
# cores (tests/e2e_zr/allocation_sweep.py says what each run must hold); ctest's sweep tries a
# sample of them. It prints the runs of each phase, the failures by kind and their count. A
# Release build with the hooks (-DBELU_FAULT_INJECTION=ON) runs it in hours, the sanitizer
# build in about five times as long.
#
# scripts/allocation_sweep_dense.sh ZR [SCENARIO...]
#   BELU_SWEEP_STRIDE=K   every K-th N only, from an offset the seed gives
#   BELU_SWEEP_SEED=S     that offset's seed (by default the commit's)
#   BELU_JOBS=J           runs at once (by default every core)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
[ $# -ge 1 ] || { echo "usage: $0 ZR [SCENARIO...]" >&2; exit 2; }
ZR="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
shift
[ $# -gt 0 ] || set -- workflow1 workflow2 workflow3 opemode dqmode shared \
  import export import-over export-over
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
SWEEP_SOURCE="$ROOT" python3 "$ROOT/tests/e2e_zr/allocation_sweep.py" --dense "$ZR" "$WORK" "$@"
