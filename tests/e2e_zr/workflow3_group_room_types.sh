#!/usr/bin/env bash
# Workflow 3 with a control group whose products lie on two room types: the programme has no
# state that two room types share, so the group cannot be decided. Instance 1001 (one night of
# a generated hotel) has product 201 (room type 2) linked to anchor 101 (room type 1): it fails
# with a finding that names the group, the products and the room types, and writes no price
# decisions; instance 1002, the next night without that row, writes its results. In
# data-quality mode the finding is a row of dq_messages.
#
# workflow3_group_room_types.sh ZR SOURCE_DIR
set -u
. "$(dirname "$0")/common.sh"

python3 "$SOURCE/scripts/gen_hotel.py" --out "$WORK/csv" --workflow 3 --nights 2 --room-types 2 \
  --segments 2 --windows 3 --prices 3 >/dev/null || { echo "FAIL: generator"; exit 1; }
echo "1001,1,201,1,LY" >>"$WORK/csv/decision_control_config.csv"
"$SOURCE/scripts/make_library.sh" "$WORK/csv" "$WORK/base" "$ZR" >/dev/null ||
  { echo "FAIL: make_library.sh"; exit 1; }
TEXT="control group 1 of instance_id 1001 has products on two room types: anchor product_id 101 \
cs_id 1 on resource_id 1, linked product_id 201 cs_id 1 on resource_id 2; workflow 3 decides a \
group on one room type only"

# run OPTIONS: BELU on a fresh copy of the library; output in $WORK/out, exit status in $status.
run() {
  rm -rf "$WORK/lib" && cp -r "$WORK/base" "$WORK/lib"
  status=0
  (cd "$WORK/lib" && "$ZR" --lib "lib=$WORK/lib" \
    -e "BELU INSTANCE_TABLE=lib.instances CURRENT_PERIOD=24432 WORKFLOW=3 $1;") \
    >"$WORK/out" 2>&1 || status=$?
}
HOTEL="$WORK/lib/hotel"

run ""
if [ "$status" -ge 128 ] || grep -qE 'Assertion|AddressSanitizer|runtime error' "$WORK/out"; then
  fail "the run crashed or met an internal check (exit $status)"
fi
[ "$(grep -cF "$TEXT" "$WORK/out")" = 1 ] || fail "the finding is not in the output once"
[ "$(sql "$HOTEL/optimization_status.qdxdat" "select cast(optimization_instance_id as integer),
  cast(status_code as integer) from optimization_status order by 1")" = "1001|3
1002|0" ] || fail "statuses are not 1001: 3 and 1002: 0"
[ "$(sql "$HOTEL/time_dp_price_decision.qdxdat" "select distinct
  cast(optimization_instance_id as integer) from time_dp_price_decision")" = 1002 ] ||
  fail "price decisions are not those of instance 1002 alone"

run "DQMODE=1"
[ "$status" = 0 ] || fail "data-quality mode: exit $status"
[ "$(sql "$HOTEL/dq_messages.qdxdat" "select cast(instance_id as integer), table_name, message
  from dq_messages where message like 'control group%'")" = "1001|DECISION_CONTROL_CONFIG|$TEXT" ] ||
  fail "data-quality mode: the finding is not one row of dq_messages"

echo "$failures failed"
[ "$failures" -eq 0 ]
