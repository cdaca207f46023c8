#!/usr/bin/env bash
# Memory that runs out under a real limit of address space (ulimit -v) is said, naming what it
# failed, also where the limit leaves no room for the address space the engine keeps back for a
# shortage and the failure's own report finds no memory.
#
# Where each shortage falls depends on the machine (the size of its C library and loader, what
# the kernel maps), so each case first finds its edge here, by bisection to 250 KB, and then runs
# under limits at fixed steps from that edge. Every outcome that is sound and said passes: what
# runs out first moves with the limit, and the words follow it. A crash, a failed internal check,
# a failure that names nothing, or an exit status that disagrees with the words fails the case.
#
# BELU: a hotel alone in its library, workflow 1 on one thread with OPT_WRITE=1. Its edge is the
# smallest limit under which the statement reaches the hotel (publishes it or names it); from
# there, limits 2,000 KB apart up to the first that publishes it, at most 40,000 KB above the
# edge. A hotel that does not publish its results is named, its data path with memory as the
# cause, and no line names a task alone. Each case must meet, at one limit at least, a shortage
# whose report found no memory either (the report's own "Out of memory during malloc" right before
# the case's own line that names the hotel): a hotel of 20 nights and 10 room types runs out in
# its stay decomposition, one of 120 nights and 4 room types while it is loaded. Those limits lie
# about 12,000-16,000 and 22,000-25,000 KB above the edge.
#
# TSTBELU: its edge is the smallest limit under which its test passes; below it, limits 1,000 KB
# apart down to 10,000 KB under the edge, and no lower than the limit from which zr starts and
# loads the statement's own module (found first too), where its tests' worker thread cannot
# start and then less. A test that fails does so for want of memory, said as memory, never as a failed internal
# check, and the statement ends with 0; below that the statement itself may run short before its
# first test, or its module not load, said as such, with return code 9999 (zr exits 255), or zr
# itself run short before the statement begins. At one limit at least the worker thread must be
# the one that could not start.
#
# A limit of address space does not fit the address sanitizer's shadow memory: a sanitized zr
# says "skipped".
#
# shortage_named.sh ZR SOURCE_DIR
set -u
. "$(dirname "$0")/common.sh"

skip_if_sanitized "shortages under a limit of address space"

# edge TEST LOW HIGH: the smallest limit (KB, to 250) from LOW to HIGH under which the command
# TEST LIMIT succeeds, where it fails under LOW and succeeds under HIGH; printed. Bisection finds
# one such edge where there are several.
edge() {
  local test=$1 low=$2 high=$3 middle
  while [ $((high - low)) -gt 250 ]; do
    middle=$(((low + high) / 2))
    if "$test" "$middle"; then high=$middle; else low=$middle; fi
  done
  echo "$high"
}

# The highest limit any case tries, and one no zr starts under.
ample=262144
scant=8000

# run LIBRARY LIMIT: workflow 1 on a fresh copy of LIBRARY ($WORK/lib) under LIMIT KB; its exit
# status in $status, its output in $WORK/out, the hotel's status code (empty when it has none) in
# $code.
run() {
  rm -rf "$WORK/lib" && cp -r "$WORK/$1" "$WORK/lib"
  status=0
  (cd "$WORK/lib" && ulimit -v "$2" && exec "$ZR" --lib "lib=$WORK/lib" \
    -e "BELU INSTANCE_TABLE=lib.instances CURRENT_PERIOD=24472 WORKFLOW=1 MAX_CPU_THREADS=1 OPT_WRITE=1;") \
    >"$WORK/out" 2>&1 || status=$?
  code=$(sql "$WORK/lib/hotel/optimization_status.qdxdat" \
    "select cast(status_code as integer) from optimization_status" 2>/dev/null)
}

# reaches LIMIT: whether the statement, under LIMIT, reaches the hotel of library $library: it
# publishes it or names it.
reaches() {
  run "$library" "$1"
  [ -n "$code" ] || grep -q "data path 'hotel'" "$WORK/out"
}

# Each case: name | generator flags | the line that names the hotel when its owner fails.
cases="decomposition|--nights 20 --room-types 10|Out of memory while instance 1 of data path 'hotel' was optimised
loading|--nights 120 --room-types 4|Out of memory while the instances of data path 'hotel' were loaded"
while IFS='|' read -r name flags words; do
  rm -rf "$WORK/csv"
  # shellcheck disable=SC2086 # the flags are words of their own
  python3 "$SOURCE/scripts/gen_hotel.py" --out "$WORK/csv" $flags >/dev/null &&
    "$SOURCE/scripts/make_library.sh" "$WORK/csv" "$WORK/$name" "$ZR" >/dev/null ||
    { fail "$name: library"; continue; }
  library=$name
  if reaches "$scant" || ! reaches "$ample"; then
    fail "$name: the statement reaches the hotel under $scant KB, or not under $ample KB"
    continue
  fi
  first=$(edge reaches "$scant" "$ample")
  last=$((first + 40000))
  echo "$name: the statement reaches the hotel from $first KB on"
  unreported=0
  for limit in $(seq "$first" 2000 "$last"); do
    what="$name under $limit KB"
    run "$name" "$limit"
    if [ "$status" -gt 128 ] && [ "$status" != 255 ]; then
      fail "$what: zr ended with $status"
      continue
    fi
    grep -qE 'Assertion|terminate called' "$WORK/out" && fail "$what: a failed check"
    grep -q 'while the failure of task' "$WORK/out" && fail "$what: a line names a task alone"
    named=0
    grep -E "^ERROR: .*'hotel'" "$WORK/out" | grep -qi memory && named=1
    if [ "$code" != 0 ] && [ "$named" = 0 ]; then
      fail "$what: the hotel is not published (status '$code'), and no ERROR names it with memory"
    fi
    # The words and the status agree: a hotel an ERROR names is not published with 0, and a run
    # that ends with 255 says why, with the statement's return code.
    [ "$code" = 0 ] && grep -qE "^ERROR: .*'hotel'" "$WORK/out" &&
      fail "$what: the hotel is published with status 0, and an ERROR names it"
    if [ "$status" = 255 ] && ! grep -q 'ended with return code 9999$' "$WORK/out"; then
      fail "$what: zr ended with 255, and no step's return code says so"
    fi
    # The hotel's line right after two shortages: the work's and its report's own.
    if grep -B 2 -F "$words" "$WORK/out" | head -n 2 |
      grep -c '^ERROR: Out of memory during malloc$' | grep -q '^2$'; then
      unreported=$((unreported + 1))
    fi
    # Above the first limit that publishes the hotel nothing runs short.
    [ "$status" = 0 ] && [ "$code" = 0 ] && break
  done
  echo "$name: $unreported limit(s) up to $limit KB where the report of the shortage found no memory either"
  [ "$unreported" -gt 0 ] ||
    fail "$name: no limit from $first to $limit KB met a shortage that left none for its report: the case tells nothing"
done <<<"$cases"

# TSTBELU under limits where its tests' worker thread may not start.
mkdir -p "$WORK/tst"
# tstbelu LIMIT: TSTBELU's test of array lists under LIMIT KB; its exit status in $status, its
# output in $WORK/out.
tstbelu() {
  status=0
  (cd "$WORK/tst" && ulimit -v "$1" && exec "$ZR" -e "TSTBELU RUN='tst_array_list';") \
    >"$WORK/out" 2>&1 || status=$?
}
# passes LIMIT: whether the test passes under LIMIT.
passes() {
  tstbelu "$1"
  [ "$status" = 0 ] && grep -qE '^Total Tests: 1, +Passed: 1, +Failed: 0$' "$WORK/out"
}
# loads LIMIT: whether zr starts under LIMIT and loads the statement's own module. Below that
# edge zr's libraries or that module do not fit (the loader's words, "Procedure TSTBELU not
# found", or a library's own start that fails before zr's), which is not this case's matter.
loads() {
  tstbelu "$1"
  { [ "$status" -lt 127 ] || [ "$status" = 255 ]; } &&
    ! grep -q '^zr: cannot load module tstbelu ' "$WORK/out"
}
if passes "$scant" || ! passes "$ample"; then
  fail "TSTBELU: its test passes under $scant KB, or not under $ample KB"
else
  top=$(edge passes "$scant" "$ample")
  floor=$(edge loads "$scant" "$top")
  echo "TSTBELU: its module loads from $floor KB on, its test passes from $top KB on"
  [ "$floor" -gt $((top - 10000)) ] || floor=$((top - 10000))
  said=0
  for limit in $(seq $((top - 1000)) -1000 "$floor"); do
    what="TSTBELU under $limit KB"
    tstbelu "$limit"
    grep -qE 'Assertion|terminate called' "$WORK/out" && fail "$what: a failed check"
    summary=$(grep -E '^Total Tests: 1, +Passed: [01], +Failed: [01]$' "$WORK/out")
    case $status in
    0)
      # The statement ran its test.
      [ -n "$summary" ] || { fail "$what: no summary line"; continue; }
      if echo "$summary" | grep -q 'Failed: 1$'; then
        grep -qE '^ERROR: (Out of memory|failed to create a memory pool$)' "$WORK/out" ||
          fail "$what: the test failed, not said as memory"
      fi
      grep -q '^ERROR: Out of memory starting 1 worker thread for the test$' "$WORK/out" &&
        said=$((said + 1))
      ;;
    255)
      # Before its first test: zr itself ran short before the statement began (and says only
      # that), or the module could not be loaded, its journal or memory pool not made, or the
      # statement ran short, each said, with the step's return code.
      [ -z "$summary" ] || fail "$what: zr ended with 255 after its summary"
      [ "$(cat "$WORK/out")" = "zr: out of memory" ] && continue
      grep -qE "^zr: (cannot load module|no memory for the journal)|^ERROR: failed to create a memory pool$|^ERROR: Procedure TSTBELU ended abnormally: memory ran out\.$" \
        "$WORK/out" || fail "$what: zr ended with 255, not said as memory"
      grep -qE '^zr: cannot load module|ended with return code 9999$' "$WORK/out" ||
        fail "$what: zr ended with 255, and no step's return code says so"
      ;;
    127)
      # Tighter still: the loader cannot map zr's own libraries, and says so.
      grep -q 'error while loading shared libraries' "$WORK/out" ||
        fail "$what: zr ended with 127, and the loader said nothing"
      ;;
    *) fail "$what: zr ended with $status" ;;
    esac
  done
  [ "$said" -gt 0 ] ||
    fail "TSTBELU: no limit from $floor to $((top - 1000)) KB left its worker thread without memory: the case tells nothing"
fi

echo "$failures failed"
[ "$failures" -eq 0 ]
