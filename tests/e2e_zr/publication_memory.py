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

The publication's commit goes through SQLite, whose own allocations (its page caches, the
statements of the commit) are most of the publication's: SAMPLE N spread over it, chosen from a
seed (the commit of the source tree, printed; BELU_PUBLICATION_SEED=S tries the same N again),
and the last TAIL allocations of the publication, where a commit made and what follows it meet
(a shortage there must never have a published path told failed). BELU_PUBLICATION_STRIDE=K tries
every K-th N instead (1: every N). BELU_JOBS sets the number of runs at once (half the cores it
may use by default).
"""

import os
import random
import re
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

from e2e_common import (ABNORMAL, cut_earlier_run, ended_badly, fail_now as fail,
                        failures, jobs, last_lines, run_zr, small_library, table_rows)

ZR, WORK = sys.argv[1], sys.argv[2]
SOURCE = os.environ["PUBLICATION_SOURCE"]
STRIDE = int(os.environ.get("BELU_PUBLICATION_STRIDE", "0") or 0)
SAMPLE = 40
TAIL = 16


def commit_seed():
    """The source tree's commit, or 0 where it is not a git clone."""
    done = subprocess.run(["git", "-C", SOURCE, "rev-parse", "HEAD"], capture_output=True,
                          text=True)
    head = done.stdout.strip() if done.returncode == 0 else ""
    return int(head[:12], 16) if head else 0


SEED = int(os.environ.get("BELU_PUBLICATION_SEED", "") or commit_seed())
JOBS = jobs()
PATHS = ("hotel1", "hotel2")
OPTIONS = "MAX_CPU_THREADS=1 MAX_NUM_INSTANCES=%d CURRENT_PERIOD=24472 WORKFLOW=1"


def run(folder, instances, env_extra):
    return run_zr(ZR, folder, OPTIONS % instances, env_extra)


def results(folder, names):
    """Each path's result tables and their rows."""
    return {p: {name: sorted(rows) for name, rows in table_rows(os.path.join(folder, p),
                                                                names).items()}
            for p in PATHS}


def staged(folder):
    """What each path's staging folder holds."""
    return {p: sorted(os.listdir(os.path.join(folder, p, ".replace")))
            if os.path.isdir(os.path.join(folder, p, ".replace")) else [] for p in PATHS}


def library():
    """The two-hotel library with the earlier run's result tables cut to their first row."""
    csv, lib = os.path.join(WORK, "csv"), os.path.join(WORK, "library")
    small_library(ZR, SOURCE, csv, lib)
    code, out, err, names = cut_earlier_run(ZR, lib, OPTIONS % 1, PATHS)
    if code != 0:
        sys.exit("FAIL: the first run ended with %s\n%s%s" % (code, out, err))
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
        problems = ended_badly(code, text, ABNORMAL + ("LeakSanitizer",))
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
            fail(what + ": " + "; ".join(problems) + "\n" + last_lines(text, 20))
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
    if STRIDE > 0:
        spread = set(range(0, size, STRIDE))
    else:
        rng = random.Random("%d/%d" % (SEED, instances))
        spread = set(rng.sample(range(size), min(SAMPLE, size))) | {0}
    offsets = sorted(spread | set(range(max(0, size - TAIL), size)))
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

print("publication_memory: seed %d (BELU_PUBLICATION_SEED=%d tries these N again), %d failures"
      % (SEED, SEED, len(failures)))
sys.exit(1 if failures else 0)
