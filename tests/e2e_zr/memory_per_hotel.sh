#!/usr/bin/env bash
# Memory sized by a value in one hotel's data costs that hotel alone. Two hotels on two data
# paths; hotel1's data asks for more than an instance may hold (each night's bid-price vectors
# of workflow 1, the tables of workflow 3's programme together), or for a block the machine
# does not give. hotel1 fails (status 3) with an error that names it and the cause, or under
# DQMODE=1 with that finding in its dq_messages; hotel2 gets its results (or no finding); the
# run ends with 0, with one thread and with four.
#
# A machine that gives no more memory is the test build's BELU_ALLOCATION_LIMIT (a block
# larger fails as an allocation that finds no memory) or BELU_ALLOCATION_BUDGET (the bytes a
# chunk may take, full from the first block refused): a limit of address space would not hold
# the address sanitizer's shadow memory. Without the test build those cases say skipped.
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
# A large hotel1 (120 nights, ten room types) beside a small hotel2.
library load --nights 120 --room-types 10 --segments 4 --lengths 3 --windows 4 --prices 4
library small --nights 60 --room-types 2 --segments 2 --lengths 2 --windows 2 --prices 2
rm -rf "$WORK/load/hotel2" && cp -r "$WORK/small/hotel2" "$WORK/load/"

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
# Nothing: hotel1 is larger than the memory the case gives a chunk.
as_is() { :; }

# Each case: name | library | statement options | what hotel1 gets | the test build's setting |
# hotel1's and hotel2's instances | hotel2's result table | the text of the error or finding.
#
# A chunk's memory (BELU_ALLOCATION_BUDGET) of 40 MB holds hotel2 and the 32 MB the engine keeps
# back for what follows a shortage, not hotel1: when hotel1's load finds no more, what it took
# stays held until its chunk ends, and hotel1's error, its status row and its finding must
# still be written.
cases='leg vectors|w1|CURRENT_PERIOD=24472 WORKFLOW=1|leg_vectors||1 2|bid_price|the leg optimisation of night 24472 would hold 19200012 bid-price values
leg vectors, data-quality mode|w1|CURRENT_PERIOD=24472 WORKFLOW=1 DQMODE=1|leg_vectors||1 2|dq|the leg optimisation of night 24472 would hold 19200012 bid-price values
time-dp tables|w3|CURRENT_PERIOD=24382 WORKFLOW=3|time_dp_tables||1001 2001|time_dp_bid_price|the time-dp tables of its 3 resources would take
time-dp tables, data-quality mode|w3|CURRENT_PERIOD=24382 WORKFLOW=3 DQMODE=1|time_dp_tables||1001 2001|dq|the time-dp tables of its 3 resources would take
no memory, one thread|w1|CURRENT_PERIOD=24472 WORKFLOW=1|large_blocks|BELU_ALLOCATION_LIMIT=1000000|1 2|bid_price|Out of memory while instance 1 of data path '"'hotel1'"' was optimised
no memory, four threads|w1|CURRENT_PERIOD=24472 WORKFLOW=1 MAX_CPU_THREADS=4|large_blocks|BELU_ALLOCATION_LIMIT=1000000|1 2|bid_price|Out of memory while instance 1 of data path '"'hotel1'"' was optimised
memory held by a failed load, one thread|load|CURRENT_PERIOD=24472 WORKFLOW=1 MAX_NUM_INSTANCES=1|as_is|BELU_ALLOCATION_BUDGET=40000000|1 2|bid_price|Out of memory while the instances of data path '"'hotel1'"' were loaded
memory held by a failed load, four threads|load|CURRENT_PERIOD=24472 WORKFLOW=1 MAX_NUM_INSTANCES=1 MAX_CPU_THREADS=4|as_is|BELU_ALLOCATION_BUDGET=40000000|1 2|bid_price|Out of memory while the instances of data path '"'hotel1'"' were loaded
memory held by a failed load, data-quality mode|load|CURRENT_PERIOD=24472 WORKFLOW=1 MAX_NUM_INSTANCES=1 DQMODE=1|as_is|BELU_ALLOCATION_BUDGET=40000000|1 2|dq|of memory while the instance'

# A run of these small hotels takes seconds (6 at most beside a full test run on every core). One
# whose size check lets hotel1's tables through would build and run them for many minutes: it
# is stopped and failed after this long, so that the test fails soon, not at its own timeout.
RUN_SECONDS=40

while IFS='|' read -r name lib options spoil limit ids results text; do
  if [ -n "$limit" ] && [ "${BELU_TEST_HOOKS:-}" != 1 ]; then
    echo "skipped: $name (needs the test build's ${limit%%=*})"
    continue
  fi
  read -r one two <<<"$ids"
  rm -rf "$WORK/lib" && cp -r "$WORK/$lib" "$WORK/lib"
  "$spoil" "$WORK/lib/hotel1" >/dev/null || { fail "$name: cannot change hotel1"; continue; }
  status=0
  (cd "$WORK/lib" && env ${limit:+"$limit"} timeout -k 5 "$RUN_SECONDS" \
    "$ZR" --lib "lib=$WORK/lib" -e "BELU INSTANCE_TABLE=lib.instances $options;") \
    >"$WORK/out" 2>&1 || status=$?
  if [ "$status" = 124 ] || [ "$status" = 137 ]; then
    fail "$name: the run did not end within $RUN_SECONDS s"
    continue
  fi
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

# Memory that runs out in the chunk's own work, which no instance owns (the test build's
# BELU_FAIL_CHUNK_MEMORY), fails the paths of that chunk alone: hotel1 is named, keeps its
# earlier tables, and hotel2's chunk still runs.
if [ "${BELU_TEST_HOOKS:-}" = 1 ]; then
  name="no memory in the chunk's own work"
  rm -rf "$WORK/lib" && cp -r "$WORK/w1" "$WORK/lib"
  status=0
  (cd "$WORK/lib" && BELU_FAIL_CHUNK_MEMORY=1 "$ZR" --lib "lib=$WORK/lib" \
    -e "BELU INSTANCE_TABLE=lib.instances CURRENT_PERIOD=24472 WORKFLOW=1 MAX_NUM_INSTANCES=1;") \
    >"$WORK/out" 2>&1 || status=$?
  [ "$status" = 0 ] || fail "$name: the run ended with $status"
  grep -qF "ERROR: data path 'hotel1' cannot take results: memory ran out while the chunk of \
its instances was processed. Instance 1 failed" "$WORK/out" || fail "$name: hotel1 is not named"
  ! grep -q 'exception in processing' "$WORK/out" || fail "$name: the command ended"
  [ "$(sql "$WORK/lib/hotel2/optimization_status.qdxdat" "select cast(status_code as integer)
    from optimization_status where optimization_instance_id = 2")" = 0 ] ||
    fail "$name: hotel2's status is not 0"
  [ ! -e "$WORK/lib/hotel1/bid_price.qdxdat" ] ||
    [ "$(sql "$WORK/lib/hotel1/bid_price.qdxdat" "select count(*) from bid_price")" = 0 ] ||
    fail "$name: hotel1 has results"
else
  echo "skipped: no memory in the chunk's own work (needs the test build's BELU_FAIL_CHUNK_MEMORY)"
fi

# Memory that runs out while a hotel's forecast instances are read (hotel1's
# customer_segment_product_attr with 200,000 more rows for forecast instance 10) fails that
# hotel alone: its error names it and memory, it keeps its earlier tables, and what it read is
# given back, so that hotel2, before or after it in the instance table, is published as in a
# run without the rows, and no line blames hotel2 or its instance. Both hotels ran once before.
if [ "${BELU_TEST_HOOKS:-}" = 1 ]; then
  library fcst --nights 30
  (cd "$WORK/fcst" && "$ZR" --lib "lib=$WORK/fcst" \
    -e "BELU INSTANCE_TABLE=lib.instances CURRENT_PERIOD=24472 WORKFLOW=1;") >"$WORK/out" 2>&1 ||
    fail "forecast reading: the run without the rows failed"
  # hotel2's results of that run are what it must get again; its folder then loses them.
  tables="bid_price price_decision occupancy_revenue_forecast overbooking bid_price_vector
    protection_level optimization_status"
  mkdir "$WORK/expected" && for t in $tables; do
    sql "$WORK/fcst/hotel2/$t.qdxdat" "select * from $t" >"$WORK/expected/$t" &&
      rm "$WORK/fcst/hotel2/$t.qdxdat"
  done
  sql "$WORK/fcst/hotel1/customer_segment_product_attr.qdxdat" "with recursive k(i) as
    (select 0 union all select i + 1 from k where i + 1 < 200000)
    insert into customer_segment_product_attr select 10, 1000 + i, 1, 1 from k"
  for order in "hotel1 first" "hotel2 first"; do
    # Threads and instances a chunk: both paths in one chunk, the other reads and loads after
    # the failed reading in the same chunk.
    for run in "1 1" "4 1" "1 2"; do
      read -r threads chunk <<<"$run"
      name="forecast reading, $order, $threads threads, $chunk instances a chunk"
      rm -rf "$WORK/lib" && cp -r "$WORK/fcst" "$WORK/lib"
      [ "$order" = "hotel2 first" ] && sql "$WORK/lib/instances.qdxdat" \
        "update instances set instance_id = 3 - instance_id,
           instance_path = case instance_path when 'hotel1' then 'hotel2' else 'hotel1' end"
      status=0
      (cd "$WORK/lib" && BELU_ALLOCATION_BUDGET=40000000 "$ZR" --lib "lib=$WORK/lib" \
        -e "BELU INSTANCE_TABLE=lib.instances CURRENT_PERIOD=24472 WORKFLOW=1 \
            MAX_CPU_THREADS=$threads MAX_NUM_INSTANCES=$chunk;") >"$WORK/out" 2>&1 || status=$?
      if [ "$status" != 0 ] || grep -qE 'Assertion|AddressSanitizer|runtime error' "$WORK/out"; then
        fail "$name: the run did not end with 0 (exit $status) or met an internal check"
        continue
      fi
      grep -qF "ERROR: data path 'hotel1' cannot take results: out of memory while its forecast \
instances were read. Instance 1 failed" "$WORK/out" || fail "$name: hotel1 is not named"
      ! grep -E '^ERROR' "$WORK/out" | grep -qE "hotel2|INSTANCE_ID=2|instance 2|not mapped|again" ||
        fail "$name: a line blames hotel2 or tells no owner"
      for t in $tables; do
        cmp -s "$WORK/fcst/hotel1/$t.qdxdat" "$WORK/lib/hotel1/$t.qdxdat" ||
          fail "$name: hotel1's $t is not its earlier table"
        [ "$(sql "$WORK/lib/hotel2/$t.qdxdat" "select * from $t" 2>&1)" = "$(cat "$WORK/expected/$t")" ] ||
          fail "$name: hotel2's $t is not as in the run without the rows"
      done
    done
  done
else
  echo "skipped: forecast reading (needs the test build's BELU_ALLOCATION_BUDGET)"
fi

# A data path's forecast instances are given back after its folder's last chunk, under every
# name the run gives the folder ('hotel1' and './hotel1' read theirs apart), and when its chunk
# fails (the test build's BELU_FAIL_CHUNK_MEMORY): a tiny hotel1 with 220,000 more instance_map
# rows (about 12 MB of the engine's) takes then no room from the chunk of hotel2 after it (50
# nights, about 36 MB), which a budget of 32 MB of reserve and 42 MB does not hold beside them.
# hotel2 is published, and no line blames it.
if [ "${BELU_TEST_HOOKS:-}" = 1 ]; then
  python3 "$SOURCE/scripts/gen_hotel.py" --out "$WORK/held1" --instances 3 --paths 2 --nights 7 \
    --room-types 2 --segments 2 --lengths 2 --windows 2 --prices 2 >/dev/null &&
    python3 "$SOURCE/scripts/gen_hotel.py" --out "$WORK/held2" --instances 2 --paths 2 \
      --nights 50 >/dev/null || { echo "FAIL: generating the held library"; exit 1; }
  mkdir "$WORK/held.csv" && cp -r "$WORK/held1/hotel1" "$WORK/held2/hotel2" "$WORK/held.csv/" &&
    printf 'instance_id:double,instance_path:char(200)\n1,hotel1\n2,hotel2\n' \
      >"$WORK/held.csv/instances.csv" &&
    "$SOURCE/scripts/make_library.sh" "$WORK/held.csv" "$WORK/held" "$ZR" >/dev/null &&
    sql "$WORK/held/hotel1/instance_map.qdxdat" "with recursive k(i) as
      (select 0 union all select i + 1 from k where i + 1 < 220000)
      insert into instance_map select 1000 + i, 2000 + i, -1 from k" ||
    { echo "FAIL: the held library"; exit 1; }
  # Each case: name | the instance table's rows (instance,path ...) | the test build's setting |
  # hotel1's instances published (none: its chunk fails).
  while IFS='|' read -r name rows setting published; do
    name="forecast instances given back $name"
    rm -rf "$WORK/lib" && cp -r "$WORK/held" "$WORK/lib"
    values=$(for row in $rows; do printf "(%s,'%s')," "${row%%,*}" "${row#*,}"; done)
    sql "$WORK/lib/instances.qdxdat" "delete from instances" &&
      sql "$WORK/lib/instances.qdxdat" "insert into instances values ${values%,}" ||
      { fail "$name: cannot write the instance table"; continue; }
    status=0
    (cd "$WORK/lib" && env BELU_ALLOCATION_BUDGET=76000000 ${setting:+"$setting"} "$ZR" \
      --lib "lib=$WORK/lib" \
      -e "BELU INSTANCE_TABLE=lib.instances CURRENT_PERIOD=24472 WORKFLOW=1 MAX_NUM_INSTANCES=1;") \
      >"$WORK/out" 2>&1 || status=$?
    if [ "$status" != 0 ] || grep -qE 'Assertion|AddressSanitizer|runtime error' "$WORK/out"; then
      fail "$name: the run did not end with 0 (exit $status) or met an internal check"
      continue
    fi
    ! grep -E '^ERROR' "$WORK/out" | grep -qE "hotel2|INSTANCE_ID=2\b|instance 2\b" ||
      fail "$name: a line blames hotel2"
    [ "$(sql "$WORK/lib/hotel2/optimization_status.qdxdat" "select cast(status_code as integer)
      from optimization_status where optimization_instance_id = 2")" = 0 ] ||
      fail "$name: hotel2's status is not 0"
    [ "$(sql "$WORK/lib/hotel2/bid_price.qdxdat" "select count(*) from bid_price")" -gt 0 ] ||
      fail "$name: hotel2 has no bid prices"
    if [ "$published" = none ]; then
      grep -qF "ERROR: data path 'hotel1' cannot take results: memory ran out while the chunk" \
        "$WORK/out" || fail "$name: hotel1 is not named"
    else
      [ "$(sql "$WORK/lib/hotel1/optimization_status.qdxdat" "select group_concat(id) from
        (select cast(optimization_instance_id as integer) as id from optimization_status
         where status_code = 0 order by 1)")" = "$published" ] ||
        fail "$name: hotel1's instances $published are not published with status 0"
    fi
  done <<'EOF'
after its folder's last chunk|1,hotel1 2,hotel2||1
under two names of its folder|1,hotel1 3,./hotel1 2,hotel2||1,3
when its chunk fails|1,hotel1 2,hotel2|BELU_FAIL_CHUNK_MEMORY=1|none
EOF
else
  echo "skipped: forecast instances given back (needs the test build's BELU_ALLOCATION_BUDGET)"
fi

echo "$failures failed"
[ "$failures" -eq 0 ]
