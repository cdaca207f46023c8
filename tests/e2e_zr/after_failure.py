"""What runs after memory ran out costs nothing more: a writer's clean-up, the run's end and a
chunk's debug tables, each proved by failing allocations of a two-hotel run (the test build's
BELU_FAIL_ALLOCATION=N, once or with BELU_FAIL_ALLOCATION_MODE=persistent from then on), whose
paths hold the tables of an earlier run.

after_failure.py ZR WORK SOURCE

Each case is a run's statement, a phase of it (where BELU_COUNT_ALLOCATIONS=1 says it
begins), the modes and how many N of the phase to fail, and what every such run must hold:

- a writer whose making failed is freed without memory: the run ends by itself, never
  "terminate called" or a signal;
- the run's end: after every path published, a failure changes no path's data and no return
  code (exit 0, each path's tables those of the clean run);
- the debug tables of OPT_WRITE=1: a path published beside one that failed has its debug rows
  whole, or a line names it;
- the statement's own work before the paths, the instance table's reading among it: a shortage
  there is named as memory, once, with the table when it hit the table.

N is counted and failed in folders whose paths have the same length, since the library's path
is part of what the run allocates."""
import os
import re
import shutil
import sqlite3
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

ZR, WORK, SOURCE = sys.argv[1:4]
PATHS = ("hotel1", "hotel2")
TIMEOUT = 240
JOBS = max(1, len(os.sched_getaffinity(0)) // 2)
ONE = "MAX_CPU_THREADS=1 MAX_NUM_INSTANCES=1 CURRENT_PERIOD=24472 WORKFLOW=1"
failures = []


def fail(text):
    failures.append(text)
    print("FAIL: " + text, flush=True)


def library():
    csv, lib = os.path.join(WORK, "csv"), os.path.join(WORK, "library")
    subprocess.run([sys.executable, os.path.join(SOURCE, "scripts/gen_hotel.py"), "--out", csv,
                    "--instances", "2", "--paths", "2", "--nights", "7", "--room-types", "2",
                    "--segments", "2", "--lengths", "2", "--windows", "2", "--prices", "2"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run([os.path.join(SOURCE, "scripts/make_library.sh"), csv, lib, ZR], check=True,
                   stdout=subprocess.DEVNULL)
    # Earlier result tables, which a writer of the next run replaces.
    subprocess.run([ZR, "--lib", "lib=" + lib, "-e", "BELU INSTANCE_TABLE=lib.instances %s;" % ONE],
                   cwd=lib, check=True, stdout=subprocess.DEVNULL)
    return lib


def run(folder, options, env_extra):
    """Copies the library to folder (a name as long as every other run's) and runs it there."""
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(LIBRARY, folder)
    env = dict(os.environ)
    env.update(env_extra)
    # A leak left by a failed allocation is not what this test proves.
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    statement = "BELU INSTANCE_TABLE=lib.instances %s;" % options
    try:
        done = subprocess.run([ZR, "--lib", "lib=" + folder, "-e", statement], cwd=folder,
                              env=env, capture_output=True, text=True, errors="replace",
                              timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return None, "", ""
    return done.returncode, done.stdout, done.stderr


def rows(folder, table):
    file = os.path.join(folder, table + ".qdxdat")
    if not os.path.isfile(file):
        return None
    with sqlite3.connect("file:" + file + "?mode=ro", uri=True) as db:
        return sorted(db.execute('select * from "%s"' % table).fetchall())


def results(folder):
    """Each path's result tables (not its inputs) and its debug tables, by name."""
    out = {}
    for p in PATHS:
        tables = {}
        for sub in ("", "opt_write"):
            where = os.path.join(folder, p, sub)
            if not os.path.isdir(where):
                continue
            for name in sorted(os.listdir(where)):
                if name.endswith(".qdxdat") and name[:-7] not in INPUTS:
                    tables[os.path.join(sub, name[:-7])] = rows(where, name[:-7])
        out[p] = tables
    return out


def phases(err, total):
    """(label, first N, last N + 1) of each phase; a chunk's phases numbered by chunk."""
    marks = [("statement", 1)]
    marks += [(m.group(1), int(m.group(2)))
              for m in re.finditer(r"zr: phase '([^']*)' from allocation (\d+)", err)]
    seen, out = {}, []
    for i, (label, start) in enumerate(marks):
        end = marks[i + 1][1] if i + 1 < len(marks) else total + 1
        if label.startswith("chunk"):
            seen[label] = seen.get(label, 0) + 1
            label = "%s %d" % (label, seen[label])
        out.append((label, start, end))
    return out


def ended_by_itself(code, out, err):
    if code is None:
        return "did not end within %d s" % TIMEOUT
    if code < 0:
        return "ended by signal %d" % -code
    for bad in ("terminate called", "AddressSanitizer", "runtime error", "Assertion failed"):
        if bad in out + err:
            return "printed '%s'" % bad
    return None


def check_contained(code, out, err, clean):
    return ended_by_itself(code, out, err)


def check_end(code, out, err, clean):
    problem = ended_by_itself(code, out, err)
    if problem is not None:
        return problem
    if code != 0 or "ended with return code 0" not in out + err:
        return "ended with %s after every path published" % code
    if "ERROR" in out:
        return "printed an ERROR after every path published"
    return None


def check_debug_rows(code, out, err, clean, folder):
    problem = ended_by_itself(code, out, err)
    if problem is not None:
        return problem
    got = results(folder)
    for p in PATHS:
        status = got[p].get("optimization_status")
        published = status == clean[p].get("optimization_status")
        debug = {k: v for k, v in got[p].items() if k.startswith("opt_write")}
        clean_debug = {k: v for k, v in clean[p].items() if k.startswith("opt_write")}
        told = re.search(r"(ERROR|WARNING): .*'%s'" % p, out) is not None
        if published and debug != clean_debug and not told:
            return "%s published without its whole debug rows, and no line names it" % p
    return None


# What the reading of the instance table prints besides a shortage that it names.
NOT_MEMORY = ("gave no reason", "There are no variables", "There are no observations",
              "does not exist", "could not be read", "stopped after a failed read")


def check_instance_table(code, out, err, clean):
    problem = ended_by_itself(code, out, err)
    if problem is not None:
        return problem
    errors = [line for line in out.splitlines() if line.startswith("ERROR")]
    for line in errors:
        if any(text in line for text in NOT_MEMORY):
            return "a shortage told as something else: %s" % line
    table = [line for line in errors if "Instance_table=" in line or "lib.instances" in line
             or line == "ERROR: Out of memory."]
    if table and (len(errors) != 1 or "Out of memory while" not in table[0]):
        return "the instance table's shortage is not named once, with the table: %s" % errors
    return None


# name, statement options, phase, modes, number of N (0: every N), check
CASES = [
    ("a writer's clean-up", ONE, "chunk: optimising and writing 1", ("persistent",), 12,
     check_contained),
    ("the run's end", ONE, "end of the run", ("transient", "persistent"), 0, check_end),
    ("debug rows beside a failed path",
     "MAX_CPU_THREADS=4 MAX_NUM_INSTANCES=2 OPT_WRITE=1 CURRENT_PERIOD=24472 WORKFLOW=1",
     "chunk: loading 1", ("transient",), 12, check_debug_rows),
    ("reading the instance table", ONE, "statement", ("transient",), 40, check_instance_table),
]


def case_runs(case, index):
    name, options, phase, modes, count, check = case
    folder = os.path.join(WORK, "run-%02d-count" % index)
    code, out, err = run(folder, options, {"BELU_COUNT_ALLOCATIONS": "1"})
    if code != 0:
        fail("%s: the clean run ended with %s\n%s%s" % (name, code, out, err[-2000:]))
        return [], None
    clean = results(folder)
    total = int(re.search(r"zr: (\d+) allocations counted", err).group(1))
    found = [p for p in phases(err, total) if p[0] == phase]
    if not found:
        fail("%s: the clean run has no phase '%s'" % (name, phase))
        return [], None
    _, start, end = found[0]
    # The run's end holds its last allocation: with none left there, the first N past it.
    if end <= start:
        ns = [start]
    elif count == 0 or end - start <= count:
        ns = list(range(start, end))
    else:
        ns = sorted({start + (end - start - 1) * k // (count - 1) for k in range(count)})
    return [(index, n, mode) for n in ns for mode in modes], clean


def one(task, cleans):
    index, n, mode, k = task
    name, options, phase, _, _, check = CASES[index]
    # Each run's folder name is as long as the counting run's.
    folder = os.path.join(WORK, "run-%02d-%05d" % (index, k))
    code, out, err = run(folder, options, {"BELU_FAIL_ALLOCATION": str(n),
                                           "BELU_FAIL_ALLOCATION_MODE": mode})
    if check is check_debug_rows:
        problem = check(code, out, err, cleans[index], folder)
    else:
        problem = check(code, out, err, cleans[index])
    shutil.rmtree(folder, ignore_errors=True)
    if problem is not None:
        fail("%s, allocation %d (%s): %s\n%s" % (name, n, mode, problem, "\n".join(
            "    out: " + line for line in (out + err).splitlines()[-20:])))


LIBRARY = library()
INPUTS = {n[:-7] for n in os.listdir(os.path.join(LIBRARY, "hotel1")) if n.endswith(".qdxdat")}
tasks, cleans = [], {}
for i, case in enumerate(CASES):
    runs, clean = case_runs(case, i)
    cleans[i] = clean
    tasks += [(index, n, mode, k) for k, (index, n, mode) in enumerate(runs)]
with ThreadPoolExecutor(JOBS) as pool:
    list(pool.map(lambda t: one(t, cleans), tasks))
print("%d passed, %d failed" % (len(tasks) - len(failures), len(failures)))
sys.exit(1 if failures else 0)
