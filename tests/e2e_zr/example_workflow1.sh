#!/usr/bin/env bash
# Workflow 1 on the bundled example hotel, end to end through zr: two nights are made sold out
# (capacity below the rooms on the books), the run must end well, and check_workflow1.py checks
# the result tables against the inputs. A missing python3 is a failure (the test command
# installs it).
#
# example_workflow1.sh ZR SOURCE_DIR
set -u
ZR=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
SOURCE=$(cd "$2" && pwd)
command -v python3 >/dev/null || { echo "FAIL: python3 is missing"; exit 1; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
LIB="$WORK/lib"
mkdir -p "$LIB/hotel"
for csv in "$SOURCE"/examples/hotel/*.csv; do
  name=$(basename "$csv" .csv)
  folder="$LIB/hotel"
  [ "$name" = instances ] && folder="$LIB"
  "$ZR" import "$csv" "$folder/$name.qdxdat" >/dev/null || { echo "FAIL: import $name"; exit 1; }
done

# Suites (3) on the second night keep 11 of 19 rooms with 12 sold; standard rooms (1) on the
# third keep 48 of 120 with 60 sold. Either way what remains plus the overbooking limit is 0.
python3 - "$LIB/hotel/resource_capacity.qdxdat" <<'PY' || { echo "FAIL: capacity edit"; exit 1; }
import sqlite3, sys
with sqlite3.connect(sys.argv[1]) as db:
    for resource, night, rooms in ((3, 24473, 11), (1, 24474, 48)):
        n = db.execute("update resource_capacity set effective_capacity = ? "
                       "where resource_id = ? and service_period = ?", (rooms, resource, night)).rowcount
        assert n == 1, (resource, night)
PY

status=0
(cd "$LIB" && "$ZR" --lib "ex=$LIB" \
  -e 'BELU INSTANCE_TABLE=ex.instances CURRENT_PERIOD=24472 WORKFLOW=1 OPT_WRITE=1;') \
  >"$WORK/out" 2>&1 || status=$?
if [ "$status" != 0 ] || grep -q 'ERROR' "$WORK/out"; then
  echo "FAIL: the run ended with $status"
  head -n 40 "$WORK/out"
  exit 1
fi
python3 "$SOURCE/tests/e2e_zr/check_workflow1.py" "$LIB/hotel" 24473:3 24474:1
