#!/usr/bin/env bash
# The data-quality report as a user reads it: a defect of product_definition is one finding
# (the instance loader and the forecast instance's check read the table apart); a normal run
# with OPEMODE=1 writes no dq_messages; OPEMODE=1 on a library without the forecast-output
# tables names the missing tables.
#
# dq_report.sh ZR SOURCE_DIR
set -u
. "$(dirname "$0")/common.sh"
# library NAME GEN-FLAGS...: a generated hotel as table files in $WORK/NAME.
library() {
  local name=$1
  shift
  python3 "$SOURCE/scripts/gen_hotel.py" --out "$WORK/$name.csv" "$@" >/dev/null &&
    "$SOURCE/scripts/make_library.sh" "$WORK/$name.csv" "$WORK/$name" "$ZR" >/dev/null
}
# run NAME OPTIONS: BELU on library NAME; output in $WORK/out, exit status in $status.
run() {
  status=0
  (cd "$WORK/$1" && "$ZR" --lib "lib=$WORK/$1" \
    -e "BELU INSTANCE_TABLE=lib.instances CURRENT_PERIOD=24472 WORKFLOW=1 $2;") \
    >"$WORK/out" 2>&1 || status=$?
}
SMALL=(--nights 7 --room-types 2 --segments 2 --lengths 2 --windows 2 --prices 2)

# A product_definition row with quantity 0: one finding, in the output and in dq_messages.
library plain "${SMALL[@]}" || { echo "FAIL: library"; exit 1; }
sql "$WORK/plain/hotel/product_definition.qdxdat" \
  "update product_definition set quantity = 0 where rowid = 3"
run plain DQMODE=1
[ "$status" = 0 ] || fail "product_definition: exit $status"
[ "$(grep -c 'is invalid: QUANTITY = 0.' "$WORK/out")" = 1 ] ||
  fail "product_definition: the defect is not reported once in the output"
[ "$(sql "$WORK/plain/hotel/dq_messages.qdxdat" \
  "select count(*) from dq_messages where message like '%is invalid: QUANTITY = 0.%'")" = 1 ] ||
  fail "product_definition: the defect is not one row of dq_messages"

# OPEMODE=1 on a library made for demand_forecast: the missing tables are named.
rm -f "$WORK/plain/hotel/dq_messages.qdxdat"
run plain "OPEMODE=1 DQMODE=1"
grep -qF "OPEMODE=1 reads the demand from the forecast-output tables, and these are missing: by_var_list, model_parameter, dow_config, season_config, base_occupancy_forecast, ref_price_forecast" \
  "$WORK/out" || fail "OPEMODE=1 without forecast outputs: the missing tables are not named"
grep -q "CS_PROD_ATTR_META_INFO" "$WORK/out" &&
  fail "OPEMODE=1 without forecast outputs: the message about CS_PROD_ATTR_META_INFO"

# A normal run with OPEMODE=1 on the forecast-output variant writes no dq_messages.
library ope "${SMALL[@]}" --opemode 1 || { echo "FAIL: library (opemode 1)"; exit 1; }
run ope OPEMODE=1
[ "$status" = 0 ] || fail "OPEMODE=1: exit $status"
[ -e "$WORK/ope/hotel/dq_messages.qdxdat" ] && fail "OPEMODE=1: a normal run wrote dq_messages"
[ -e "$WORK/ope/hotel/bid_price.qdxdat" ] || fail "OPEMODE=1: no results"

echo "$failures failed"
[ "$failures" -eq 0 ]
