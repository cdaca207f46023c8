#!/usr/bin/env bash
# Memory that runs out at any allocation costs its owner alone. The test build fails the N-th
# allocation of a two-hotel run (once, or from then on) for N across every phase of workflows
# 1, 2 and 3, OPEMODE=1, DQMODE=1 and two hotels in one chunk with OPT_WRITE=1;
# allocation_sweep.py says which N and what each run must then hold.
#
# allocation_sweep.sh ZR SOURCE_DIR [SCENARIO...]
set -u
. "$(dirname "$0")/common.sh"
if [ "${BELU_TEST_HOOKS:-}" != 1 ]; then
  echo "skipped: the allocation sweep needs the test build's BELU_FAIL_ALLOCATION"
  exit 0
fi
shift 2
[ $# -gt 0 ] || set -- workflow1 workflow2 workflow3 opemode dqmode shared
SWEEP_SOURCE=$SOURCE python3 "$SOURCE/tests/e2e_zr/allocation_sweep.py" "$ZR" "$WORK" "$@"
