#!/usr/bin/env bash
# A run that fails leaves each data path's result tables whole: after every failing run each
# path holds either all of the earlier run's tables or all of a complete run's, never a mix,
# and nothing it staged stays in the path's .replace folder. The test build fails the engine's
# N-th table write on request (BELU_FAIL_AT_WRITE=N); every write point is tried in turn
# (every 7th in workflow 3), in parallel, until a run gets through. Also SIGTERM and SIGINT
# while a run writes: what a stopped run left staged goes with the next run. Three generated
# hotels on two data paths (hotel1 holds instances 1 and 3):
#   - workflow 2 on three threads, one chunk;
#   - workflow 1 with two instances a chunk, so hotel1 spans both chunks and hotel2 is done
#     after the first;
#   - workflow 3.
# The runs, copies and digests are driven from one python3 process: a start of the sanitized
# zr is what this test costs, and a shell and an interpreter around each of them doubled it.
#
# whole_result_sets.sh ZR SOURCE_DIR
set -u
. "$(dirname "$0")/common.sh"

JOBS=$(nproc 2>/dev/null || echo 2)
[ "$JOBS" -gt 4 ] && JOBS=4

# Workflows 1 and 2 run on the same generated hotels, made into table files once.
make_hotels() {
  local name=$1
  shift
  python3 "$SOURCE/scripts/gen_hotel.py" --out "$WORK/csv_$name" --nights 3 --instances 3 \
    --paths 2 --room-types 2 --segments 2 --lengths 2 --windows 2 --prices 2 "$@" >/dev/null &&
    "$SOURCE/scripts/make_library.sh" "$WORK/csv_$name" "$WORK/lib_$name" "$ZR" >/dev/null ||
    { echo "FAIL: cannot make the library $name"; exit 1; }
}
make_hotels plain &
make_hotels wf3 --workflow 3 &
wait
[ -f "$WORK/lib_plain/instances.qdxdat" ] && [ -f "$WORK/lib_wf3/instances.qdxdat" ] ||
  { echo "FAIL: the libraries were not made"; exit 1; }

python3 - "$ZR" "$WORK" "$JOBS" <<'PY'
import concurrent.futures as cf
import hashlib, os, shutil, signal, sqlite3, subprocess, sys, threading, time

zr, work, jobs = sys.argv[1], sys.argv[2], int(sys.argv[3])
PATHS = ("hotel1", "hotel2")
S = "BELU INSTANCE_TABLE=lib.instances CURRENT_PERIOD=24472"
CASES = {  # case: (library, statement, stride of the write points tried)
    "wf2": ("plain", S + " WORKFLOW=2 MAX_CPU_THREADS=3;", 1),
    "wf1": ("plain", S + " WORKFLOW=1 MAX_NUM_INSTANCES=2;", 1),
    # Workflow 3 has some 270 write points (a block of rows each): every 7th of them.
    "wf3": ("wf3", S + " WORKFLOW=3 MAX_CPU_THREADS=2;", 7),
}
# The runs stopped by a signal inherit how this process takes SIGINT and SIGTERM: a shell may
# have started it with them ignored, and an ignored signal would let every run get through.
for number in (signal.SIGINT, signal.SIGTERM):
    if signal.getsignal(number) == signal.SIG_IGN:
        signal.signal(number, signal.SIG_DFL)

faults = []
faults_lock = threading.Lock()

def fault(text):
    with faults_lock:
        faults.append(text)

def sql(file, statement):
    with sqlite3.connect(file) as db:
        db.execute(statement)
    db.close()

def run(lib, statement, env=None):
    """zr on LIB in its folder; (exit status as a shell tells it, output)."""
    done = subprocess.run([zr, "--lib", "lib=" + lib, "-e", statement], cwd=lib, env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    status = done.returncode if done.returncode >= 0 else 128 - done.returncode
    return status, done.stdout.decode("utf-8", "replace")

# The input tables of each library: no run changes them, so the digests leave them out.
inputs = {lib: {n[: -len(".csv")] + ".qdxdat"
                for n in os.listdir(os.path.join(work, "csv_" + lib, "hotel1"))}
          for lib in ("plain", "wf3")}

def digest(lib, case):
    """{path: hash} over the names and sorted rows of every table file of the path's folder but
    the inputs (the staging folder below it does not count)."""
    skip = inputs[CASES[case][0]]
    result = {}
    for path in PATHS:
        h = hashlib.sha256()
        folder = os.path.join(lib, path)
        for name in sorted(os.listdir(folder)):
            if not name.endswith(".qdxdat") or name.startswith(".") or name in skip:
                continue
            h.update(name.encode() + b"\0")
            db = sqlite3.connect("file:" + os.path.join(folder, name) + "?mode=ro", uri=True)
            table = name[: -len(".qdxdat")]
            # The rows are written out and sorted by SQLite, one text for the table: rows made
            # into Python objects here kept the interpreter's lock so busy that the threads
            # waiting on zr runs spent more time handing it over than the runs took. quote()
            # writes a number so that it reads back to the same value.
            row = "||','||".join('quote("%s")' % c[1]
                                 for c in db.execute('pragma table_info("%s")' % table))
            (text,) = db.execute("select group_concat(r, char(10)) from (select %s as r from"
                                 ' "%s" order by r)' % (row, table)).fetchone()
            db.close()
            h.update((text or "").encode())
        result[path] = h.hexdigest()
    return result

def staged(lib):
    """What a run left in the data paths' staging folders: a staged table, its journal, or the
    copy of a table that publishing keeps until it ends."""
    found = []
    for path in PATHS:
        for folder, _, names in os.walk(os.path.join(lib, path, ".replace")):
            found += [os.path.relpath(os.path.join(folder, n), lib) for n in sorted(names)
                      if ".qdxdat" in n or n.endswith(("-journal", "-old"))]
    return found

def check(case, lib, what):
    """Every data path of LIB holds one of the two known sets; a fault for a mix."""
    for path, value in digest(lib, case).items():
        if value not in (earlier[case][path], complete[case][path]):
            fault("%s: %s: %s holds a mix of the two runs" % (case, what, path))

# prepare CASE: WORK/CASE/earlier (a clean run's results with 12 rooms a night, then every
# effective_capacity lowered by 3, so the next run's results differ) and WORK/CASE/complete
# (that library after a run that got through), with their digests and the seconds a run takes.
earlier, complete, seconds = {}, {}, {}

def prepare(case):
    library, statement, _ = CASES[case]
    dir = os.path.join(work, case)
    lib = os.path.join(dir, "earlier")
    shutil.copytree(os.path.join(work, "lib_" + library), lib)
    # Few rooms keep workflow 3's tables small.
    for path in PATHS:
        sql(os.path.join(lib, path, "resource_capacity.qdxdat"),
            "update resource_capacity set effective_capacity = 12")
    status, out = run(lib, statement)
    if status != 0:
        return "%s: the first run failed:\n%s" % (case, out[-3000:])
    for path in PATHS:
        sql(os.path.join(lib, path, "resource_capacity.qdxdat"),
            "update resource_capacity set effective_capacity = effective_capacity - 3")
    shutil.copytree(lib, os.path.join(dir, "complete"))
    start = time.monotonic()
    status, out = run(os.path.join(dir, "complete"), statement)
    if status != 0:
        return "%s: the second run failed:\n%s" % (case, out[-3000:])
    seconds[case] = time.monotonic() - start
    earlier[case] = digest(lib, case)
    complete[case] = digest(os.path.join(dir, "complete"), case)
    for path in PATHS:
        if earlier[case][path] == complete[case][path]:
            fault("%s: %s's results do not change with the capacity" % (case, path))
    return None

def inject(case, n):
    """A run that fails at write point N; True when it got through (N is past the last write
    point)."""
    lib = os.path.join(work, case, "run%d" % n)
    shutil.copytree(os.path.join(work, case, "earlier"), lib)
    try:
        status, out = run(lib, CASES[case][1], dict(os.environ, BELU_FAIL_AT_WRITE=str(n)))
        # 255 is how zr ends a failed step; 129 to 254 are signals.
        if 128 < status < 255 or "AddressSanitizer" in out or "runtime error" in out:
            fault("%s: write point %d: the run crashed (exit %d)" % (case, n, status))
        check(case, lib, "write point %d" % n)
        for left in staged(lib):
            fault("%s: write point %d: the failed run left %s staged" % (case, n, left))
        return "failure injected at write point" not in out
    finally:
        shutil.rmtree(lib, ignore_errors=True)

pool = cf.ThreadPoolExecutor(max_workers=jobs)

def scan(case):
    """Write points 1, 1 + stride, ... with as many runs at once as the pool takes, until one
    gets through; the points below it all run, those past it only if they had started."""
    stride = CASES[case][2]
    running, tried, through, n = {}, [], None, 1
    while True:
        while through is None and len(running) < jobs and n <= 5000:
            running[n] = pool.submit(inject, case, n)
            n += stride
        if not running:
            break
        finished, _ = cf.wait(running.values(), return_when=cf.FIRST_COMPLETED)
        for point, future in list(running.items()):
            if future in finished:
                del running[point]
                tried.append(point)
                if future.result() and (through is None or point < through):
                    through = point
        for point, future in list(running.items()):
            if through is not None and point > through and future.cancel():
                del running[point]
    if through is None:
        fault("%s: no run got through after 5000 write points" % case)
    return through, max(tried)

# interrupt CASE SIGNAL FRACTION: the run stopped by SIGNAL after FRACTION of the time a
# complete run takes; how many paths it left with the earlier results.
def interrupt(case, name, fraction):
    lib = os.path.join(work, case, "%s_%s" % (name, fraction))
    shutil.copytree(os.path.join(work, case, "earlier"), lib)
    try:
        what = "SIG%s at %s" % (name, fraction)
        stopped = subprocess.Popen([zr, "--lib", "lib=" + lib, "-e", CASES[case][1]], cwd=lib,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(seconds[case] * float(fraction))
        stopped.send_signal(getattr(signal, "SIG" + name))
        stopped.wait()
        check(case, lib, "SIG%s after %s of a run" % (name, fraction))
        held = digest(lib, case)
        left_earlier = sum(1 for p in PATHS if held[p] == earlier[case][p])
        # What a stopped run left staged goes with the next run, which gets through.
        left_staged = bool(staged(lib))
        if left_earlier != 0 or left_staged:
            status, _ = run(lib, CASES[case][1])
            if status != 0:
                fault("%s: the run after %s failed" % (case, what))
            if digest(lib, case) != complete[case]:
                fault("%s: the run after %s left other results" % (case, what))
            for left in staged(lib):
                fault("%s: the run after %s left %s staged" % (case, what, left))
        return left_earlier, left_staged
    finally:
        shutil.rmtree(lib, ignore_errors=True)

with cf.ThreadPoolExecutor(max_workers=len(CASES)) as each:
    problems = [p for p in each.map(prepare, CASES) if p]
if problems:
    for p in problems + faults:
        print("FAIL: " + p)
    sys.exit(1)

# The injection is in the test build only: a run told to fail at its first write that gets
# through means this build has none.
with cf.ThreadPoolExecutor(max_workers=len(CASES)) as each:
    scans = dict(zip(CASES, each.map(scan, CASES)))
for case, (through, last) in scans.items():
    if through == 1:
        print("SKIP: this build does not inject failures")
        sys.exit(0)
    print("%s: write points 1 to %d tried, every %dth; the first that got through: %s"
          % (case, last, CASES[case][2], through))

# The signals: at steps across the time a complete run takes.
stops = [pool.submit(interrupt, case, name, fraction)
         for case in ("wf2", "wf1") for name in ("TERM", "INT")
         for fraction in ("0.3", "0.5", "0.7", "0.8", "0.9", "1.0")]
left = [s.result() for s in stops]
pool.shutdown()
print("signals: %d runs left both paths with the new results, %d stopped before a path was"
      " done, %d left tables staged" % (sum(1 for e, _ in left if e == 0),
                                       sum(1 for e, _ in left if e != 0),
                                       sum(1 for _, s in left if s)))

for f in faults[:40]:
    print("FAIL: " + f)
print("%d faults" % len(faults))
sys.exit(1 if faults else 0)
PY
status=$?
[ "$status" -eq 0 ] || exit 1
echo "PASS"
