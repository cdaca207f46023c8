#!/usr/bin/env bash
# Workflow 2 (the randomized LP) end to end through zr on a small generated hotel (three
# nights, two room types, four scenarios): the run ends well, check_workflow2.py checks the
# result tables against the inputs, and a second run with four workers writes the same tables
# byte for byte. A missing python3 is a failure.
#
# example_workflow2.sh ZR SOURCE_DIR
set -u
ZR=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
SOURCE=$(cd "$2" && pwd)
command -v python3 >/dev/null || { echo "FAIL: python3 is missing"; exit 1; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
LIB="$WORK/lib"
python3 "$SOURCE/scripts/gen_hotel.py" --out "$WORK/csv" --nights 3 --room-types 2 \
  --segments 2 --lengths 2 --windows 2 --prices 3 >"$WORK/generate.log" 2>&1 ||
  { echo "FAIL: generator"; cat "$WORK/generate.log"; exit 1; }
# Four scenarios: scenario 0 with the expected demand, three drawn.
echo "1,2,num_rlp_scenarios,4" >>"$WORK/csv/instance_parameter.csv"
mkdir -p "$LIB/hotel"
for csv in "$WORK"/csv/*.csv; do
  name=$(basename "$csv" .csv)
  folder="$LIB/hotel"
  [ "$name" = instances ] && folder="$LIB"
  "$ZR" import "$csv" "$folder/$name.qdxdat" >/dev/null || { echo "FAIL: import $name"; exit 1; }
done

RESULTS="bid_price price_decision overbooking occupancy_revenue_forecast optimization_status
product_bid_price_final_1"
# run NAME WORKERS: one run (with the product bid-price tables of the debug output); its result
# tables are exported to $WORK/NAME.
run() {
  local status=0
  (cd "$LIB" && "$ZR" --lib "ex=$LIB" -e "BELU INSTANCE_TABLE=ex.instances \
CURRENT_PERIOD=24472 WORKFLOW=2 MAX_CPU_THREADS=$2 OPT_WRITE=1 TRACE='opt_debug_rlp';") \
    >"$WORK/out" 2>&1 || status=$?
  if [ "$status" != 0 ] || grep -q 'ERROR' "$WORK/out"; then
    echo "FAIL: run $1 ended with $status"
    grep -m 40 -E 'ERROR|FATAL|WARNING' "$WORK/out"
    exit 1
  fi
  mkdir -p "$WORK/$1"
  for table in $RESULTS; do
    "$ZR" export "$LIB/hotel/$table.qdxdat" >"$WORK/$1/$table.csv" ||
      { echo "FAIL: $1 wrote no $table"; exit 1; }
  done
  grep -q 'RLP completed 4 out of 4 simulations for Instance 1' "$WORK/out" ||
    { echo "FAIL: $1: four successful simulations not reported"; exit 1; }
}

run one 1
python3 "$SOURCE/tests/e2e_zr/check_workflow2.py" "$LIB/hotel" || exit 1
run four 4
for table in $RESULTS; do
  cmp -s "$WORK/one/$table.csv" "$WORK/four/$table.csv" ||
    { echo "FAIL: $table differs with four workers"; exit 1; }
done
echo "workflow 2: ok"
