#!/usr/bin/env bash
# A failed or stopped zr import leaves the earlier table reading exactly as before, with what
# another program left beside it; from the commit on, the import has succeeded and says so.
#
# The earlier table, each way another program leaves it:
#   - write-ahead log: two rows imported, then a program sets journal_mode=wal and
#     wal_autocheckpoint=0, commits 100 inserts and ends without closing, leaving -wal and
#     -shm: a reader sees 102 rows;
#   - hot journal: 2,000 rows, then a program runs BEGIN and an update of every row with a
#     small cache (so that the update reaches the table file) and ends, leaving -journal: a
#     reader rolls it back and sees the 2,000 rows as they were.
# Then an import of three new rows over it: one whose CSV has a bad row, and, with the test
# build's hooks, one paused (BELU_PAUSE_AT) as its temporary file is made and there sent SIGINT,
# SIGTERM or SIGHUP or its folder moved. Before the commit nothing of the earlier table changes:
# exit 1 naming the file, or the signal's exit; the earlier table file and each file beside it
# byte for byte as before, a reader seeing the earlier rows, nothing else in the folder. An
# import that nothing stops, or one sent SIGTERM once it has said what it did: exit 0, the line
# that says the rows were written, the new rows in the same file (its inode), nothing beside
# it, and a table in write-ahead log mode still in it. (zr_import_commits.sh stops, fails and
# kills the import at each call of its commit.)
#
# A folder moved while its temporary file is there keeps nothing of it: an import into a new
# name and an export into mvx, paused once synced, then mv mvx mvy, and a signal there too.
#
# zr_earlier_table.sh ZR SOURCE_DIR
set -u
. "$(dirname "$0")/common.sh"
if [ "${BELU_TEST_HOOKS:-}" != 1 ]; then
  echo "skipped: needs the test build's BELU_PAUSE_AT"
  exit 0
fi

python3 - "$ZR" "$WORK" <<'PY'
import os, shutil, signal, sqlite3, subprocess, sys, time
from e2e_common import fail, failures, file_digests as files, killed_writer

zr, work = sys.argv[1], sys.argv[2]
BESIDE = ("-wal", "-shm", "-journal")
NEW = "id:double,name:char(20)\n7,seven\n8,eight\n9,nine\n"
NEW_ROWS = [(7, "seven"), (8, "eight"), (9, "nine")]
PAUSE = os.path.join(work, "pause")


def write(path, text):
    with open(path, "w") as f:
        f.write(text)
    return path


new_csv = write(os.path.join(work, "new.csv"), NEW)
big_csv = write(os.path.join(work, "big.csv"), "id:double,name:char(20)\n" +
                "".join("%d,row %d\n" % (i, i) for i in range(2000)))
bad_csv = write(os.path.join(work, "bad.csv"), "id:double,name:char(20)\n7,seven\neight,8\n")
two_csv = write(os.path.join(work, "two.csv"), "id:double,name:char(20)\n1,one\n2,two\n")


def zr_import(csv, table):
    subprocess.run([zr, "import", csv, table], check=True, stdout=subprocess.DEVNULL)


def with_log(folder):
    table = os.path.join(folder, "t.qdxdat")
    zr_import(two_csv, table)
    killed_writer(table, "wal", 100)
    return [(1, "one"), (2, "two")] + [(100 + i, "logged %d" % i) for i in range(100)]


def with_hot_journal(folder):
    table = os.path.join(folder, "t.qdxdat")
    zr_import(big_csv, table)
    killed_writer(table, "journal")
    # The fixture holds what it must: the table file alone holds the update.
    alone = os.path.join(work, "alone")
    shutil.rmtree(alone, ignore_errors=True)
    os.mkdir(alone)
    shutil.copy(table, alone)
    db = sqlite3.connect(os.path.join(alone, "t.qdxdat"))
    changed = db.execute("select count(*) from t where name = 'never committed'").fetchone()[0]
    db.close()
    if changed == 0:
        fail("hot journal: the update never reached the table file")
    return [(i, "row %d" % i) for i in range(2000)]


EARLIER = (("write-ahead log", with_log, ["-wal", "-shm"]),
           ("hot journal", with_hot_journal, ["-journal"]))


def rows(table):
    db = sqlite3.connect(table)
    try:
        return [(int(i), n) for i, n in db.execute("select id, name from t order by id")]
    except sqlite3.Error as e:
        return "error: %s" % e
    finally:
        db.close()


def default_signals():
    for s in (signal.SIGHUP, signal.SIGINT, signal.SIGTERM):
        signal.signal(s, signal.SIG_DFL)


def run(args, env, at=None, then=None):
    """Runs zr; paused at the point at, does then() there and lets it go on."""
    env = dict(os.environ, **env)
    if at is not None:
        env.update(BELU_PAUSE_FILE=PAUSE, BELU_PAUSE_AT=at)
    p = subprocess.Popen(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         text=True, errors="replace", preexec_fn=default_signals)
    if at is not None:
        deadline = time.time() + 60
        while not os.path.exists(PAUSE) and p.poll() is None and time.time() < deadline:
            time.sleep(0.01)
        if not os.path.exists(PAUSE):
            p.kill()
            out, err = p.communicate()
            return None, "never paused at %s: %s%s" % (at, out, err)
        then(p)
        os.unlink(PAUSE)
    out, err = p.communicate(timeout=120)
    return p.returncode, out + err


def send(signum):
    return lambda p: p.send_signal(signum)


def move(old, new):
    return lambda p: os.rename(old, new)


def log_mode(table):
    """Whether the table file's header says write-ahead log mode (bytes 18 and 19 are 2)."""
    with open(table, "rb") as f:
        return f.read(20)[18:20] == b"\x02\x02"


n = 0
for setup_name, setup, left in EARLIER:
    # (what happens, the CSV, the pause point, what is done there, the exit status (minus a
    #  signal's number: ended by it), whether the folder is moved)
    CASES = [
        ("a row of its CSV is bad", bad_csv, None, None, 1, False),
        ("SIGTERM as its temporary file is made", new_csv, "replace:made", signal.SIGTERM,
         -signal.SIGTERM, False),
        ("SIGINT as its temporary file is made", new_csv, "replace:made", signal.SIGINT,
         -signal.SIGINT, False),
        ("SIGHUP as its temporary file is made", new_csv, "replace:made", signal.SIGHUP,
         -signal.SIGHUP, False),
        ("its folder moved as its temporary file is made", new_csv, "replace:made", None, 1,
         True),
        ("nothing stops it", new_csv, None, None, 0, False),
        ("SIGTERM once the command has said what it did", new_csv, "replace:said",
         signal.SIGTERM, 0, False),
    ]
    for what, csv, at, signum, expected, moves in CASES:
        n += 1
        case = "%s, %s" % (setup_name, what)
        folder = os.path.join(work, "case%d" % n)
        os.mkdir(folder)
        earlier = setup(folder)
        before = files(folder)
        if sorted(before) != sorted(["t.qdxdat"] + ["t.qdxdat" + s for s in left]):
            fail("%s: the earlier table's folder holds %s" % (case, sorted(before)))
        table = os.path.join(folder, "t.qdxdat")
        inode = os.stat(table).st_ino
        moved = folder + "-moved"
        then = move(folder, moved) if moves else send(signum) if signum else None
        status, said = run([zr, "import", csv, table], {}, at, then)
        named = table
        if moves:
            folder, table = moved, os.path.join(moved, "t.qdxdat")
        if status != expected:
            fail("%s: exit %s, not %d: %r" % (case, status, expected, said))
            continue
        if expected == 0:
            line = "zr import: wrote 3 rows and 2 columns to table file '%s'\n" % table
            if said != line:
                fail("%s: said %r, not %r" % (case, said, line))
            if sorted(os.listdir(folder)) != ["t.qdxdat"]:
                fail("%s: beside the new table: %s" % (case, sorted(os.listdir(folder))))
            if rows(table) != NEW_ROWS:
                fail("%s: a reader sees %r" % (case, rows(table)))
            if os.stat(table).st_ino != inode:
                fail("%s: the table file is another file" % case)
            if log_mode(table) != ("-wal" in left):
                fail("%s: the table's journal mode changed" % case)
            continue
        if expected == 1:
            line = ("zr import: %s:3: " % bad_csv if csv == bad_csv else
                    "zr import: cannot open table file '%s': " % named)
            if not said.startswith(line) or said.count("\n") != 1:
                fail("%s: said %r, not a line beginning %r" % (case, said, line))
        elif said:
            fail("%s: stopped by a signal, it said %r" % (case, said))
        if files(folder) != before:
            fail("%s: the earlier table's files changed: %s, not %s" % (
                case, sorted(files(folder)), sorted(before)))
        seen = rows(table)
        if seen != earlier:
            fail("%s: a reader sees %s" % (case, seen if isinstance(seen, str) else
                                           "%d rows, %d of them as before" % (
                                               len(seen), len(set(seen) & set(earlier)))))

# The temporary file of a folder moved while it is there: an import and an export into mvx,
# paused once synced, then mv mvx mvy; and the same with SIGTERM there.
source = os.path.join(work, "source.qdxdat")
zr_import(two_csv, source)
for command, target in (("import", "t.qdxdat"), ("export", "out.csv")):
    for signum in (None, signal.SIGTERM):
        case = "zr %s into a folder moved%s" % (command, " and SIGTERM" if signum else "")
        mvx, mvy = os.path.join(work, "mvx"), os.path.join(work, "mvy")
        shutil.rmtree(mvy, ignore_errors=True)
        os.mkdir(mvx)
        write(os.path.join(mvx, "keep.txt"), "the user's\n")

        def then(p, signum=signum):
            os.rename(mvx, mvy)
            if signum:
                p.send_signal(signum)

        args = ([zr, "import", big_csv, os.path.join(mvx, target)] if command == "import"
                else [zr, "export", source, os.path.join(mvx, target)])
        status, said = run(args, {}, "replace:synced", then)
        expected = -signal.SIGTERM if signum else 1
        if status != expected:
            fail("%s: exit %s, not %d: %r" % (case, status, expected, said))
        what = "table file" if command == "import" else "file"
        line = "zr %s: cannot write %s '%s': No such file or directory\n" % (
            command, what, os.path.join(mvx, target))
        if not signum and said != line:
            fail("%s: said %r, not %r" % (case, said, line))
        if sorted(os.listdir(mvy)) != ["keep.txt"]:
            fail("%s: the moved folder holds %s" % (case, sorted(os.listdir(mvy))))

for f in failures:
    print("FAIL: " + f)
print("%d failed" % len(failures))
sys.exit(1 if failures else 0)
PY
