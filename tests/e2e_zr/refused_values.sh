#!/usr/bin/env bash
# A refused value is shown so that it reads back as itself: "%g" where that is exact, else the
# fewest digits that are. "%g" alone rounded to six digits, so a value just past its bound read
# as the bound: a price of 100000001 showed as "PRICE = 1e+08.", a demand of 1000000001 as
# "1e+09", a revenue of 1.0000001e14 as "1e+14". The ERROR line and, with DQMODE=1, the
# finding in dq_messages say the same.
#
# refused_values.sh ZR SOURCE_DIR
set -u
. "$(dirname "$0")/common.sh"

# One hotel (data path hotel, instance 1) of workflow 1, and its OPEMODE=1 variant.
generate() {
  python3 "$SOURCE/scripts/gen_hotel.py" --out "$WORK/csv_$1" --nights 7 --instances 1 \
    --room-types 2 --segments 2 --lengths 2 --windows 2 --prices 2 "${@:2}" >/dev/null &&
    "$SOURCE/scripts/make_library.sh" "$WORK/csv_$1" "$WORK/$1" "$ZR" >/dev/null ||
    { echo "FAIL: library $1"; exit 1; }
}
generate w1
generate ope --opemode 1

# run LIBRARY TABLE SQL OPTIONS: a fresh copy of the library, SQL on the hotel's table, then
# BELU with OPTIONS; zr's output in $WORK/out.
run() {
  rm -rf "$WORK/lib" && cp -r "$WORK/$1" "$WORK/lib"
  sql "$WORK/lib/hotel/$2.qdxdat" "$3" >/dev/null || return 1
  (cd "$WORK/lib" && "$ZR" --lib "lib=$WORK/lib" \
    -e "BELU INSTANCE_TABLE=lib.instances CURRENT_PERIOD=24472 WORKFLOW=1 $4;") \
    >"$WORK/out" 2>&1
  ! grep -qE 'Assertion|AddressSanitizer|runtime error' "$WORK/out"
}

# Each case: name | library | OPEMODE | table | SQL | the text of the error and the finding.
while IFS='|' read -r name library opemode table statement text; do
  if ! run "$library" "$table" "$statement" "OPEMODE=$opemode"; then
    fail "$name: the run failed"
    continue
  fi
  grep '^ERROR: ' "$WORK/out" | grep -qF -- "$text" || fail "$name: no error '$text'"
  if ! run "$library" "$table" "$statement" "OPEMODE=$opemode DQMODE=1"; then
    fail "$name, data-quality mode: the run failed"
    continue
  fi
  quoted=${text//\'/\'\'}
  [ "$(sql "$WORK/lib/hotel/dq_messages.qdxdat" "select count(*) from dq_messages
      where trim(error_lvl) = 'ERROR' and instr(message, '$quoted') > 0")" -gt 0 ] ||
    fail "$name, data-quality mode: no finding '$text'"
done <<'EOF'
price 100,000,001|w1|0|price_grid_forecast|update price_grid_forecast set price = 100000001 where rowid = 3|Row 3, is invalid: PRICE = 100000001.
demand 1,000,000,001|w1|0|demand_forecast|update demand_forecast set demand = 1000000001 where rowid = 1|Row 1, is invalid: DEMAND = 1000000001.
revenue 1.0000001e14|w1|0|sold_information|update sold_information set revenue = 1.0000001e14 where rowid = 1|Row 1, is invalid: REVENUE = 1.0000001e+14.
price 1e9: six digits are exact|w1|0|price_grid_forecast|update price_grid_forecast set price = 1e9 where rowid = 3|Row 3, is invalid: PRICE = 1e+09.
price 100000000.5|w1|0|price_grid_forecast|update price_grid_forecast set price = 100000000.5 where rowid = 3|Row 3, is invalid: PRICE = 100000000.5.
forecast demand 1,000,000,001|ope|1|base_occupancy_forecast|update base_occupancy_forecast set base_demand = 1000000001 where rowid = 1|Invalid value 1000000001 in table base_occupancy_forecast, column base_demand, for prod_id=
forecast demand 1e10|ope|1|base_occupancy_forecast|update base_occupancy_forecast set base_demand = 1e10 where rowid = 1|Invalid value 1e+10 in table base_occupancy_forecast, column base_demand, for prod_id=
EOF

echo "$failures failed"
[ "$failures" -eq 0 ]
