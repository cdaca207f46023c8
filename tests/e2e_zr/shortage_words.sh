#!/usr/bin/env bash
# What a run says when memory runs out under a real limit of address space (ulimit -v): each
# thing that failed is said once, by what failed, never by a line of the work passed over after
# it. Where an edge lies differs between machines (the size of the program and its libraries,
# the C library's arenas), so each case first finds its edge on this machine, then runs at
# limits around it, and accepts every outcome that is sound and said:
#
# - the modules: below the lowest limit at which BELU loads its engine, a module that cannot be
#   loaded is named with the limit as the cause (its image does not fit, or its entry found no
#   memory), never only "Problem loading zr-extension zrbelu";
# - loading: two hotels whose instances are spread over two chunks, each failing while it is
#   loaded, on one thread and on four: every instance of a path's line has the line of its
#   fatal state, and the lines of a path's two chunks name their instances;
# - workflow 3: a hotel whose time-dp tables do not fit: each instance that runs out is told
#   once, and the time-dp steps passed over after it say nothing;
# - TSTBELU: a test whose worker thread cannot start is told under its own header.
#
# A limit of address space does not fit the address sanitizer's shadow memory: a sanitized zr
# says "skipped".
#
# shortage_words.sh ZR SOURCE_DIR
set -u
. "$(dirname "$0")/common.sh"

skip_if_sanitized "words of shortages under a limit of address space"

# under LIMIT LIBRARY STATEMENT: runs STATEMENT (with lib= naming a fresh copy of LIBRARY, and
# in it) under LIMIT KB; its exit status in $status, its standard output in $WORK/out and its
# standard error in $WORK/err.
under() {
  rm -rf "$WORK/lib" && cp -r "$WORK/$2" "$WORK/lib"
  status=0
  (cd "$WORK/lib" && ulimit -v "$1" && exec "$ZR" --lib "lib=$WORK/lib" -e "$3") \
    >"$WORK/out" 2>"$WORK/err" || status=$?
}

# lowest LOW HIGH STEP PREDICATE: the lowest limit from LOW to HIGH KB (to STEP) at which
# PREDICATE LIMIT holds, found by bisection; it must not hold at LOW and must hold at HIGH.
# Empty when it does not.
lowest() {
  local low=$1 high=$2 step=$3 middle
  shift 3
  "$@" "$low" && return
  "$@" "$high" || return
  while [ $((high - low)) -gt "$step" ]; do
    middle=$(((low + high) / 2))
    if "$@" "$middle"; then high=$middle; else low=$middle; fi
  done
  echo "$high"
}

# ended_by_itself WHAT: zr ended as it ends, not by a signal nor by a failed check.
ended_by_itself() {
  if [ "$status" -gt 128 ] && [ "$status" != 255 ]; then
    fail "$1: zr ended with $status"
  fi
  if grep -qE 'Assertion|terminate called' "$WORK/out" "$WORK/err"; then
    fail "$1: a failed check"
  fi
}

# Libraries. tiny: two hotels of 7 nights. loading: two paths of two instances each, 60 nights
# and 10 room types (hotel1 holds instances 1 and 3, hotel2 2 and 4; a chunk holds two
# instances, so each path is spread over two chunks). dp: a workflow-3 hotel of 3 nights whose
# 1000 rooms a room type make time-dp tables of about 200 MB.
two_hotels "$WORK/tiny"
python3 "$SOURCE/scripts/gen_hotel.py" --out "$WORK/loading.csv" --nights 60 --room-types 10 \
  --instances 4 --paths 2 >/dev/null &&
  "$SOURCE/scripts/make_library.sh" "$WORK/loading.csv" "$WORK/loading" "$ZR" >/dev/null &&
  python3 "$SOURCE/scripts/gen_hotel.py" --out "$WORK/dp.csv" --workflow 3 --nights 3 \
    >/dev/null &&
  "$SOURCE/scripts/make_library.sh" "$WORK/dp.csv" "$WORK/dp" "$ZR" >/dev/null &&
  sql "$WORK/dp/hotel/resource_capacity.qdxdat" \
    "update resource_capacity set effective_capacity = 1000" ||
  { echo "FAIL: libraries"; exit 1; }

TINY="BELU INSTANCE_TABLE=lib.instances CURRENT_PERIOD=24472 WORKFLOW=1 MAX_CPU_THREADS=1;"

# ---- The modules.
# engine_loaded LIMIT: whether BELU gets as far as its engine under LIMIT KB.
engine_loaded() {
  under "$1" tiny "$TINY"
  [ "$status" != 127 ] && ! grep -qE 'Problem loading zr-extension|Procedure BELU not found' \
    "$WORK/out"
}
EDGE=$(lowest 4000 400000 50 engine_loaded)
[ -n "$EDGE" ] || { echo "FAIL: BELU loads its engine under no limit from 4000 to 400000 KB"; exit 1; }
echo "BELU loads its engine from $EDGE KB"

told=0
for below in $(seq 50 50 600) 1000 2000 4000; do
  limit=$((EDGE - below))
  what="BELU under $limit KB"
  under "$limit" tiny "$TINY"
  ended_by_itself "$what"
  # The system's loader could not map zr itself, and says so.
  [ "$status" = 127 ] && grep -q 'error while loading shared libraries' "$WORK/err" && continue
  grep -qE 'Problem loading zr-extension|Procedure BELU not found' "$WORK/out" || continue
  if grep -qE "^zr: cannot load module [a-z]+ from .*(does not fit|found no memory).* the limit of $limit KB \(ulimit -v\)" "$WORK/err"; then
    told=$((told + 1))
  else
    fail "$what: a module is not loaded, and no line names the limit as the cause"
    sed 's/^/    err: /' "$WORK/err"
  fi
done
echo "modules: $told limit(s) where a module could not be loaded, the limit named"
[ "$told" -gt 0 ] || fail "modules: no limit below $EDGE KB left the engine unloaded: the case tells nothing"

# ---- Loading, and workflow 3.
# words_hold WHAT: every instance the run names as failed has the line of its fatal state, no
# line that names a data path or an instance is said twice, every instance of a published
# status row 3 is told, and nothing says a time-dp step was passed over. Prints the ids of the
# instances whose loading or optimisation ran out of memory.
words_hold() {
  python3 - "$1" "$WORK/out" "$WORK/lib" <<'PY'
import collections, glob, os, re, sqlite3, sys
what, out_file, library = sys.argv[1:4]
lines = open(out_file, encoding="latin-1").read().splitlines()
problems = []
fatal = collections.Counter(
    int(m.group(1)) for line in lines
    for m in [re.search(r"fatal error state: OPTIMIZATION_INSTANCE_ID=(\d+)\.", line)] if m)
failed = []
for line in lines:
    if "Out of memory while the instances of data path" in line:
        m = re.search(r"were loaded \(instances? ([\d, and]+?)(?: and \d+ more)?, task ", line)
        if not m:
            problems.append("a path's line names none of its instances: " + line)
            continue
        failed += [int(i) for i in re.findall(r"\d+", m.group(1))]
    m = re.search(r"Out of memory while instance (\d+) of data path", line)
    if m:
        failed.append(int(m.group(1)))
for instance in sorted(set(failed)):
    if fatal[instance] != 1:
        problems.append("instance %d failed for memory; the line of its fatal state is said %d "
                        "time(s)" % (instance, fatal[instance]))
for line, n in collections.Counter(lines).items():
    if n > 1 and ("data path '" in line or "Out of memory while instance" in line):
        problems.append("said %d times: %s" % (n, line))
for line in lines:
    if re.search(r"(?i)fatal error before", line):
        problems.append("a step passed over after the failure says: " + line)
for table in glob.glob(os.path.join(library, "*", "optimization_status.qdxdat")):
    with sqlite3.connect(table) as db:
        for instance, code in db.execute("select optimization_instance_id, status_code "
                                          "from optimization_status"):
            if int(code) == 3 and fatal[int(instance)] == 0:
                problems.append("instance %d has status 3, and no line tells it" % instance)
for p in problems:
    print("FAIL: %s: %s" % (what, p), file=sys.stderr)
print(" ".join(str(i) for i in sorted(set(failed))))
sys.exit(1 if problems else 0)
PY
}

# check_run WHAT PATTERN: the run's words hold; counts it in $met when an instance ran out of
# memory in a task whose name matches PATTERN.
check_run() {
  local ids
  ended_by_itself "$1"
  if ! ids=$(words_hold "$1" 2>"$WORK/problems"); then
    fail "$(head -n 1 "$WORK/problems" | sed 's/^FAIL: //')"
    sed 's/^/    /' "$WORK/problems" | tail -n +2 | head -n 10
  fi
  [ -n "$ids" ] && grep -qE "Out of memory while .* \(.*task $2" "$WORK/out" && met=$((met + 1))
}

# scan WHAT LIBRARY STATEMENT TASK LIMIT...: STATEMENT on LIBRARY under each LIMIT, whose
# words must hold; at one limit at least an instance must run out in a task named TASK...
scan() {
  local what=$1 library=$2 statement=$3 task=$4 limit
  shift 4
  met=0
  for limit in "$@"; do
    under "$limit" "$library" "$statement"
    check_run "$what, under $limit KB" "$task"
  done
  echo "$what: $met limit(s) where an instance ran out in $task..."
  [ "$met" -gt 0 ] || fail "$what: no instance ran out in $task...: the case tells nothing"
}
# above BASE STEP...: BASE plus each STEP.
above() {
  local base=$1
  shift
  for step in "$@"; do echo $((base + step)); done
}
LOADING="BELU INSTANCE_TABLE=lib.instances CURRENT_PERIOD=24472 WORKFLOW=1 MAX_CPU_THREADS"

# Loading, one thread: up to about 36 MB above the engine's edge, where the 32 MB kept back for
# a shortage's report does not fit beside the run and the report itself may find no memory (at
# a few limits of that stretch, 1,000 KB apart: 2 MB steps meet some).
scan "loading, one thread" loading "$LOADING=1;" belu_instances_opt_load \
  $(above "$EDGE" $(seq 2000 2000 36000))

# Four threads: their stacks take more (as much as the limit of stack size says, or 32 MB each
# without one); from the lowest limit at which they start, found on the small hotels.
four_threads() {
  under "$1" tiny "${TINY/MAX_CPU_THREADS=1/MAX_CPU_THREADS=4}"
  [ "$status" = 0 ] && ! grep -q 'Out of memory starting 4 worker threads' "$WORK/out"
}
STARTED=$(lowest "$EDGE" $((EDGE + 400000)) 1000 four_threads)
if [ -n "$STARTED" ]; then
  echo "four threads start from $STARTED KB"
  scan "loading, four threads" loading "$LOADING=4;" belu_instances_opt_load \
    $(above "$STARTED" 0 2000 6000)
else
  fail "loading, four threads: no limit up to $((EDGE + 400000)) KB runs the hotels on four threads"
fi

# Workflow 3: the hotel needs some 200 MB; every limit from a little above the engine's edge to
# 80 MB above it runs out in the time-dp steps.
scan "workflow 3" dp \
  "BELU INSTANCE_TABLE=lib.instances CURRENT_PERIOD=24466 WORKFLOW=3 MAX_CPU_THREADS=1;" \
  belu_opt_time_dp $(above "$EDGE" 6000 16000 36000 76000)

# ---- TSTBELU: from the lowest limit at which its test's worker thread starts, down.
mkdir -p "$WORK/tst"
tst_under() {
  status=0
  (cd "$WORK/tst" && ulimit -v "$1" && exec "$ZR" -e "TSTBELU RUN='tst_array_list';") \
    >"$WORK/out" 2>"$WORK/err" || status=$?
}
worker_started() {
  tst_under "$1"
  grep -q '^Total Tests: 1,  Passed: 1,  Failed: 0$' "$WORK/out"
}
WORKER=$(lowest "$EDGE" $((EDGE + 200000)) 500 worker_started)
if [ -z "$WORKER" ]; then
  fail "TSTBELU: its test passes under no limit up to $((EDGE + 200000)) KB"
else
  said=0
  for below in 500 1000 2000 4000 6000 8000; do
    limit=$((WORKER - below))
    what="TSTBELU under $limit KB"
    tst_under "$limit"
    ended_by_itself "$what"
    grep -q '^ERROR: Out of memory starting' "$WORK/out" || continue
    said=$((said + 1))
    # The separator, the test's header, then the shortage that cost it.
    if ! grep -B 2 '^ERROR: Out of memory starting' "$WORK/out" | head -n 2 | tr '\n' '|' |
      grep -qx -- '-\{80\}|tst_array_list:|'; then
      fail "$what: the shortage is not said under the test's separator and header"
    fi
  done
  echo "TSTBELU (its test passes from $WORKER KB): $said limit(s) where its worker did not start"
  [ "$said" -gt 0 ] || fail "TSTBELU: no limit below $WORKER KB left its worker without memory: the case tells nothing"
fi

echo "$failures failed"
[ "$failures" -eq 0 ]
