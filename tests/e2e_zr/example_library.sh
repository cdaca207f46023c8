#!/usr/bin/env bash
# The hotel libraries of scripts/gen_hotel.py: the bundled example is what the generator
# writes, and generated libraries load without a single error finding (a data-quality run of
# BELU). A missing python3 is a failure (the test command installs it).
#
# example_library.sh ZR SOURCE_DIR
set -u
ZR=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
SOURCE=$(cd "$2" && pwd)
GEN="$SOURCE/scripts/gen_hotel.py"
command -v python3 >/dev/null || { echo "FAIL: python3 is missing"; exit 1; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
failures=0
fail() {
  failures=$((failures + 1))
  echo "FAIL: $1"
  [ -f "$WORK/out" ] && sed 's/^/    out: /' "$WORK/out" | head -n 40
}

# load NAME STATEMENT GEN-FLAGS...: generates a library, imports it as library "lib" (tables
# of each data path in their folder) and runs the statement in the library's folder; zr's
# output in $WORK/out, its exit status in $status.
load() {
  local name=$1 statement=$2
  shift 2
  local csv="$WORK/$name/csv" lib="$WORK/$name/lib"
  python3 "$GEN" --out "$csv" "$@" || { fail "$name: the generator ends with $?"; return 1; }
  mkdir -p "$lib"
  "$ZR" import "$csv/instances.csv" "$lib/instances.qdxdat" >/dev/null || return 1
  # One data path: its tables beside the instance table, for the path "hotel"; several: a
  # folder each.
  local table folder
  for table in $(cd "$csv" && find . -name '*.csv' ! -name instances.csv | sort); do
    folder=$(dirname "$table")
    [ "$folder" = . ] && folder=hotel
    mkdir -p "$lib/$folder"
    "$ZR" import "$csv/$table" "$lib/$folder/$(basename "$table" .csv).qdxdat" >/dev/null ||
      { fail "$name: cannot import $table"; return 1; }
  done
  status=0
  (cd "$lib" && "$ZR" --lib "lib=$lib" -e "$statement") >"$WORK/out" 2>&1 || status=$?
}

# no_findings NAME FOLDER...: the run ended well and wrote no error row to dq_messages of any
# data path.
no_findings() {
  local name=$1
  shift
  [ "$status" = 0 ] || fail "$name: exit $status"
  grep -q 'ERROR' "$WORK/out" && fail "$name: an error line"
  grep -qF "Running in DQ mode, skipping optimization." "$WORK/out" ||
    fail "$name: no data-quality run"
  local folder
  for folder in "$@"; do
    # No findings at all may leave no table.
    [ -f "$folder/dq_messages.qdxdat" ] || continue
    "$ZR" export "$folder/dq_messages.qdxdat" >"$WORK/dq" 2>&1 ||
      { fail "$name: cannot export dq_messages of $folder"; continue; }
    if grep -q ',ERROR,' "$WORK/dq"; then
      fail "$name: error findings in $folder"
      sed 's/^/    /' "$WORK/dq" | head -n 20
    fi
  done
  return 0
}

DQ='CURRENT_PERIOD=24472 WORKFLOW=1 DQMODE=1;'
# The bundled example: the generator's output byte for byte, and without findings.
if load example "BELU INSTANCE_TABLE=lib.instances $DQ"; then
  diff -r "$SOURCE/examples/hotel" "$WORK/example/csv" >"$WORK/diff" ||
    { fail "examples/hotel differs from the generator's output"; head -n 20 "$WORK/diff"; }
  no_findings "the example hotel" "$WORK/example/lib/hotel"
fi
# Three small hotels on two data paths (two share the first) and other sizes than the
# example's.
load two_paths "BELU INSTANCE_TABLE=lib.instances $DQ" --nights 14 --instances 3 --paths 2 \
  --room-types 4 --segments 5 --lengths 2 --windows 3 --prices 3 &&
  no_findings "three hotels on two data paths" "$WORK/two_paths/lib/hotel1" \
    "$WORK/two_paths/lib/hotel2"
# The variant whose demand comes from the forecast outputs.
load opemode1 "BELU INSTANCE_TABLE=lib.instances OPEMODE=1 $DQ" --nights 31 --opemode 1 &&
  no_findings "forecast-output variant (OPEMODE=1)" "$WORK/opemode1/lib/hotel"
# The tables of the time-based dynamic programme (workflow 3), one instance per night.
load workflow3 "BELU INSTANCE_TABLE=lib.instances CURRENT_PERIOD=24472 WORKFLOW=3 DQMODE=1;" \
  --workflow 3 --nights 3 --room-types 3 --segments 4 --windows 4 --prices 3 &&
  no_findings "workflow-3 hotel" "$WORK/workflow3/lib/hotel"

echo "$failures failed"
[ "$failures" -eq 0 ] || exit 1
