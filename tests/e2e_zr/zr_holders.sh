#!/usr/bin/env bash
# zr import over a table another program holds or has left its files beside, case by case: a
# holder (a python sqlite3 program) works on the earlier table of three rows, then a one-row
# CSV is imported over it.
#   - holds: a connection in write-ahead log mode with a committed change, still open; a write
#     transaction in the usual rollback mode (BEGIN IMMEDIATE and an update, its -journal on
#     disk): the import is refused within its bounded wait, naming the holder's process and its
#     hold; the holder's -wal or -journal stays, its COMMIT succeeds, and every reader sees the
#     table as the holder left it. Once the holder has gone, the import goes ahead;
#   - a reader that lets go within the wait: the import waits for it and goes ahead;
#   - readers that poll, one read after another: every import goes ahead, as new reads wait
#     for it while it waits;
#   - leftovers of a program killed with SIGKILL: the -wal and -shm after a committed change in
#     write-ahead log mode, the hot -journal of a write transaction: the import goes ahead, and
#     none of them stays beside the new table.
# After every import that says it wrote the row, no -wal, -shm or -journal is beside the table
# and every reader (the sqlite3 program, zr export, python's sqlite3 read-only and one that
# checkpoints as it closes) sees exactly the imported row.
#
# zr_holders.sh ZR SOURCE_DIR
set -u
. "$(dirname "$0")/common.sh"
command -v sqlite3 >/dev/null || { echo "FAIL: the sqlite3 program is missing"; exit 1; }

python3 - "$ZR" "$WORK" <<'PY'
import os, sqlite3, subprocess, sys, time
from e2e_common import fail, failures

zr, work = sys.argv[1], sys.argv[2]
EARLIER = "id:double,name:char(8)\n1,one\n2,two\n3,three\n"
NEW = "id:double,name:char(8)\n9,new\n"
BESIDE = ("-wal", "-shm", "-journal")
# The import's wait for a holder is bounded (2 seconds); a refusal well past it is a hang.
BOUND = 30

# The holder: args table, mode ("wal" or "rollback"), then what it does after its change:
# "live" (waits for a line, then commits and closes), "kill" (SIGKILL) or "read" (holds a read
# transaction for half a second, then closes).
HOLDER = r'''
import os, signal, sqlite3, sys, time
path, mode, then = sys.argv[1:]
db = sqlite3.connect(path, isolation_level=None)
if then == "read":
    db.execute("begin")
    db.execute("select * from t").fetchone()
    print("ready", flush=True)
    time.sleep(0.5)
    db.execute("commit")
    db.close()
    sys.exit(0)
if mode == "wal":
    db.execute("pragma journal_mode=wal")
    db.execute("pragma wal_autocheckpoint=0")
    db.execute("update t set name = 'held' where id = 1")
else:
    db.execute("begin immediate")
    db.execute("update t set name = 'held' where id = 1")
if then == "kill":
    os.kill(os.getpid(), signal.SIGKILL)
print("ready", flush=True)
sys.stdin.readline()
try:
    if mode != "wal":
        db.execute("commit")
    db.close()
    print("committed", flush=True)
except sqlite3.Error as e:
    print("commit failed: %s" % e, flush=True)
'''


def write(name, text):
    path = os.path.join(work, name)
    with open(path, "w") as f:
        f.write(text)
    return path


earlier_csv, new_csv = write("earlier.csv", EARLIER), write("new.csv", NEW)


def zr_import(table):
    start = time.time()
    p = subprocess.run([zr, "import", new_csv, table], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True, timeout=120)
    return p.returncode, p.stdout + p.stderr, time.time() - start


def readers(table):
    """The rows each reader sees, as "id|name" lines."""
    seen = {}
    p = subprocess.run(["sqlite3", table, "select id, name from t order by id"],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    seen["sqlite3"] = p.stdout.replace(".0|", "|")
    p = subprocess.run([zr, "export", table], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       text=True)
    seen["zr export"] = "".join(l.replace(",", "|") + "\n" for l in p.stdout.splitlines()[1:])
    for how, uri in (("read-only", "file:%s?mode=ro" % table), ("checkpointing", table)):
        db = sqlite3.connect(uri, uri=how == "read-only")
        try:
            rows = db.execute("select id, name from t order by id").fetchall()
            seen[how] = "".join("%d|%s\n" % (i, n) for i, n in rows)
        except sqlite3.Error as e:
            seen[how] = "error: %s" % e
        db.close()
    return seen


def check_readers(case, table, expected):
    for reader, rows in readers(table).items():
        if rows != expected:
            fail("%s: %s sees %r, not %r" % (case, reader, rows, expected))


def start_holder(table, mode, then):
    proc = subprocess.Popen([sys.executable, "-c", HOLDER, table, mode, then],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    if then == "kill":
        proc.wait()
        return proc
    if proc.stdout.readline().strip() != "ready":
        fail("%s %s: the holder did not start" % (mode, then))
    return proc


HELD = "1|held\n2|two\n3|three\n"
IMPORTED = "9|new\n"
# (case, journal mode, what the holder does, what the refusal names or None when the import
#  goes ahead, the file the holder's hold keeps beside the table)
CASES = [
    ("write-ahead log, open with a committed change", "wal", "live",
     "has it open in write-ahead log mode", "-wal"),
    ("rollback journal, write transaction held", "rollback", "live",
     "holds a write transaction on it", "-journal"),
    ("reader that lets go within the wait", "rollback", "read", None, None),
    ("write-ahead log, killed after a committed change", "wal", "kill", None, None),
    ("rollback journal, killed in a write transaction", "rollback", "kill", None, None),
]
for case, mode, then, refusal, kept in CASES:
    folder = os.path.join(work, "case%d" % CASES.index((case, mode, then, refusal, kept)))
    os.mkdir(folder)
    table = os.path.join(folder, "t.qdxdat")
    subprocess.run([zr, "import", earlier_csv, table], check=True, stdout=subprocess.DEVNULL)
    holder = start_holder(table, mode, then)
    if then == "kill":
        left = [s for s in BESIDE if os.path.exists(table + s)]
        if left != (["-wal", "-shm"] if mode == "wal" else ["-journal"]):
            fail("%s: the killed holder left %s" % (case, left))
    status, said, took = zr_import(table)
    if refusal is not None:
        expected = "zr import: table file '%s' is held by another program: process %d %s" % (
            table, holder.pid, refusal)
        if status != 1 or expected not in said:
            fail("%s: the import ended with %d, saying %r; expected 1 and %r" %
                 (case, status, said.strip(), expected))
        if took > BOUND:
            fail("%s: the refusal took %.1f s" % (case, took))
        if not os.path.exists(table + kept):
            fail("%s: the holder's %s is gone" % (case, kept))
        holder.stdin.write("\n")
        holder.stdin.flush()
        answer = holder.stdout.readline().strip()
        holder.wait()
        if answer != "committed":
            fail("%s: the holder's commit: %s" % (case, answer))
        check_readers(case + ", after the holder", table, HELD)
        # Once the holder has gone, the import goes ahead.
        status, said, took = zr_import(table)
    else:
        holder.wait()
    if status != 0 or "zr import: wrote 1 row and 2 columns" not in said:
        fail("%s: the import ended with %d, saying %r" % (case, status, said.strip()))
        continue
    left = [s for s in BESIDE if os.path.lexists(table + s)]
    if left:
        fail("%s: %s stayed beside the new table" % (case, left))
    check_readers(case, table, IMPORTED)
    # A reader that checkpoints has closed it: the table is still exactly the import.
    check_readers(case + ", again", table, IMPORTED)

# Readers that poll: three programs read the table over and over, each read a transaction of 5
# to 28 ms and the next begun at once, so that at most moments one of them holds it. The import
# holds what SQLite's own writers hold while they wait, which makes new reads wait while those
# under way end: each of 10 imports (the earlier table and the new one in turn) goes ahead, and
# every read sees one of the two tables whole.
POLLER = r'''
import os, random, sqlite3, sys, time
path, stop = sys.argv[1:]
seen = set()
while not os.path.exists(stop):
    db = sqlite3.connect(path, timeout=60, isolation_level=None)
    try:
        db.execute("begin")
        seen.add(tuple(db.execute("select id, name from t order by id").fetchall()))
        time.sleep(random.uniform(0.005, 0.028))
        db.execute("commit")
    except sqlite3.Error as e:
        print("error: %s" % e, flush=True)
    db.close()
for rows in sorted(seen):
    print("".join("%d|%s\n" % row for row in rows), end="|end\n")
'''
folder = os.path.join(work, "polled")
os.mkdir(folder)
table, stop = os.path.join(folder, "t.qdxdat"), os.path.join(work, "stop-polling")
subprocess.run([zr, "import", earlier_csv, table], check=True, stdout=subprocess.DEVNULL)
pollers = [subprocess.Popen([sys.executable, "-c", POLLER, table, stop], stdout=subprocess.PIPE,
                            text=True) for _ in range(3)]
time.sleep(0.5)
for i in range(10):
    csv = new_csv if i % 2 == 0 else earlier_csv
    p = subprocess.run([zr, "import", csv, table], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True, timeout=120)
    if p.returncode != 0:
        fail("polling readers, import %d: exit %d, saying %r" % (i + 1, p.returncode,
                                                                  p.stdout.strip()))
open(stop, "w").close()
whole = {"1|one\n2|two\n3|three\n", IMPORTED}
for poller in pollers:
    said = poller.communicate(timeout=120)[0]
    versions = [v for v in said.split("|end\n") if v]
    bad = [v for v in versions if v not in whole]
    if bad or not versions:
        fail("polling readers: a reader saw %r" % (bad or said))

for f in failures:
    print("FAIL: " + f)
print("%d failed" % len(failures))
sys.exit(1 if failures else 0)
PY
