"""What a run tells after a path's commit that fails at its end or part way.

commit_words.py ZR WORK

On a generated library of one data path, `hotel` (two instances, workflow 1), after an earlier
run whose capacities were then lowered, so that a new run's rows differ; a clean run of that is
what a published path holds.

- the commit point: strace makes the sync of hotel's folder that follows the removal of the
  super-journal (SQLite's commit point: every table file already holds the new rows) fail with
  EIO. The run publishes hotel: it ends 0, says no ERROR, and a WARNING names the sync that
  failed; every result table holds the clean run's rows, and each instance's status row says 0.
- table by table: the library moved so that hotel's full name is 470 bytes, too long for SQLite
  to record a commit across files by (each table commits on its own), and another program holds
  a write transaction on protection_level past the run's wait. The ERROR names the holder, and
  names each result table as one that took this run's rows (a clean run's) or one that keeps the
  earlier run's (as the earlier run left it), and says why; never that the path keeps its
  earlier tables.
"""

import os
import re
import shutil
import sqlite3
import subprocess
import sys

from e2e_common import calls_in, ended_badly, fail, finish, last_lines, small_library

ZR, WORK = sys.argv[1], sys.argv[2]
SOURCE = os.environ["COMMIT_WORDS_SOURCE"]
STATEMENT = "BELU INSTANCE_TABLE=lib.instances CURRENT_PERIOD=24472 WORKFLOW=1;"
RESULTS = ("bid_price", "bid_price_vector", "occupancy_revenue_forecast", "optimization_status",
           "overbooking", "price_decision", "protection_level")
TIMEOUT = 300
STRACE_OK = shutil.which("strace") is not None and subprocess.run(
    ["strace", "-f", "-qq", "-o", "/dev/null", "true"], capture_output=True).returncode == 0


def run(lib, prefix=()):
    """zr on lib, from lib (prefix: a command it runs under): exit status and output."""
    env = dict(os.environ)
    # The leak checker cannot run in a traced process.
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    try:
        done = subprocess.run(list(prefix) + [ZR, "--lib", "lib=" + lib, "-e", STATEMENT],
                              cwd=lib, capture_output=True, text=True, errors="replace",
                              timeout=TIMEOUT, env=env)
    except subprocess.TimeoutExpired:
        return None, ""
    return done.returncode, done.stdout + done.stderr


def state(folder):
    """Each result table of folder as a reader that may write sees it: {table: sorted rows}."""
    rows = {}
    for table in RESULTS:
        db = sqlite3.connect(os.path.join(folder, table + ".qdxdat"), timeout=10)
        try:
            rows[table] = sorted(repr(r) for r in db.execute('select * from "%s"' % table))
        except sqlite3.Error as e:
            rows[table] = "unreadable: %s" % e
        finally:
            db.close()
    return rows


def copy(source, lib):
    shutil.rmtree(lib, ignore_errors=True)
    shutil.copytree(source, lib, symlinks=True)
    return lib


# --- The library, an earlier run and a clean one -------------------------------------------

BASE = os.path.join(WORK, "base")
small_library(ZR, SOURCE, os.path.join(WORK, "csv"), BASE, "--paths", "1")
code, out = run(BASE)
if code != 0:
    sys.exit("FAIL: the first run ended with %s\n%s" % (code, last_lines(out, 8)))
db = sqlite3.connect(os.path.join(BASE, "hotel", "resource_capacity.qdxdat"))
db.execute("update resource_capacity set effective_capacity = effective_capacity - 3")
db.commit()
db.close()
EARLIER = state(os.path.join(BASE, "hotel"))
complete = copy(BASE, os.path.join(WORK, "complete"))
code, out = run(complete)
if code != 0:
    sys.exit("FAIL: the clean run ended with %s\n%s" % (code, last_lines(out, 8)))
COMPLETE = state(os.path.join(complete, "hotel"))
# The tables whose rows tell the two runs apart (a table that does not change is both).
CHANGED = [t for t in RESULTS if EARLIER[t] != COMPLETE[t]]
if not {"bid_price", "protection_level"} <= set(CHANGED):
    sys.exit("FAIL: only %s change with the capacities" % CHANGED)


# --- The commit point --------------------------------------------------------------------------

def sync_after_super_journal(calls, folder):
    """The call that syncs folder right after the removal of a super-journal on the same
    thread, or None."""
    removed = None
    for call in calls:
        if call[1] in ("unlink", "unlinkat") and ".qdxdat-mj" in call[3]:
            removed = call[0]
        elif call[1] == "fdatasync" and call[0] == removed:
            return call if ("<%s>)" % folder) in call[3] else None
    return None


TRACED = ["-e", "trace=fdatasync,unlink,unlinkat"]


def commit_point():
    what = "EIO at the sync of hotel's folder after the super-journal's removal"
    if not STRACE_OK:
        print("skipped: %s (strace cannot trace here)" % what)
        return
    lib = copy(BASE, os.path.join(WORK, "traced"))
    trace = lib + ".trace"
    code, out = run(lib, ["strace", "-f", "-qq", "-y", "-o", trace] + TRACED)
    if code != 0:
        fail("%s: the traced run ended with %s\n%s" % (what, code, last_lines(out, 8)))
        return
    point = sync_after_super_journal(calls_in(trace), os.path.realpath(os.path.join(lib, "hotel")))
    if point is None:
        fail("%s: the traced run removed no super-journal of hotel followed by a sync of its "
             "folder" % what)
        return
    lib = copy(BASE, os.path.join(WORK, "injected"))
    trace = lib + ".trace"
    folder = os.path.realpath(os.path.join(lib, "hotel"))
    code, out = run(lib, ["strace", "-f", "-qq", "-y", "-o", trace] + TRACED +
                    ["-e", "inject=fdatasync:error=EIO:when=%d" % point[2]])
    calls = calls_in(trace)
    injected = [c for c in calls if "(INJECTED)" in c[3]]
    if sync_after_super_journal(calls, folder) not in injected or len(injected) != 1:
        fail("%s: the error landed elsewhere: %s" % (what, [c[3][:120] for c in injected]))
        return
    problems = ended_badly(code, out)
    if problems or code != 0:
        fail("%s: the run ended with %s %s\n%s" % (what, code, problems, last_lines(out, 8)))
    for line in out.splitlines():
        if "ERROR" in line:
            fail("%s: the run said: %s" % (what, line))
    warning = ("WARNING: data path 'hotel' took this run's results, but the sync of the folder "
               "after SQLite's commit of the table files of 'hotel' failed: disk I/O error")
    if warning not in out:
        fail("%s: no line holding \"%s\"\n%s" % (what, warning, last_lines(out, 8)))
    found = state(folder)
    for table in RESULTS:
        if found[table] != COMPLETE[table]:
            fail("%s: %s does not hold the clean run's rows" % (what, table))
    db = sqlite3.connect(os.path.join(folder, "optimization_status.qdxdat"))
    statuses = db.execute("select cast(optimization_instance_id as int), status_code "
                          "from optimization_status order by 1").fetchall()
    db.close()
    if [s for _, s in statuses] != [0, 0]:
        fail("%s: the instances' statuses are %s, not 0 for both" % (what, statuses))
    told = [line for line in out.splitlines() if line.startswith("WARNING: data path")]
    print("%s: exit %s, every table new, statuses %s\n    %s" % (what, code, statuses,
                                                               "\n    ".join(told)), flush=True)


# --- Table by table ----------------------------------------------------------------------------

HOLDER = r"""
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=60)
db.execute("begin immediate")
db.execute("delete from protection_level where rowid = (select min(rowid) from protection_level)")
print("ready", flush=True)
sys.stdin.read()
db.execute("commit")
print("committed", flush=True)
"""


def quoted(text):
    return [name[: -len(".qdxdat")] for name in re.findall(r"'([^']*)'", text)]


def table_by_table():
    what = "hotel of a 470-byte name, protection_level held past the wait"
    home = os.path.join(WORK, "long")
    # The library's own name brings hotel's to 470 bytes: past the 466 at which a super-
    # journal beside occupancy_revenue_forecast.qdxdat would pass SQLite's 512.
    room = 470 - len(home) - len("/hotel")
    padding = []
    while room > 201:
        padding.append("p" * 200)
        room -= 201
    if room < 2:
        fail("%s: the work folder %r leaves no room for a 470-byte name" % (what, WORK))
        return
    lib = copy(BASE, os.path.join(home, *padding, "p" * (room - 1)))
    folder = os.path.join(lib, "hotel")
    if len(os.path.realpath(folder)) != 470:
        fail("%s: hotel's full name is %d bytes" % (what, len(os.path.realpath(folder))))
        return
    holder = subprocess.Popen([sys.executable, "-c", HOLDER,
                               os.path.join(folder, "protection_level.qdxdat")],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    if holder.stdout.readline().strip() != "ready":
        fail("%s: the holder did not start its transaction" % what)
        holder.kill()
        return
    code, out = run(lib)
    # As every reader sees the folder while the holder still holds protection_level.
    found = state(folder)
    holder.stdin.close()
    committed = holder.stdout.readline().strip()
    holder.wait(timeout=60)
    if committed != "committed":
        fail("%s: the holder's commit: %s" % (what, committed))
    problems = ended_badly(code, out)
    if problems:
        fail("%s: the run %s\n%s" % (what, problems, last_lines(out, 8)))
    lines = [line for line in out.splitlines() if line.startswith("ERROR: data path 'hotel'")]
    held = ("its result table 'hotel/protection_level.qdxdat' is held by another program: "
            "process %d holds a write transaction on it" % holder.pid)
    if len(lines) != 1 or held not in lines[0]:
        fail("%s: no one ERROR holding \"%s\"\n%s" % (what, held, last_lines(out, 8)))
        return
    line = lines[0]
    for wrong in ("keeps its earlier tables", "keeps its earlier result tables"):
        if wrong in line:
            fail("%s: the ERROR says the path %s: %s" % (what, wrong, line))
    took = re.search(r"run again; its tables? (.*?) took this run's rows", line)
    kept = re.search(r"took this run's rows and (.*?) keeps? the earlier run's", line)
    why = ("(the full name of its folder is too long for SQLite to commit its files together, "
           "so each table commits on its own)")
    if took is None or kept is None or why not in line:
        fail("%s: the ERROR does not name what each table holds, and why: %s" % (what, line))
        return
    new, earlier = quoted(took.group(1)), quoted(kept.group(1))
    if sorted(new + earlier) != sorted(RESULTS) or "protection_level" not in earlier:
        fail("%s: the ERROR names %s as new and %s as earlier" % (what, new, earlier))
    for table in new:
        if found.get(table) != COMPLETE[table]:
            fail("%s: %s, named new, does not hold the clean run's rows" % (what, table))
    for table in earlier:
        if found.get(table) != EARLIER[table]:
            fail("%s: %s, named earlier, does not hold the earlier run's rows" % (what, table))
    print("%s: exit %s; new: %s; earlier: %s\n    %s" % (what, code, ", ".join(new),
                                                         ", ".join(earlier), line), flush=True)


commit_point()
table_by_table()
finish()
