#!/usr/bin/env bash
# Memory sized by a value in one hotel's data costs that hotel alone. Two hotels on two data
# paths; hotel1's data asks for more than an instance may hold (each night's bid-price vectors
# of workflow 1, the tables of workflow 3's programme together), or for a block the machine
# does not give. hotel1 fails (status 3) with an error that names it and the cause, or under
# DQMODE=1 with that finding in its dq_messages; hotel2 gets its results (or no finding); the
# run ends with 0, with one thread and with four.
#
# A machine that gives no more memory is the test build's BELU_ALLOCATION_LIMIT (a block
# larger fails as an allocation that finds no memory): a limit of address space would not
# hold the address sanitizer's shadow memory. Without the test build those cases say skipped.
#
# memory_per_hotel.sh ZR SOURCE_DIR
set -u
. "$(dirname "$0")/common.sh"

# library NAME GENERATOR-OPTIONS...: a two-hotel library in $WORK/NAME.
library() {
  local name=$1
  shift
  python3 "$SOURCE/scripts/gen_hotel.py" --out "$WORK/$name.csv" --instances 2 --paths 2 "$@" \
    >/dev/null && "$SOURCE/scripts/make_library.sh" "$WORK/$name.csv" "$WORK/$name" "$ZR" \
    >/dev/null || { echo "FAIL: library $name"; exit 1; }
}
# Workflow 1 with eight room types (a night's vectors grow with room types times capacity);
# workflow 3 over one night, its booking windows all ahead at CURRENT_PERIOD=24382.
library w1 --nights 3 --room-types 8 --segments 1 --lengths 1 --windows 1 --prices 2
library w3 --workflow 3 --nights 1

# What makes hotel1 too large, given its folder.
capacity() { sql "$1/resource_capacity.qdxdat" "update resource_capacity set effective_capacity = $2"; }
leg_vectors() { capacity "$1" 100000; }
time_dp_tables() {
  capacity "$1" 1000 &&
    sql "$1/booking_pace_forecast.qdxdat" \
      "update booking_pace_forecast set cumulative_demand = cumulative_demand * 100"
}
# Vectors of 1.3 MB, below what a night may hold, above the limit the case sets.
large_blocks() { capacity "$1" 10000; }

# Each case: name | library | statement options | what hotel1 gets | the test build's limit |
# hotel1's and hotel2's instances | hotel2's result table | the text of the error or finding.
cases='leg vectors|w1|CURRENT_PERIOD=24472 WORKFLOW=1|leg_vectors||1 2|bid_price|the leg optimisation of night 24472 would hold 19200012 bid-price values
leg vectors, data-quality mode|w1|CURRENT_PERIOD=24472 WORKFLOW=1 DQMODE=1|leg_vectors||1 2|dq|the leg optimisation of night 24472 would hold 19200012 bid-price values
time-dp tables|w3|CURRENT_PERIOD=24382 WORKFLOW=3|time_dp_tables||1001 2001|time_dp_bid_price|the time-dp tables of its 3 resources would take
time-dp tables, data-quality mode|w3|CURRENT_PERIOD=24382 WORKFLOW=3 DQMODE=1|time_dp_tables||1001 2001|dq|the time-dp tables of its 3 resources would take
no memory, one thread|w1|CURRENT_PERIOD=24472 WORKFLOW=1|large_blocks|1000000|1 2|bid_price|Out of memory while instance 1 of data path '"'hotel1'"' was optimised
no memory, four threads|w1|CURRENT_PERIOD=24472 WORKFLOW=1 MAX_CPU_THREADS=4|large_blocks|1000000|1 2|bid_price|Out of memory while instance 1 of data path '"'hotel1'"' was optimised'

while IFS='|' read -r name lib options spoil limit ids results text; do
  if [ -n "$limit" ] && [ "${BELU_TEST_HOOKS:-}" != 1 ]; then
    echo "skipped: $name (needs the test build's BELU_ALLOCATION_LIMIT)"
    continue
  fi
  read -r one two <<<"$ids"
  rm -rf "$WORK/lib" && cp -r "$WORK/$lib" "$WORK/lib"
  "$spoil" "$WORK/lib/hotel1" >/dev/null || { fail "$name: cannot change hotel1"; continue; }
  status=0
  (cd "$WORK/lib" && env ${limit:+BELU_ALLOCATION_LIMIT=$limit} "$ZR" --lib "lib=$WORK/lib" \
    -e "BELU INSTANCE_TABLE=lib.instances $options;") >"$WORK/out" 2>&1 || status=$?
  if [ "$status" != 0 ] || grep -qE 'Assertion|AddressSanitizer|runtime error' "$WORK/out"; then
    fail "$name: the run did not end with 0 (exit $status) or met an internal check"
    continue
  fi
  grep -F -- "$text" "$WORK/out" | grep -q '^ERROR: ' || fail "$name: no error saying '$text'"
  if [ "$results" = dq ]; then
    found=$(sql "$WORK/lib/hotel1/dq_messages.qdxdat" "select count(*) from dq_messages
      where instance_id = $one and error_lvl = 'ERROR' and instr(message, '$text') > 0")
    [ "$found" = 1 ] || fail "$name: hotel1 has $found such findings, not 1"
    [ "$(sql "$WORK/lib/hotel2/dq_messages.qdxdat" \
      "select count(*) from dq_messages where error_lvl = 'ERROR'")" = 0 ] ||
      fail "$name: hotel2 has error findings"
    continue
  fi
  status_of() {
    sql "$WORK/lib/$1/optimization_status.qdxdat" "select cast(status_code as integer)
      from optimization_status where optimization_instance_id = $2"
  }
  [ "$(status_of hotel1 "$one")" = 3 ] || fail "$name: hotel1's status is not 3"
  [ "$(status_of hotel2 "$two")" = 0 ] || fail "$name: hotel2's status is not 0"
  [ "$(sql "$WORK/lib/hotel2/$results.qdxdat" "select count(*) from $results")" -gt 0 ] ||
    fail "$name: hotel2 has no $results rows"
  [ "$(sql "$WORK/lib/hotel1/$results.qdxdat" "select count(*) from $results")" = 0 ] ||
    fail "$name: hotel1 has $results rows"
done <<<"$cases"

echo "$failures failed"
[ "$failures" -eq 0 ]
