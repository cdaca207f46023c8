#!/usr/bin/env bash
# Memory that runs out inside the LP solver fails that instance as memory: the test build fails
# the allocations of the first LP of workflows 1 and 2 inside the solver's calls, once or to the
# end of the call; solver_shortage.py says what each run must then hold.
#
# solver_shortage.sh ZR SOURCE_DIR
set -u
. "$(dirname "$0")/common.sh"
if [ "${BELU_TEST_HOOKS:-}" != 1 ]; then
  echo "skipped: the solver's shortage needs the test build's BELU_FAIL_ALLOCATION"
  exit 0
fi
python3 "$SOURCE/tests/e2e_zr/solver_shortage.py" "$ZR" "$WORK" "$SOURCE"
