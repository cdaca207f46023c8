"""A data path's tables go in through SQLite's own transaction: what a kill, another program
that keeps a table open, readers that follow one another, a holder and a signal meet.

commit_kills.py ZR WORK

On a generated library of two data paths, hotel1 and hotel2 (one instance each, published in one
chunk, one after the other in an order that changes from run to run), after an earlier run whose
capacities were then lowered, so that a new run's rows differ; a clean run of that is what a
published path holds. The run pauses before each path's publication (BELU_PAUSE_AT=publish),
which is where a program is attached or started.

- kills: before the run, another program left two tables of hotel1 as SQLite leaves them when a
  writer is killed: price_decision in write-ahead log mode with a committed update in its -wal
  (no checkpoint), bid_price with a hot journal over an update whose pages were spilled into the
  file. A tracing run lists the system calls of hotel1's publication; each run of the sample is
  killed (SIGKILL, strace attached at the pause) at one of them: every fsync, fdatasync, unlink,
  unlinkat, ftruncate and openat of the commit, some of the publication's others and a spread of
  its pwrite64 (with the default sample, see below); a run that publishes hotel2 first, so that
  the kill lands in hotel2's publication, is checked as well and tried again, counted as in
  either order in turn. Then readers that
  may write (and so roll back what the kill left) see each path exactly as the earlier run left
  it (the update in the -wal included, the journal's update gone) or exactly as the clean run,
  never a mix but for SQLite's limit the README states (price_decision, in write-ahead log
  mode, committed on its own: new while the others are earlier), with integrity_check ok on
  every table; and the next run publishes both paths and
  leaves nothing in .replace. Each table file stays the file it was (its inode), price_decision
  in write-ahead log mode.
- an open connection: a program that keeps one connection to hotel1/bid_price (a query every 20
  ms) reads the new rows at its first query after the run, and another program's small commits
  on the table during the run all succeed.
- readers back to back: a program whose queries of hotel1/price_decision (about 100 ms each)
  follow one another does not keep the run out: hotel1 is published, 3 runs of 3.
- the wait: a holder of a write transaction on hotel1/bid_price for 20 s fails hotel1 naming it
  "after 2 seconds", and the run ends within 8 s of the pause's release; a holder of 1 s is
  waited for and hotel1 is published.
- signals: SIGTERM, SIGINT or SIGHUP as a staged table is renamed into .replace (strace injects
  it at each rename the run makes, one signal a rename, all three with BELU_COMMIT_KILLS_DENSE):
  the run ends by that signal with no path published, and the next run publishes and leaves
  nothing staged; BELU_SIGNAL_IN_PUBLISH=TERM or INT (raised right before the first path's
  commit): that path is published whole, the run ends by that signal, the other keeps its
  earlier tables.

Of the commit's calls, the kills take every fsync and ftruncate, and the first, the last and a
draw of the other fdatasync, openat, unlink, unlinkat and pwrite64, with an eighth of the
publication's calls around the commit: the draw's seed is the commit of the source tree, printed
(BELU_COMMIT_KILLS_SEED=S tries the same calls again). BELU_COMMIT_KILLS_DENSE=1 kills at every
traced call of both paths' publications and sends every signal at every rename; BELU_JOBS sets
the runs at once (half the cores it may use by default).
"""

import json
import os
import random
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

from e2e_common import (CALL, attach_strace, calls_in, fail_now as fail, failures, jobs,
                        last_lines, small_library)

ZR, WORK = sys.argv[1], sys.argv[2]
SOURCE = os.environ["COMMIT_KILLS_SOURCE"]
DENSE = os.environ.get("BELU_COMMIT_KILLS_DENSE", "") not in ("", "0")
JOBS = jobs()
PATHS = ("hotel1", "hotel2")
RESULTS = ("bid_price", "bid_price_vector", "occupancy_revenue_forecast", "optimization_status",
           "overbooking", "price_decision", "protection_level")
# One instance a hotel, both in one chunk: the paths are published one after the other.
STATEMENT = ("BELU INSTANCE_TABLE=lib.instances CURRENT_PERIOD=24472 WORKFLOW=1 "
             "MAX_NUM_INSTANCES=2;")
TIMEOUT = 300
# The calls a kill is tried at: those that make, sync, cut or remove a file, and the writes.
SAMPLED = ("fsync", "fdatasync", "unlink", "unlinkat", "ftruncate", "openat")
TRACED = SAMPLED + ("pwrite64",)
# Of the commit's calls, every fsync and ftruncate; of those that come by the dozen (a journal's,
# its folder's and its table's sync and removal, for each table), the first, the last and a
# draw of the others, so that a run on two cores takes a few minutes; the seed is the source
# tree's commit, so that commits in turn try the others.
QUOTA = {"fdatasync": 4, "openat": 3, "unlink": 6, "unlinkat": 2, "pwrite64": 3}


def commit_seed():
    """The source tree's commit, or 0 where it is not a git clone."""
    done = subprocess.run(["git", "-C", SOURCE, "rev-parse", "HEAD"], capture_output=True,
                          text=True)
    head = done.stdout.strip() if done.returncode == 0 else ""
    return int(head[:12], 16) if head else 0


SEED = int(os.environ.get("BELU_COMMIT_KILLS_SEED", "") or commit_seed())
STRACE_OK = shutil.which("strace") is not None and subprocess.run(
    ["strace", "-f", "-qq", "-o", "/dev/null", "true"], capture_output=True).returncode == 0


class Run:
    """zr on lib, from lib. With pause, the run waits before each path's publication until the
    pause file it makes is removed. prefix: a command it is started under."""

    def __init__(self, lib, pause=False, env=None, prefix=()):
        self.lib = lib
        self.pause = lib + ".pause"
        full = dict(os.environ)
        # The leak checker cannot run in a traced process, nor stop a run killed mid-way.
        full["ASAN_OPTIONS"] = full.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        if pause:
            full.update(BELU_PAUSE_FILE=self.pause, BELU_PAUSE_AT="publish")
        full.update(env or {})
        self.out = tempfile.TemporaryFile("w+")
        self.started = time.monotonic()
        self.proc = subprocess.Popen(list(prefix) + [ZR, "--lib", "lib=" + lib, "-e", STATEMENT],
                                     cwd=lib, stdout=self.out, stderr=subprocess.STDOUT,
                                     text=True, env=full)

    def paused(self):
        """Waits for the run's first pause; False when it ended or took too long."""
        deadline = time.monotonic() + TIMEOUT
        while not os.path.exists(self.pause):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                return False
            time.sleep(0.01)
        return True

    def release(self):
        os.remove(self.pause)

    def finish(self):
        """Lets the run go past every later pause to its end: its exit status (negative: the
        signal that ended it; None: hung) and output."""
        deadline = time.monotonic() + TIMEOUT
        while self.proc.poll() is None and time.monotonic() < deadline:
            if os.path.exists(self.pause):
                os.remove(self.pause)
            time.sleep(0.01)
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
            code = None
        else:
            code = self.proc.returncode
        self.out.seek(0)
        text = self.out.read()
        self.out.close()
        return code, text


def plain_run(lib, env=None, prefix=()):
    return Run(lib, env=env, prefix=prefix).finish()


def attach(pid, args):
    """strace attached to every thread of pid (args: what it traces and does)."""
    tracer = attach_strace(pid, args)
    if tracer is None:
        raise SystemExit("FAIL: strace did not attach to process %d" % pid)
    return tracer


def state(folder):
    """Each result table of folder as a reader that may write sees it (it rolls back a hot
    journal and plays a write-ahead log): {table: sorted rows}, and what is wrong with a file."""
    rows, problems = {}, []
    for table in RESULTS:
        path = os.path.join(folder, table + ".qdxdat")
        if not os.path.exists(path):
            rows[table] = None
            continue
        db = sqlite3.connect(path, timeout=10)
        try:
            rows[table] = sorted(repr(r) for r in db.execute('select * from "%s"' % table))
            check = db.execute("pragma integrity_check").fetchall()
            if check != [("ok",)]:
                problems.append("%s: integrity_check says %s" % (table, check[:3]))
        except sqlite3.Error as e:
            rows[table] = "unreadable"
            problems.append("%s: %s" % (table, e))
        finally:
            db.close()
    return rows, problems


def verdict(rows, path, earlier):
    """'earlier' (as in earlier, by path), 'new', or which tables are which."""
    if rows == earlier[path]:
        return "earlier"
    if rows == COMPLETE[path]:
        return "new"
    parts = {"earlier": [], "new": [], "neither": []}
    for table in RESULTS:
        parts["earlier" if rows[table] == earlier[path][table] else
              "new" if rows[table] == COMPLETE[path][table] else "neither"].append(table)
    return "mixed (%s)" % "; ".join("%s: %s" % (k, ", ".join(v)) for k, v in parts.items() if v)


# SQLite's limit that the README states: a table file in write-ahead log mode commits on its
# own, after the others have written theirs and before the commit that makes theirs (the removal
# of its super-journal), so that a kill between the two leaves it new and the others earlier.
WAL_MIX = "mixed as SQLite commits a table in write-ahead log mode"


def whole(lib, what, earlier=None, log_tables=()):
    """Each path of lib earlier (as in earlier, by path: EARLIER by default) or new, as readers
    that may write see it, read twice; the verdicts by path. hotel1's log_tables (in
    write-ahead log mode) may be new while the rest are earlier."""
    earlier = earlier or EARLIER
    found = {}
    for path in PATHS:
        folder = os.path.join(lib, path)
        rows, problems = state(folder)
        again, _ = state(folder)
        for p in problems:
            fail("%s: %s/%s" % (what, path, p))
        if again != rows:
            fail("%s: %s reads otherwise the second time" % (what, path))
        found[path] = verdict(rows, path, earlier)
        if path == "hotel1" and log_tables and found[path] != "new" and \
                all(rows[t] == (COMPLETE if t in log_tables else earlier)[path][t]
                    for t in RESULTS):
            found[path] = WAL_MIX
        if found[path] not in ("earlier", "new", WAL_MIX):
            fail("%s: %s is %s" % (what, path, found[path]))
    return found


def staged_left(lib):
    """What is in the paths' staging folders."""
    left = []
    for path in PATHS:
        stage = os.path.join(lib, path, ".replace")
        if os.path.isdir(stage):
            left += [os.path.join(path, ".replace", n) for n in sorted(os.listdir(stage))]
    return left


def next_run(lib, what):
    """The run after: both paths published, nothing staged left, price_decision still in
    write-ahead log mode where it was."""
    code, out = plain_run(lib)
    if code != 0 or "ERROR" in out:
        fail("%s: the next run ended with %s\n%s" % (what, code, last_lines(out, 8)))
    for path, found in whole(lib, what + ", after the next run").items():
        if found != "new":
            fail("%s: the next run left %s %s" % (what, path, found))
    if staged_left(lib):
        fail("%s: after the next run the staging folders hold %s" % (what, staged_left(lib)))


def copy(source, name):
    lib = os.path.join(WORK, name)
    shutil.rmtree(lib, ignore_errors=True)
    shutil.copytree(source, lib, symlinks=True)
    return lib


def sql(path, *statements):
    db = sqlite3.connect(path)
    for s in statements:
        db.execute(s)
    db.commit()
    db.close()


# --- The library, an earlier run and a clean one -------------------------------------------

BASE = os.path.join(WORK, "base")
small_library(ZR, SOURCE, os.path.join(WORK, "csv"), BASE)
code, out = plain_run(BASE)
if code != 0:
    sys.exit("FAIL: the first run ended with %s\n%s" % (code, out[-2000:]))
for p in PATHS:
    sql(os.path.join(BASE, p, "resource_capacity.qdxdat"),
        "update resource_capacity set effective_capacity = effective_capacity - 3")
complete = copy(BASE, "complete")
code, out = plain_run(complete)
if code != 0:
    sys.exit("FAIL: the clean run ended with %s\n%s" % (code, out[-2000:]))
COMPLETE = {p: state(os.path.join(complete, p))[0] for p in PATHS}
EARLIER = {p: state(os.path.join(BASE, p))[0] for p in PATHS}
for p in PATHS:
    if EARLIER[p] == COMPLETE[p]:
        sys.exit("FAIL: %s's results do not change with the capacity" % p)

# --- What killed writers leave beside hotel1's tables ----------------------------------------

# A committed update in a -wal: the writer is gone before any checkpoint.
WAL_UPDATE = "update price_decision set price = price + 1000"
WAL_WRITER = r'''
import os, sqlite3, sys
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("pragma journal_mode=wal")
db.execute("pragma wal_autocheckpoint=0")
db.execute(sys.argv[2])
os._exit(0)
'''
# An update never committed whose pages went into the file (the cache spilled): the writer is
# gone and its journal is hot.
SPILLER = r'''
import os, sqlite3, sys
path = sys.argv[1]
size = os.path.getsize(path)
db = sqlite3.connect(path, isolation_level=None)
db.execute("pragma cache_size=10")
db.execute("begin")
for _ in range(16):
    db.execute("update bid_price set ceiling = -1")
    db.execute("insert into bid_price select * from bid_price")
    if os.path.getsize(path) >= size + 4 * 4096:
        break
print(os.path.getsize(path) - size, flush=True)
os._exit(0)
'''

PREPARED = copy(BASE, "prepared")
h1 = os.path.join(PREPARED, "hotel1")
subprocess.run([sys.executable, "-c", WAL_WRITER, os.path.join(h1, "price_decision.qdxdat"),
                WAL_UPDATE], check=True)
grown = subprocess.run([sys.executable, "-c", SPILLER, os.path.join(h1, "bid_price.qdxdat")],
                       check=True, capture_output=True, text=True).stdout.strip()
if not os.path.getsize(os.path.join(h1, "price_decision.qdxdat-wal")) or \
        not os.path.getsize(os.path.join(h1, "bid_price.qdxdat-journal")) or int(grown) <= 0:
    sys.exit("FAIL: the killed writers left no -wal with the update, or no hot journal over a "
             "spilled update")
# What every reader must see of hotel1 until it is published: the update in the -wal, as a
# plain commit makes it, and no trace of the spilled one.
reference = copy(BASE, "reference")
sql(os.path.join(reference, "hotel1", "price_decision.qdxdat"), WAL_UPDATE)
KILLS_EARLIER = dict(EARLIER, hotel1=state(os.path.join(reference, "hotel1"))[0])
if KILLS_EARLIER["hotel1"]["price_decision"] == EARLIER["hotel1"]["price_decision"]:
    sys.exit("FAIL: the update in the -wal changes no row")
shutil.rmtree(reference)


# --- Kills at the calls of hotel1's publication ----------------------------------------------

def traced_calls(lib):
    """A run paused before hotel1's publication, traced from there to its end: each call of
    TRACED as (thread, name, its number among the thread's calls of that name, text)."""
    trace = lib + ".trace"
    run = Run(lib, pause=True)
    if not run.paused():
        code, out = run.finish()
        sys.exit("FAIL: the tracing run never paused (exit %s)\n%s" % (code, out[-2000:]))
    tracer = attach(run.proc.pid, ["-y", "-o", trace, "-e", "trace=" + ",".join(TRACED)])
    run.release()
    code, out = run.finish()
    tracer.wait()
    # Untouched, it publishes both paths over what the killed writers left.
    if code != 0 or "ERROR" in out:
        fail("the tracing run ended with %s\n%s" % (code, last_lines(out, 8)))
    for path, found in whole(lib, "the tracing run", KILLS_EARLIER).items():
        if found != "new":
            fail("the tracing run left %s %s" % (path, found))
    calls = calls_in(trace)
    return calls


def hotel_of(text):
    """The data path whose file a traced call's arguments name (strace -y shows a descriptor's
    file); not its result, which a killed call has none of."""
    found = re.search(r"/(hotel[12])(?:[/>\"]|$)", text.rsplit(") = ", 1)[0])
    return found.group(1) if found else None


def kill_points(calls, lib):
    """The kill points of the sample, each (name, number, text), and what they cover: hotel1's
    publication (the calls from the pause before it to the next pause or the run's end) and its
    commit in it (from the first call on a file of hotel1's folder outside .replace to the
    last)."""
    pause = os.path.basename(lib) + ".pause"
    pauses = [i for i, c in enumerate(calls) if c[1] == "openat" and pause in c[3]]
    named = [i for i, c in enumerate(calls)
             if hotel_of(c[3]) == "hotel1" and "/.replace" not in c[3]]
    if named:
        first, last = named[0], named[-1]
        start = max([i + 1 for i in pauses if i < first] or [0])
        end = min([i for i in pauses if i > last] or [len(calls)])
    else:
        # A zr that names no table file so: the first publication, all of it.
        print("note: no call names a table file of hotel1")
        start, end = 0, min(pauses or [len(calls)])
        first, last = start, end - 1
    threads = {c[0] for c in calls[start:end]}
    if len(threads) != 1:
        print("note: hotel1's publication ran on threads %s" % sorted(threads))
    if DENSE:
        chosen = set(range(len(calls)))
    else:
        # The same draw in every slot: each takes its share of one list of points.
        rng = random.Random(SEED)
        chosen = {end}
        for name in TRACED:
            calls_of = [i for i in range(first, last + 1) if calls[i][1] == name]
            quota = QUOTA.get(name, len(calls_of))
            if len(calls_of) > quota:
                calls_of = calls_of[:1] + calls_of[-1:] + \
                    rng.sample(calls_of[1:-1], max(0, quota - 2))
            chosen |= set(calls_of)
        around = [i for i in range(start, end) if calls[i][1] in SAMPLED and
                  not first <= i <= last]
        chosen |= set(around[rng.randrange(8)::8])
    # Where hotel1's call comes in a run that publishes the paths in the other order: after the
    # other path's calls of that name (and the pause between, an openat) when hotel1 went first
    # in the traced run, from the first pause on when it went second.
    other = [i for i in range(len(calls)) if not start <= i < end and i not in pauses]
    points = []
    for i in sorted(chosen):
        if i >= len(calls):
            continue
        name, number, text = calls[i][1:]
        if not start <= i < end:
            points.append((name, number, number, text))
            continue
        within = sum(1 for j in range(start, i + 1) if calls[j][1] == name)
        if start == 0:
            before = sum(1 for j in other if calls[j][1] == name) + \
                (name == "openat" and bool(pauses))
            points.append((name, number, before + within, text))
        else:
            points.append((name, number, within, text))
    return points, (start, first, last, end)


def table_files(lib):
    """The inode of each result table file of the paths."""
    return {(path, table): os.stat(os.path.join(lib, path, table + ".qdxdat")).st_ino
            for path in PATHS for table in RESULTS}


def files_kept(lib, inodes, what):
    """The result tables are the files they were, and hotel1's price_decision is still in
    write-ahead log mode (its header's write version 2)."""
    other = ["%s/%s.qdxdat" % key for key, inode in sorted(table_files(lib).items())
             if inode != inodes[key]]
    if other:
        fail("%s: these table files are other files than before the run: %s"
             % (what, ", ".join(other)))
    with open(os.path.join(lib, "hotel1", "price_decision.qdxdat"), "rb") as f:
        if f.read(20)[18:20] != b"\x02\x02":
            fail("%s: hotel1/price_decision.qdxdat is no longer in write-ahead log mode" % what)


# A run publishes its paths in the order of its table of paths, which changes from run to run:
# a kill that lands in the other path's publication, or past the run's calls, is tried again,
# counted in turn as in the traced run's order and as in the other, up to this many runs.
TRIES = 6


def killed_at(slot, point):
    """The run killed at point, once it lands in the path the traced call was of; the verdicts
    as a text, or None."""
    name, traced_number, other_number, text = point
    what = "SIGKILL at %s #%d (%s)" % (name, traced_number, text[:90])
    for attempt in range(TRIES):
        number = other_number if attempt % 2 else traced_number
        lib = copy(PREPARED, slot)
        inodes = table_files(lib)
        run = Run(lib, pause=True)
        if not run.paused():
            code, out = run.finish()
            fail("%s: the run never paused (exit %s)\n%s" % (what, code, last_lines(out, 8)))
            return None
        trace = lib + ".kill"
        tracer = attach(run.proc.pid, ["-y", "-o", trace, "-e", "trace=" + name,
                                       "-e", "inject=%s:signal=KILL:when=%d" % (name, number)])
        run.release()
        code, out = run.finish()
        tracer.wait()
        # Until the kill, the run is the traced one, which failed nothing; one that has fewer
        # such calls in that order is not killed and publishes both paths.
        if code not in (0, -signal.SIGKILL):
            fail("%s: the run ended with %s\n%s" % (what, code, last_lines(out, 8)))
        for line in out.splitlines():
            if "ERROR" in line:
                fail("%s: the run said: %s" % (what, line))
        with open(trace) as f:
            killed = [m.group(3) for m in map(CALL.match, f) if m is not None]
        landed = code == -signal.SIGKILL and (not killed or
                                              hotel_of(killed[-1]) == hotel_of(text))
        found = whole(lib, what, KILLS_EARLIER, ("price_decision",))
        files_kept(lib, inodes, what)
        if landed:
            next_run(lib, what)
            files_kept(lib, inodes, what + ", after the next run")
        shutil.rmtree(lib, ignore_errors=True)
        if landed:
            return "hotel1 %s, hotel2 %s" % (found["hotel1"], found["hotel2"])
    print("note: %s landed in the other path's publication in %d runs" % (what, TRIES),
          flush=True)
    return None


def kills():
    if not STRACE_OK:
        print("skipped: kills at the publication's calls (strace cannot trace here)")
        return
    traced = copy(PREPARED, "traced")
    calls = traced_calls(traced)
    points, (start, first, last, end) = kill_points(calls, traced)
    shutil.rmtree(traced, ignore_errors=True)
    by_name = {}
    for name, _, _, _ in points:
        by_name[name] = by_name.get(name, 0) + 1
    print("kills: seed %d (BELU_COMMIT_KILLS_SEED=%d draws the same calls)" % (SEED, SEED))
    print("kills: %d calls traced, hotel1's publication calls %d-%d, its commit %d-%d; %d kill "
          "points: %s" % (len(calls), start + 1, end, first + 1, last + 1, len(points),
                          ", ".join("%d %s" % (n, c) for c, n in sorted(by_name.items()))),
          flush=True)
    slots = ["kill%02d" % i for i in range(JOBS)]
    buckets = [points[k::JOBS] for k in range(JOBS)]
    with ThreadPoolExecutor(JOBS) as pool:
        done = list(pool.map(lambda k: [(p, killed_at(slots[k], p)) for p in buckets[k]],
                             range(JOBS)))
    seen = {}
    for point, found in sorted(pair for bucket in done for pair in bucket if pair[1]):
        seen.setdefault(found, []).append("%s #%d" % point[:2])
    for found, where in sorted(seen.items()):
        print("kills: %d left %s: %s" % (len(where), found, ", ".join(where)), flush=True)
    missed = sum(1 for bucket in done for _, found in bucket if found is None)
    if missed * 4 > len(points):
        fail("kills: %d of %d kill points never landed in hotel1's publication" % (missed,
                                                                                  len(points)))


# --- A program that keeps its connection, another that commits --------------------------------

KEEPER = r'''
import json, os, sqlite3, sys, time
path, stop = sys.argv[1], sys.argv[2]
db = sqlite3.connect(path, timeout=30)
reads, errors = 0, []
print("ready", flush=True)
while not os.path.exists(stop):
    try:
        db.execute("select * from bid_price").fetchall()
        reads += 1
    except sqlite3.Error as e:
        errors.append(str(e))
    time.sleep(0.02)
rows = sorted(repr(r) for r in db.execute("select * from bid_price"))
print(json.dumps({"reads": reads, "errors": errors[:5], "rows": rows}), flush=True)
'''
COMMITTER = r'''
import json, os, sqlite3, sys, time
path, stop = sys.argv[1], sys.argv[2]
db = sqlite3.connect(path, timeout=30, isolation_level=None)
commits, errors = 0, []
print("ready", flush=True)
while not os.path.exists(stop):
    try:
        db.execute("begin immediate")
        db.execute("update bid_price set ceiling = ceiling "
                   "where rowid = (select min(rowid) from bid_price)")
        db.execute("commit")
        commits += 1
    except sqlite3.Error as e:
        errors.append(str(e))
        try:
            db.execute("rollback")
        except sqlite3.Error:
            pass
    time.sleep(0.05)
print(json.dumps({"commits": commits, "errors": errors[:5]}), flush=True)
'''


def started(script, *args):
    proc = subprocess.Popen([sys.executable, "-c", script] + list(args), stdout=subprocess.PIPE,
                            text=True)
    if proc.stdout.readline().strip() != "ready":
        proc.kill()
        raise SystemExit("FAIL: a program of the test did not start")
    return proc


def said(proc):
    line = proc.stdout.readline()
    proc.wait(timeout=60)
    return json.loads(line) if line.strip() else {}


def open_connection():
    what = "a connection kept open on hotel1/bid_price"
    lib = copy(BASE, "keeper")
    table = os.path.join(lib, "hotel1", "bid_price.qdxdat")
    stop = lib + ".stop"
    keeper, committer = started(KEEPER, table, stop), started(COMMITTER, table, stop)
    try:
        code, out = plain_run(lib)
    finally:
        open(stop, "w").close()
    kept, commits = said(keeper), said(committer)
    if code != 0 or "ERROR" in out:
        fail("%s: the run ended with %s\n%s" % (what, code, last_lines(out, 8)))
    if kept.get("rows") != COMPLETE["hotel1"]["bid_price"]:
        fail("%s: its first query after the run does not see the new rows (%d rows, the run "
             "wrote %d)" % (what, len(kept.get("rows", [])), len(COMPLETE["hotel1"]["bid_price"])))
    if kept.get("errors") or not kept.get("reads"):
        fail("%s: %d reads, failing with %s" % (what, kept.get("reads", 0), kept.get("errors")))
    if commits.get("errors") or not commits.get("commits"):
        fail("%s: another program's commits during the run: %d made, failing with %s"
             % (what, commits.get("commits", 0), commits.get("errors")))
    print("open connection: %d reads and %d commits of other programs during the run"
          % (kept.get("reads", 0), commits.get("commits", 0)), flush=True)


# --- Readers that follow one another -----------------------------------------------------------

NAPPER = r'''
import json, os, sqlite3, sys, time
path, stop = sys.argv[1], sys.argv[2]
db = sqlite3.connect(path, timeout=30)
db.create_function("nap", 0, lambda: time.sleep(0.1) or 1)
reads, errors = 0, []
print("ready", flush=True)
while not os.path.exists(stop):
    try:
        db.execute("select nap() from (select count(*) from price_decision)").fetchall()
        reads += 1
    except sqlite3.Error as e:
        errors.append(str(e))
print(json.dumps({"reads": reads, "errors": errors[:5]}), flush=True)
'''


def back_to_back():
    published = 0
    for round in (1, 2, 3):
        what = "readers back to back on hotel1/price_decision, run %d" % round
        lib = copy(BASE, "napper%d" % round)
        stop = lib + ".stop"
        napper = started(NAPPER, os.path.join(lib, "hotel1", "price_decision.qdxdat"), stop)
        try:
            code, out = plain_run(lib)
        finally:
            open(stop, "w").close()
        reads = said(napper)
        found = whole(lib, what)
        if code == 0 and "ERROR" not in out and found["hotel1"] == "new":
            published += 1
        else:
            fail("%s: hotel1 is %s, exit %s\n%s" % (what, found["hotel1"], code,
                                                   last_lines(out, 6)))
        if reads.get("errors") or not reads.get("reads"):
            fail("%s: the reader made %d reads, failing with %s"
                 % (what, reads.get("reads", 0), reads.get("errors")))
    print("readers back to back: hotel1 published in %d runs of 3" % published, flush=True)


# --- The wait for a holder ---------------------------------------------------------------------

HOLDER_DELETE = "delete from bid_price where rowid = (select min(rowid) from bid_price)"
HOLDER = r"""
import select, sqlite3, sys
db = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=60)
db.execute("begin immediate")
db.execute(sys.argv[3])
print("ready", flush=True)
select.select([sys.stdin], [], [], float(sys.argv[2]))
try:
    db.execute("commit")
    print("committed", flush=True)
except sqlite3.Error as e:
    print("commit failed: %s" % e, flush=True)
"""
# hotel1 as a holder that fails it leaves it: its earlier tables, one row less in bid_price.
held = copy(BASE, "held_reference")
sql(os.path.join(held, "hotel1", "bid_price.qdxdat"), HOLDER_DELETE)
HELD = state(os.path.join(held, "hotel1"))[0]
shutil.rmtree(held)


def holder(seconds):
    what = "a holder of hotel1/bid_price for %d s" % seconds
    lib = copy(BASE, "holder%d" % seconds)
    table = os.path.join(lib, "hotel1", "bid_price.qdxdat")
    run = Run(lib, pause=True)
    if not run.paused():
        code, out = run.finish()
        fail("%s: the run never paused (exit %s)" % (what, code))
        return
    hold = subprocess.Popen([sys.executable, "-c", HOLDER, table, str(seconds), HOLDER_DELETE],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    if hold.stdout.readline().strip() != "ready":
        fail("%s: the holder did not start its transaction" % what)
    released = time.monotonic()
    run.release()
    code, out = run.finish()
    waited = time.monotonic() - released
    hold.stdin.close()
    committed = hold.stdout.readline().strip()
    hold.wait(timeout=60)
    if code != 0:
        fail("%s: exit %s\n%s" % (what, code, last_lines(out, 8)))
    if committed != "committed":
        fail("%s: the holder's commit: %s" % (what, committed))
    found = {}
    for path in PATHS:
        rows, problems = state(os.path.join(lib, path))
        for p in problems:
            fail("%s: %s/%s" % (what, path, p))
        found[path] = "held" if rows == HELD and path == "hotel1" else verdict(rows, path, EARLIER)
    if found["hotel2"] != "new":
        fail("%s: hotel2 is %s" % (what, found["hotel2"]))
    if seconds < 2:
        if "ERROR" in out or found["hotel1"] != "new":
            fail("%s: hotel1 is %s, not waited for\n%s" % (what, found["hotel1"],
                                                          last_lines(out, 6)))
    else:
        wanted = ("ERROR: data path 'hotel1' cannot take results: its result table "
                  "'hotel1/bid_price.qdxdat' is held by another program: process %d holds a "
                  "write transaction on it, with its journal 'hotel1/bid_price.qdxdat-journal'; "
                  "it still held it after 2 seconds" % hold.pid)
        if wanted not in out:
            fail("%s: no line holding \"%s\"\n%s" % (what, wanted, last_lines(out, 8)))
        if waited >= 8:
            fail("%s: the run ended %.1f s after the pause, past the 2 s wait" % (what, waited))
        if found["hotel1"] != "held":
            fail("%s: hotel1 is %s, not its earlier tables with the holder's commit"
                 % (what, found["hotel1"]))
    print("%s: the run ended %.1f s after the pause" % (what, waited), flush=True)


# --- Signals -----------------------------------------------------------------------------------

RENAMES = ("rename", "renameat", "renameat2")
SIGNALS = ("TERM", "INT", "HUP")


def renames():
    """The renames of a run from its start: (thread, name, number, text)."""
    lib = copy(BASE, "renames")
    trace = lib + ".trace"
    code, out = plain_run(lib, prefix=["strace", "-f", "-qq", "-o", trace,
                                       "-e", "trace=" + ",".join(RENAMES)])
    if code != 0:
        sys.exit("FAIL: the run tracing renames ended with %s\n%s" % (code, out[-2000:]))
    calls = calls_in(trace)
    shutil.rmtree(lib, ignore_errors=True)
    return calls


def signalled_at(slot, point, name):
    _, call, number, text = point
    what = "SIG%s at %s #%d (%s)" % (name, call, number, text[:90])
    lib = copy(BASE, slot)
    code, out = plain_run(lib, prefix=["strace", "-f", "-qq", "-o", "/dev/null",
                                       "-e", "trace=" + call,
                                       "-e", "inject=%s:signal=%s:when=%d" % (call, name, number)])
    if code != -getattr(signal, "SIG" + name):
        fail("%s: the run ended with %s, not by the signal\n%s" % (what, code, last_lines(out, 6)))
    found = whole(lib, what)
    # A staged table is written to a temporary file of the staging folder and renamed there.
    if ".zr-" in text and any(f != "earlier" for f in found.values()):
        fail("%s: a signal as a table was staged did not end the run before any path was "
             "published: %s" % (what, found))
    next_run(lib, what)
    shutil.rmtree(lib, ignore_errors=True)


def signal_in_publish(name):
    what = "BELU_SIGNAL_IN_PUBLISH=%s" % name
    lib = copy(BASE, "publish_" + name)
    code, out = plain_run(lib, env={"BELU_SIGNAL_IN_PUBLISH": name})
    if code != -getattr(signal, "SIG" + name):
        fail("%s: the run ended with %s, not by the signal\n%s" % (what, code, last_lines(out, 6)))
    found = whole(lib, what)
    # The signal comes right before the first path's commit, whichever path that is.
    if sorted(found.values()) != ["earlier", "new"]:
        fail("%s: hotel1 is %s and hotel2 %s: the path being committed is not published alone"
             % (what, found["hotel1"], found["hotel2"]))
    next_run(lib, what)


def signals():
    for name in ("TERM", "INT"):
        signal_in_publish(name)
    if not STRACE_OK:
        print("skipped: signals at renames (strace cannot trace here)")
        return
    calls = renames()
    if not calls:
        fail("signals: the run renamed nothing")
        return
    runs = [(call, name) for i, call in enumerate(calls)
            for name in (SIGNALS if DENSE else (SIGNALS[i % len(SIGNALS)],))]
    slots = ["signal%02d" % i for i in range(JOBS)]
    buckets = [runs[k::JOBS] for k in range(JOBS)]
    with ThreadPoolExecutor(JOBS) as pool:
        list(pool.map(lambda k: [signalled_at(slots[k], *r) for r in buckets[k]], range(JOBS)))
    print("signals: %d runs, at each of the run's %d renames" % (len(runs), len(calls)),
          flush=True)


# Those that time a wait or a reader run alone; the sweeps then take the cores given.
holder(20)
holder(1)
open_connection()
back_to_back()
signals()
kills()
print("%d failed" % len(failures))
sys.exit(1 if failures else 0)
