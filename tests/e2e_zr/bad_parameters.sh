#!/usr/bin/env bash
# Values a user types, end to end through zr on a tiny workflow-2 library (two hotels on one
# data path, run in one chunk; two nights, two room types, two scenarios): a parameter row
# that is no valid value fails its own hotel with a message that quotes the value and the
# valid values, and the other hotel gets its results; data-quality mode reports it as a
# finding. A sampling level outside 0 to 2 is warned about and runs as level 0. A length of
# stay configured far beyond the horizon runs.
#
# bad_parameters.sh ZR SOURCE_DIR
set -u
. "$(dirname "$0")/common.sh"

python3 "$SOURCE/scripts/gen_hotel.py" --out "$WORK/csv" --nights 2 --room-types 2 \
  --segments 2 --lengths 1 --windows 2 --prices 2 --instances 2 >/dev/null ||
  { echo "FAIL: generator"; exit 1; }
echo "-1,2,num_rlp_scenarios,2" >>"$WORK/csv/instance_parameter.csv"
"$SOURCE/scripts/make_library.sh" "$WORK/csv" "$WORK/base" "$ZR" >/dev/null ||
  { echo "FAIL: make_library.sh"; exit 1; }

# run NAME ROW OPTIONS: a fresh copy of the library with ROW (instance_id, instance_type,
# parameter_name, parameter_value; none when empty) added to instance_parameter, then workflow
# 2 with OPTIONS; zr's output in $WORK/out, its exit status in $status.
run() {
  local name=$1 row=$2 options=$3
  rm -rf "$WORK/lib" && cp -r "$WORK/base" "$WORK/lib"
  if [ -n "$row" ]; then
    sql "$WORK/lib/hotel/instance_parameter.qdxdat" \
      "insert into instance_parameter values ($row)" >/dev/null ||
      { fail "$name: cannot add the row"; return 1; }
  fi
  status=0
  (cd "$WORK/lib" && "$ZR" --lib "lib=$WORK/lib" -e "BELU INSTANCE_TABLE=lib.instances \
CURRENT_PERIOD=24472 WORKFLOW=2 MAX_NUM_INSTANCES=2 $options;") >"$WORK/out" 2>&1 || status=$?
  if [ "$status" -ge 128 ] || grep -qE 'Assertion|AddressSanitizer|runtime error' "$WORK/out"; then
    fail "$name: the run crashed or met an internal check (exit $status)"
    return 1
  fi
  return 0
}

status_of() {
  sql "$WORK/lib/hotel/optimization_status.qdxdat" \
    "select cast(status_code as integer) from optimization_status
     where optimization_instance_id = $1"
}

has_results() {
  [ "$(sql "$WORK/lib/hotel/bid_price.qdxdat" \
    "select count(*) from bid_price where optimization_instance_id = $1")" -gt 0 ]
}

# A row of hotel 1 that is no valid value: hotel 1 fails with TEXT in the output, hotel 2
# runs; in data-quality mode, FINDING is hotel 1's one finding in dq_messages.
while IFS='|' read -r name row text finding; do
  run "$name" "$row" "" || continue
  [ "$(status_of 1)" = 3 ] || fail "$name: hotel 1's status is not 3"
  [ "$(status_of 2)" = 0 ] || fail "$name: hotel 2's status is not 0"
  has_results 2 || fail "$name: hotel 2 has no bid prices"
  grep -qF -- "$text" "$WORK/out" || fail "$name: no line saying '$text'"
  run "$name, data-quality mode" "$row" "DQMODE=1" || continue
  [ "$(sql "$WORK/lib/hotel/dq_messages.qdxdat" \
    "select cast(instance_id as integer), table_name, trim(error_lvl), message from dq_messages
     where message like 'invalid%'")" = "1|instance_parameter|ERROR|$finding" ] ||
    fail "$name: dq_messages holds no finding '$finding'"
done <<'EOF'
two overbooking scenarios|1,2,'NUM_OVERBOOKING_SCENARIOS','2'|invalid num_overbooking_scenarios parameter value for instance_id 1: "2" (valid: 1 in workflow 2)|invalid num_overbooking_scenarios parameter value: "2" (valid: 1 in workflow 2)
a fraction of scenarios|1,2,'num_rlp_scenarios','2.5'|invalid num_rlp_scenarios parameter value for instance_id 1: "2.5" (valid: an integer from 1 to 10000)|invalid num_rlp_scenarios parameter value: "2.5" (valid: an integer from 1 to 10000)
EOF

# SAMPLING_LEVEL=257 is warned about and runs as level 0: the same results as SAMPLING_LEVEL=0.
# On the hotels with half their rooms, scarce enough that the levels draw demand to different
# bid prices (level 1's differ from level 0's), so that 257 wrapped round to level 1 shows.
mv "$WORK/base" "$WORK/wide" && cp -r "$WORK/wide" "$WORK/base" &&
  sql "$WORK/base/hotel/resource_capacity.qdxdat" \
    "update resource_capacity set effective_capacity = round(effective_capacity / 2)" ||
  fail "sampling level: cannot halve the rooms"
bid_prices() {
  for id in 1 2; do [ "$(status_of $id)" = 0 ] || fail "$1: hotel $id failed"; done
  "$ZR" export "$WORK/lib/hotel/bid_price.qdxdat" >"$WORK/$2.csv"
}
run "sampling level 0" "" "SAMPLING_LEVEL=0" && bid_prices "sampling level 0" level0
run "sampling level 1" "" "SAMPLING_LEVEL=1" && bid_prices "sampling level 1" level1
cmp -s "$WORK/level0.csv" "$WORK/level1.csv" &&
  fail "sampling levels 0 and 1 write the same bid prices: the hotel cannot tell them apart"
run "sampling level 257" "" "SAMPLING_LEVEL=257" && {
  grep -qF 'WARNING: SAMPLING_LEVEL=257 is not a sampling level (0, 1 or 2). Continue with the default level 0.' \
    "$WORK/out" || fail "sampling level 257: no warning"
  bid_prices "sampling level 257" level257
  cmp -s "$WORK/level0.csv" "$WORK/level257.csv" ||
    fail "sampling level 257: bid prices differ from level 0"
}
rm -rf "$WORK/base" && mv "$WORK/wide" "$WORK/base"

# A length of stay configured far beyond the horizon: the LP's scratch list of the stays over
# a night was sized by the square of the longest length (16 GB for 32768 nights).
rm -rf "$WORK/lib" && cp -r "$WORK/base" "$WORK/lib"
sql "$WORK/lib/hotel/service_length_config.qdxdat" \
  "insert into service_length_config values (10, 3, 40000)" >/dev/null ||
  fail "long stay: cannot add the row"
status=0
(cd "$WORK/lib" && "$ZR" --lib "lib=$WORK/lib" -e "BELU INSTANCE_TABLE=lib.instances \
CURRENT_PERIOD=24472 WORKFLOW=2 MAX_NUM_INSTANCES=2;") >"$WORK/out" 2>&1 || status=$?
if [ "$status" != 0 ] || grep -qE 'ERROR|Assertion|AddressSanitizer|runtime error' "$WORK/out"; then
  fail "long stay: the run ended with $status"
else
  for id in 1 2; do [ "$(status_of $id)" = 0 ] || fail "long stay: hotel $id failed"; done
  has_results 1 || fail "long stay: hotel 1 has no bid prices"
fi

echo "$failures failed"
[ "$failures" -eq 0 ]
