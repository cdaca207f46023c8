#!/usr/bin/env bash
# Memory that runs out while a data path's tables go in place: the test build fails each
# allocation of hotel1's publication in turn, once or from then on, with one path a chunk and
# with both in one; publication_memory.py says what each run must then hold.
#
# publication_memory.sh ZR SOURCE_DIR
set -u
. "$(dirname "$0")/common.sh"
if [ "${BELU_TEST_HOOKS:-}" != 1 ]; then
  echo "skipped: the publication's shortages need the test build's BELU_FAIL_ALLOCATION"
  exit 0
fi
PUBLICATION_SOURCE=$SOURCE python3 "$SOURCE/tests/e2e_zr/publication_memory.py" "$ZR" "$WORK"
