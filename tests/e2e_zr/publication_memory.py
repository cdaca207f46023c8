"""Memory that runs out while a data path's tables go in place: the path holds all its earlier
tables and the run says it failed, naming the path, as memory; or it holds all of this run's
tables and nothing says it failed. The other path is published as in a clean run.

publication_memory.py ZR WORK

A library of two hotels (workflow 1, one instance each) holds the tables of an earlier run, cut
to their first row. The test build fails the N-th allocation (BELU_FAIL_ALLOCATION=N), once or
from then on (BELU_FAIL_ALLOCATION_MODE=persistent), for N across hotel1's publication, with one
path a chunk and with both in one chunk (MAX_NUM_INSTANCES=2). N depends on the length of the
folder's path, so each worker counts the run's allocations (BELU_COUNT_ALLOCATIONS=1) in the
folder it runs in, where the test build prints where each path's publication begins and ends.
After each run:

- the program ended by itself, with no sanitizer report;
- each path holds all its earlier tables or all of this run's (those of the clean run);
- hotel1 keeps its earlier tables exactly when an ERROR names it with memory as the cause, and
  no ERROR names a path that holds this run's tables;
- transient: hotel2 holds this run's tables, and the run ends with 0;
- persistent: the run ends with 0 when every path holds this run's tables;
- the staging folders hold nothing the run staged or kept aside; what is left there is what the
  next run removes, which a clean run in that folder then proves.

The last allocations before the renames, and whatever follows them, are where a shortage
used to leave a path mixed or told failed when it was published: the last TAIL allocations of
the publication get every N; the ones before, every STRIDE-th (BELU_PUBLICATION_STRIDE; 1 tries
every N, the default keeps CI within a few minutes). BELU_JOBS sets the number of runs at once
(half the cores it may use by default).
"""

import os
import re
import shutil
import sqlite3
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

ZR, WORK = sys.argv[1], sys.argv[2]
SOURCE = os.environ["PUBLICATION_SOURCE"]
STRIDE = max(1, int(os.environ.get("BELU_PUBLICATION_STRIDE", "16")))
TAIL = 16
JOBS = max(1, int(os.environ.get("BELU_JOBS", "0") or 0) or len(os.sched_getaffinity(0)) // 2)
TIMEOUT = 240
PATHS = ("hotel1", "hotel2")
SMALL = ["--nights", "7", "--room-types", "2", "--segments", "2", "--lengths", "2",
         "--windows", "2", "--prices", "2", "--instances", "2", "--paths", "2"]
failures = []


def fail(text):
    failures.append(text)
    print("FAIL: " + text, flush=True)


def run(folder, instances, env_extra):
    env = dict(os.environ)
    env.update(env_extra)
    # A block a failed run leaves unfreed is not what this test proves.
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    statement = ("BELU INSTANCE_TABLE=lib.instances MAX_CPU_THREADS=1 MAX_NUM_INSTANCES=%d "
                 "CURRENT_PERIOD=24472 WORKFLOW=1;" % instances)
    try:
        done = subprocess.run([ZR, "--lib", "lib=" + folder, "-e", statement], cwd=folder,
                              env=env, capture_output=True, text=True, errors="replace",
                              timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return None, "", ""
    return done.returncode, done.stdout, done.stderr


def results(folder, names):
    """Each path's result tables and their rows."""
    out = {}
    for p in PATHS:
        out[p] = {}
        for name in names:
            file = os.path.join(folder, p, name + ".qdxdat")
            if os.path.isfile(file):
                with sqlite3.connect("file:%s?mode=ro" % file, uri=True) as db:
                    out[p][name] = sorted(db.execute('select * from "%s"' % name))
    return out


def staged(folder):
    """What each path's staging folder holds."""
    return {p: sorted(os.listdir(os.path.join(folder, p, ".replace")))
            if os.path.isdir(os.path.join(folder, p, ".replace")) else [] for p in PATHS}


def library():
    """The two-hotel library with the earlier run's result tables cut to their first row."""
    csv, lib = os.path.join(WORK, "csv"), os.path.join(WORK, "library")
    subprocess.run([sys.executable, os.path.join(SOURCE, "scripts", "gen_hotel.py"), "--out", csv]
                   + SMALL, check=True, stdout=subprocess.DEVNULL)
    subprocess.run([os.path.join(SOURCE, "scripts", "make_library.sh"), csv, lib, ZR], check=True,
                   stdout=subprocess.DEVNULL)
    inputs = set(os.listdir(os.path.join(lib, "hotel1")))
    code, out, err = run(lib, 1, {})
    if code != 0:
        sys.exit("FAIL: the first run ended with %s\n%s%s" % (code, out, err))
    names = sorted(n[: -len(".qdxdat")] for n in os.listdir(os.path.join(lib, "hotel1"))
                   if n.endswith(".qdxdat") and n not in inputs)
    for p in PATHS:
        for name in names:
            with sqlite3.connect(os.path.join(lib, p, name + ".qdxdat")) as db:
                db.execute('delete from "%s" where rowid > 1' % name)
    return lib, names


LIBRARY, NAMES = library()
EARLIER = results(LIBRARY, NAMES)


class Worker:
    """A folder of its own, whose path is as long as every other worker's, where the run's
    allocations are counted and then failed one at a time."""

    def __init__(self, number, instances):
        self.folder = os.path.join(WORK, "w%02d" % number)
        self.instances = instances

    def fresh(self):
        """The library's files, in folders made once: the order in which a chunk's paths are
        published follows their folders' inodes, and so stays that of the count."""
        if not os.path.isdir(self.folder):
            shutil.copytree(LIBRARY, self.folder)
            return
        for p in PATHS:
            folder = os.path.join(self.folder, p)
            for name in os.listdir(folder):
                if name != ".replace":
                    os.remove(os.path.join(folder, name))
            stage = os.path.join(folder, ".replace")
            for name in os.listdir(stage) if os.path.isdir(stage) else []:
                os.remove(os.path.join(stage, name))
            for name in os.listdir(os.path.join(LIBRARY, p)):
                if name != ".replace":
                    shutil.copy2(os.path.join(LIBRARY, p, name), folder)

    def count(self):
        """The clean run's tables and hotel1's publication: its first allocation and the one
        after its last."""
        shutil.rmtree(self.folder, ignore_errors=True)
        self.fresh()
        code, out, err = run(self.folder, self.instances, {"BELU_COUNT_ALLOCATIONS": "1"})
        if code != 0:
            sys.exit("FAIL: the clean run ended with %s\n%s%s" % (code, out, err))
        marks = dict(re.findall(r"zr: publication of 'hotel1' (from|ended before) allocation "
                                r"(\d+)", err))
        if len(marks) != 2:
            sys.exit("FAIL: the clean run does not say where hotel1's publication is\n" + err)
        clean = results(self.folder, NAMES)
        for p in PATHS:
            if clean[p] == EARLIER[p]:
                sys.exit("FAIL: the clean run's tables of %s are the earlier ones" % p)
        return int(marks["from"]), int(marks["ended before"]), clean

    def check(self, n, persistent, clean):
        mode = "persistent" if persistent else "transient"
        what = "MAX_NUM_INSTANCES=%d, allocation %d failed (%s)" % (self.instances, n, mode)
        self.fresh()
        code, out, err = run(self.folder, self.instances, {
            "BELU_FAIL_ALLOCATION": str(n), "BELU_FAIL_ALLOCATION_MODE": mode})
        text = out + err
        problems = []
        if code is None:
            problems.append("did not end within %d s" % TIMEOUT)
        elif code < 0:
            problems.append("ended by signal %d" % -code)
        for bad in ("AddressSanitizer", "runtime error", "terminate called", "LeakSanitizer"):
            if bad in text:
                problems.append("printed '%s'" % bad)
        now = results(self.folder, NAMES)
        held = {}
        for p in PATHS:
            held[p] = ("earlier" if now[p] == EARLIER[p] else "new" if now[p] == clean[p]
                       else "mixed")
            if held[p] == "mixed":
                changed = sorted(t for t in NAMES if now[p].get(t) != EARLIER[p].get(t))
                problems.append("%s holds this run's %s beside the earlier run's others"
                                % (p, changed))
        errors = [line for line in out.splitlines() if "ERROR" in line]
        for p in PATHS:
            named = [e for e in errors if "'%s'" % p in e]
            if held[p] == "new" and named:
                problems.append("%s holds this run's tables, yet an ERROR names it: %s"
                                % (p, named[0]))
        named = [e for e in errors if "'hotel1'" in e and "memory" in e]
        if held["hotel1"] == "earlier" and not named:
            problems.append("hotel1 keeps its earlier tables, and no ERROR names it with memory "
                            "as the cause")
        if not persistent:
            if held["hotel2"] != "new":
                problems.append("hotel2 holds %s tables" % held["hotel2"])
            if code != 0:
                problems.append("the run ended with %s" % code)
        elif code != 0 and all(held[p] == "new" for p in PATHS):
            problems.append("every path holds this run's tables, and the run ended with %s" % code)
        left = staged(self.folder)
        if any(left.values()):
            # What a run leaves staged is the next one's to remove; an earlier table kept aside
            # is not, and the path then is not whole either way.
            again, again_out, _ = run(self.folder, self.instances, {})
            if again != 0 or results(self.folder, NAMES) != clean or any(
                    staged(self.folder).values()):
                problems.append("the staging folders hold %s, which the next run (ended with "
                                "%s) does not remove" % (left, again))
        if problems:
            fail(what + ": " + "; ".join(problems) + "\n" +
                 "\n".join("    out: " + line for line in text.splitlines()[-20:]))
        return held["hotel1"], bool(any(left.values()))


for instances in (1, 2):
    workers = [Worker(k, instances) for k in range(JOBS)]
    # Each worker's folder counts on its own: with both paths in one chunk, which is
    # published first follows the folders' inodes. The publication is as long in each.
    counted = [w.count() for w in workers]
    sizes = {last - first for first, last, _ in counted}
    if len(sizes) != 1:
        sys.exit("FAIL: hotel1's publication differs in length between workers: %s"
                 % [c[:2] for c in counted])
    size = sizes.pop()
    offsets = sorted(set(range(0, size, STRIDE)) | set(range(max(0, size - TAIL), size)))
    tried = [(offset, persistent) for persistent in (False, True) for offset in offsets]
    # Every worker runs in its own folder, one run at a time.
    buckets = [tried[k::JOBS] for k in range(JOBS)]

    def work(k):
        first, _, clean = counted[k]
        return [workers[k].check(first + offset, persistent, clean)
                for offset, persistent in buckets[k]]

    with ThreadPoolExecutor(JOBS) as pool:
        done = [r for part in pool.map(work, range(JOBS)) for r in part]
    kept = sum(1 for held, _ in done if held == "earlier")
    print("MAX_NUM_INSTANCES=%d: hotel1's publication is %d allocations; %d runs, hotel1 "
          "failed in %d, published in %d; %d left files for the next run"
          % (instances, size, len(done), kept, len(done) - kept,
             sum(1 for _, left in done if left)), flush=True)

print("publication_memory: %d failures" % len(failures))
sys.exit(1 if failures else 0)
