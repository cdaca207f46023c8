#!/usr/bin/env bash
# Memory that runs out under a real limit of address space (ulimit -v) is said, naming what it
# failed, also where the limit leaves no room for the address space the engine keeps back for a
# shortage and the failure's own report finds no memory.
#
# BELU: a hotel alone in its library, workflow 1 on one thread with OPT_WRITE=1, under limits
# 1,000 KB apart: a hotel that does not publish its results is named, its data path with memory
# as the cause, and no line names a task alone. Each case must meet, at one limit at least, a
# shortage whose report found no memory either (the report's own "Out of memory during malloc"
# right before the line that names the hotel): a hotel of 20 nights and 10 room types runs out in
# its stay decomposition, one of 120 nights and 4 room types while it is loaded.
#
# TSTBELU: under limits that leave no room for its tests' worker thread, a test fails for want
# of memory, said as memory, never as a failed internal check, and the statement ends with 0.
#
# A limit of address space does not fit the address sanitizer's shadow memory: a sanitized zr
# says "skipped".
#
# shortage_named.sh ZR SOURCE_DIR
set -u
. "$(dirname "$0")/common.sh"

skip_if_sanitized "shortages under a limit of address space"

# run LIBRARY LIMIT: workflow 1 on a fresh copy of LIBRARY ($WORK/lib) under LIMIT KB; its exit
# status in $status, its output in $WORK/out.
run() {
  rm -rf "$WORK/lib" && cp -r "$WORK/$1" "$WORK/lib"
  status=0
  (cd "$WORK/lib" && ulimit -v "$2" && exec "$ZR" --lib "lib=$WORK/lib" \
    -e "BELU INSTANCE_TABLE=lib.instances CURRENT_PERIOD=24472 WORKFLOW=1 MAX_CPU_THREADS=1 OPT_WRITE=1;") \
    >"$WORK/out" 2>&1 || status=$?
}

# Each case: name | generator flags | first limit | last limit (KB) | the line that names the
# hotel when its owner fails.
cases="decomposition|--nights 20 --room-types 10|34000|46000|Out of memory while instance 1 of data path 'hotel' was optimised
loading|--nights 120 --room-types 4|42000|52000|Out of memory while the instances of data path 'hotel' were loaded"
while IFS='|' read -r name flags first last words; do
  rm -rf "$WORK/csv"
  # shellcheck disable=SC2086 # the flags are words of their own
  python3 "$SOURCE/scripts/gen_hotel.py" --out "$WORK/csv" $flags >/dev/null &&
    "$SOURCE/scripts/make_library.sh" "$WORK/csv" "$WORK/$name" "$ZR" >/dev/null ||
    { fail "$name: library"; continue; }
  unreported=0
  for limit in $(seq "$first" 1000 "$last"); do
    what="$name under $limit KB"
    run "$name" "$limit"
    if [ "$status" -gt 128 ] && [ "$status" != 255 ]; then
      fail "$what: zr ended with $status"
      continue
    fi
    grep -qE 'Assertion|terminate called' "$WORK/out" && fail "$what: a failed check"
    grep -q 'while the failure of task' "$WORK/out" && fail "$what: a line names a task alone"
    code=$(sql "$WORK/lib/hotel/optimization_status.qdxdat" \
      "select cast(status_code as integer) from optimization_status" 2>/dev/null)
    if [ "$code" != 0 ] && ! grep -E "^ERROR: .*'hotel'" "$WORK/out" | grep -qi memory; then
      fail "$what: the hotel is not published (status '$code'), and no ERROR names it with memory"
    fi
    # The hotel's line right after two shortages: the work's and its report's own.
    if grep -B 2 -F "$words" "$WORK/out" | head -n 2 |
      grep -c '^ERROR: Out of memory during malloc$' | grep -q '^2$'; then
      unreported=$((unreported + 1))
    fi
  done
  echo "$name: $unreported limit(s) where the report of the shortage found no memory either"
  [ "$unreported" -gt 0 ] ||
    fail "$name: no limit from $first to $last KB met a shortage that left none for its report: the case tells nothing"
done <<<"$cases"

# TSTBELU under limits where its tests' worker thread may not start.
said=0
mkdir -p "$WORK/tst"
for limit in $(seq 24000 2000 34000); do
  what="TSTBELU under $limit KB"
  status=0
  (cd "$WORK/tst" && ulimit -v "$limit" && exec "$ZR" -e "TSTBELU RUN='tst_array_list';") \
    >"$WORK/out" 2>&1 || status=$?
  grep -qE 'Assertion|terminate called' "$WORK/out" && fail "$what: a failed check"
  # Below some limit zr cannot load the test module or make the statement's memory pool, which
  # it says; above it the statement runs.
  grep -qE 'cannot load module|failed to create a memory pool' "$WORK/out" && continue
  [ "$status" = 0 ] || fail "$what: zr ended with $status"
  summary=$(grep -E '^Total Tests: 1, +Passed: [01], +Failed: [01]$' "$WORK/out")
  [ -n "$summary" ] || { fail "$what: no summary line"; continue; }
  if echo "$summary" | grep -q 'Failed: 1$'; then
    grep -q '^ERROR: Out of memory' "$WORK/out" || fail "$what: the test failed, not said as memory"
  fi
  grep -q '^ERROR: Out of memory starting 1 worker thread for the test$' "$WORK/out" &&
    said=$((said + 1))
done
[ "$said" -gt 0 ] ||
  fail "TSTBELU: no limit from 24000 to 34000 KB left its worker thread without memory: the case tells nothing"

echo "$failures failed"
[ "$failures" -eq 0 ]
