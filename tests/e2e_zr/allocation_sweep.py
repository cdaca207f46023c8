"""Fails the allocations of a two-hotel run one at a time and checks what the run does then.

allocation_sweep.py ZR WORK SCENARIO...

The test build counts every allocation of a run (the host's pools and step memory, SQLite's
memory, every operator new: the LP solver's, the containers') and fails the N-th on request:
BELU_FAIL_ALLOCATION=N, once (transient) or, with BELU_FAIL_ALLOCATION_MODE=persistent, from
then on. A clean run says how many allocations it makes and where each phase of the run begins
(BELU_COUNT_ALLOCATIONS=1). Each scenario is a library of two data paths, hotel1 and hotel2, one
instance each and one chunk each (MAX_NUM_INSTANCES=1), holding the tables of an earlier run
(cut to their first row, so that they differ from what the run writes). For every N swept:

- the program ends by itself: no signal, no abort, no sanitizer report, no failed check, no hang;
- transient: one path at most differs from the clean run: it keeps its earlier tables, or holds
  this run's whole set with its instance at status 3 and no other rows (under DQMODE=1, a
  finding about memory), and an ERROR names it with memory as the cause. A run that fails as a
  whole (a return code other than 0) does so before any path is planned or while the paths are
  opened, keeping every path's earlier tables;
- persistent: every path keeps its earlier tables or holds this run's whole set as above;
- no new ERROR line blames a hotel's data: each one the clean run does not print is about memory.

What a failed run leaves in a path's staging folder is not looked at: the next run removes it.

The phases that make few allocations (under FEW) get every N; the others a spread of N over
their whole range, so that the sweep stays within CI's time; BELU_SWEEP_SPREAD changes the
number of N a phase gets (the default keeps a two-core machine under two minutes a scenario).
"""

import os
import re
import shutil
import sqlite3
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

ZR, WORK = sys.argv[1], sys.argv[2]
SCENARIOS = sys.argv[3:]
FEW = 40
ENDS = 24
SPREAD = int(os.environ.get("BELU_SWEEP_SPREAD", "8"))
PERSISTENT_SPREAD = max(2, SPREAD // 3)
# The sweep runs beside the other tests of ctest: it takes half the cores it may use (taskset's
# count, not the machine's) unless BELU_JOBS says otherwise.
JOBS = max(1, int(os.environ.get("BELU_JOBS", "0") or 0) or len(os.sched_getaffinity(0)) // 2)
TIMEOUT = 240
PATHS = ("hotel1", "hotel2")

failures = []
# Lines that follow an error told before them and say what became of the work, blaming nothing.
# "encountered an error while doing Optimization" is the run's own closing line after its cause,
# "encountered an error while processing command" the statement's, where memory ran out before
# the run could set up its own frame.
CONSEQUENCE = re.compile(r"ZRTException|is set to a fatal error state|ABORTING AS ONE THREAD|"
                         r"encountered an error while (doing Optimization|processing command)")


def fail(text):
    failures.append(text)
    print("FAIL: " + text, flush=True)


def statement(options):
    return ("BELU INSTANCE_TABLE=lib.instances MAX_CPU_THREADS=1 MAX_NUM_INSTANCES=1 "
            + options + ";")


def run(library, options, env_extra):
    env = dict(os.environ)
    env.update(env_extra)
    # A leak left by a failed allocation is not what this test proves; the sanitizer's report
    # of one would change the exit status.
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    try:
        done = subprocess.run([ZR, "--lib", "lib=" + library, "-e", statement(options)],
                              cwd=library, env=env, capture_output=True, text=True,
                              errors="replace", timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return None, "", ""
    return done.returncode, done.stdout, done.stderr


def tables(folder, names):
    """The rows of each result table of names in folder; absent tables are left out."""
    out = {}
    for name in names:
        file = os.path.join(folder, name)
        if not os.path.isfile(file):
            continue
        table = name[: -len(".qdxdat")]
        try:
            with sqlite3.connect("file:" + file + "?mode=ro", uri=True) as db:
                out[table] = [tuple(r) for r in db.execute('select * from "%s"' % table)]
        except sqlite3.Error as e:
            out[table] = "unreadable: %s" % e
    return out


def snapshot(library, names):
    return {p: tables(os.path.join(library, p), names) for p in PATHS}


def errors(out):
    return [line for line in out.splitlines() if line.startswith("ERROR")]


def whole_failed_set(rows, dqmode):
    """This run's whole set for a path whose one instance failed: status 3 and nothing else."""
    if dqmode:
        return any("memory" in str(r).lower() for r in rows.get("dq_messages", []))
    status = rows.get("optimization_status")
    if not isinstance(status, list) or len(status) != 1 or 3 not in status[0]:
        return False
    return all(not v for k, v in rows.items() if k != "optimization_status")


class Scenario:
    def __init__(self, name, library, options):
        self.name, self.library, self.options = name, library, options
        self.dqmode = "DQMODE=1" in options
        self.names = []
        self.earlier = self.clean = None

    def prepare(self):
        """Runs once to leave earlier tables, cuts them to one row, then the clean run."""
        inputs = {p: set(os.listdir(os.path.join(self.library, p))) for p in PATHS}
        code, out, err = run(self.library, self.options, {})
        if code != 0:
            fail("%s: the first run ended with %s\n%s%s" % (self.name, code, out, err))
            return False
        names = set()
        for p in PATHS:
            names |= {n for n in os.listdir(os.path.join(self.library, p))
                      if n.endswith(".qdxdat") and n not in inputs[p]}
        self.names = sorted(names)
        for p in PATHS:
            for n in self.names:
                file = os.path.join(self.library, p, n)
                if os.path.isfile(file):
                    with sqlite3.connect(file) as db:
                        db.execute('delete from "%s" where rowid > 1' % n[: -len(".qdxdat")])
        self.earlier = snapshot(self.library, self.names)
        trial = self.copy("clean")
        code, out, err = run(trial, self.options, {"BELU_COUNT_ALLOCATIONS": "1"})
        if code != 0:
            fail("%s: the clean run ended with %s\n%s%s" % (self.name, code, out, err))
            return False
        self.clean = snapshot(trial, self.names)
        self.clean_errors = set(errors(out))
        for p in PATHS:
            # A data-quality run of sound data adds no finding to what the path held.
            if self.clean[p] == self.earlier[p] and not self.dqmode:
                fail("%s: the clean run's tables of %s are the earlier ones" % (self.name, p))
        total = int(re.search(r"zr: (\d+) allocations counted", err).group(1))
        marks = [("statement", 1)]
        for m in re.finditer(r"zr: phase '([^']*)' from allocation (\d+)", err):
            marks.append((m.group(1), int(m.group(2))))
        # Numbered phases: a chunk's phases come once per chunk.
        self.phases = []
        seen = {}
        for i, (phase, start) in enumerate(marks):
            end = marks[i + 1][1] if i + 1 < len(marks) else total + 1
            seen[phase] = seen.get(phase, 0) + 1
            label = phase if phase.startswith("chunk") is False else "%s %d" % (phase, seen[phase])
            self.phases.append((label, start, end))
        shutil.rmtree(trial)
        return True

    def copy(self, tag):
        target = os.path.join(WORK, "%s-%s" % (self.name, tag))
        shutil.rmtree(target, ignore_errors=True)
        shutil.copytree(self.library, target, symlinks=True)
        return target

    def choose(self):
        """(n, persistent) pairs: every N of a small phase, a spread across a large one."""
        chosen = []
        for label, start, end in self.phases:
            size = end - start
            if size <= 0:
                continue
            if size <= FEW:
                ns = list(range(start, end))
            else:
                ns = sorted({start + (size - 1) * k // (SPREAD - 1) for k in range(SPREAD)})
            ps = sorted({start + (size - 1) * k // (PERSISTENT_SPREAD - 1)
                         for k in range(PERSISTENT_SPREAD)})
            chosen += [(n, False, label) for n in ns] + [(n, True, label) for n in ps]
        return chosen

    def check(self, n, persistent, label):
        mode = "persistent" if persistent else "transient"
        what = "%s: allocation %d (%s, %s)" % (self.name, n, label, mode)
        trial = self.copy("%d-%s" % (n, mode))
        env = {"BELU_FAIL_ALLOCATION": str(n), "BELU_FAIL_ALLOCATION_MODE": mode}
        code, out, err = run(trial, self.options, env)
        text = out + err
        problems = []
        if code is None:
            problems.append("did not end within %d s" % TIMEOUT)
        elif code < 0:
            problems.append("ended by signal %d" % -code)
        for bad in ("AddressSanitizer", "runtime error", "Assertion failed", "terminate called",
                    "LeakSanitizer"):
            if bad in text:
                problems.append("printed '%s'" % bad)
        now = snapshot(trial, self.names)
        changed = [p for p in PATHS if now[p] != self.clean[p]]
        for p in PATHS:
            if now[p] == self.clean[p] or now[p] == self.earlier[p]:
                continue
            if not whole_failed_set(now[p], self.dqmode):
                problems.append("data path %s holds neither its earlier tables nor a whole set "
                                "(%s)" % (p, sorted(now[p])))
        blame = [e for e in errors(out) if e not in self.clean_errors
                 and "memory" not in e.lower() and not CONSEQUENCE.search(e)]
        # Before the paths are planned the run reads only its instance table, no hotel's data.
        if blame and label != "statement":
            problems.append("an ERROR that is not about memory: %s" % blame[0])
        if not persistent and code is not None and code > 0:
            # The run failed as a whole: every path keeps its earlier tables.
            changed = [p for p in PATHS if now[p] != self.earlier[p]]
            if changed:
                problems.append("the run failed, and %s lost its earlier tables" % changed)
            changed = []
        if not persistent and code is not None and code >= 0:
            if len(changed) > 1:
                problems.append("both paths differ from the clean run")
            for p in changed:
                named = [e for e in errors(out) if "memory" in e.lower()
                         and (("'%s" % p) in e or "instance" in e.lower())]
                if not named and not self.dqmode:
                    problems.append("data path %s differs from the clean run, and no ERROR "
                                    "names it with memory as the cause" % p)
            if code != 0 and (label not in ("statement", "paths") or
                              any(now[p] != self.earlier[p] for p in PATHS)):
                problems.append("the run ended with %d" % code)
            if code != 0 and label != "statement" and "memory" not in text.lower():
                problems.append("the run failed without saying memory ran out")
        shutil.rmtree(trial, ignore_errors=True)
        if problems:
            fail(what + ": " + "; ".join(problems) + "\n" +
                 "\n".join("    out: " + line for line in text.splitlines()[-25:]))
        return label, persistent


def library(name, *flags):
    csv = os.path.join(WORK, name + ".csv")
    lib = os.path.join(WORK, name)
    gen = os.path.join(SOURCE, "scripts", "gen_hotel.py")
    subprocess.run([sys.executable, gen, "--out", csv, "--instances", "2", "--paths", "2"]
                   + list(flags), check=True, stdout=subprocess.DEVNULL)
    subprocess.run([os.path.join(SOURCE, "scripts", "make_library.sh"), csv, lib, ZR],
                   check=True, stdout=subprocess.DEVNULL)
    # A few rooms a night: workflow 3 writes a row for every number of rooms on the books.
    for p in PATHS if "--workflow" in flags else ():
        with sqlite3.connect(os.path.join(lib, p, "resource_capacity.qdxdat")) as db:
            db.execute("update resource_capacity set effective_capacity = 3")
    return lib


SOURCE = os.environ["SWEEP_SOURCE"]
SMALL = ["--nights", "7", "--room-types", "2", "--segments", "2", "--lengths", "2",
         "--windows", "2", "--prices", "2"]
DEFINITIONS = {
    "workflow1": (SMALL, "CURRENT_PERIOD=24472 WORKFLOW=1"),
    "workflow2": (SMALL, "CURRENT_PERIOD=24472 WORKFLOW=2"),
    "workflow3": (SMALL[2:] + ["--workflow", "3", "--nights", "1"],
                  "CURRENT_PERIOD=24382 WORKFLOW=3"),
    "opemode": (SMALL + ["--opemode", "1"], "CURRENT_PERIOD=24472 WORKFLOW=1 OPEMODE=1"),
    "dqmode": (SMALL, "CURRENT_PERIOD=24472 WORKFLOW=1 DQMODE=1"),
}


class Conversion:
    """zr import of a small CSV file into a table file, or zr export of it back to CSV: a
    failed allocation ends the command with a message about memory and leaves no file behind
    (nor a half-written one); otherwise the file is what the clean command writes.

    import_over and export_over do the same over an earlier table or CSV file, failing every
    allocation in turn, once and from then on: the command ends with exit 1, naming the file
    and saying memory ran out, and leaves the earlier file byte for byte as it was and nothing
    beside it; or it ends with exit 0, the whole new file in place, and says only what it
    wrote."""

    def __init__(self, name):
        self.name, _, over = name.partition("_")
        self.over = over == "over"
        self.label = name
        self.folder = os.path.join(WORK, name)
        os.makedirs(self.folder, exist_ok=True)
        self.csv = os.path.join(self.folder, "small.csv")
        with open(self.csv, "w") as f:
            f.write("id:double,name:char(12),day:date\n")
            for i in range(1, 41):
                f.write("%d,room %d,2027-%02d-%02d\n" % (i, i, 1 + (i - 1) // 28, 1 + (i - 1) % 28))
        self.table = os.path.join(self.folder, "small.qdxdat")
        self.earlier_table = os.path.join(self.folder, "earlier.qdxdat")

    def command(self, trial):
        if self.name == "import":
            if self.over:
                shutil.copy(self.earlier_table, os.path.join(trial, "small.qdxdat"))
            return [ZR, "import", self.csv, os.path.join(trial, "small.qdxdat")], "small.qdxdat"
        shutil.copy(self.table, os.path.join(trial, "small.qdxdat"))
        if self.over:
            with open(os.path.join(trial, "out.csv"), "w") as f:
                f.write("the earlier CSV\n")
        return [ZR, "export", os.path.join(trial, "small.qdxdat"),
                os.path.join(trial, "out.csv")], "out.csv"

    def go(self, trial, extra):
        env = dict(os.environ)
        env.update(extra)
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        args, target = self.command(trial)
        try:
            done = subprocess.run(args, env=env, capture_output=True, text=True,
                                  errors="replace", timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            return None, "", target
        return done.returncode, done.stdout + done.stderr, target

    def content(self, file):
        if file.endswith(".qdxdat"):
            return tables(os.path.dirname(file), [os.path.basename(file)])
        with open(file, "rb") as f:
            return f.read()

    def prepare(self):
        subprocess.run([ZR, "import", self.csv, self.table], check=True,
                       stdout=subprocess.DEVNULL)
        one = os.path.join(self.folder, "one.csv")
        with open(one, "w") as f:
            f.write("id:double,name:char(12),day:date\n0,earlier,2026-12-31\n")
        subprocess.run([ZR, "import", one, self.earlier_table], check=True,
                       stdout=subprocess.DEVNULL)
        trial = os.path.join(WORK, self.label + "-clean")
        os.makedirs(trial, exist_ok=True)
        code, text, target = self.go(trial, {"BELU_COUNT_ALLOCATIONS": "1"})
        if code != 0:
            fail("%s: the clean command ended with %s\n%s" % (self.name, code, text))
            return False
        self.expected = self.content(os.path.join(trial, target))
        self.files = sorted(os.listdir(trial))
        self.total = int(re.search(r"zr: (\d+) allocations counted", text).group(1))
        shutil.rmtree(trial)
        self.phases = [(self.label, 1, self.total + 1)]
        return True

    def choose(self):
        size = self.total
        if self.over:
            # Both modes at every N of the first and the last allocations (the arguments' copies
            # and the first look at the files; the new file going in place and the words that
            # say so) and a spread between them, which keeps the sweep near a CPU-minute under
            # the sanitizers; BELU_SWEEP_EVERY=1 takes every N.
            if os.environ.get("BELU_SWEEP_EVERY") == "1" or size <= 2 * ENDS + SPREAD * 4:
                ends = list(range(1, size + 1))
                middle = []
            else:
                ends = list(range(1, ENDS + 1)) + list(range(size - ENDS + 1, size + 1))
                middle = sorted({ENDS + 1 + (size - 2 * ENDS - 1) * k // (SPREAD * 4 - 1)
                                 for k in range(SPREAD * 4)})
            return ([(n, p, self.label) for n in ends for p in (False, True)] +
                    [(n, False, self.label) for n in middle])
        spread = max(SPREAD * 4, FEW)
        ns = (range(1, size + 1) if size <= spread
              else sorted({1 + (size - 1) * k // (spread - 1) for k in range(spread)}))
        ps = sorted({1 + (size - 1) * k // (PERSISTENT_SPREAD - 1)
                     for k in range(PERSISTENT_SPREAD)})
        return [(n, False, self.name) for n in ns] + [(n, True, self.name) for n in ps]

    def check(self, n, persistent, label):
        mode = "persistent" if persistent else "transient"
        trial = os.path.join(WORK, "%s-%d-%s" % (self.label, n, mode))
        shutil.rmtree(trial, ignore_errors=True)
        os.makedirs(trial)
        earlier = None
        if self.over:
            self.command(trial)  # the earlier file, as the command finds it
            earlier = {name: open(os.path.join(trial, name), "rb").read()
                       for name in os.listdir(trial)}
        code, text, target = self.go(trial, {"BELU_FAIL_ALLOCATION": str(n),
                                             "BELU_FAIL_ALLOCATION_MODE": mode})
        problems = []
        if earlier is not None:
            problems += self.check_over(code, text, os.path.join(trial, target), earlier)
        if code is None:
            problems.append("did not end within %d s" % TIMEOUT)
        elif code < 0:
            problems.append("ended by signal %d" % -code)
        for bad in ("AddressSanitizer", "runtime error", "terminate called"):
            if bad in text:
                problems.append("printed '%s'" % bad)
        file = os.path.join(trial, target)
        if code == 0:
            if not os.path.exists(file) or self.content(file) != self.expected:
                problems.append("ended with 0 without the whole file")
        elif code is not None and code > 0:
            if "memory" not in text.lower():
                problems.append("failed without saying memory ran out")
            kept = (set(earlier) if earlier is not None
                    else {"small.qdxdat"} if self.name == "export" else set())
            left = sorted(set(os.listdir(trial)) - kept)
            if left:
                problems.append("left %s behind" % left)
        shutil.rmtree(trial, ignore_errors=True)
        if problems:
            fail("%s: allocation %d (%s): %s\n%s" % (self.label, n, mode, "; ".join(problems),
                 "\n".join("    out: " + line for line in text.splitlines()[-15:])))
        return label, persistent

    def check_over(self, code, text, file, earlier):
        """What the command says and leaves over an earlier file: see the class."""
        problems = []
        folder = os.path.dirname(file)
        if code == 0:
            said = ("zr import: wrote 40 rows and 3 columns to table file '%s'\n" % file
                    if self.name == "import" else "")
            if text != said:
                problems.append("ended with 0 saying %r, not %r" % (text, said))
            left = sorted(set(os.listdir(folder)) - set(earlier))
            if left:
                problems.append("left %s beside the new file" % left)
        elif code == 1:
            # The file it names: the table file an import writes; an export's table or CSV.
            named = [file] if self.name == "import" else list(
                os.path.join(folder, name) for name in earlier)
            if not any("'%s'" % f in text for f in named):
                problems.append("failed without naming %s" % " or ".join(named))
            if "holds no table named" in text:
                problems.append("blamed the table file for memory that ran out")
            now = {name: open(os.path.join(folder, name), "rb").read()
                   for name in os.listdir(folder)}
            if now != earlier:
                problems.append("the earlier files changed: %s, not %s" % (
                    sorted(now), sorted(earlier)))
        elif code is not None and code > 0:
            problems.append("ended with %d, not 0 or 1" % code)
        return problems


for name in SCENARIOS:
    if name in ("import", "export", "import_over", "export_over"):
        scenario = Conversion(name)
        if not scenario.prepare():
            continue
        chosen = scenario.choose()
        with ThreadPoolExecutor(JOBS) as pool:
            done = list(pool.map(lambda c: scenario.check(*c), chosen))
        print("%s: %d allocations, %d runs (%d transient)" % (
            name, scenario.total, len(done), sum(1 for _, p in done if not p)))
        continue
    flags, options = DEFINITIONS[name]
    scenario = Scenario(name, library(name, *flags), options)
    if not scenario.prepare():
        continue
    chosen = scenario.choose()
    with ThreadPoolExecutor(JOBS) as pool:
        done = list(pool.map(lambda c: scenario.check(*c), chosen))
    counts = {}
    for label, persistent in done:
        t, p = counts.get(label, (0, 0))
        counts[label] = (t + (not persistent), p + persistent)
    print("%s: %d runs" % (name, len(done)))
    for label, start, end in scenario.phases:
        t, p = counts.get(label, (0, 0))
        print("    %-32s allocations %7d-%-7d %4d transient, %3d persistent"
              % (label, start, end - 1, t, p))

print("allocation_sweep: %d failures" % len(failures))
sys.exit(1 if failures else 0)
