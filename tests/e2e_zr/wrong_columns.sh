#!/usr/bin/env bash
# A table of the wrong shape costs only its own data path: three hotels on three data paths,
# hotel 2's product_definition without its quantity and revenue_pct columns. Hotels 1 and 3 get
# status 0 and their results, with one instance or all three to a chunk; hotel 2 gets status 3
# and one error naming its data path, the table and the missing columns, never an internal
# assertion. In data-quality mode the same error is one row of hotel 2's dq_messages. A library
# made for another workflow is told so.
#
# wrong_columns.sh ZR SOURCE_DIR
set -u
. "$(dirname "$0")/common.sh"

# Only the tables the workflows require (and the booking windows the demand refers to): each
# table file is one zr run to make.
python3 "$SOURCE/scripts/gen_hotel.py" --out "$WORK/csv" --instances 3 --paths 3 --nights 3 \
  --room-types 2 --segments 2 --lengths 2 --windows 2 --prices 2 >/dev/null ||
  { echo "FAIL: generator"; exit 1; }
for table in cancel_noshow_forecast cost_of_walk_config decision_control_config \
  overbooking_upgrade_config revenue_adjustment sold_information upgrade_path_config; do
  rm -f "$WORK"/csv/hotel*/$table.csv
done
"$SOURCE/scripts/make_library.sh" "$WORK/csv" "$WORK/base" "$ZR" >/dev/null ||
  { echo "FAIL: make_library.sh"; exit 1; }
# hotel 2's product_definition keeps its first three columns only.
narrow="$WORK/base/hotel2/product_definition.qdxdat"
sql "$narrow" 'create table narrow ("optimization_instance_id" DOUBLE, "product_id" DOUBLE,
  "resource_id" DOUBLE)' &&
  sql "$narrow" "insert into narrow
    select optimization_instance_id, product_id, resource_id from product_definition" &&
  sql "$narrow" "drop table product_definition" &&
  sql "$narrow" "alter table narrow rename to product_definition" ||
  { echo "FAIL: narrowing"; exit 1; }

MESSAGE="table 'product_definition' of data path 'hotel2' lacks the columns quantity, revenue_pct"

# run LIBRARY OPTIONS: BELU on a fresh copy of LIBRARY in $WORK/lib; output in $WORK/out.
run() {
  rm -rf "$WORK/lib" && cp -r "$WORK/$1" "$WORK/lib"
  (cd "$WORK/lib" && "$ZR" --lib "lib=$WORK/lib" \
    -e "BELU INSTANCE_TABLE=lib.instances CURRENT_PERIOD=24472 $2;") >"$WORK/out" 2>&1
  if grep -qE 'Assertion|AddressSanitizer|runtime error|return code 9999' "$WORK/out"; then
    fail "$2: an internal assertion, a crash or a failed chunk"
  fi
}

status_of() {
  sql "$WORK/lib/hotel$1/optimization_status.qdxdat" \
    "select cast(status_code as integer) from optimization_status where optimization_instance_id = $1"
}

for chunk in 1 3; do
  run base "WORKFLOW=1 MAX_NUM_INSTANCES=$chunk"
  for hotel in 1 3; do
    [ "$(status_of $hotel)" = 0 ] || fail "chunks of $chunk: hotel $hotel's status is not 0"
    [ "$(sql "$WORK/lib/hotel$hotel/bid_price.qdxdat" 'select count(*) from bid_price')" -gt 0 ] ||
      fail "chunks of $chunk: hotel $hotel has no bid prices"
  done
  [ "$(status_of 2)" = 3 ] || fail "chunks of $chunk: hotel 2's status is not 3"
  [ "$(grep -cF -- "ERROR: $MESSAGE" "$WORK/out")" = 1 ] ||
    fail "chunks of $chunk: not one line '$MESSAGE'"
done

# A column its author declared as generated is read as any other: hotel 3's effective_capacity
# computed from a column cap0 of the same values gives the same bid prices.
"$ZR" export "$WORK/lib/hotel3/bid_price.qdxdat" >"$WORK/stored_capacity.csv"
cp -r "$WORK/base" "$WORK/generated"
capacity="$WORK/generated/hotel3/resource_capacity.qdxdat"
sql "$capacity" 'create table generated ("optimization_instance_id" DOUBLE, "resource_id" DOUBLE,
  "service_period" DOUBLE, cap0 DOUBLE,
  "effective_capacity" DOUBLE GENERATED ALWAYS AS (cap0) VIRTUAL)' &&
  sql "$capacity" "insert into generated
    select optimization_instance_id, resource_id, service_period, effective_capacity
    from resource_capacity" &&
  sql "$capacity" "drop table resource_capacity" &&
  sql "$capacity" "alter table generated rename to resource_capacity" ||
  fail "generated column: cannot make the table"
run generated "WORKFLOW=1 MAX_NUM_INSTANCES=3"
[ "$(status_of 3)" = 0 ] || fail "generated column: hotel 3's status is not 0"
"$ZR" export "$WORK/lib/hotel3/bid_price.qdxdat" >"$WORK/generated_capacity.csv"
cmp -s "$WORK/stored_capacity.csv" "$WORK/generated_capacity.csv" ||
  fail "generated column: hotel 3's bid prices differ from those of its stored capacities"
"$ZR" export "$capacity" | head -n 1 | grep -qx 'optimization_instance_id:double,resource_id:double,service_period:double,cap0:double,effective_capacity:double' ||
  fail "generated column: zr export leaves it out"

# Data-quality mode: one finding in hotel 2's dq_messages, none in the others', every chunk
# checked.
run base "WORKFLOW=1 DQMODE=1"
[ "$(sql "$WORK/lib/hotel2/dq_messages.qdxdat" \
  "select table_name || ': ' || error_lvl || ': ' || message from dq_messages
   where message like '%lacks the column%'")" = "PRODUCT_DEFINITION: ERROR: $MESSAGE" ] ||
  fail "DQMODE=1: hotel 2's dq_messages has not the one finding"
for hotel in 1 3; do
  [ "$(sql "$WORK/lib/hotel$hotel/dq_messages.qdxdat" \
    "select count(*) from dq_messages where message like '%lacks the column%'")" = 0 ] ||
    fail "DQMODE=1: hotel $hotel has a finding about columns"
done
grep -q 'Running in DQ mode, skipping optimization.' "$WORK/out" || fail "DQMODE=1: not checked"

# A library of workflow 1 run as workflow 3, and one of workflow 3 as workflow 1.
run base "WORKFLOW=3"
for hotel in 1 2 3; do
  grep -qF "ERROR: data path 'hotel$hotel' holds the input tables of workflow 1 or 2, not those of workflow 3 (WORKFLOW=3): it has no booking_pace_forecast" \
    "$WORK/out" || fail "WORKFLOW=3: hotel $hotel is not told the library is of workflow 1 or 2"
  [ "$(status_of $hotel)" = 3 ] || fail "WORKFLOW=3: hotel $hotel's status is not 3"
done
grep -q "current period cannot be greater" "$WORK/out" && fail "WORKFLOW=3: the parameter message"

# revenue_adjustment stays: its query, read without stays by workflow 3, must not be run.
python3 "$SOURCE/scripts/gen_hotel.py" --out "$WORK/csv3" --workflow 3 --nights 1 \
  --room-types 1 --segments 1 --windows 2 --prices 2 >/dev/null ||
  { echo "FAIL: workflow 3 generator"; exit 1; }
for table in cancel_noshow_forecast cancel_noshow_refund_config cost_of_walk_config \
  decision_control_config service_length_config sold_information; do
  rm -f "$WORK/csv3/$table.csv"
done
"$SOURCE/scripts/make_library.sh" "$WORK/csv3" "$WORK/dp" "$ZR" >/dev/null ||
  { echo "FAIL: workflow 3 library"; exit 1; }
run dp "WORKFLOW=1"
path=$(sql "$WORK/lib/instances.qdxdat" "select instance_path from instances limit 1")
grep -qF "ERROR: data path '$path' holds the input tables of workflow 3, not those of workflow 1 (WORKFLOW=1): it has no demand_forecast, service_length_config" \
  "$WORK/out" || fail "WORKFLOW=1: the library is not said to be of workflow 3"
[ "$(sql "$WORK/lib/$path/optimization_status.qdxdat" \
  "select group_concat(cast(status_code as integer)) from optimization_status")" = 3 ] ||
  fail "WORKFLOW=1: the workflow 3 library's instance has not status 3"

echo "$failures failed"
[ "$failures" -eq 0 ]
