#!/usr/bin/env bash
# The result tables of a BELU run are the same byte for byte on every run and with any number
# of workers: three generated hotels, each on a data path of its own, run with one worker,
# again with one, and with four.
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

python3 "$SOURCE/scripts/gen_hotel.py" --out "$WORK/csv" --nights 10 --room-types 3 --segments 2 \
  --lengths 2 --windows 2 --prices 3 --instances 3 --paths 3 >"$WORK/generate.log" 2>&1 || { cat "$WORK/generate.log"; exit 1; }
mkdir -p "$WORK/lib"
(cd "$WORK/csv" && find . -name '*.csv') | while read -r csv; do
  table="$WORK/lib/${csv%.csv}.qdxdat"
  mkdir -p "$(dirname "$table")"
  "$ZR" import "$WORK/csv/$csv" "$table" >/dev/null || { echo "cannot import $csv"; exit 1; }
done || exit 1
(cd "$WORK/lib" && find . -name '*.qdxdat' | sort) >"$WORK/inputs"

failures=0
# run NAME WORKERS: one run; its result tables are moved to out/NAME.
run() {
  local out="$WORK/out/$1"
  (cd "$WORK/lib" && "$ZR" --lib lib="$WORK/lib" -e "BELU INSTANCE_TABLE=lib.instances \
CURRENT_PERIOD=24472 WORKFLOW=1 MAX_CPU_THREADS=$2 MAX_NUM_INSTANCES=3;") >"$WORK/journal" 2>&1
  local status=$?
  if [ "$status" -ne 0 ] || grep -q ERROR "$WORK/journal"; then
    echo "FAIL: run $1 ended with $status"
    cat "$WORK/journal"
    failures=$((failures + 1))
  fi
  (cd "$WORK/lib" && find . -name '*.qdxdat' | sort) | comm -23 - "$WORK/inputs" | while read -r f; do
    mkdir -p "$(dirname "$out/$f")"
    mv "$WORK/lib/$f" "$out/$f"
  done
}
run first 1
run again 1
run workers4 4

tables=$(cd "$WORK/out/first" && find . -name '*.qdxdat' | sort)
for path in hotel1 hotel2 hotel3; do
  for table in bid_price price_decision overbooking protection_level bid_price_vector \
    occupancy_revenue_forecast optimization_status; do
    if [ ! -s "$WORK/out/first/$path/$table.qdxdat" ]; then
      echo "FAIL: $path/$table was not written"
      failures=$((failures + 1))
    fi
  done
done
for name in again workers4; do
  other=$(cd "$WORK/out/$name" && find . -name '*.qdxdat' | sort)
  if [ "$other" != "$tables" ]; then
    echo "FAIL: run $name wrote other tables"
    diff <(echo "$tables") <(echo "$other")
    failures=$((failures + 1))
  fi
  for f in $tables; do
    if ! cmp -s "$WORK/out/first/$f" "$WORK/out/$name/$f"; then
      echo "FAIL: $f of run $name differs from the first run"
      failures=$((failures + 1))
    fi
  done
done
echo "$(echo "$tables" | wc -w) result tables compared, $failures failures"
[ "$failures" -eq 0 ]
