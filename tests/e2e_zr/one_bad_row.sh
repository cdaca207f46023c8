#!/usr/bin/env bash
# One input row with a value far outside what a hotel has ends its own instance, never the run:
# two hotels on two data paths (made into table files by scripts/make_library.sh), one value
# of the first spoilt at a time; the run must end without a crash, write the second hotel's
# results, and the first must fail with a message that names what is wrong (or, where the
# value is usable, run through with the right result). Also checks make_library.sh on the
# one-path layout.
#
# one_bad_row.sh ZR SOURCE_DIR
set -u
. "$(dirname "$0")/common.sh"

GEN="$SOURCE/scripts/gen_hotel.py"
MAKE="$SOURCE/scripts/make_library.sh"
python3 "$GEN" --out "$WORK/csv" --nights 14 --instances 2 --paths 2 --room-types 3 \
  --segments 2 --lengths 2 --windows 2 --prices 3 || { echo "FAIL: generator"; exit 1; }
"$MAKE" "$WORK/csv" "$WORK/base" "$ZR" >/dev/null || { echo "FAIL: make_library.sh"; exit 1; }
for path in hotel1 hotel2; do
  [ -f "$WORK/base/$path/resource_capacity.qdxdat" ] ||
    { echo "FAIL: make_library.sh wrote no tables for $path"; exit 1; }
done

STATEMENT='BELU INSTANCE_TABLE=lib.instances CURRENT_PERIOD=24472 WORKFLOW=1;'
# run NAME SQL: a fresh copy of the library, SQL run on hotel1's table file named by its first
# word, then the statement; zr's output in $WORK/out, its exit status in $status.
run() {
  local name=$1 table=$2 statement=$3
  rm -rf "$WORK/lib" && cp -r "$WORK/base" "$WORK/lib"
  sql "$WORK/lib/hotel1/$table.qdxdat" "$statement" >/dev/null ||
    { fail "$name: cannot change $table"; return 1; }
  status=0
  (cd "$WORK/lib" && "$ZR" --lib "lib=$WORK/lib" -e "$STATEMENT") >"$WORK/out" 2>&1 || status=$?
  return 0
}

# status_of PATH ID: the instance's status code in optimization_status.
status_of() {
  sql "$WORK/lib/$1/optimization_status.qdxdat" \
    "select cast(status_code as integer) from optimization_status where optimization_instance_id = $2"
}

# survived NAME: the run ended (no crash, no internal assertion), the second hotel has its
# results and status 0.
survived() {
  local name=$1
  if [ "$status" -ge 128 ] || grep -qE 'Assertion|AddressSanitizer|runtime error' "$WORK/out"; then
    fail "$name: the run crashed or met an internal check (exit $status)"
    return 1
  fi
  [ "$(status_of hotel2 2)" = 0 ] || fail "$name: the second hotel's status is not 0"
  [ "$(sql "$WORK/lib/hotel2/bid_price.qdxdat" 'select count(*) from bid_price')" -gt 0 ] ||
    fail "$name: the second hotel has no bid prices"
}

# failed_with NAME TEXT: as survived, and the first hotel failed (status 3) with TEXT in the
# output.
failed_with() {
  local name=$1 text=$2
  survived "$name" || return 0
  [ "$(status_of hotel1 1)" = 3 ] || fail "$name: the first hotel's status is not 3"
  grep -qF -- "$text" "$WORK/out" || fail "$name: no line saying '$text'"
}

# A cost of walk or a sold revenue past what the LP solver takes: CLP aborted the process. Both
# lie far beyond the largest amount of money a row may hold, and are refused with their row.
run "cost of walk 1e26" cost_of_walk_config \
  "update cost_of_walk_config set cost_of_walk = 1e26 where rowid = 1" &&
  failed_with "cost of walk 1e26" "Row 1, is invalid: COST_OF_WALK = 1e+26."
run "sold revenue 1e30" sold_information \
  "update sold_information set revenue = 1e30 where rowid = 1" &&
  failed_with "sold revenue 1e30" "Row 1, is invalid: REVENUE = 1e+30."
# A horizon of six million years: per-night arrays took all the memory before any check.
run "opt_end_period 2147483647" instance_parameter \
  "update instance_parameter set parameter_value = '2147483647'
   where parameter_name = 'opt_end_period'" &&
  failed_with "opt_end_period 2147483647" \
    "the optimisation horizon of instance_id 1 is longer than 3660 nights"
# A capacity of two billion rooms: what grows with capacity took all the memory.
run "effective_capacity 2147483647" resource_capacity \
  "update resource_capacity set effective_capacity = 2147483647 where rowid = 3" &&
  failed_with "effective_capacity 2147483647" \
    "Row 3, is invalid: EFFECTIVE_CAPACITY = 2147483647."
# An override of two billion: remaining capacity plus it wrapped in 32 bits, so the night was
# written with nothing to sell. It is usable: the authorized capacity is held at 2147483647.
run "overbooking_override 2147483647" overbooking_upgrade_config \
  "update overbooking_upgrade_config set overbooking_override = 2147483647
   where resource_id = 1" && survived "overbooking_override 2147483647" && {
  [ "$(status_of hotel1 1)" = 0 ] || fail "overbooking_override: the first hotel's status is not 0"
  authorized=$(sql "$WORK/lib/hotel1/bid_price.qdxdat" \
    "select distinct authorized_capacity from bid_price where resource_id = 1 and service_period = 24472")
  [ "$authorized" = 2147483647.0 ] ||
    fail "overbooking_override: authorized capacity of resource 1 is '$authorized'"
}

# The one-path layout: the tables beside instances.csv go to the folder its path names.
python3 "$GEN" --out "$WORK/one" --nights 7 --room-types 2 --segments 1 --lengths 1 \
  --windows 1 --prices 2 || fail "generator, one path"
"$MAKE" "$WORK/one" "$WORK/one_lib" "$ZR" >/dev/null || fail "make_library.sh, one path"
status=0
(cd "$WORK/one_lib" && "$ZR" --lib "lib=$WORK/one_lib" -e "$STATEMENT") >"$WORK/out" 2>&1 ||
  status=$?
[ "$status" = 0 ] && [ "$(sql "$WORK/one_lib/hotel/optimization_status.qdxdat" \
  'select cast(status_code as integer) from optimization_status')" = 0 ] || fail "one path: the run"

echo "$failures failed"
[ "$failures" -eq 0 ]
