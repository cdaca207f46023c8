#!/usr/bin/env bash
# What runs after memory ran out costs nothing more: a writer's clean-up, the run's end and a
# chunk's debug tables under allocations the test build fails (after_failure.py).
#
# after_failure.sh ZR SOURCE_DIR
set -u
. "$(dirname "$0")/common.sh"
if [ "${BELU_TEST_HOOKS:-}" != 1 ]; then
  echo "skipped: the test needs the test build's BELU_FAIL_ALLOCATION"
  exit 0
fi
python3 "$SOURCE/tests/e2e_zr/after_failure.py" "$ZR" "$WORK" "$SOURCE"
