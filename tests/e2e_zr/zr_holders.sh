#!/usr/bin/env bash
# zr import over a table another program has open, holds or has left its files beside, case by
# case: a holder (a python sqlite3 program) works on the earlier table of three rows, then a
# one-row CSV is imported over it. The import goes into the table file through SQLite, waiting
# for other programs' locks 2 seconds in all.
#   - holds: a write transaction in the usual rollback mode (BEGIN IMMEDIATE and an update, its
#     -journal on disk), one in write-ahead log mode, and a read transaction in rollback mode,
#     each kept for 20 seconds unless told to end: the import is refused after its wait of 2
#     seconds and well before the hold ends (a wait of 20 s says the same words), naming the
#     holder's process and its hold; the holder's COMMIT succeeds, and every reader sees the
#     table as the holder left it. Once the holder has gone, the import goes ahead;
#   - holds that end within the wait: a write transaction of 1 s, a read of half a second: the
#     import waits for them and goes ahead, and the holder's commit succeeded;
#   - a connection in write-ahead log mode with a committed change, still open, and one in a read
#     transaction in that mode: the import goes ahead (no reader of the log holds it up), the
#     table stays in write-ahead log mode, the open connection's next read sees the imported row
#     (a read transaction begun before, the rows it began with);
#   - leftovers of a program killed with SIGKILL: the -wal and -shm after a committed change in
#     write-ahead log mode, the hot -journal of a write transaction: the import goes ahead.
# After every import that says it wrote the row, once the holder has gone, no -wal, -shm or
# -journal is beside the table, the table file is the one it was (its inode), and every reader
# (the sqlite3 program, zr export, python's sqlite3 read-only and one that checkpoints as it
# closes) sees exactly the imported row.
#
# Programs that stay: one that keeps one connection to the table and queries it every 20 ms
# (holding no lock between) reads each import's rows at its first query after the import; one
# that commits a row every few milliseconds through imports one after another (a busy timeout
# set) never fails, and its last row, committed after them, is in the table. Readers that poll,
# one read after another with fresh connections, and readers whose queries of about 100 ms
# follow one another back to back on their own connections: every import goes ahead, and every
# read sees one of the tables whole (the back-to-back readers, at their first query after the
# import, the new one).
#
# zr_holders.sh ZR SOURCE_DIR
set -u
. "$(dirname "$0")/common.sh"
command -v sqlite3 >/dev/null || { echo "FAIL: the sqlite3 program is missing"; exit 1; }

python3 - "$ZR" "$WORK" <<'PY'
import os, select, sqlite3, subprocess, sys, time
from e2e_common import fail, failures

zr, work = sys.argv[1], sys.argv[2]
EARLIER = "id:double,name:char(8)\n1,one\n2,two\n3,three\n"
NEW = "id:double,name:char(8)\n9,new\n"
BESIDE = ("-wal", "-shm", "-journal")
# The import waits 2 seconds in all for other programs' locks: a refusal comes after them, and
# well before a holder of 20 s lets go.
WAIT, BOUND, HOLD = 2.0, 8.0, 20

# The holder: args table, mode ("wal" or "rollback"), then what it does:
#   "live": its change committed (write-ahead log) or in a write transaction (rollback); waits
#           for a line, then commits if it has not, reads the table (one line of rows), and
#           waits for another line to close;
#   "write": a write transaction with its change, kept until a line comes or HOLD seconds pass,
#           then committed;
#   "write-1s": the same, kept for one second;
#   "read": a read transaction kept until a line comes or HOLD seconds pass;
#   "read-0.5s": one kept for half a second;
#   "log-read": write-ahead log mode, a read transaction kept until a line comes; then it
#           reads again in it, commits, and reads once more (a line of rows each);
#   "kill": its change (committed in write-ahead log mode, in a write transaction in rollback
#           mode), then SIGKILL.
HOLDER = r'''
import os, select, signal, sqlite3, sys, time
path, mode, then, hold = sys.argv[1:]
db = sqlite3.connect(path, isolation_level=None, timeout=10)
rows = lambda: "".join("%d|%s;" % r for r in db.execute("select id, name from t order by id"))
def wait(seconds):
    if select.select([sys.stdin], [], [], seconds)[0]:
        sys.stdin.readline()
def say(text):
    print(text, flush=True)
if mode == "wal":
    db.execute("pragma journal_mode=wal")
    db.execute("pragma wal_autocheckpoint=0")
if then in ("read", "read-0.5s", "log-read"):
    db.execute("begin")
    db.execute("select * from t").fetchall()
    say("ready")
    wait(0.5 if then == "read-0.5s" else float(hold))
    if then == "log-read":
        say(rows())
    db.execute("commit")
    if then == "log-read":
        say(rows())
    db.close()
    sys.exit(0)
if mode == "wal" and then in ("live", "kill"):
    db.execute("update t set name = 'held' where id = 1")
else:
    db.execute("begin immediate")
    db.execute("update t set name = 'held' where id = 1")
if then == "kill":
    os.kill(os.getpid(), signal.SIGKILL)
say("ready")
wait(1.0 if then == "write-1s" else float(hold))
try:
    if not db.in_transaction and then != "live":
        raise sqlite3.Error("the transaction ended before its commit")
    if db.in_transaction:
        db.execute("commit")
    say("committed")
    if then == "live":
        say(rows())
        sys.stdin.readline()
    db.close()
except sqlite3.Error as e:
    say("commit failed: %s" % e)
'''


def write(name, text):
    path = os.path.join(work, name)
    with open(path, "w") as f:
        f.write(text)
    return path


earlier_csv, new_csv = write("earlier.csv", EARLIER), write("new.csv", NEW)


def zr_import(table, csv=new_csv):
    start = time.monotonic()
    p = subprocess.run([zr, "import", csv, table], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True, timeout=120)
    return p.returncode, p.stdout + p.stderr, time.monotonic() - start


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


def start_holder(case, table, mode, then):
    proc = subprocess.Popen([sys.executable, "-c", HOLDER, table, mode, then, str(HOLD)],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    if then == "kill":
        proc.wait()
        return proc
    if proc.stdout.readline().strip() != "ready":
        fail("%s: the holder did not start" % case)
    return proc


def tell(holder):
    """One line to the holder; its next line of output (none from a holder that has ended)."""
    try:
        holder.stdin.write("\n")
        holder.stdin.flush()
    except BrokenPipeError:
        pass
    return holder.stdout.readline().strip()


def log_mode(table):
    """Whether the table file's header says write-ahead log mode (bytes 18 and 19 are 2)."""
    with open(table, "rb") as f:
        return f.read(20)[18:20] == b"\x02\x02"


HELD = "1|held\n2|two\n3|three\n"
IMPORTED = "9|new\n"
# (case, journal mode, what the holder does, what kind of case, what the refusal names)
CASES = [
    ("rollback journal, write transaction held", "rollback", "write", "held",
     "process {pid} holds a write transaction on it, with its journal '{table}-journal'"),
    ("write-ahead log, write transaction held", "wal", "write", "held",
     "process {pid} holds a write transaction on it in write-ahead log mode, as '{table}-shm' "
     "shows"),
    ("rollback journal, read transaction held", "rollback", "read", "held",
     "process {pid} is reading it"),
    ("rollback journal, write transaction of 1 s", "rollback", "write-1s", "ends in time", None),
    ("rollback journal, read of half a second", "rollback", "read-0.5s", "ends in time", None),
    ("write-ahead log, open with a committed change", "wal", "live", "open", None),
    ("write-ahead log, read transaction open", "wal", "log-read", "open", None),
    ("write-ahead log, killed after a committed change", "wal", "kill", "killed", None),
    ("rollback journal, killed in a write transaction", "rollback", "kill", "killed", None),
]
for number, (case, mode, then, kind, refusal) in enumerate(CASES):
    folder = os.path.join(work, "case%d" % number)
    os.mkdir(folder)
    table = os.path.join(folder, "t.qdxdat")
    subprocess.run([zr, "import", earlier_csv, table], check=True, stdout=subprocess.DEVNULL)
    inode = os.stat(table).st_ino
    holder = start_holder(case, table, mode, then)
    if then == "kill":
        left = [s for s in BESIDE if os.path.exists(table + s)]
        if left != (["-wal", "-shm"] if mode == "wal" else ["-journal"]):
            fail("%s: the killed holder left %s" % (case, left))
    status, said, took = zr_import(table)
    if kind == "held":
        expected = ("zr import: table file '%s' is held by another program: %s; it still held "
                    "it after 2 seconds. Close that program or let it finish, and import again; "
                    "the earlier table is as it was\n" % (
                        table, refusal.format(pid=holder.pid, table=table)))
        if status != 1 or said != expected:
            fail("%s: the import ended with %d, saying %r; expected 1 and %r" %
                 (case, status, said, expected))
        if not WAIT <= took < BOUND:
            fail("%s: the refusal came after %.1f s, not within %g to %g s" % (
                case, took, WAIT, BOUND))
        kept = "-wal" if mode == "wal" else "-journal"
        if then == "write" and not os.path.exists(table + kept):
            fail("%s: the holder's %s is gone" % (case, kept))
        answer = tell(holder)
        holder.wait()
        if answer != ("" if then == "read" else "committed"):
            fail("%s: the holder's commit: %r" % (case, answer))
        check_readers(case + ", after the holder",
                      table, "1|one\n2|two\n3|three\n" if then == "read" else HELD)
        # Once the holder has gone, the import goes ahead.
        status, said, took = zr_import(table)
    elif kind == "ends in time":
        answer = holder.stdout.readline().strip()
        holder.wait()
        if then == "write-1s" and answer != "committed":
            fail("%s: the holder's commit: %s" % (case, answer))
    elif kind == "open":
        # The open connection's next read: the imported row (a read transaction begun before
        # the import keeps the rows it began with until it ends).
        seen = [tell(holder), holder.stdout.readline().strip()]
        expected_seen = ["committed" if then == "live" else "1|one;2|two;3|three;", "9|new;"]
        if seen != expected_seen:
            fail("%s: the open connection read %s, not %s" % (case, seen, expected_seen))
        if status == 0 and not log_mode(table):
            fail("%s: the table is no longer in write-ahead log mode" % case)
        if then == "live":
            tell(holder)
        holder.wait()
    else:
        holder.wait()
    if status != 0 or said != "zr import: wrote 1 row and 2 columns to table file '%s'\n" % table:
        fail("%s: the import ended with %d, saying %r" % (case, status, said))
        continue
    if kind == "ends in time" and took < 0.3:
        fail("%s: the import went ahead after %.2f s, before the holder let go" % (case, took))
    left = [s for s in BESIDE if os.path.lexists(table + s)]
    if left:
        fail("%s: %s stayed beside the new table" % (case, left))
    if os.stat(table).st_ino != inode:
        fail("%s: the table file is another file" % case)
    check_readers(case, table, IMPORTED)
    # A reader that checkpoints has closed it: the table is still exactly the import.
    check_readers(case + ", again", table, IMPORTED)


def fresh_table(name):
    folder = os.path.join(work, name)
    os.mkdir(folder)
    table = os.path.join(folder, "t.qdxdat")
    subprocess.run([zr, "import", earlier_csv, table], check=True, stdout=subprocess.DEVNULL)
    return table


STOP = os.path.join(work, "stop")
VERSIONS = {"1|one;2|two;3|three;": earlier_csv, "9|new;": new_csv}


def started(args):
    """A program of args, once it has printed its first line (it is at work): the program and
    that line."""
    program = subprocess.Popen([sys.executable, "-c"] + args, stdout=subprocess.PIPE, text=True)
    return program, program.stdout.readline()


def stop_all(programs):
    """Each program of (program, first line) stopped: all it printed."""
    open(STOP, "w").close()
    outs = [first + p.communicate(timeout=120)[0] for p, first in programs]
    os.unlink(STOP)
    return outs


def lines(said):
    """The lines a program printed: (start, end, rows) of each query, or its errors."""
    out = []
    for line in said.splitlines():
        start, end, rows = line.split(" ", 2)
        out.append((float(start), float(end), rows))
    return out


# A program that keeps one connection and queries it every 20 ms, holding no lock between; each
# query's start and end (the system's monotonic clock) and its rows, one line each.
KEEPER = r'''
import os, sqlite3, sys, time
path, stop, pause = sys.argv[1], sys.argv[2], float(sys.argv[3])
db = sqlite3.connect(path, isolation_level=None, timeout=30)
db.create_function("pause", 0, lambda: time.sleep(pause))
while not os.path.exists(stop):
    start = time.monotonic()
    try:
        if pause:
            rows = db.execute("select (select group_concat(cast(id as int) || '|' || name || "
                              "';', '') from (select id, name from t order by id)), pause()"
                              ).fetchall()[0][0]
        else:
            rows = "".join("%d|%s;" % r for r in db.execute("select id, name from t order by id"))
    except sqlite3.Error as e:
        rows = "error: %s" % e
    print("%.6f %.6f %s" % (start, time.monotonic(), rows.replace(" ", "_")), flush=True)
    if not pause:
        time.sleep(0.02)
'''


def first_after(queries, moment):
    """The rows of the first query begun after moment."""
    return next((rows for start, _, rows in queries if start > moment), None)


def imports_seen(case, table, keepers, count):
    """count imports, the earlier and the new table in turn, each after 0.3 s: each goes ahead,
    and each keeper's first query after it sees its rows; every query sees a table whole."""
    ends = []
    for i in range(count):
        time.sleep(0.3)
        rows = "9|new;" if i % 2 == 0 else "1|one;2|two;3|three;"
        status, said, took = zr_import(table, VERSIONS[rows])
        if status != 0:
            fail("%s, import %d: exit %d after %.1f s, saying %r" % (case, i + 1, status, took,
                                                                   said.strip()))
        ends.append((time.monotonic(), rows))
    time.sleep(0.3)
    for k, said in enumerate(stop_all(keepers)):
        queries = lines(said)
        bad = sorted({rows for _, _, rows in queries if rows not in VERSIONS})
        if bad:
            fail("%s: program %d saw %s" % (case, k + 1, bad[:3]))
        for i, (end, rows) in enumerate(ends):
            if first_after(queries, end) != rows:
                fail("%s: program %d's first query after import %d saw %r, not %r" % (
                    case, k + 1, i + 1, first_after(queries, end), rows))
    return queries


# One connection kept, a query every 20 ms.
table = fresh_table("kept")
imports_seen("a connection kept open", table, [started([KEEPER, table, STOP, "0"])], 3)

# Another program commits a row every few milliseconds (a busy timeout of 30 s) through five
# imports, on its one connection; then one more row, which the table holds.
WRITER = r'''
import os, sqlite3, sys, time
path, stop = sys.argv[1:]
db = sqlite3.connect(path, isolation_level=None, timeout=30)
n, errors = 0, []
print("ready", flush=True)
while not os.path.exists(stop):
    try:
        db.execute("insert into t values (?, 'w')", (1000 + n,))
        n += 1
    except sqlite3.Error as e:
        errors.append(str(e))
    time.sleep(0.005)
try:
    db.execute("insert into t values (999999, 'last')")
except sqlite3.Error as e:
    errors.append(str(e))
db.close()
print(n, "|".join(errors))
'''
table = fresh_table("written")
writer = started([WRITER, table, STOP])
for i in range(5):
    status, said, took = zr_import(table, new_csv if i % 2 == 0 else earlier_csv)
    if status != 0:
        fail("a program committing, import %d: exit %d, saying %r" % (i + 1, status, said.strip()))
    time.sleep(0.2)
committed, errors = stop_all([writer])[0].split("\n")[1].split(" ", 1)
if errors or int(committed) < 20:
    fail("a program committing through the imports: %s commits, errors %r" % (committed, errors))
last = sqlite3.connect("file:%s?mode=ro" % table, uri=True)
if last.execute("select count(*) from t where id = 999999").fetchone()[0] != 1:
    fail("a program committing through the imports: its last row is not in the table")
last.close()

# Readers whose queries of about 100 ms (a function that sleeps inside the query) follow one
# another back to back on their own connections, started a third of a query apart: at every
# moment one of them reads the table. Each of three imports goes ahead within its wait, as new
# reads wait for it while it waits.
table = fresh_table("back-to-back")
readers_ = []
for _ in range(3):
    readers_.append(started([KEEPER, table, STOP, "0.1"]))
    time.sleep(0.033)
start = time.monotonic()
ends = []
for i in range(3):
    rows = "9|new;" if i % 2 == 0 else "1|one;2|two;3|three;"
    status, said, took = zr_import(table, VERSIONS[rows])
    if status != 0 or took >= BOUND:
        fail("readers back to back, import %d: exit %d after %.1f s, saying %r" % (
            i + 1, status, took, said.strip()))
    ends.append((time.monotonic(), rows))
    time.sleep(0.3)
held_until = time.monotonic()
queries = []
for k, said in enumerate(stop_all(readers_)):
    mine = lines(said)
    queries += mine
    bad = sorted({rows for _, _, rows in mine if rows not in VERSIONS})
    if bad:
        fail("readers back to back: reader %d saw %s" % (k + 1, bad[:3]))
    for i, (end, rows) in enumerate(ends):
        if first_after(mine, end) != rows:
            fail("readers back to back: reader %d's first query after import %d saw %r, not "
                 "%r" % (k + 1, i + 1, first_after(mine, end), rows))
# The case means something only if the readers held the table throughout: no moment of the
# imports without a query under way (a gap of more than 50 ms).
covered = start
for q_start, q_end, _ in sorted(queries):
    if q_start > covered + 0.05 and covered < held_until:
        fail("readers back to back: no query was under way from %.3f to %.3f s" % (
            covered - start, q_start - start))
        break
    covered = max(covered, q_end)

# Readers that poll: three programs read the table over and over, each read a transaction of 5
# to 28 ms on a connection of its own and the next begun at once, so that at most moments one of
# them holds it. Each of 10 imports (the earlier table and the new one in turn) goes ahead, and
# every read sees one of the two tables whole.
POLLER = r'''
import os, random, sqlite3, sys, time
path, stop = sys.argv[1:]
seen = set()
print("ready", flush=True)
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
table = fresh_table("polled")
pollers = [started([POLLER, table, STOP]) for _ in range(3)]
for i in range(10):
    status, said, took = zr_import(table, new_csv if i % 2 == 0 else earlier_csv)
    if status != 0:
        fail("polling readers, import %d: exit %d, saying %r" % (i + 1, status, said.strip()))
whole = {"1|one\n2|two\n3|three\n", IMPORTED}
for said in stop_all(pollers):
    versions = [v for v in said.split("\n", 1)[1].split("|end\n") if v]
    bad = [v for v in versions if v not in whole]
    if bad or not versions:
        fail("polling readers: a reader saw %r" % (bad or said))

for f in failures:
    print("FAIL: " + f)
print("%d failed" % len(failures))
sys.exit(1 if failures else 0)
PY
