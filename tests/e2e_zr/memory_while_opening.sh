#!/usr/bin/env bash
# Memory that runs out while a data path's tables are opened costs that path alone, named as
# memory once: a connection made for the second hotel's chunk (workflow 1), the copy of the
# first hotel's findings table before any chunk (DQMODE=1), and the findings table opened again
# to add a load task's findings (DQMODE=1), which must be left free for the finding of the
# instance the shortage failed. The test build fails, once, each allocation of a short stretch
# of that phase, counted in the very folder the run uses (the count moves with the folder's
# path); the run must end by itself with 0, no failed check, no unexplained exception, no ERROR
# naming the failed path for anything but memory, the other hotel's tables as in a clean run,
# and findings the failed path took holding the one about memory.
#
# memory_while_opening.sh ZR SOURCE_DIR
set -u
. "$(dirname "$0")/common.sh"
if [ "${BELU_TEST_HOOKS:-}" != 1 ]; then
  echo "skipped: the test needs the test build's BELU_FAIL_ALLOCATION"
  exit 0
fi
python3 "$SOURCE/scripts/gen_hotel.py" --out "$WORK/csv" --nights 7 --room-types 2 --segments 2 \
  --lengths 2 --windows 2 --prices 2 --instances 2 --paths 2 >/dev/null &&
  "$SOURCE/scripts/make_library.sh" "$WORK/csv" "$WORK/lib" "$ZR" >/dev/null ||
  { echo "FAIL: library"; exit 1; }
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
RUN="$WORK/run"

# go OPTIONS [ENV...]: a fresh copy of the library in $RUN, BELU run there; output in $WORK/out.
go() {
  local options=$1
  shift
  rm -rf "$RUN" && cp -r "$WORK/lib" "$RUN" &&
    (cd "$RUN" && env "$@" "$ZR" --lib "lib=$RUN" -e \
      "BELU INSTANCE_TABLE=lib.instances MAX_CPU_THREADS=1 MAX_NUM_INSTANCES=1 $options;") \
      >"$WORK/out" 2>&1
}

# rows PATH: every result table of the path, rows sorted, as text.
rows() {
  python3 - "$RUN/$1" <<'PY'
import glob, os, sqlite3, sys
for file in sorted(glob.glob(os.path.join(sys.argv[1], "*.qdxdat"))):
    table = os.path.basename(file)[: -len(".qdxdat")]
    with sqlite3.connect("file:" + file + "?mode=ro", uri=True) as db:
        for row in sorted(map(repr, db.execute('select * from "%s"' % table))):
            print(table, row)
PY
}

# Each case: name | statement options | phase | which time the phase begins | first allocation
# of the stretch past the phase's start | its length | the failed path | the other path.
cases='connection for the second chunk|CURRENT_PERIOD=24472 WORKFLOW=1|chunk: loading|2|16940|40|hotel2|hotel1
findings table, data-quality mode|CURRENT_PERIOD=24472 WORKFLOW=1 DQMODE=1|paths|1|150|40|hotel1|hotel2
findings added after a load task, data-quality mode|CURRENT_PERIOD=24472 WORKFLOW=1 DQMODE=1|chunk: loading and checking|1|30880|40|hotel1|hotel2'

while IFS='|' read -r name options phase nth from count failed other; do
  go "$options" BELU_COUNT_ALLOCATIONS=1 || { fail "$name: the clean run ended with $?"; continue; }
  clean=$(rows "$other")
  start=$(grep -o "zr: phase '$phase' from allocation [0-9]*" "$WORK/out" | sed -n "${nth}p" |
    grep -o '[0-9]*$')
  [ -n "$start" ] || { fail "$name: no phase '$phase' ($nth)"; continue; }
  for ((n = start + from; n < start + from + count; n++)); do
    go "$options" BELU_FAIL_ALLOCATION=$n
    code=$?
    what="$name, allocation $n"
    if [ $code -ne 0 ]; then fail "$what: the run ended with $code"; continue; fi
    if grep -q -e 'Assertion failed' -e 'exception in processing' -e 'terminate called' \
      "$WORK/out"; then
      fail "$what: $(grep -m1 -e 'Assertion failed' -e 'exception in processing' \
        -e 'terminate called' "$WORK/out")"
      continue
    fi
    [ "$(rows "$other")" = "$clean" ] || fail "$what: $other differs from the clean run"
    # A shortage is named once, with the path it hit; a run that ran into none names none.
    named=$(grep -c "ERROR:.*'$failed'.*memory\|ERROR:.*memory.*'$failed'" "$WORK/out")
    short=$(grep -c "ERROR: Out of memory during malloc" "$WORK/out")
    if [ "$short" -gt 0 ] && [ "$named" -ne 1 ]; then
      fail "$what: $named errors name $failed with memory"
    fi
    blamed=$(grep "ERROR:.*'$failed'" "$WORK/out" | grep -v memory)
    [ -z "$blamed" ] || fail "$what: $blamed"
    # The library holds no findings table before the run: one there now is this run's.
    findings="$RUN/$failed/dq_messages.qdxdat"
    if [ "$short" -gt 0 ] && [ -f "$findings" ] &&
      [ "$(sql "$findings" "select count(*) from dq_messages where message like '%memory%'")" = 0 ]; then
      fail "$what: $failed took findings without the one about memory"
    fi
  done
done <<<"$cases"
[ $failures -eq 0 ] && echo "all cases passed"
exit $((failures > 0))
