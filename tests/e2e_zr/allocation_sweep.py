"""Fails the allocations of a two-hotel run one at a time and checks what the run does then.

allocation_sweep.py [--dense] ZR WORK SCENARIO...

The test build counts every allocation of a run (the host's pools and step memory, SQLite's
memory, every operator new: the LP solver's, the containers') and fails the N-th on request:
BELU_FAIL_ALLOCATION=N, once (transient) or, with BELU_FAIL_ALLOCATION_MODE=persistent, from
then on. A clean run says how many allocations it makes and where each phase of the run begins
(BELU_COUNT_ALLOCATIONS=1). Each scenario is a library of two data paths, hotel1 and hotel2, one
instance each, holding the tables of an earlier run (cut to their first row, so that they
differ from what the run writes); one chunk a hotel, or both in one chunk with debug tables
(MAX_NUM_INSTANCES=2 OPT_WRITE=1). A run's count grows with the length of its library's folder
name, so every run of a scenario, the counting one too, runs in a folder whose name differs
from the others' only in a digit. For every N swept:

- the program ends by itself: no signal, no abort, no sanitizer report, no failed check, no hang;
- each data path holds its earlier tables, or this run's: those of the clean run, or its
  instance at status 3 and no other rows (under DQMODE=1, a finding about memory);
- a path that keeps its earlier tables is named by an ERROR about memory, or the run fails as a
  whole saying memory ran out; so is a path whose instance failed, but for a persistent failure,
  which may leave no memory to name it with; no ERROR names a path that holds the clean run's
  tables, and its debug tables are then the clean run's too;
- a path of a chunk before the failed allocation's, and after it when the failure is transient,
  is as in the clean run (what a chunk's publishing counts last is the next chunk's start); at
  the run's end every path is;
- the return code is 0 when a path took this run's tables and not when none did (a persistent
  failure may end the run otherwise, saying memory ran out, unless every path is as in the clean
  run), and agrees with the step's closing line; a failed run says memory ran out;
- no new ERROR line blames a hotel's data: each one the clean run does not print is about memory;
- the staging folder .replace of every path is left empty: a run that ends by itself removes
  what it staged.

N: every N of the phases that make few allocations (under FEW) and of the run's end; of each
chunk's publishing, PUBLISHED N a mode spaced evenly, from an offset the seed gives (commits in
turn try the others); of each other phase, SPREAD N a mode, its first and last among them. The
seed is the commit of the source tree
(or a hash of its files), printed first: BELU_SWEEP_SEED=S tries the same N again.
BELU_SWEEP_SPREAD and BELU_SWEEP_PUBLISHED change those numbers. --dense (or BELU_SWEEP_DENSE=1)
tries every N of every phase in both modes on all cores (BELU_SWEEP_STRIDE=K: every K-th, from
the seed's offset); scripts/allocation_sweep_dense.sh runs it. BELU_SWEEP_PLAN=1 counts the runs
each phase would get and runs none.

zr import and zr export (scenarios import, export, and import-over and export-over, which write
over an existing table or CSV file) get every N of their first and last ENDS allocations and
CONVERSION N between: a failed allocation ends the command with exit 1 and a message about
memory that names the file and does not blame it, leaving the earlier file as it
was and nothing beside it; or the command ends with 0, the file is what the clean command
writes, and it says only what it wrote.
"""

import hashlib
import os
import queue
import random
import re
import shutil
import sqlite3
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

from e2e_common import ended_badly, shortage_env

ARGS = [a for a in sys.argv[1:] if a != "--dense"]
DENSE = "--dense" in sys.argv[1:] or os.environ.get("BELU_SWEEP_DENSE", "") not in ("", "0")
ZR, WORK = os.path.abspath(ARGS[0]), os.path.abspath(ARGS[1])
SCENARIOS = ARGS[2:]
SOURCE = os.environ["SWEEP_SOURCE"]
FEW = 40
SPREAD = int(os.environ.get("BELU_SWEEP_SPREAD", "3"))
PUBLISHED = int(os.environ.get("BELU_SWEEP_PUBLISHED", "8"))
ENDS = 24
CONVERSION = 20
STRIDE = int(os.environ.get("BELU_SWEEP_STRIDE", "1"))
# BELU_SWEEP_PLAN=1: the runs each phase would get, counted, and none run.
PLAN = os.environ.get("BELU_SWEEP_PLAN", "") not in ("", "0")
# The sweep runs beside the other tests of ctest: it takes half the cores it may use (taskset's
# count, not the machine's) unless BELU_JOBS says otherwise; the dense sweep takes them all.
CORES = len(os.sched_getaffinity(0))
JOBS = max(1, int(os.environ.get("BELU_JOBS", "0") or 0) or (CORES if DENSE else CORES // 2))
TIMEOUT = 240
PATHS = ("hotel1", "hotel2")
PUBLISHING = "chunk: publishing"

failures = []
# Lines that follow an error told before them and say what became of the work, blaming nothing.
# "encountered an error while doing Optimization" is the run's own closing line after its cause,
# "encountered an error while processing command" the statement's, where memory ran out before
# the run could set up its own frame, "no data path of the run can take results" the run's after
# every path's; "Fatal error before running time-dp" says a failed instance's later steps of
# workflow 3 do not run.
CONSEQUENCE = re.compile(r"ZRTException|is set to a fatal error state|ABORTING AS ONE THREAD|"
                         r"encountered an error while (doing Optimization|processing command)|"
                         r"no data path of the run can take results|"
                         r"Fatal error before running time-dp")
# A worker's journal lines come with the time and the worker's name before them.
ERROR_LINE = re.compile(r"^(\d\d:\d\d:\d\d zrux job manager \d+: )?ERROR")
STEP_LINE = re.compile(r"^zr: step BELU ended with return code (\d+)", re.M)
ENDED_BADLY = ("AddressSanitizer", "LeakSanitizer", "runtime error", "Assertion failed",
               "terminate called", "double free", "free(): ", "malloc(): ", "corrupted")


def commit_seed():
    """The source tree's commit, or a hash of its files where it is not a git clone."""
    done = subprocess.run(["git", "-C", SOURCE, "rev-parse", "HEAD"], capture_output=True,
                          text=True)
    if done.returncode == 0 and done.stdout.strip():
        return int(done.stdout.strip()[:12], 16)
    digest = hashlib.sha256()
    for top in ("belu", "host", "tests", "scripts"):
        for folder, dirs, files in sorted(os.walk(os.path.join(SOURCE, top))):
            dirs.sort()
            for name in sorted(files):
                digest.update(name.encode())
                with open(os.path.join(folder, name), "rb") as f:
                    digest.update(f.read())
    return int(digest.hexdigest()[:12], 16)


SEED = int(os.environ.get("BELU_SWEEP_SEED", "") or commit_seed())


def fail(text):
    failures.append(text)
    print("FAIL: " + text, flush=True)


def execute(args, cwd, extra):
    """(exit status or None after the timeout, standard output, standard error)."""
    try:
        done = subprocess.run(args, cwd=cwd, env=shortage_env(extra), capture_output=True,
                              text=True, errors="replace", timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return None, "", ""
    return done.returncode, done.stdout, done.stderr


def content(file):
    """A table file's rows, else a file's bytes."""
    if file.endswith(".qdxdat"):
        table = os.path.basename(file)[: -len(".qdxdat")]
        try:
            with sqlite3.connect("file:" + file + "?mode=ro", uri=True) as db:
                return [tuple(r) for r in db.execute('select * from "%s"' % table)]
        except sqlite3.Error as e:
            return "unreadable: %s" % e
    with open(file, "rb") as f:
        return f.read()


def files_under(folder, skip=()):
    """Every file below folder by its name there, but those of the folders named in skip."""
    found = []
    for top, dirs, names in os.walk(folder):
        dirs[:] = [d for d in dirs if d not in skip]
        found += [os.path.relpath(os.path.join(top, n), folder) for n in names]
    return sorted(found)


def snapshot(folder):
    """What a data path holds: every file but its staging folder's, by its rows or bytes."""
    return {n: content(os.path.join(folder, n)) for n in files_under(folder, (".replace",))}


def sample(key, start, end, count, stride):
    """count N of start..end-1 (first and last among them), or every stride-th: from the seed."""
    rng = random.Random("%d/%s" % (SEED, key))
    if count is None:
        offset = rng.randrange(stride) if stride > 1 else 0
        return list(range(start + offset, end, stride))
    if end - start <= max(count, 2):
        return list(range(start, end))
    return sorted({start, end - 1} | set(rng.sample(range(start + 1, end - 1), count - 2)))


class Slots:
    """Folders of one name length for the runs at once: a run takes one and gives it back."""

    def __init__(self, base):
        self.names = [os.path.join(base, "slot-%0*d" % (len(str(JOBS)), i)) for i in range(JOBS)]
        self.free = queue.Queue()
        for name in self.names:
            self.free.put(name)

    def sweep(self, chosen, check):
        def one(case):
            slot = self.free.get()
            try:
                return check(slot, *case)
            finally:
                self.free.put(slot)
        with ThreadPoolExecutor(JOBS) as pool:
            return list(pool.map(one, chosen))


def parse_count(err):
    found = re.search(r"zr: (\d+) allocations counted", err)
    if found is None:
        return None
    marks = [("statement", 1)] + [(m.group(1), int(m.group(2))) for m in re.finditer(
        r"zr: phase '([^']*)' from allocation (\d+)", err)]
    return int(found.group(1)), marks


def phases_of(total, marks):
    """(label, first N, last N + 1, chunk): a chunk's phases are numbered by the chunk."""
    phases, chunk = [], None
    for i, (phase, start) in enumerate(marks):
        end = marks[i + 1][1] if i + 1 < len(marks) else total + 1
        if phase == "chunk: forecast instances":
            chunk = 1 if chunk is None else chunk + 1
        elif not phase.startswith("chunk"):
            chunk = None
        label = "%s %d" % (phase, chunk) if chunk is not None else phase
        phases.append((label, start, end, chunk))
    return phases


def choose(name, phases, conversion=False):
    """(n, persistent, label, chunk) of each run: see the module's text."""
    chosen = []
    for label, start, end, chunk in phases:
        for persistent in (False, True):
            key = "%s/%s/%s" % (name, label, persistent)
            if DENSE:
                ns = sample(key, start, end, None, STRIDE)
            elif end - start <= FEW or label == "end of the run":
                ns = list(range(start, end))
            elif label.startswith(PUBLISHING):
                ns = sample(key, start, end, None, -(-(end - start) // PUBLISHED))
            elif conversion:
                # Every N of a command's first and last allocations (the arguments' copies and
                # the first look at the files; the new file going in place and the words that
                # say so), a sample between.
                ns = sorted(set(range(start, min(end, start + ENDS))) |
                            set(sample(key, start + ENDS, end - ENDS, CONVERSION, 1)) |
                            set(range(max(start, end - ENDS), end)))
            else:
                ns = sample(key, start, end, SPREAD, 1)
            chosen += [(n, persistent, label, chunk) for n in ns]
    return chosen


def count_table(name, phases, done):
    counts = {}
    for label, persistent in done:
        t, p = counts.get(label, (0, 0))
        counts[label] = (t + (not persistent), p + persistent)
    print("%s: %d runs" % (name, len(done)))
    for label, start, end, _ in phases:
        t, p = counts.get(label, (0, 0))
        print("    %-32s allocations %7d-%-7d %5d transient, %5d persistent"
              % (label, start, end - 1, t, p), flush=True)


def names_path(line, path):
    return re.search(r"'%s[/']" % re.escape(path), line) is not None


class Scenario:
    def __init__(self, name, flags, options, chunks, instances=1):
        self.name, self.flags, self.chunks = name, flags, chunks
        self.options = ("MAX_CPU_THREADS=1 MAX_NUM_INSTANCES=%d " % instances) + options
        self.dqmode = "DQMODE=1" in options
        self.base = os.path.join(WORK, name)
        self.library = os.path.join(self.base, "library")
        self.slots = Slots(self.base)

    def statement(self):
        return "BELU INSTANCE_TABLE=lib.instances " + self.options + ";"

    def run(self, folder, extra):
        return execute([ZR, "--lib", "lib=" + folder, "-e", self.statement()], folder, extra)

    def make_library(self):
        csv = os.path.join(self.base, "csv")
        gen = os.path.join(SOURCE, "scripts", "gen_hotel.py")
        os.makedirs(self.base, exist_ok=True)
        subprocess.run([sys.executable, gen, "--out", csv, "--instances", "2", "--paths", "2"]
                       + self.flags, check=True, stdout=subprocess.DEVNULL)
        subprocess.run([os.path.join(SOURCE, "scripts", "make_library.sh"), csv, self.library,
                        ZR], check=True, stdout=subprocess.DEVNULL)
        # A few rooms a night: workflow 3 writes a row for every number of rooms on the books.
        for p in PATHS if "--workflow" in self.flags else ():
            with sqlite3.connect(os.path.join(self.library, p, "resource_capacity.qdxdat")) as db:
                db.execute("update resource_capacity set effective_capacity = 3")

    def place(self, slot):
        """The library with its earlier tables, afresh in slot."""
        shutil.rmtree(slot, ignore_errors=True)
        shutil.copytree(self.library, slot, symlinks=True)

    def prepare(self):
        """Runs once to leave earlier tables, cuts them to one row, then the clean run, counted
        in every slot: each slot must count the same."""
        self.make_library()
        inputs = {p: set(os.listdir(os.path.join(self.library, p))) for p in PATHS}
        code, out, err = self.run(self.library, {})
        if code != 0:
            fail("%s: the first run ended with %s\n%s%s" % (self.name, code, out, err))
            return False
        self.results = set()
        for p in PATHS:
            self.results |= {n for n in os.listdir(os.path.join(self.library, p))
                             if n.endswith(".qdxdat") and n not in inputs[p]}
        for p in PATHS:
            for n in self.results:
                file = os.path.join(self.library, p, n)
                if os.path.isfile(file):
                    with sqlite3.connect(file) as db:
                        db.execute('delete from "%s" where rowid > 1' % n[: -len(".qdxdat")])
        self.earlier = {p: snapshot(os.path.join(self.library, p)) for p in PATHS}
        counts = set()
        for slot in self.slots.names:
            self.place(slot)
            code, out, err = self.run(slot, {"BELU_COUNT_ALLOCATIONS": "1"})
            count = parse_count(err)
            if code != 0 or count is None:
                fail("%s: the clean run ended with %s\n%s%s" % (self.name, code, out, err))
                return False
            counts.add((count[0], tuple(count[1])))
            self.clean = {p: snapshot(os.path.join(slot, p)) for p in PATHS}
            self.clean_errors = set(errors(out))
            shutil.rmtree(slot)
        if len(counts) != 1:
            fail("%s: folders of one name length count differently: %s" % (self.name, counts))
            return False
        total, marks = counts.pop()
        self.phases = phases_of(total, marks)
        published = sum(1 for label, _, _, _ in self.phases if label.startswith(PUBLISHING))
        if published != len(self.chunks):
            fail("%s: %d chunks published, not %d" % (self.name, published, len(self.chunks)))
            return False
        for p in PATHS:
            # A data-quality run of sound data adds no finding to what the path held.
            if self.clean[p] == self.earlier[p] and not self.dqmode:
                fail("%s: the clean run's tables of %s are the earlier ones" % (self.name, p))
        return True

    def chunk_of(self, path):
        return next(i + 1 for i, paths in enumerate(self.chunks) if path in paths)

    def state(self, path, now):
        """clean, earlier, failed (this run's set with the instance failed), or None."""
        bare = {n: v for n, v in now.items() if not n.startswith("opt_write/")}
        clean = {n: v for n, v in self.clean[path].items() if not n.startswith("opt_write/")}
        earlier = {n: v for n, v in self.earlier[path].items() if not n.startswith("opt_write/")}
        if bare == clean:
            return "clean"
        if bare == earlier:
            return "earlier"
        if set(bare) != set(clean):
            return None
        for n, rows in bare.items():
            if n not in self.results:
                if rows != clean[n]:
                    return None
            elif self.dqmode:
                if n == "dq_messages.qdxdat" and not any("memory" in str(r).lower()
                                                         for r in rows):
                    return None
            elif n == "optimization_status.qdxdat":
                if not isinstance(rows, list) or len(rows) != 1 or 3 not in rows[0]:
                    return None
            elif rows:
                return None
        return "failed"

    def check(self, slot, n, persistent, label, chunk):
        mode = "persistent" if persistent else "transient"
        what = "%s: allocation %d (%s, %s)" % (self.name, n, label, mode)
        self.place(slot)
        code, out, err = self.run(slot, {"BELU_FAIL_ALLOCATION": str(n),
                                         "BELU_FAIL_ALLOCATION_MODE": mode})
        text = out + err
        problems = ended_badly(code, text, ENDED_BADLY, TIMEOUT)
        now = {p: snapshot(os.path.join(slot, p)) for p in PATHS}
        states = {p: self.state(p, now[p]) for p in PATHS}
        new = [e for e in errors(out) if e not in self.clean_errors]
        memory = [e for e in new if "memory" in e.lower()]
        for p in PATHS:
            if states[p] is None:
                problems.append("data path %s holds neither its earlier tables nor this run's "
                                "whole set: %s" % (p, differing(now[p], self.clean[p],
                                                                self.earlier[p])))
            left = files_under(os.path.join(slot, p, ".replace"))
            if left:
                problems.append("%s/.replace holds %s" % (p, sorted(left)))
        blame = [e for e in new if "memory" not in e.lower() and not CONSEQUENCE.search(e)]
        if blame:
            problems.append("an ERROR that is not about memory: %s" % blame[0])
        # What the paths hold and what the run says of them, where the clean run's tables differ
        # from the earlier ones (a data-quality run of sound data adds nothing).
        distinct = [p for p in PATHS if self.clean[p] != self.earlier[p]]
        took = [p for p in PATHS if states[p] in ("clean", "failed")]
        if code is not None and code >= 0:
            # A persistent shortage may leave no memory to name a path with: the run's own
            # failure then tells it, as long as not every path is as in the clean run.
            if code != 0 and distinct and (all(states[p] == "clean" for p in distinct) or
                                           not persistent and [p for p in took if p in distinct]):
                problems.append("the run ended with %d, and %s took this run's tables"
                                % (code, [p for p in took if p in distinct]))
            if code == 0 and distinct and all(states[p] == "earlier" for p in distinct):
                problems.append("the run ended with 0, and no path took this run's tables")
            if code != 0 and "memory" not in text.lower():
                problems.append("the run ended with %d without saying memory ran out" % code)
            step = STEP_LINE.search(out + err)
            if step is not None and min(int(step.group(1)), 255) != code:
                problems.append("the step's return code %s, and the exit status %d"
                                % (step.group(1), code))
        # A run that fails as a whole and says memory ran out tells it of every path.
        whole = bool(code) and "memory" in text.lower()
        for p in PATHS:
            told = [e for e in new if names_path(e, p)]
            if states[p] == "clean":
                if told and p in distinct:
                    problems.append("%s holds the clean run's tables, yet: %s" % (p, told[0]))
                elif now[p] != self.clean[p] and not debug_tables_told_missing(text, p):
                    problems.append("%s holds the clean run's tables, and its debug tables "
                                    "differ, untold: %s" % (p, differing(now[p], self.clean[p])))
            elif states[p] == "earlier" and p in distinct:
                if not any(names_path(e, p) for e in memory) and not whole:
                    problems.append("%s keeps its earlier tables, and no ERROR names it with "
                                    "memory as the cause" % p)
            elif states[p] == "failed" and not self.dqmode:
                if (not [e for e in memory if names_path(e, p) or "instance" in e.lower()]
                        and not (persistent and whole)):
                    problems.append("%s's instance failed, and no ERROR names it with memory "
                                    "as the cause" % p)
        # Paths done before the failed allocation's chunk, and after it when the failure is
        # transient, are as in the clean run; all of them when it is at the run's end. What a
        # chunk's publishing counts last is the next chunk's start: a transient failure there
        # may be that chunk's instead.
        owners = ({chunk, chunk + 1} if chunk is not None and label.startswith(PUBLISHING)
                  else {chunk})
        failed = {self.chunk_of(p) for p in PATHS if states[p] != "clean"}
        for p in PATHS:
            if states[p] == "clean":
                continue
            if (label == "end of the run" or
                    (chunk is not None and (self.chunk_of(p) < chunk or
                                            (self.chunk_of(p) not in owners and not persistent)))):
                problems.append("%s is not as in the clean run (%s)" % (p, states[p]))
        if not persistent and chunk is not None and len(failed) > 1:
            problems.append("paths of chunks %s all differ from the clean run" % sorted(failed))
        if problems:
            fail(what + ": " + "; ".join(problems) + "\n" +
                 "\n".join("    out: " + line for line in text.splitlines()[-25:]))
        shutil.rmtree(slot, ignore_errors=True)
        return label, persistent, problems

    def sweep(self):
        return self.slots.sweep(choose(self.name, self.phases), self.check)


def errors(out):
    """The ERROR lines of out, a worker's without its time and name (to match the clean run's)."""
    return [ERROR_LINE.sub("ERROR", line) for line in out.splitlines() if ERROR_LINE.match(line)]


def differing(now, *others):
    """The files of now that differ from each of others, briefly."""
    names = set(now)
    for other in others:
        names &= {n for n in set(now) | set(other) if now.get(n) != other.get(n)}
    return sorted(names)[:6]


SMALL = ["--nights", "7", "--room-types", "2", "--segments", "2", "--lengths", "2",
         "--windows", "2", "--prices", "2"]
ONE_EACH = [("hotel1",), ("hotel2",)]
DEFINITIONS = {
    "workflow1": (SMALL, "CURRENT_PERIOD=24472 WORKFLOW=1", ONE_EACH),
    "workflow2": (SMALL, "CURRENT_PERIOD=24472 WORKFLOW=2", ONE_EACH),
    "workflow3": (SMALL[2:] + ["--workflow", "3", "--nights", "1"],
                  "CURRENT_PERIOD=24382 WORKFLOW=3", ONE_EACH),
    "opemode": (SMALL + ["--opemode", "1"], "CURRENT_PERIOD=24472 WORKFLOW=1 OPEMODE=1",
                ONE_EACH),
    "dqmode": (SMALL, "CURRENT_PERIOD=24472 WORKFLOW=1 DQMODE=1", ONE_EACH),
    # Both hotels in one chunk, which a shortage in the chunk's own work fails as a whole.
    "shared": (SMALL, "CURRENT_PERIOD=24472 WORKFLOW=1 OPT_WRITE=1", [PATHS], 2),
}


def debug_tables_told_missing(text, path):
    """Whether the run told that the debug tables of PATH were left out (a WARNING names them)."""
    return any(names_path(line, path) and "debug tables" in line and "not written" in line
               for line in text.splitlines())


class Conversion:
    """zr import of a small CSV file into a table file, or zr export of it back to CSV; the
    -over kinds write over an existing table or CSV file of other rows."""

    def __init__(self, name):
        self.name = name
        self.kind, self.over = name.split("-")[0], name.endswith("-over")
        self.folder = os.path.join(WORK, name)
        os.makedirs(self.folder, exist_ok=True)
        self.slots = Slots(self.folder)
        self.csv = os.path.join(self.folder, "small.csv")
        self.write_csv(self.csv, range(1, 41))
        self.table = os.path.join(self.folder, "small.qdxdat")
        self.target = "small.qdxdat" if self.kind == "import" else "out.csv"
        # What stands under the target's name before the command, if anything.
        self.earlier = os.path.join(self.folder, "earlier", self.target)

    @staticmethod
    def write_csv(file, ids):
        with open(file, "w") as f:
            f.write("id:double,name:char(12),day:date\n")
            for i in ids:
                f.write("%d,room %d,2027-%02d-%02d\n" % (i, i, 1 + (i - 1) // 28,
                                                        1 + (i - 1) % 28))

    def place(self, slot):
        shutil.rmtree(slot, ignore_errors=True)
        os.makedirs(slot)
        if self.kind == "export":
            shutil.copy(self.table, os.path.join(slot, "small.qdxdat"))
        if self.over:
            shutil.copy(self.earlier, os.path.join(slot, self.target))
        return {n: content(os.path.join(slot, n)) for n in os.listdir(slot)}

    def go(self, slot, extra):
        source = self.csv if self.kind == "import" else os.path.join(slot, "small.qdxdat")
        code, out, err = execute([ZR, self.kind, source, os.path.join(slot, self.target)],
                                 slot, extra)
        return code, out + err

    def prepare(self):
        subprocess.run([ZR, "import", self.csv, self.table], check=True,
                       stdout=subprocess.DEVNULL)
        if self.over:
            os.makedirs(os.path.dirname(self.earlier))
            if self.kind == "import":
                one = os.path.join(self.folder, "one.csv")
                self.write_csv(one, [99])
                subprocess.run([ZR, "import", one, self.earlier], check=True,
                               stdout=subprocess.DEVNULL)
            else:
                with open(self.earlier, "w") as f:
                    f.write("an earlier CSV file\n")
        counts = set()
        for slot in self.slots.names:
            self.place(slot)
            code, text = self.go(slot, {"BELU_COUNT_ALLOCATIONS": "1"})
            count = parse_count(text)
            if code != 0 or count is None:
                fail("%s: the clean command ended with %s\n%s" % (self.name, code, text))
                return False
            counts.add(count[0])
            self.expected = content(os.path.join(slot, self.target))
            self.files = sorted(os.listdir(slot))
            shutil.rmtree(slot)
        if len(counts) != 1:
            fail("%s: folders of one name length count differently: %s" % (self.name, counts))
            return False
        self.total = counts.pop()
        self.phases = [(self.name, 1, self.total + 1, None)]
        return True

    def check(self, slot, n, persistent, label, chunk):
        mode = "persistent" if persistent else "transient"
        before = self.place(slot)
        code, text = self.go(slot, {"BELU_FAIL_ALLOCATION": str(n),
                                    "BELU_FAIL_ALLOCATION_MODE": mode})
        problems = ended_badly(code, text, ENDED_BADLY, TIMEOUT)
        now = {f: content(os.path.join(slot, f)) for f in os.listdir(slot)}
        target = os.path.join(slot, self.target)
        if code == 0:
            if now.get(self.target) != self.expected:
                problems.append("ended with 0 without the whole file")
            if sorted(now) != self.files:
                problems.append("left %s" % sorted(set(now) - set(self.files)))
            said = ("zr import: wrote 40 rows and 3 columns to table file '%s'\n" % target
                    if self.kind == "import" else "")
            if text != said:
                problems.append("ended with 0 saying %r, not %r" % (text, said))
        elif code is not None and code > 0:
            if code != 1:
                problems.append("failed with exit %d, not 1" % code)
            if "memory" not in text.lower():
                problems.append("failed without saying memory ran out")
            # The file it names: the table file an import writes; an export's table or CSV.
            named = [target] + ([os.path.join(slot, "small.qdxdat")] if self.kind == "export"
                                else [])
            if code == 1 and not any("'%s'" % f in text for f in named):
                problems.append("failed without naming %s" % " or ".join(named))
            if "holds no table named" in text:
                problems.append("blamed the table file for memory that ran out")
            if now != before:
                problems.append("changed %s" % sorted(f for f in set(now) | set(before)
                                                      if now.get(f) != before.get(f)))
        shutil.rmtree(slot, ignore_errors=True)
        if problems:
            fail("%s: allocation %d (%s): %s\n%s" % (self.name, n, mode, "; ".join(problems),
                 "\n".join("    out: " + line for line in text.splitlines()[-15:])))
        return label, persistent, problems

    def sweep(self):
        return self.slots.sweep(choose(self.name, self.phases, True), self.check)


def signature(problems):
    """A failure's kind: its problems with numbers and lists of files taken out."""
    return "; ".join(re.sub(r"\d+", "N", re.sub(r"\[[^]]*\]", "[…]", p))[:140]
                     for p in problems)


print("allocation_sweep: seed %d (BELU_SWEEP_SEED=%d tries these N again)%s, %d jobs"
      % (SEED, SEED, ", dense" if DENSE else "", JOBS), flush=True)
runs, kinds = 0, {}
for name in SCENARIOS:
    if name in ("import", "export", "import-over", "export-over"):
        scenario = Conversion(name)
    else:
        scenario = Scenario(name, *DEFINITIONS[name])
    if not scenario.prepare():
        continue
    if PLAN:
        chosen = choose(name, scenario.phases, isinstance(scenario, Conversion))
        count_table(name, scenario.phases, [(c[2], c[1]) for c in chosen])
        continue
    done = scenario.sweep()
    runs += len(done)
    count_table(name, scenario.phases, [(label, p) for label, p, _ in done])
    for label, persistent, problems in done:
        if problems:
            key = (name, re.sub(r" \d+$", " *", label),
                   "persistent" if persistent else "transient", signature(problems))
            kinds[key] = kinds.get(key, 0) + 1

if kinds:
    print("allocation_sweep: failures by scenario, phase, mode and kind:")
    for (name, label, mode, kind), count in sorted(kinds.items()):
        print("  %5d  %s | %s | %s | %s" % (count, name, label, mode, kind))
print("allocation_sweep: seed %d, %d runs, %d failures" % (SEED, runs, len(failures)))
sys.exit(1 if failures else 0)
