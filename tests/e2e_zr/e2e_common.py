"""What the python parts of the end-to-end scripts share: the list of failures a script
reports at its end, the table files and file systems its cases look at or spoil, and the runs
of the test build whose allocations the shortage scripts fail.
common.sh puts this folder on PYTHONPATH."""
import hashlib
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import time

# The statement the scripts run on a generated library (its instance table is lib.instances).
STATEMENT = "BELU INSTANCE_TABLE=lib.instances CURRENT_PERIOD=24472 WORKFLOW=1"
failures = []
# How long one run of a shortage script may take before it counts as hung.
TIMEOUT = 240
# scripts/gen_hotel.py's flags for a small library: two hotels of 7 nights, a data path each.
SMALL = ["--nights", "7", "--room-types", "2", "--segments", "2", "--lengths", "2",
         "--windows", "2", "--prices", "2", "--instances", "2", "--paths", "2"]


def input_tables(work):
    """The file names of a data path's input tables, from the CSV the library was made of."""
    folder = os.path.join(work, "csv/hotel1")
    return sorted(n[: -len(".csv")] + ".qdxdat" for n in os.listdir(folder))


def fail(text):
    failures.append(text)


def fail_now(text):
    """A failure printed as it is found, for scripts whose runs take minutes."""
    fail(text)
    print("FAIL: " + text, flush=True)


def query(path, sql):
    """The rows of a query on a table file, opened read-only."""
    db = sqlite3.connect("file:" + path + "?mode=ro", uri=True)
    try:
        return db.execute(sql).fetchall()
    finally:
        db.close()


def sql(path, statement):
    """Runs one statement on a table file and commits it."""
    db = sqlite3.connect(path)
    db.execute(statement)
    db.commit()
    db.close()


def run_or_stop(run, lib, what):
    """Runs lib, which must run cleanly for the cases to mean anything; ends the script if not."""
    code, out = run(lib)
    if code != 0:
        print("FAIL: the %s run ended with %d\n%s" % (what, code, out[-2000:]))
        raise SystemExit(1)


def earlier_and_complete(work, run):
    """work/earlier run once, then every capacity of hotel1 and hotel2 lowered, so that the
    earlier run's rows and a new run's differ; a copy of that, work/complete, run cleanly: what
    a published path must hold. Both folders."""
    earlier = os.path.join(work, "earlier")
    run_or_stop(run, earlier, "first")
    for path in ("hotel1", "hotel2"):
        sql(os.path.join(earlier, path, "resource_capacity.qdxdat"),
            "update resource_capacity set effective_capacity = effective_capacity - 3")
    complete = os.path.join(work, "complete")
    shutil.copytree(earlier, complete, symlinks=True)
    run_or_stop(run, complete, "clean")
    return earlier, complete


def generate(source, csv, *flags):
    """The CSV of a SMALL library in csv; flags go after SMALL's (the later one wins)."""
    subprocess.run([sys.executable, os.path.join(source, "scripts", "gen_hotel.py"), "--out", csv]
                   + SMALL + list(flags), check=True, stdout=subprocess.DEVNULL)


def make_library(zr, source, csv, lib):
    """The table files of the CSV in csv, in lib."""
    subprocess.run([os.path.join(source, "scripts", "make_library.sh"), csv, lib, zr], check=True,
                   stdout=subprocess.DEVNULL)


def small_library(zr, source, csv, lib, *flags):
    """A generated SMALL library (flags as for generate) in lib, its CSV in csv."""
    generate(source, csv, *flags)
    make_library(zr, source, csv, lib)


def nested_library(zr, work, source, lib, outer, inner):
    """A generated library of six hotels in lib: the odd ones' tables in the folder outer, the
    even ones' in inner (which may lie in outer: 'hotel1/sub', or '.' and 'hotel2'). The names
    of the data paths' input tables."""
    csv = os.path.join(work, "csv_" + os.path.basename(lib))
    generate(source, csv, "--instances", "6")
    # The generator writes hotel1 and hotel2 beside instances.csv; inner goes in outer.
    staged = os.path.join(work, "moved_" + os.path.basename(lib))
    os.rename(os.path.join(csv, "hotel2"), staged)
    if outer != "hotel1":
        for name in os.listdir(os.path.join(csv, "hotel1")):
            os.rename(os.path.join(csv, "hotel1", name), os.path.join(csv, outer, name))
        os.rmdir(os.path.join(csv, "hotel1"))
    os.rename(staged, os.path.join(csv, inner))
    with open(os.path.join(csv, "instances.csv")) as f:
        lines = f.read().splitlines()
    rows = [lines[0]] + [line.replace(",hotel1", "," + outer).replace(",hotel2", "," + inner)
                         for line in lines[1:]]
    with open(os.path.join(csv, "instances.csv"), "w") as f:
        f.write("\n".join(rows) + "\n")
    make_library(zr, source, csv, lib)
    return {name.split(".")[0] for name in os.listdir(os.path.join(csv, inner))}


def file_digests(folder):
    """Each file of the folder and a digest of its bytes."""
    out = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            out[name] = hashlib.sha256(f.read()).hexdigest()
    return out


def result_digest(folder, inputs):
    """Names and sorted rows of the result tables right in folder (not below it): every table
    file but the inputs (names without extension) and the instance table."""
    h = hashlib.sha256()
    for name in sorted(os.listdir(folder)):
        table = name[: -len(".qdxdat")]
        if not name.endswith(".qdxdat") or table in inputs or table == "instances":
            continue
        h.update(name.encode() + b"\0")
        rows = sorted(repr(r) for r in query(os.path.join(folder, name),
                                            'select * from "%s"' % table))
        h.update("\n".join(rows).encode())
    return h.hexdigest()


def status_instances(folder):
    """The instances of the status rows of a data path's folder, in order."""
    return [r[0] for r in query(os.path.join(folder, "optimization_status.qdxdat"),
                                "select distinct cast(optimization_instance_id as int) "
                                "from optimization_status order by 1")]


def can_mount_tmpfs(work):
    """Whether this machine lets the test mount a small tmpfs (as root)."""
    probe = os.path.join(work, "tmpfs_probe")
    os.makedirs(probe, exist_ok=True)
    ok = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", probe],
                        capture_output=True).returncode == 0
    if ok:
        subprocess.run(["umount", probe], capture_output=True)
    return ok


def fill_leaving(folder, free):
    """Fills the file system of folder with one file until free bytes are left; its name."""
    filler = os.path.join(folder, "filler")
    fd = os.open(filler, os.O_WRONLY | os.O_CREAT, 0o600)
    try:
        while os.write(fd, b"\0" * 4096) > 0:
            pass
    except OSError:
        pass
    os.ftruncate(fd, max(0, os.fstat(fd).st_size - free))
    os.close(fd)
    return filler


def jobs():
    """Runs at once: BELU_JOBS, else half the cores this process may use (taskset's count, not
    the machine's), since the script runs beside the other tests of ctest."""
    return max(1, int(os.environ.get("BELU_JOBS", "0") or 0) or len(os.sched_getaffinity(0)) // 2)


def copy_library(lib, folder, symlinks=False):
    """folder, emptied, a copy of the library lib."""
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(lib, folder, symlinks=symlinks)
    return folder


def shortage_env(env_extra, leaks=False):
    """The environment of a zr whose allocations may be failed: this one with env_extra. With
    leaks, the sanitizer reports a block left unfreed at the end."""
    env = dict(os.environ)
    env.update(env_extra)
    # A block a failed allocation leaves unfreed is not what most shortage scripts prove; the
    # sanitizer's report of one would change the exit status.
    if not leaks:
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    return env


def run_zr(zr, folder, options, env_extra, timeout=TIMEOUT, leaks=False):
    """Runs the statement BELU INSTANCE_TABLE=lib.instances OPTIONS on the library in folder,
    from folder, in shortage_env(env_extra, leaks): the return code (None when the run did not
    end within timeout s), stdout and stderr."""
    statement = "BELU INSTANCE_TABLE=lib.instances %s;" % options
    try:
        done = subprocess.run([zr, "--lib", "lib=" + folder, "-e", statement], cwd=folder,
                              env=shortage_env(env_extra, leaks), capture_output=True, text=True,
                              errors="replace", timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, "", ""
    return done.returncode, done.stdout, done.stderr


# What a run that ended by itself never prints; scripts add their own.
ABNORMAL = ("AddressSanitizer", "runtime error", "terminate called")


def ended_badly(code, text, printed=ABNORMAL, timeout=TIMEOUT):
    """How a run that returned code and printed text did not end by itself, one line each: it
    hung, ended by a signal, or printed one of printed."""
    problems = []
    if code is None:
        problems.append("did not end within %d s" % timeout)
    elif code < 0:
        problems.append("ended by signal %d" % -code)
    problems += ["printed '%s'" % bad for bad in printed if bad in text]
    return problems


def last_lines(text, count):
    """The last count lines of text, indented below a failure."""
    return "\n".join("    out: " + line for line in text.splitlines()[-count:])


def table_rows(folder, names):
    """The rows of each table of names (its file name without .qdxdat) in folder, in the
    table's order; absent tables are left out."""
    out = {}
    for name in names:
        file = os.path.join(folder, name + ".qdxdat")
        if os.path.isfile(file):
            out[name] = query(file, 'select * from "%s"' % name)
    return out


def cut_earlier_run(zr, lib, options, paths):
    """Runs options on lib and cuts each result table the run left in paths to its first row,
    so that what a later run writes differs from it: the run's return code, stdout and stderr,
    and the tables' names (none when the run failed)."""
    inputs = {p: set(os.listdir(os.path.join(lib, p))) for p in paths}
    code, out, err = run_zr(zr, lib, options, {})
    if code != 0:
        return code, out, err, []
    names = set()
    for p in paths:
        names |= {n[: -len(".qdxdat")] for n in os.listdir(os.path.join(lib, p))
                  if n.endswith(".qdxdat") and n not in inputs[p]}
    for p in paths:
        for name in names:
            file = os.path.join(lib, p, name + ".qdxdat")
            if os.path.isfile(file):
                sql(file, 'delete from "%s" where rowid > 1' % name)
    return code, out, err, sorted(names)


def whole_failed_set(rows):
    """Whether a path's tables by name are this run's whole set for a path whose one instance
    failed: status 3 and no other rows."""
    status = rows.get("optimization_status")
    if not isinstance(status, list) or len(status) != 1 or 3 not in status[0]:
        return False
    return all(not v for k, v in rows.items() if k != "optimization_status")


def allocations_counted(err):
    """The number of allocations a run with BELU_COUNT_ALLOCATIONS=1 says it made."""
    return int(re.search(r"zr: (\d+) allocations counted", err).group(1))


def phases(err):
    """(label, first allocation, last + 1) of each phase a run with BELU_COUNT_ALLOCATIONS=1
    marks, after the statement's own (from 1); a chunk's phases come once per chunk and are
    numbered by it."""
    marks = [("statement", 1)]
    marks += [(m.group(1), int(m.group(2)))
              for m in re.finditer(r"zr: phase '([^']*)' from allocation (\d+)", err)]
    total = allocations_counted(err)
    seen, out = {}, []
    for i, (label, start) in enumerate(marks):
        end = marks[i + 1][1] if i + 1 < len(marks) else total + 1
        if label.startswith("chunk"):
            seen[label] = seen.get(label, 0) + 1
            label = "%s %d" % (label, seen[label])
        out.append((label, start, end))
    return out


def finish():
    """Prints the failures and ends the script: 1 when there are any."""
    for f in failures:
        print("FAIL: " + f)
    print("%d failed" % len(failures))
    raise SystemExit(1 if failures else 0)


def attach_strace(pid, args):
    """strace attached to every thread of pid (args: what it traces and does); returns it once it
    traces them all, or None (and it gone) when it did not within a minute."""
    tracer = subprocess.Popen(["strace", "-f", "-qq", "-p", str(pid)] + list(args),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        tasks = os.listdir("/proc/%d/task" % pid)
        traced = 0
        for task in tasks:
            try:
                with open("/proc/%d/task/%s/status" % (pid, task)) as f:
                    traced += "TracerPid:\t%d\n" % tracer.pid in f.read()
            except OSError:
                pass
        if tasks and traced == len(tasks):
            return tracer
        time.sleep(0.01)
    tracer.kill()
    tracer.wait()
    return None


# What another program does to a table file of one table t(id, name), and is killed in the middle
# of: rows committed in its write-ahead log with no checkpoint, or an update whose pages reached
# the table file under a hot journal.
KILLED_WRITERS = {
    "wal": r'''
import os, signal, sqlite3, sys
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("pragma journal_mode=wal")
db.execute("pragma wal_autocheckpoint=0")
for i in range(int(sys.argv[2])):
    db.execute("insert into t values (?, ?)", (100 + i, "logged %d" % i))
os.kill(os.getpid(), signal.SIGKILL)
''',
    "journal": r'''
import os, signal, sqlite3, sys
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("pragma cache_size=5")
db.execute("begin")
db.execute("update t set name = 'never committed'")
os.kill(os.getpid(), signal.SIGKILL)
''',
}


def killed_writer(table, kind, rows=50):
    """Runs another program's writer of kind ("wal": rows logged, or "journal") on the table, killed
    before it ends."""
    subprocess.run([sys.executable, "-c", KILLED_WRITERS[kind], table, str(rows)])


# One call of an `strace -f` file: its thread, its name and the rest of its line.
CALL = re.compile(r"^(\d+) +(\w+)\((.*)$")


def calls_in(trace):
    """The calls of an strace -f file: (thread, name, how many of that name the thread has made,
    the rest of the line)."""
    calls, counts = [], {}
    with open(trace) as f:
        for line in f:
            m = CALL.match(line)
            if m is None or "resumed>" in line:
                continue
            key = (m.group(1), m.group(2))
            counts[key] = counts.get(key, 0) + 1
            calls.append((m.group(1), m.group(2), counts[key], m.group(3)))
    return calls
