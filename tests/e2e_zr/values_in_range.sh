#!/usr/bin/env bash
# A value of one hotel's tables that no hotel has, or whose arithmetic no night can hold, costs
# that hotel alone: on libraries of two hotels (data paths hotel1 and hotel2), each bad value in
# turn in hotel1. hotel1's instance stops (status 3) with an error naming the table, the row or
# keys, the column and the value; with DQMODE=1 the same text is its finding in dq_messages;
# hotel2 is published and the run ends with 0. Money and demand have ceilings too: a cost of
# walk of 1.7e308 gave workflow 3 infinite bid prices with status 0, an infinite price an
# infinite price decision. A booking curve that reached 20,000,000 days took
# the memory of the machine: its check comes before the curve is expanded, so the run takes
# what a sound one takes, without an address-space limit. A length of stay of 2^31-1 wrapped
# workflow 2's night arithmetic.
#
# values_in_range.sh ZR SOURCE_DIR
set -u
. "$(dirname "$0")/common.sh"

# Three libraries: workflow 1 (also run as workflow 2), workflow 1 with the forecast outputs
# (OPEMODE=1, three prices so that the reference price lies between two), and workflow 3 (one
# night).
two_hotels "$WORK/w1"
generate() {
  python3 "$SOURCE/scripts/gen_hotel.py" --out "$WORK/csv_$1" --nights "$2" --instances 2 \
    --paths 2 --room-types 2 --segments 2 --lengths 2 --windows 2 --prices 3 "${@:3}" \
    >/dev/null &&
    "$SOURCE/scripts/make_library.sh" "$WORK/csv_$1" "$WORK/$1" "$ZR" >/dev/null ||
    { echo "FAIL: library $1"; exit 1; }
}
generate ope 7 --opemode 1
# One segment, window and two prices: the time-based programme of the sound hotel takes a
# fraction of the time.
generate w3 1 --workflow 3 --segments 1 --windows 1 --prices 2

W1='WORKFLOW=1 CURRENT_PERIOD=24472'
W2='WORKFLOW=2 CURRENT_PERIOD=24472'
OPE='WORKFLOW=1 OPEMODE=1 CURRENT_PERIOD=24472'
W3='WORKFLOW=3 CURRENT_PERIOD=24432'

# status_of PATH ID: the instance's status code in optimization_status.
status_of() {
  sql "$WORK/lib/$1/optimization_status.qdxdat" \
    "select cast(status_code as integer) from optimization_status where optimization_instance_id = $2"
}

# run LIBRARY TABLE SQL OPTIONS: a fresh copy of the library, SQL on hotel1's table, then BELU
# with OPTIONS; zr's output in $WORK/out, its exit status in $status.
run() {
  rm -rf "$WORK/lib" && cp -r "$WORK/$1" "$WORK/lib"
  sql "$WORK/lib/hotel1/$2.qdxdat" "$3" >/dev/null || return 1
  status=0
  (cd "$WORK/lib" && "$ZR" --lib "lib=$WORK/lib" -e "BELU INSTANCE_TABLE=lib.instances $4;") \
    >"$WORK/out" 2>&1 || status=$?
  if [ "$status" != 0 ] || grep -qE 'Assertion|AddressSanitizer|runtime error' "$WORK/out"; then
    return 1
  fi
}

# Each case: name | library | statement options | hotel1's instance and hotel2's | table | SQL |
# the text of the error and of the finding.
while IFS='|' read -r name library options ids table statement text; do
  read -r mine theirs <<<"$ids"
  if ! run "$library" "$table" "$statement" "$options"; then
    fail "$name: the run ended with $status"
    continue
  fi
  [ "$(status_of hotel1 "$mine")" = 3 ] || fail "$name: hotel1's instance $mine is not status 3"
  grep '^ERROR: ' "$WORK/out" | grep -qF -- "$text" || fail "$name: no error '$text'"
  [ "$(status_of hotel2 "$theirs")" = 0 ] || fail "$name: hotel2's instance $theirs is not status 0"
  results=$(find "$WORK/lib/hotel2" -maxdepth 1 \( -name 'bid_price.qdxdat' -o \
    -name 'time_dp_bid_price.qdxdat' \) | head -n 1)
  [ -n "$results" ] && [ "$(sql "$results" "select count(*) from $(basename "$results" .qdxdat)")" \
    -gt 0 ] || fail "$name: hotel2 has no bid prices"
  if ! run "$library" "$table" "$statement" "$options DQMODE=1"; then
    fail "$name, data-quality mode: the run ended with $status"
    continue
  fi
  [ "$(sql "$WORK/lib/hotel1/dq_messages.qdxdat" "select count(*) from dq_messages
      where trim(error_lvl) = 'ERROR' and instr(message, '$text') > 0")" -gt 0 ] ||
    fail "$name, data-quality mode: no finding '$text'"
done <<EOF
curve to 20,000,000 days|ope|$OPE|1 2|booking_curve_forecast|update booking_curve_forecast set time_to_service = 20000000 where rowid = 6|Invalid value 20000000 in table booking_curve_forecast, row 6, column time_to_service: a booking curve reaches at most 3660 days before arrival, ten years
every curve to 999,999 days|ope|$OPE|1 2|booking_curve_forecast|update booking_curve_forecast set time_to_service = 999999 where time_to_service = 365|Invalid value 999999 in table booking_curve_forecast, row 12, column time_to_service: a booking curve reaches at most 3660 days
curve a day past ten years|ope|$OPE|1 2|booking_curve_forecast|update booking_curve_forecast set time_to_service = 3661 where rowid = 6|Invalid value 3661 in table booking_curve_forecast, row 6, column time_to_service
elasticity 1e9|ope|$OPE|1 2|elasticity_forecast|update elasticity_forecast set beta = 1e9|Invalid value 1e+09 in table elasticity_forecast, column beta, for product_id=
elasticity -1e9|ope|$OPE|1 2|elasticity_forecast|update elasticity_forecast set beta = -1e9|Invalid value -1e+09 in table elasticity_forecast, column beta, for product_id=
quantity 2,000,000,000|w1|$W1|1 2|product_definition|update product_definition set quantity = 2000000000 where rowid = 1|Row 1, is invalid: QUANTITY = 2000000000.
sold 1,000,000,000|w1|$W1|1 2|sold_information|update sold_information set sold = 1000000000|Row 1, is invalid: SOLD = 1000000000.
workflow 3 night 2,147,483,647|w3|$W3|1001 2001|instance_map|update instance_map set service_start = 2147483647|The following value in Table INSTANCE_MAP, Row 1, is invalid: SERVICE_START = 2147483647
workflow 3 night 1,000,000,000|w3|$W3|1001 2001|instance_map|update instance_map set service_start = 1000000000|The following value in Table INSTANCE_MAP, Row 1, is invalid: SERVICE_START = 1000000000
workflow 3 cost of walk 1.7e308|w3|$W3|1001 2001|cost_of_walk_config|update cost_of_walk_config set cost_of_walk = 1.7e308|The following combination in COST_OF_WALK_CONFIG table has invalid COST_OF_WALK: OPTIMIZATION_INSTANCE_ID=1001, RESOURCE_ID=1
workflow 3 cumulative demand 1e300|w3|$W3|1001 2001|booking_pace_forecast|update booking_pace_forecast set cumulative_demand = 1e300 where rowid = 1|has invalid CUMULATIVE_DEMAND table: OPTIMIZATION_INSTANCE_ID=1001
price infinite|w1|$W1|1 2|price_grid_forecast|update price_grid_forecast set price = 9e999 where rowid = 1|Row 1, is invalid: PRICE = inf.
workflow 2 deviation 1e300|w1|$W2|1 2|demand_forecast|update demand_forecast set demand_std = 1e300 where rowid = 1|Row 1, is invalid: DEMAND_STD = 1e+300.
workflow 2 length of stay 2,147,483,647|w1|$W2|1 2|service_length_config|insert into service_length_config values (10, 3, 2147483647)|Row 5, is invalid: SERVICE_LENGTH = 2147483647.
forecast price 1.7e308|ope|$OPE|1 2|price_grid_forecast|update price_grid_forecast set price = 1.7e308 where rowid = 1|Row 1, is invalid: PRICE = 1.7e+308.
EOF

echo "$failures failed"
[ "$failures" -eq 0 ]
