#!/usr/bin/env bash
# A result table another program holds while the run commits a path's tables, on the two-hotel
# library after an earlier run:
#   - a write transaction held through the run (rollback journal: BEGIN IMMEDIATE and a DELETE
#     on hotel1/bid_price, its journal live beside the table): hotel1 fails after the wait, in
#     an ERROR naming the table and the holder's process, and every reader of hotel1 (one that
#     may write, which would roll back what the run left) sees exactly the earlier run's tables
#     while the holder still holds them, integrity_check ok; hotel2 holds exactly a clean run's
#     tables; the program's COMMIT then succeeds and its change is in the table;
#   - let go within the wait (the program commits a moment after the run's commit has opened
#     the table): hotel1 is published, holding exactly a clean run's tables, and the program's
#     COMMIT succeeded;
#   - a report in a read transaction on hotel1's protection_level that, once the run waits to
#     write it (holding its pending lock), goes on to read hotel1's bid_price: SQLite's commit
#     holds the tables it has already taken while it waits for another, so the report's read
#     waits for the run as the run waits for the report; the run's try lets go of everything
#     and the run tries again, the report reads bid_price and ends, and hotel1 is published,
#     holding exactly a clean run's tables, with no ERROR.
#
# held_results.sh ZR SOURCE_DIR
set -u
. "$(dirname "$0")/common.sh"

two_hotels "$WORK/earlier"

python3 - "$ZR" "$WORK" <<'PY'
import os, shutil, sqlite3, subprocess, sys, time
from e2e_common import (STATEMENT, earlier_and_complete, fail, finish, input_tables, query,
                        result_digest)

zr, work = sys.argv[1], sys.argv[2]
INPUTS = {n[: -len(".qdxdat")] for n in input_tables(work)}


def run(lib, started=None):
    """The statement on lib; started(pid) is called once the run is started."""
    with open(lib + ".out", "w+") as out:
        proc = subprocess.Popen([zr, "--lib", "lib=" + lib, "-e", STATEMENT + ";"], cwd=lib,
                                stdout=out, stderr=subprocess.STDOUT, text=True)
        if started is not None:
            started(proc.pid)
        proc.wait(timeout=300)
        out.seek(0)
        return proc.returncode, out.read()


# What the programs below look for: whether process pid has a file open, and whether another
# process than this one holds a lock on a file's bytes from first to last (of any kind, or a
# write lock), as the system's table of locks lists them.
LOOK = r'''
import os

def has_open(pid, path):
    try:
        fds = os.listdir("/proc/%d/fd" % pid)
    except OSError:
        return False
    for fd in fds:
        try:
            if os.readlink("/proc/%d/fd/%s" % (pid, fd)) == path:
                return True
        except OSError:
            pass
    return False

def locked(path, first, last, write):
    st = os.stat(path)
    with open("/proc/locks") as f:
        for line in f:
            part = line.split()
            if "->" in part or len(part) < 8:
                continue
            major, minor, inode = part[5].split(":")
            if (int(major, 16), int(minor, 16), int(inode)) != \
                    (os.major(st.st_dev), os.minor(st.st_dev), st.st_ino):
                continue
            end = (1 << 63) if part[7] == "EOF" else int(part[7])
            if int(part[4]) != os.getpid() and int(part[6]) <= last and end >= first and \
                    (part[3] == "WRITE" or not write):
                return True
    return False
'''

# The other program: a write transaction on the table in rollback-journal mode, its journal on
# disk, held until it reads a line (or, with "when-waited", until a moment after the process
# whose id it then reads has the table open); it then commits and says how that went.
HOLDER = LOOK + r'''
import select, sqlite3, sys, time
path, how = sys.argv[1], sys.argv[2]
db = sqlite3.connect(path, isolation_level=None, timeout=30)
db.execute("pragma journal_mode=delete")
db.execute("begin immediate")
db.execute("delete from bid_price where rowid = (select min(rowid) from bid_price)")
if not os.path.exists(path + "-journal"):
    print("no journal", flush=True)
    sys.exit(1)
print("ready", flush=True)
pid = int(sys.stdin.readline())
while True:
    if how == "when-waited" and has_open(pid, path):
        time.sleep(0.3)
        break
    if select.select([sys.stdin], [], [], 0.005)[0]:
        break
try:
    db.execute("commit")
    print("committed", flush=True)
except sqlite3.Error as e:
    print("commit failed: %s" % e, flush=True)
'''

earlier, complete = earlier_and_complete(work, run)
COMPLETE = {p: result_digest(os.path.join(complete, p), INPUTS) for p in ("hotel1", "hotel2")}
EARLIER = result_digest(os.path.join(earlier, "hotel1"), INPUTS)
ROWS = query(os.path.join(earlier, "hotel1", "bid_price.qdxdat"), "select count(*) from bid_price")
ROWS = ROWS[0][0]
if ROWS < 2:
    fail("the earlier bid_price holds %d rows" % ROWS)


def readers_see(folder):
    """A digest of folder's result tables as readers that may write see them (they would roll
    back a journal a commit cut short left), and the tables whose integrity_check is not ok."""
    bad = []
    for name in sorted(os.listdir(folder)):
        if name.endswith(".qdxdat") and name[: -len(".qdxdat")] not in INPUTS:
            db = sqlite3.connect(os.path.join(folder, name), timeout=10)
            try:
                if db.execute("pragma integrity_check").fetchall() != [("ok",)]:
                    bad.append(name)
            finally:
                db.close()
    return result_digest(folder, INPUTS), bad


def case(name, how):
    lib = os.path.join(work, name)
    shutil.copytree(earlier, lib)
    hotel1 = os.path.join(lib, "hotel1")
    table = os.path.join(hotel1, "bid_price.qdxdat")
    holder = subprocess.Popen([sys.executable, "-c", HOLDER, table, how],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    where = "%s (output in %s.out)" % (name, name)

    def started(pid):
        holder.stdin.write("%d\n" % pid)
        holder.stdin.flush()
    try:
        if holder.stdout.readline().strip() != "ready":
            fail("%s: the holding program did not start its transaction" % where)
            return
        begun = time.monotonic()
        code, out = run(lib, started)
        took = time.monotonic() - begun
        # While the holder still holds bid_price: what every reader sees.
        seen, bad = readers_see(hotel1) if how == "held" else (None, [])
        try:
            holder.stdin.write("commit\n")
            holder.stdin.flush()
        except BrokenPipeError:
            pass
        said = holder.stdout.readline().strip()
        holder.wait(timeout=60)
        if code != 0:
            fail("%s: exit %d" % (where, code))
        for bad_text in ("Assertion", "AddressSanitizer", "runtime error", "Diagnostic Record"):
            if bad_text in out:
                fail("%s: the output holds '%s'" % (where, bad_text))
        if said != "committed":
            fail("%s: the other program's COMMIT: %s" % (where, said))
        if result_digest(os.path.join(lib, "hotel2"), INPUTS) != COMPLETE["hotel2"]:
            fail("%s: hotel2 does not hold exactly a clean run's tables" % where)
        stage = os.path.join(hotel1, ".replace")
        if os.path.isdir(stage) and os.listdir(stage):
            fail("%s: hotel1's staging folder holds %s" % (where, sorted(os.listdir(stage))))
        if how == "held":
            error = [line for line in out.splitlines()
                     if line.startswith("ERROR: data path 'hotel1' cannot take results: ")]
            wanted = ("'hotel1/bid_price.qdxdat' is held by another program: process %d holds "
                      "a write transaction on it, with its journal "
                      "'hotel1/bid_price.qdxdat-journal'; it still held it after 2 seconds"
                      % holder.pid)
            if not error or wanted not in error[0]:
                fail("%s: no ERROR for hotel1 holding \"%s\"" % (where, wanted))
            if "Instances 1, 3 failed" not in out:
                fail("%s: hotel1's instances are not said to have failed" % where)
            if took < 2:
                fail("%s: the run took %.1f s, less than the 2 s wait" % (where, took))
            if seen != EARLIER or bad:
                fail("%s: while the holder held bid_price, readers of hotel1 did not see exactly "
                     "its earlier tables, or these failed integrity_check: %s" % (where, bad))
            left = query(table, "select count(*) from bid_price")[0][0]
            if left != ROWS - 1:
                fail("%s: bid_price holds %d rows after the commit, not %d" % (where, left,
                                                                                ROWS - 1))
        else:
            errors = [line for line in out.splitlines() if "ERROR" in line]
            if errors:
                fail("%s: the output holds %s" % (where, errors))
            if result_digest(hotel1, INPUTS) != COMPLETE["hotel1"]:
                fail("%s: hotel1 does not hold exactly a clean run's tables" % where)
        if os.path.exists(table + "-journal"):
            fail("%s: a journal is left beside bid_price" % where)
    finally:
        if holder.poll() is None:
            holder.kill()
            holder.wait()
    print("ran: " + name)


# The report: its read transaction on protection_level open from before the run; once the run
# waits to write that table (its pending lock, which SQLite's commit holds while it waits), it
# reads bid_price too, then ends, and says how long that read waited.
PENDING = 0x40000000
REPORT = LOOK + r'''
import sqlite3, sys, time
folder = sys.argv[1]
level = os.path.join(folder, "protection_level.qdxdat")
db = sqlite3.connect(level, isolation_level=None, timeout=0)
db.execute("attach database ? as other", (os.path.join(folder, "bid_price.qdxdat"),))
db.execute("begin")
db.execute("select count(*) from main.protection_level").fetchall()
print("ready", flush=True)
deadline = time.monotonic() + 120
while not locked(level, %d, %d, True) and time.monotonic() < deadline:
    time.sleep(0.002)
started = time.monotonic()
# Tried again at once while the table is locked (a busy timeout sleeps longer and longer), so
# the report goes on, and lets go of protection_level, as soon as the run lets go of bid_price.
while True:
    try:
        db.execute("select count(*) from other.bid_price").fetchall()
        break
    except sqlite3.OperationalError as e:
        if "locked" not in str(e) or time.monotonic() > deadline:
            raise
        time.sleep(0.0002)
waited = time.monotonic() - started
db.execute("commit")
print("read bid_price after %%.2f s" %% waited, flush=True)
''' % (PENDING, PENDING)


def report_case():
    name = "report"
    lib = os.path.join(work, name)
    shutil.copytree(earlier, lib)
    hotel1 = os.path.join(lib, "hotel1")
    report = subprocess.Popen([sys.executable, "-c", REPORT, hotel1], stdout=subprocess.PIPE,
                              text=True)
    where = "%s (output in %s.out)" % (name, name)
    try:
        if report.stdout.readline().strip() != "ready":
            fail("%s: the report did not start its transaction" % where)
            return
        code, out = run(lib)
        said = report.stdout.readline().strip()
        report.wait(timeout=60)
        if code != 0:
            fail("%s: exit %d" % (where, code))
        errors = [line for line in out.splitlines() if line.startswith("ERROR")]
        if errors:
            fail("%s: the output holds %s" % (where, errors))
        if not said.startswith("read bid_price after "):
            fail("%s: the report: '%s'" % (where, said))
        if result_digest(hotel1, INPUTS) != COMPLETE["hotel1"]:
            fail("%s: hotel1 does not hold exactly a clean run's tables" % where)
        if result_digest(os.path.join(lib, "hotel2"), INPUTS) != COMPLETE["hotel2"]:
            fail("%s: hotel2 does not hold exactly a clean run's tables" % where)
    finally:
        if report.poll() is None:
            report.kill()
            report.wait()
    print("ran: " + name)


case("held", "held")
case("let_go", "when-waited")
report_case()
finish()
PY
