#!/usr/bin/env bash
# Runs the test extension's registered tests through zr and fails when its summary line
# ("Total Tests: N,  Passed: N,  Failed: N") is missing or counts a failure: the statement
# TSTBELU itself ends with 0 whatever its tests give.
#
# suite.sh ZR MODULE_DIR DATA_DIR [RUN_TEXT [TEST_COUNT]]
#   DATA_DIR: stored test data as typed CSV; each file is imported into the INPUT= folder,
#             keeping its sub-folders. A folder import.sh made is copied as it is. RUN_TEXT selects the tests (default: every test).
#   TEST_COUNT: when given, the number of tests the run text must select, so that a selection
#             that matches nothing does not pass.
set -u
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
ZR=$(absolute "$1")
MODULES=$(absolute "$2")
DATA=$3
RUN_TEXT=${4:-}
TEST_COUNT=${5:-}

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/output"
if [ -f "$DATA/.imported" ]; then
  # Imported once for the whole suite (import.sh): a copy, since tests may write into INPUT=.
  cp -R "$DATA" "$WORK/input"
else
  bash "$(dirname "$0")/import.sh" "$ZR" "$DATA" "$WORK/input" || exit 1
fi

# Tests that read instance folders by a path relative to the working directory (the RLP test's
# "unit_tests/belu/...") find the imported ones there.
[ -d "$WORK/input/unit_tests" ] && ln -s input/unit_tests "$WORK/unit_tests"

(cd "$WORK" && "$ZR" --modpath "$MODULES" \
  -e "TSTBELU RUN='$RUN_TEXT' INPUT='$WORK/input' OUTPUT='$WORK/output';") >"$WORK/out" 2>&1
status=$?
cat "$WORK/out"

summary=$(grep -E '^Total Tests: [0-9]+, +Passed: [0-9]+, +Failed: [0-9]+$' "$WORK/out" | tail -n 1)
if [ -z "$summary" ]; then
  echo "FAIL: no summary line (zr exit $status)"
  exit 1
fi
failed=$(echo "$summary" | sed -E 's/.*Failed: ([0-9]+)$/\1/')
total=$(echo "$summary" | sed -E 's/^Total Tests: ([0-9]+),.*/\1/')
if [ -n "$TEST_COUNT" ] && [ "$total" -ne "$TEST_COUNT" ]; then
  echo "FAIL: $summary (expected $TEST_COUNT tests)"
  exit 1
fi
if [ "$status" -ne 0 ] || [ "$failed" -ne 0 ]; then
  echo "FAIL: $summary (zr exit $status)"
  exit 1
fi
echo "PASS: $summary"
