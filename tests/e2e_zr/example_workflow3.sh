#!/usr/bin/env bash
# Workflow 3 end to end through zr on a small generated hotel (two nights, each an instance of
# its own, priced 40 days ahead so that three booking windows are still open): the run ends
# well, check_workflow3.py checks the three time-DP tables against the
# inputs, and a second run with four workers writes the same tables byte for byte. A missing
# python3 is a failure.
#
# example_workflow3.sh ZR SOURCE_DIR
set -u
ZR=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
SOURCE=$(cd "$2" && pwd)
command -v python3 >/dev/null || { echo "FAIL: python3 is missing"; exit 1; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
LIB="$WORK/lib"
python3 "$SOURCE/scripts/gen_hotel.py" --out "$WORK/csv" --workflow 3 --nights 2 --room-types 2 \
  --segments 2 --windows 4 --prices 3 >"$WORK/generate.log" 2>&1 ||
  { echo "FAIL: generator"; cat "$WORK/generate.log"; exit 1; }
mkdir -p "$LIB/hotel"
for csv in "$WORK"/csv/*.csv; do
  name=$(basename "$csv" .csv)
  folder="$LIB/hotel"
  [ "$name" = instances ] && folder="$LIB"
  "$ZR" import "$csv" "$folder/$name.qdxdat" >/dev/null || { echo "FAIL: import $name"; exit 1; }
done

RESULTS="time_dp_bid_price time_dp_bw_partition time_dp_price_decision optimization_status"
# run NAME WORKERS: one run; its result tables are exported to $WORK/NAME.
run() {
  local status=0
  (cd "$LIB" && "$ZR" --lib "ex=$LIB" -e "BELU INSTANCE_TABLE=ex.instances \
CURRENT_PERIOD=24432 WORKFLOW=3 MAX_CPU_THREADS=$2;") >"$WORK/out" 2>&1 || status=$?
  if [ "$status" != 0 ] || grep -q 'ERROR' "$WORK/out"; then
    echo "FAIL: run $1 ended with $status"
    head -n 40 "$WORK/out"
    exit 1
  fi
  mkdir -p "$WORK/$1"
  for table in $RESULTS; do
    "$ZR" export "$LIB/hotel/$table.qdxdat" >"$WORK/$1/$table.csv" ||
      { echo "FAIL: $1 wrote no $table"; exit 1; }
  done
}

run one 1
python3 "$SOURCE/tests/e2e_zr/check_workflow3.py" "$LIB/hotel" || exit 1
run four 4
for table in $RESULTS; do
  cmp -s "$WORK/one/$table.csv" "$WORK/four/$table.csv" ||
    { echo "FAIL: $table differs with four workers"; exit 1; }
done
echo "workflow 3: ok"
