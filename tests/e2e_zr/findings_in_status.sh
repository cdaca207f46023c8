#!/usr/bin/env bash
# A status row never says less than the run printed about its instance: on two-hotel libraries
# (hotel1: instance 1 of forecast instance 10, hotel2: instance 2; three nights), one defect of
# hotel1's forecast-output or configuration tables at a time. The run prints ERROR or WARNING
# lines about hotel1's instance (or its forecast instance), skips what it cannot use and goes
# on: hotel1's optimization_status row says 2 for an error, 1 for a warning, and hotel1 still
# has its results; hotel2 says 0 with the results of a clean run. Under DQMODE=1 the same
# problem is a row of hotel1's dq_messages. Debug tables (OPT_WRITE=1) change no status, and
# a forecast instance's bad row costs its instances alone, with chunks of 1 or 4.
#
# findings_in_status.sh ZR SOURCE_DIR
set -u
. "$(dirname "$0")/common.sh"

# run LIB OPTIONS: BELU on $WORK/LIB; output in $WORK/out, exit status in $status.
run() {
  status=0
  (cd "$WORK/$1" && "$ZR" --lib "lib=$WORK/$1" \
    -e "BELU INSTANCE_TABLE=lib.instances CURRENT_PERIOD=24472 WORKFLOW=1 $2;") \
    >"$WORK/out" 2>&1 || status=$?
  if [ "$status" -ne 0 ] || grep -qE 'Assertion|AddressSanitizer|runtime error' "$WORK/out"; then
    fail "$1 $2: the run ended with $status or met an internal check"
    return 1
  fi
}
# facts: "STATUS1 STATUS2 ROWS1" of $WORK/lib (each hotel's status codes, hotel1's bid_price
# rows); hotel2's result tables (optimization_status aside), every row sorted, in
# $WORK/hotel2.results.
facts() {
  python3 - "$WORK/lib" "$WORK/hotel2.results" <<'PY'
import os, sys
from e2e_common import query
lib, out = sys.argv[1:]
def table(path, name, sql):
    return query(os.path.join(lib, path, name + ".qdxdat"), sql)
codes = ["/".join(str(c) for (c,) in table(p, "optimization_status",
                                           "select cast(status_code as integer) "
                                           "from optimization_status"))
         for p in ("hotel1", "hotel2")]
rows = table("hotel1", "bid_price", "select count(*) from bid_price")[0][0]
with open(out, "w") as f:
    for name in ("bid_price", "bid_price_vector", "occupancy_revenue_forecast", "overbooking",
                 "price_decision", "protection_level"):
        f.write(name + "\n")
        f.writelines(sorted(repr(r) + "\n" for r in table("hotel2", name, "select * from " + name)))
print(codes[0], codes[1], rows)
PY
}

two_hotels "$WORK/ope" --nights 3 --instances 2 --opemode 1
two_hotels "$WORK/plain" --nights 3 --instances 2
# The clean runs: both hotels 0, and hotel2's results to compare with.
for base in ope plain; do
  rm -rf "$WORK/lib" && cp -r "$WORK/$base" "$WORK/lib"
  option=""
  [ "$base" = ope ] && option="OPEMODE=1"
  run lib "$option" || { echo "FAIL: the clean run of $base"; exit 1; }
  read -r code1 code2 rows < <(facts)
  [ "$code1 $code2" = "0 0" ] && [ "$rows" -gt 0 ] ||
    { echo "FAIL: the clean run of $base: status $code1 and $code2, $rows bid prices"; exit 1; }
  mv "$WORK/hotel2.results" "$WORK/$base.hotel2"
done

# The debug tables asked for (OPT_WRITE=1) say nothing about the data: each table written is
# traced on a line of its own, no warning, and no status changes.
rm -rf "$WORK/lib" && cp -r "$WORK/ope" "$WORK/lib"
if run lib "OPEMODE=1 OPT_WRITE=1"; then
  read -r code1 code2 rows < <(facts)
  [ "$code1 $code2" = "0 0" ] || fail "OPT_WRITE=1: status $code1 and $code2 of a clean library"
  grep -q "^calling output_remdmd_for_debug prod_id=" "$WORK/out" ||
    fail "OPT_WRITE=1: no trace of the remaining-demand debug table"
  ! grep -qE "WARNING: calling|^$" "$WORK/out" ||
    fail "OPT_WRITE=1: the trace is a warning or leaves blank lines"
fi

# A status does not depend on how instances are chunked: a bad sold_information row of
# forecast instance 30 (instance 3) stops instance 3 alone, loaded with instance 1 (chunks of 4)
# or apart (chunks of 1).
two_hotels "$WORK/four" --nights 3
sql "$WORK/four/hotel1/sold_information.qdxdat" \
  "update sold_information set service_start = 0 where rowid = (select min(rowid)
   from sold_information where forecast_instance_id = 30)" >/dev/null
for chunk in 1 4; do
  rm -rf "$WORK/lib" && cp -r "$WORK/four" "$WORK/lib"
  run lib "MAX_NUM_INSTANCES=$chunk" || continue
  got=$(sql "$WORK/lib/hotel1/optimization_status.qdxdat" \
    "select cast(optimization_instance_id as integer) || ':' || cast(status_code as integer)
     from optimization_status order by 1" | tr '\n' ' ')
  [ "$got" = "1:0 3:3 " ] ||
    fail "a bad row of forecast instance 30, MAX_NUM_INSTANCES=$chunk: hotel1's statuses $got"
done

# Each case: name | library | hotel1's table | the statement that spoils it | the status code |
# the level of the lines printed | the instance id and type the finding names | the start of
# the text printed and found.
while IFS='|' read -r name base table statement code level id type text; do
  option=""
  [ "$base" = ope ] && option="OPEMODE=1"
  rm -rf "$WORK/lib" && cp -r "$WORK/$base" "$WORK/lib"
  sql "$WORK/lib/hotel1/$table.qdxdat" "$statement" >/dev/null ||
    { fail "$name: cannot change $table"; continue; }
  rm -rf "$WORK/dq" && cp -r "$WORK/lib" "$WORK/dq"
  run lib "$option" || continue
  grep -qF -- "$level: $text" "$WORK/out" || fail "$name: no line '$level: $text'"
  read -r code1 code2 rows < <(facts)
  [ "$code1" = "$code" ] || fail "$name: hotel1's status is $code1, not $code"
  [ "$rows" -gt 0 ] || fail "$name: hotel1 has no results"
  [ "$code2" = 0 ] || fail "$name: hotel2's status is $code2"
  cmp -s "$WORK/hotel2.results" "$WORK/$base.hotel2" || fail "$name: hotel2's results differ"
  run dq "$option DQMODE=1" || continue
  quoted=${text//\'/\'\'}
  [ "$(sql "$WORK/dq/hotel1/dq_messages.qdxdat" \
    "select count(*) from dq_messages where cast(instance_id as integer) = $id
     and cast(instance_type as integer) = $type and trim(error_lvl) = '$level'
     and substr(message, 1, length('$quoted')) = '$quoted'")" -gt 0 ] ||
    fail "$name: no $level row of dq_messages about instance $id (type $type): '$text'"
done <<'EOF'
booking curves of a product deleted|ope|booking_curve_forecast|delete from booking_curve_forecast where product_id = 101|2|ERROR|1|2|Cannot find remdmd_multi_helper forcast_instance_id=10 and remdmd_multi_key=101_1_1_
empty NOSHOW_EST_BY_VAR|ope|by_var_list|update by_var_list set value = '' where item_name = 'NOSHOW_EST_BY_VAR'|2|ERROR|10|1|Invalid byvar. Please check by_var_list dataset
no-show rows missing|ope|noshow_forecast|delete from noshow_forecast where product_id = 101|2|ERROR|10|1|Cannot find the data associated with noshow_lookup_key=101_1_
elasticity rows missing|ope|elasticity_forecast|delete from elasticity_forecast where product_id = 101|2|ERROR|10|1|Cannot find the data associated with beta_lookup_key=101_1_
base-occupancy rows missing|ope|base_occupancy_forecast|delete from base_occupancy_forecast where product_id = 101|2|ERROR|1|2|Cannot find arrival_los_demand for fcp==10_1_101_ dt=24472 los=1
model_parameter 'abc'|ope|model_parameter|update model_parameter set parameter_value = 'abc' where rowid = 1|2|ERROR|10|1|Invalid value 'abc' in table model_parameter, row 1, column parameter_value
model_parameter 1e10|ope|model_parameter|update model_parameter set parameter_value = '1e10' where rowid = 1|2|ERROR|10|1|Invalid value '1e10' in table model_parameter, row 1, column parameter_value
season_config ending at day 20,000,000|ope|season_config|update season_config set season_end = 20000000 where season_start = 24867|2|ERROR|10|1|Invalid Season_Config season_cfg_id=1 season_start=24867 season_end=20000000
curve a day past the windows|ope|booking_curve_forecast|update booking_curve_forecast set time_to_service = 366 where rowid = 6|1|WARNING|10|1|Value 366 in table booking_curve_forecast, row 6, column time_to_service lies beyond the end of the farthest booking window, 365 days before arrival
cost_of_walk missing|ope|cost_of_walk_config|delete from cost_of_walk_config where resource_id = 1|1|WARNING|1|2|OVERBOOKING_UPPER_BOUND is set to 0 for the following combination because COST_OF_WALK is not defined: OPTIMIZATION_INSTANCE_ID=1, SERVICE_PERIOD=24472, RESOURCE_ID=1.
demand_forecast row outside the horizon|plain|demand_forecast|insert into demand_forecast values (1, 1, 101, 24500, 1, 1, 1, 0.8, 0.4)|1|WARNING|1|2|The following combination in DEMAND_FORECAST table represents a service start period that is outside of optimization horizon: OPTIMIZATION_INSTANCE_ID=1, PRODUCT_ID=101, CUSTOMER_SEGMENT_ID=1, SERVICE_START=24500.
EOF

echo "$failures failed"
[ "$failures" -eq 0 ]
