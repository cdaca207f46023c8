#!/usr/bin/env bash
# A data path's tables go in through SQLite's own transaction: SIGKILL at the system calls of
# a path's publication over tables other programs' killed writers left (a committed update in a
# -wal, a hot journal), a connection kept open and another program's commits, readers that
# follow one another, the wait for a holder, and signals as a staged table is renamed or right
# before a commit; commit_kills.py says what each must leave.
#
# commit_kills.sh ZR SOURCE_DIR
set -u
. "$(dirname "$0")/common.sh"
if [ "${BELU_TEST_HOOKS:-}" != 1 ]; then
  echo "skipped: the cases need the test build's pause before a path's publication"
  exit 0
fi
COMMIT_KILLS_SOURCE=$SOURCE python3 "$SOURCE/tests/e2e_zr/commit_kills.py" "$ZR" "$WORK"
