#!/usr/bin/env bash
# A run that fails leaves each data path's result tables whole: after every failing run each
# path holds either all of the earlier run's tables or all of a complete run's, never a mix.
# The test build fails the engine's N-th table write on request (BELU_FAIL_AT_WRITE=N); every
# write point is tried in turn (every 7th in workflow 3), in parallel, until a run gets through. Also SIGTERM and SIGINT
# while a run writes. Three generated hotels on two data paths (hotel1 holds instances 1 and 3):
#   - workflow 2 on three threads, one chunk;
#   - workflow 1 with two instances a chunk, so hotel1 spans both chunks and hotel2 is done
#     after the first;
#   - workflow 3.
#
# whole_result_sets.sh ZR SOURCE_DIR
set -u
. "$(dirname "$0")/common.sh"

GEN="$SOURCE/scripts/gen_hotel.py"
MAKE="$SOURCE/scripts/make_library.sh"
: >"$WORK/faults"
JOBS=$(nproc 2>/dev/null || echo 2)
[ "$JOBS" -gt 4 ] && JOBS=4

# digest LIB: one line per data path, "PATH HASH", over the names and sorted rows of every table
# file of the path's folder but the inputs, which no run changes (the staging folder below it
# does not count).
digest() {
  python3 - "$1" <<'PY'
import hashlib, os, sqlite3, sys
lib = sys.argv[1]
inputs = {n[: -len(".csv")] + ".qdxdat" for n in os.listdir(os.path.join(lib, "../csv/hotel1"))}
for path in ("hotel1", "hotel2"):
    h = hashlib.sha256()
    folder = os.path.join(lib, path)
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".qdxdat") or name.startswith(".") or name in inputs:
            continue
        h.update(name.encode() + b"\0")
        db = sqlite3.connect("file:" + os.path.join(folder, name) + "?mode=ro", uri=True)
        table = name[: -len(".qdxdat")]
        rows = sorted(repr(r) for r in db.execute('select * from "%s"' % table))
        db.close()
        for r in rows:
            h.update(r.encode() + b"\n")
    print(path, h.hexdigest())
PY
}

# prepare CASE GEN_OPTIONS STATEMENT: $WORK/CASE/earlier (a clean run's results with 12 rooms a
# night, then every effective_capacity lowered by 3, so the next run's results differ) and $WORK/CASE/complete
# (that library after a run that got through), with their digests.
prepare() {
  local case=$1 options=$2 statement=$3 dir="$WORK/$1"
  # shellcheck disable=SC2086
  python3 "$GEN" --out "$dir/csv" --nights 3 --instances 3 --paths 2 --room-types 2 \
    --segments 2 --lengths 2 --windows 2 --prices 2 $options >/dev/null &&
    "$MAKE" "$dir/csv" "$dir/earlier" "$ZR" >/dev/null ||
    { fail "$case: cannot make the library"; return 1; }
  # Few rooms keep workflow 3's tables small.
  for path in hotel1 hotel2; do
    sql "$dir/earlier/$path/resource_capacity.qdxdat" \
      "update resource_capacity set effective_capacity = 12" >/dev/null
  done
  (cd "$dir/earlier" && "$ZR" --lib "lib=$dir/earlier" -e "$statement") >"$dir/out" 2>&1 ||
    { fail "$case: the first run failed"; return 1; }
  for path in hotel1 hotel2; do
    sql "$dir/earlier/$path/resource_capacity.qdxdat" \
      "update resource_capacity set effective_capacity = effective_capacity - 3" >/dev/null
  done
  cp -r "$dir/earlier" "$dir/complete"
  local start end
  start=$(date +%s.%N)
  (cd "$dir/complete" && "$ZR" --lib "lib=$dir/complete" -e "$statement") >"$dir/out" 2>&1 ||
    { fail "$case: the second run failed"; return 1; }
  end=$(date +%s.%N)
  python3 -c "print($end - $start)" >"$dir/seconds"
  digest "$dir/earlier" >"$dir/earlier.digest"
  digest "$dir/complete" >"$dir/complete.digest"
  for path in hotel1 hotel2; do
    if [ "$(grep "^$path " "$dir/earlier.digest")" = "$(grep "^$path " "$dir/complete.digest")" ]; then
      fail "$case: $path's results do not change with the capacity"
    fi
  done
  echo "$statement" >"$dir/statement"
}

# check CASE LIB WHAT: every data path of LIB holds one of the two known sets. Prints a line
# for a mix.
check() {
  local case=$1 lib=$2 what=$3 dir="$WORK/$1" path line
  while read -r path line; do
    grep -qx "$path $line" "$dir/earlier.digest" || grep -qx "$path $line" "$dir/complete.digest" ||
      echo "$case: $what: $path holds a mix of the two runs"
  done < <(digest "$lib")
}

# inject CASE N: a run that fails at write point N. Prints "done" when the run got through
# (N is past the last write point), and a line for each fault found.
inject() {
  local case=$1 n=$2 dir="$WORK/$1" lib="$WORK/$1/run$2" status=0
  cp -r "$dir/earlier" "$lib"
  (cd "$lib" && BELU_FAIL_AT_WRITE=$n "$ZR" --lib "lib=$lib" -e "$(cat "$dir/statement")") \
    >"$lib.out" 2>&1 || status=$?
  # 255 is how zr ends a failed step; 129 to 254 are signals.
  if { [ "$status" -gt 128 ] && [ "$status" -lt 255 ]; } ||
    grep -qE 'AddressSanitizer|runtime error' "$lib.out"; then
    echo "$case: write point $n: the run crashed (exit $status)"
  fi
  check "$case" "$lib" "write point $n"
  grep -q 'failure injected at write point' "$lib.out" || echo done
  rm -rf "$lib" "$lib.out"
}
export -f inject check digest
export WORK ZR

# scan CASE STRIDE: write points 1, 1 + STRIDE, ... in batches of parallel runs until one gets
# through.
scan() {
  local case=$1 stride=$2 from=1 to found
  while :; do
    to=$((from + 4 * JOBS * stride - 1))
    found=$(seq "$from" "$stride" "$to" | xargs -P "$JOBS" -I{} bash -c "inject $case {}")
    echo "$found" | grep -v '^done$' | grep . >>"$WORK/faults"
    echo "$found" | grep -q '^done$' && break
    from=$((to + 1))
    [ "$from" -gt 5000 ] && { fail "$case: no run got through after 5000 write points"; break; }
  done
  echo "$case: write points 1 to $to tried, every ${stride}th"
}

# interrupt CASE SIGNAL FRACTION: the run stopped by SIGNAL after FRACTION of the time a
# complete run takes. Started from python3: a shell starts its background jobs with SIGINT
# ignored.
interrupt() {
  local case=$1 signal=$2 fraction=$3 lib="$WORK/$1/$2_$3"
  cp -r "$WORK/$case/earlier" "$lib"
  python3 - "$ZR" "$lib" "$(cat "$WORK/$case/statement")" "$signal" \
    "$(cat "$WORK/$case/seconds")" "$fraction" <<'PY'
import signal, subprocess, sys, time
zr, lib, statement, name, seconds, fraction = sys.argv[1:]
run = subprocess.Popen([zr, "--lib", "lib=" + lib, "-e", statement], cwd=lib,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
time.sleep(float(seconds) * float(fraction))
run.send_signal(getattr(signal, "SIG" + name))
run.wait()
PY
  check "$case" "$lib" "SIG$signal after $fraction of a run" >>"$WORK/faults"
  # How far it got, for the summary: the paths that hold the earlier results.
  local earlier
  earlier=$(digest "$lib" | grep -cxFf "$WORK/$case/earlier.digest")
  echo "$earlier" >>"$WORK/earlier_paths"
  # What a stopped run left staged goes with the next run, which gets through.
  if [ "$earlier" != 0 ]; then
    (cd "$lib" && "$ZR" --lib "lib=$lib" -e "$(cat "$WORK/$case/statement")") >/dev/null 2>&1 ||
      echo "$case: the run after SIG$signal at $fraction failed" >>"$WORK/faults"
    [ "$(digest "$lib")" = "$(cat "$WORK/$case/complete.digest")" ] ||
      echo "$case: the run after SIG$signal at $fraction left other results" >>"$WORK/faults"
    find "$lib"/hotel*/.replace -type f -name '*.qdxdat*' 2>/dev/null | grep -q . &&
      echo "$case: the run after SIG$signal at $fraction left staged tables" >>"$WORK/faults"
  fi
  rm -rf "$lib"
}

S='BELU INSTANCE_TABLE=lib.instances CURRENT_PERIOD=24472'
prepare wf2 "" "$S WORKFLOW=2 MAX_CPU_THREADS=3;" &
prepare wf1 "" "$S WORKFLOW=1 MAX_NUM_INSTANCES=2;" &
prepare wf3 "--workflow 3" "$S WORKFLOW=3 MAX_CPU_THREADS=2;" &
wait
for case in wf2 wf1 wf3; do
  [ -f "$WORK/$case/statement" ] || { fail "$case: not prepared"; continue; }
  # The injection is in the test build only: a run told to fail at its first write that gets
  # through means this build has none.
  if [ "$(inject "$case" 1)" = done ]; then
    echo "SKIP: this build does not inject failures"
    exit 0
  fi
  # Workflow 3 has some 270 write points (a block of rows each): every 7th of them.
  if [ "$case" = wf3 ]; then scan "$case" 7; else scan "$case" 1; fi
done

# The signals: at steps across the time a complete run takes.
for case in wf2 wf1; do
  [ -f "$WORK/$case/statement" ] || continue
  for signal in TERM INT; do
    for fraction in 0.3 0.5 0.7 0.8 0.9 1.0; do
      interrupt "$case" "$signal" "$fraction" &
      [ "$(jobs -r | wc -l)" -ge "$JOBS" ] && wait -n
    done
  done
done
wait
echo "signals: $(grep -c '^0$' "$WORK/earlier_paths") runs left both paths with the new results," \
  "$(grep -cv '^0$' "$WORK/earlier_paths") stopped before a path was done"

if [ -s "$WORK/faults" ]; then
  failures=$((failures + $(wc -l <"$WORK/faults")))
  sed 's/^/FAIL: /' "$WORK/faults" | head -n 40
fi
[ "$failures" -eq 0 ] || exit 1
echo "PASS"
