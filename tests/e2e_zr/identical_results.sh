#!/usr/bin/env bash
# The result tables of a BELU run are the same byte for byte on every run and with any number
# of workers: three generated hotels, each on a data path of its own, run with one worker,
# again with one, with four, and with four for one hotel at a time (its nights on several
# threads); then six hotels sharing two data paths (each path's tables
# hold the rows of three hotels, written in instance order), with one worker and with four
# and eight.
#
# identical_results.sh ZR SOURCE_DIR
set -u
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
ZR=$(absolute "$1")
SOURCE=$2
# A missing python3 or generator is a failure: the test command installs what the test needs.
command -v python3 >/dev/null || { echo "FAIL: python3 is missing"; exit 1; }
[ -f "$SOURCE/scripts/gen_hotel.py" ] || { echo "FAIL: the hotel generator is missing"; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

failures=0
RESULT_TABLES="bid_price price_decision overbooking protection_level bid_price_vector
  occupancy_revenue_forecast optimization_status"

# library NAME HOTELS PATHS: a generated library in $WORK/NAME/lib.
library() {
  local dir="$WORK/$1"
  python3 "$SOURCE/scripts/gen_hotel.py" --out "$dir/csv" --nights 10 --room-types 3 \
    --segments 2 --lengths 2 --windows 2 --prices 3 --instances "$2" --paths "$3" \
    >"$dir.generate.log" 2>&1 || { cat "$dir.generate.log"; exit 1; }
  mkdir -p "$dir/lib"
  (cd "$dir/csv" && find . -name '*.csv') | while read -r csv; do
    table="$dir/lib/${csv%.csv}.qdxdat"
    mkdir -p "$(dirname "$table")"
    "$ZR" import "$dir/csv/$csv" "$table" >/dev/null || { echo "cannot import $csv"; exit 1; }
  done || exit 1
  (cd "$dir/lib" && find . -name '*.qdxdat' | sort) >"$dir/inputs"
}

# run LIBRARY NAME WORKERS INSTANCES: one run; its result tables are moved to LIBRARY/out/NAME.
run() {
  local dir="$WORK/$1"
  local out="$dir/out/$2"
  (cd "$dir/lib" && "$ZR" --lib lib="$dir/lib" -e "BELU INSTANCE_TABLE=lib.instances \
CURRENT_PERIOD=24472 WORKFLOW=1 MAX_CPU_THREADS=$3 MAX_NUM_INSTANCES=$4;") >"$dir/journal" 2>&1
  local status=$?
  if [ "$status" -ne 0 ] || grep -q ERROR "$dir/journal"; then
    echo "FAIL: run $1/$2 ended with $status"
    cat "$dir/journal"
    failures=$((failures + 1))
  fi
  (cd "$dir/lib" && find . -name '*.qdxdat' | sort) | comm -23 - "$dir/inputs" | while read -r f; do
    mkdir -p "$(dirname "$out/$f")"
    mv "$dir/lib/$f" "$out/$f"
  done
}

# compare LIBRARY PATHS RUNS: every result table of each run against the library's run "first".
compare() {
  local dir="$WORK/$1"
  local tables
  tables=$(cd "$dir/out/first" && find . -name '*.qdxdat' | sort)
  for path in $2; do
    for table in $RESULT_TABLES; do
      if [ ! -s "$dir/out/first/$path/$table.qdxdat" ]; then
        echo "FAIL: $1: $path/$table was not written"
        failures=$((failures + 1))
      fi
    done
  done
  for name in $3; do
    other=$(cd "$dir/out/$name" && find . -name '*.qdxdat' | sort)
    if [ "$other" != "$tables" ]; then
      echo "FAIL: $1: run $name wrote other tables"
      diff <(echo "$tables") <(echo "$other")
      failures=$((failures + 1))
    fi
    for f in $tables; do
      if ! cmp -s "$dir/out/first/$f" "$dir/out/$name/$f"; then
        echo "FAIL: $1: $f of run $name differs from the first run"
        failures=$((failures + 1))
      fi
    done
  done
  echo "$1: $(echo "$tables" | wc -w) result tables compared"
}

library own 3 3
run own first 1 3
run own again 1 3
run own workers4 4 3
# One hotel per chunk: each has the four workers for its nights.
run own alone4 4 1
compare own "hotel1 hotel2 hotel3" "again workers4 alone4"

# Hotels 1, 3 and 5 share hotel1, 2, 4 and 6 hotel2. The instance table is reordered to
# 1, 3, 2, 4, 6, 5: a run of hotels on one path, and a path that comes back after another.
library shared 6 2
python3 - "$WORK/shared/lib/instances.qdxdat" <<'PY' || exit 1
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
table = db.execute("SELECT name FROM sqlite_master WHERE type = 'table'").fetchone()[0]
rows = {int(r[0]): r for r in db.execute('SELECT * FROM "%s"' % table)}
if sorted(rows) != [1, 2, 3, 4, 5, 6]:
    sys.exit("unexpected instances %s" % sorted(rows))
db.execute('DELETE FROM "%s"' % table)
marks = ",".join("?" * len(rows[1]))
db.executemany('INSERT INTO "%s" VALUES (%s)' % (table, marks), [rows[i] for i in (1, 3, 2, 4, 6, 5)])
db.commit()
PY
run shared first 1 6
run shared workers4 4 6
run shared workers8 8 6
run shared workers8again 8 6
compare shared "hotel1 hotel2" "workers4 workers8 workers8again"

echo "$failures failures"
[ "$failures" -eq 0 ]
