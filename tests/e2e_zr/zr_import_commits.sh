#!/usr/bin/env bash
# zr import over an earlier table, ended at each system call from the making of its temporary
# file to its exit. The earlier table is left as another program leaves it:
#   - plain: 2,000 rows;
#   - write-ahead log: 2 rows, then a program in write-ahead log mode (no checkpoints) commits
#     50 more and is killed, leaving them in its -wal, with the -shm;
#   - hot journal: 2,000 rows, then a program with a small cache updates every row, so that the
#     update reaches the table file, and is killed, leaving its -journal.
# The import of 3 rows is traced once (strace -f) for the calls it makes; strace then stops it at
# a call (-e inject=NAME:...:when=K, counted by name).
#
# kills: SIGKILL at each call. A program that may write the table (python's sqlite3, which rolls
# back a hot journal) then sees exactly the earlier rows (the log's committed ones among them) or
# exactly the 3 new ones, integrity_check ok, and so does a read-only reader; once the kills
# leave the new rows, every later one does. An import that fails on a bad CSV row (exit 1)
# leaves that same view and no temporary file. Then the table is restored from a backup with
# cp -p (an older file of one row) and an import fails again: readers see the backup's row.
# A kill at a call that changes no file leaves what a kill at the next call that does leaves:
# every call that changes a file is tried, and a sample of the others the seed chooses.
#
# stops: SIGTERM, SIGINT or SIGHUP (in turn) at each call that changes a file: the import ends
# by the signal with the earlier table's files byte for byte as they were and nothing beside
# them, or has committed: exit 0, its line, the new rows in the same file (its inode); once it
# has committed at a call, it has at every later one. EIO at each call that writes, syncs or
# removes the table file, its -journal, -wal or -shm: exit 1 naming the table file (or, for a
# failure of the commit itself, its folder) with SQLite's words, a reader seeing exactly the
# earlier rows and no temporary file, and the next import goes through; or exit 0 (a failure
# SQLite passes over, or one after the commit) with the new rows.
#
# zr_import_commits.sh ZR SOURCE_DIR kills|stops
#   BELU_IMPORT_CALLS=every   every call in the window, in both modes
#   BELU_IMPORT_SEED=S        the seed of the sample (by default the commit's)
set -u
. "$(dirname "$0")/common.sh"
command -v strace >/dev/null || { echo "FAIL: strace is missing"; exit 1; }
strace -f -qq -o /dev/null true || { echo "FAIL: strace cannot trace here"; exit 1; }
# The SIGQUIT a stopped import might dump core by stays out of the folder.
ulimit -c 0

python3 - "$ZR" "$WORK" "$SOURCE" "${3:-kills}" <<'PY'
import concurrent.futures, os, random, re, shutil, signal, sqlite3, subprocess, sys
import threading
from e2e_common import fail, failures, file_digests as files, jobs, killed_writer

zr, work, source, mode = sys.argv[1:5]
EVERY = os.environ.get("BELU_IMPORT_CALLS", "") == "every"
# LeakSanitizer stops the process's threads with ptrace, which a traced process cannot.
ENV = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
SAMPLE = 8  # calls that change no file, tried per earlier table in kills mode

NEW = [(7, "seven"), (8, "eight"), (9, "nine")]
BACKUP = [(201, "backup")]
BIG = [(i, "row %d" % i) for i in range(2000)]
LOGGED = [(1, "one"), (2, "two")] + [(100 + i, "logged %d" % i) for i in range(50)]


def seed():
    text = os.environ.get("BELU_IMPORT_SEED", "")
    if text:
        return int(text)
    done = subprocess.run(["git", "-C", source, "rev-parse", "HEAD"], capture_output=True,
                          text=True)
    return int(done.stdout.strip()[:12], 16) if done.returncode == 0 and done.stdout.strip() else 1


def write_csv(name, rows, header="id:double,name:char(20)"):
    path = os.path.join(work, name)
    with open(path, "w") as f:
        f.write(header + "\n" + "".join("%s,%s\n" % row for row in rows))
    return path


new_csv = write_csv("new.csv", NEW)
bad_csv = write_csv("bad.csv", [(5, "five"), ("six", "6")])
backup = os.path.join(work, "backup", "t.qdxdat")
os.mkdir(os.path.dirname(backup))


def zr_import(csv, table):
    return subprocess.run([zr, "import", csv, table], env=ENV, capture_output=True, text=True,
                          errors="replace", timeout=120)


if zr_import(write_csv("backup.csv", BACKUP), backup).returncode != 0:
    print("FAIL: the backup table")
    sys.exit(1)
# The backup is older than anything the cases write (cp -p keeps its times).
os.utime(backup, (1_000_000_000, 1_000_000_000))


def rows_of(table, read_only=False):
    """(rows, integrity_check) as a reader sees them, or an error text."""
    uri = ("file:%s?mode=ro" % table) if read_only else table
    try:
        db = sqlite3.connect(uri, uri=read_only, timeout=10)
        try:
            rows = [(int(i), n) for i, n in db.execute("select id, name from t order by id")]
            return rows, db.execute("pragma integrity_check").fetchall()
        finally:
            db.close()
    except sqlite3.Error as e:
        return "error: %s" % e, None


def make_fixture(name, csv_rows, writer, left):
    folder = os.path.join(work, "fixture-" + name)
    os.mkdir(folder)
    table = os.path.join(folder, "t.qdxdat")
    if zr_import(write_csv(name + ".csv", csv_rows), table).returncode != 0:
        print("FAIL: %s: the earlier table" % name)
        sys.exit(1)
    if writer:
        killed_writer(table, writer)
    if sorted(os.listdir(folder)) != sorted(["t.qdxdat"] + ["t.qdxdat" + s for s in left]):
        print("FAIL: %s: the earlier table's folder holds %s" % (name, os.listdir(folder)))
        sys.exit(1)
    if writer == "journal":
        # The fixture holds what it must: the table file alone holds part of the update.
        alone = os.path.join(work, "alone")
        os.mkdir(alone)
        shutil.copy(table, alone)
        seen = rows_of(os.path.join(alone, "t.qdxdat"))[0]
        if not isinstance(seen, list) or seen == BIG:
            print("FAIL: hot journal: the update never reached the table file")
            sys.exit(1)
        shutil.rmtree(alone)
    return folder


FIXTURES = [
    ("plain", make_fixture("plain", BIG, None, []), BIG),
    ("write-ahead log", make_fixture("wal", LOGGED[:2], "wal", ["-wal", "-shm"]), LOGGED),
    ("hot journal", make_fixture("journal", BIG, "journal", ["-journal"]), BIG),
]

# ---- the calls of an import ------------------------------------------------------------------
# Calls that change a file (or end the process); openat only with O_CREAT or O_TRUNC.
CHANGES = {"write", "pwrite64", "writev", "pwritev", "pwritev2", "fsync", "fdatasync",
           "ftruncate", "truncate", "fallocate", "rename", "renameat", "renameat2", "unlink",
           "unlinkat", "link", "linkat", "symlink", "symlinkat", "mkdir", "mkdirat", "rmdir",
           "fchmod", "fchmodat", "chmod", "fchown", "fchownat", "chown", "exit_group"}
OPENS = {"open", "openat", "creat"}
CALL = re.compile(r"^(\d+) +(\w+)\(")


class Call:
    def __init__(self, name, count, line):
        self.name, self.count, self.line = name, count, line
        self.changes = name in CHANGES or (name in OPENS and re.search(r"O_CREAT|O_TRUNC", line))

    def __str__(self):
        return "%s #%d (%s)" % (self.name, self.count, self.line[:100])


n = 0
n_lock = threading.Lock()


def fresh_copy(fixture):
    """A copy of the fixture's folder, its files' times and modes kept."""
    global n
    with n_lock:
        n += 1
        folder = os.path.join(work, "run%d" % n)
    shutil.copytree(fixture, folder)
    return folder


def calls_of(case, fixture, earlier):
    """The calls of an import over a copy of the fixture, from the making of its temporary
    file to its exit, each counted by name as strace counts them. A reader of another copy
    must see the earlier rows first, or the cases mean nothing."""
    seen = rows_of(os.path.join(fresh_copy(fixture), "t.qdxdat"))
    if seen != (earlier, [("ok",)]):
        print("FAIL: %s: a reader of the earlier table sees %s" % (case, shown(seen, earlier)))
        sys.exit(1)
    folder = fresh_copy(fixture)
    trace = os.path.join(folder + ".trace")
    done = subprocess.run(["strace", "-f", "-qq", "-y", "-o", trace, zr, "import", new_csv,
                           os.path.join(folder, "t.qdxdat")], env=ENV, capture_output=True,
                          text=True, errors="replace", timeout=300)
    seen = rows_of(os.path.join(folder, "t.qdxdat"))
    if done.returncode != 0 or seen != (NEW, [("ok",)]):
        print("FAIL: %s: the traced import ended with %d and left %s: %s" % (
            case, done.returncode, seen, done.stderr))
        sys.exit(1)
    counts, calls, main, started = {}, [], None, False
    with open(trace, errors="replace") as f:
        for line in f:
            m = CALL.match(line)
            if not m:
                continue
            main = main or m.group(1)
            if m.group(1) != main:
                continue
            name = m.group(2)
            counts[name] = counts.get(name, 0) + 1
            if name in OPENS and ".t.qdxdat.zr-" in line and "O_CREAT" in line:
                started = True
            if started:
                calls.append(Call(name, counts[name], line.rstrip()[len(m.group(1)) + 1:]))
    if not calls or calls[-1].name != "exit_group":
        print("FAIL: %s: no temporary file or no exit in the trace" % case)
        sys.exit(1)
    return calls


def strace_at(call, action, table, csv=new_csv):
    """An import stopped by strace at call: action on its count-th call of that name. The
    import runs as a job in the foreground has the signals (a background job starts with
    SIGINT and SIGQUIT ignored, which zr keeps)."""
    return subprocess.run(["env", "--default-signal=HUP,INT,QUIT,TERM", "strace", "-f", "-qq",
                           "-o", "/dev/null", "-e",
                           "inject=%s:%s:when=%d" % (call.name, action, call.count), zr,
                           "import", csv, table],
                          env=ENV, capture_output=True, text=True, errors="replace", timeout=300)


def leftovers(folder):
    return [f for f in os.listdir(folder) if f.startswith(".t.qdxdat.zr-")]


def shown(seen, earlier):
    rows = seen[0]
    if isinstance(rows, str):
        return rows
    return "%d rows (%d of the earlier, %d of the new), integrity_check %s" % (
        len(rows), len(set(rows) & set(earlier)), len(set(rows) & set(NEW)),
        "ok" if seen[1] == [("ok",)] else repr(seen[1])[:160])


def one_of(seen, earlier):
    """'earlier' or 'new' for a reader's view that is exactly one of them, else None."""
    if seen[1] != [("ok",)]:
        return None
    return "earlier" if seen[0] == earlier else "new" if seen[0] == NEW else None


def in_turn(case, outcomes, first, then):
    """The outcomes (in the order of the calls) are some first ones, then only then ones."""
    kinds = [kind for _, kind in outcomes]
    if then in kinds and first in kinds[kinds.index(then):]:
        back = next(c for c, kind in outcomes[kinds.index(then):] if kind == first)
        fail("%s: after the import was %s at a call, it was %s again at %s" % (
            case, then, first, back))


# ---- kills -----------------------------------------------------------------------------------
def killed_at(case, fixture, earlier, call):
    """SIGKILL at call; what readers, then a failing import, see; and on a copy of what the
    kill left, what readers see of a backup restored there once a reader has opened the table,
    after a failing import. The view the readers had first ('earlier' or 'new'), or None."""
    folder = fresh_copy(fixture)
    table = os.path.join(folder, "t.qdxdat")
    where = "%s, killed at %s" % (case, call)
    done = strace_at(call, "signal=KILL", table)
    if done.returncode != -signal.SIGKILL:
        fail("%s: the import ended with %d, not by the kill: %s" % (
            where, done.returncode, done.stderr.strip()))
        return None
    restored = folder + "-restored"
    shutil.copytree(folder, restored)
    seen = rows_of(table)
    view = one_of(seen, earlier)
    if view is None:
        fail("%s: a reader sees %s" % (where, shown(seen, earlier)))
    elif rows_of(table, read_only=True) != seen:
        fail("%s: a read-only reader sees %s" % (where, shown(rows_of(table, True), earlier)))
    # A later import that fails changes nothing, and the kill's temporary file goes with it.
    done = zr_import(bad_csv, table)
    if done.returncode != 1 or "bad.csv:3" not in done.stderr:
        fail("%s: the failing import ended with %d: %s" % (where, done.returncode, done.stderr))
    after = rows_of(table)
    if after != seen:
        fail("%s, then an import failed: a reader sees %s, where it saw %s" % (
            where, shown(after, earlier), shown(seen, earlier)))
    if leftovers(folder):
        fail("%s, then an import failed: left %s" % (where, leftovers(folder)))
    # The table restored from a backup (cp -p: an older file) once a reader has opened it: an
    # import that fails then keeps it as the backup was.
    table = os.path.join(restored, "t.qdxdat")
    rows_of(table)
    subprocess.run(["cp", "-p", backup, table], check=True)
    done = zr_import(bad_csv, table)
    if done.returncode != 1:
        fail("%s, restored: the failing import ended with %d: %s" % (
            where, done.returncode, done.stderr))
    for read_only in (False, True):
        seen = rows_of(table, read_only)
        if seen != (BACKUP, [("ok",)]):
            fail("%s, restored from a backup, then an import failed: a %s reader sees %s" % (
                where, "read-only" if read_only else "writing", shown(seen, BACKUP)))
    shutil.rmtree(folder)
    shutil.rmtree(restored)
    return view


def kills():
    rng = random.Random(seed())
    print("zr_import_commits: seed %d%s (BELU_IMPORT_SEED tries these calls again)" % (
        seed(), ", every call" if EVERY else ""), flush=True)
    with concurrent.futures.ThreadPoolExecutor(jobs()) as pool:
        for case, fixture, earlier in FIXTURES:
            calls = calls_of(case, fixture, earlier)
            others = [c for c in calls if not c.changes]
            chosen = set(map(id, rng.sample(others, min(SAMPLE, len(others)))))
            tried = [c for c in calls if EVERY or c.changes or id(c) in chosen]
            views = list(pool.map(lambda c: killed_at(case, fixture, earlier, c), tried))
            outcomes = [(c, v) for c, v in zip(tried, views) if v is not None]
            in_turn(case, outcomes, "earlier", "new")
            counts = {v: views.count(v) for v in ("earlier", "new")}
            print("%s: killed at %d of %d calls (%d that change a file): %d left the earlier "
                  "rows, %d the new" % (case, len(tried), len(calls),
                                        sum(1 for c in calls if c.changes), counts["earlier"],
                                        counts["new"]), flush=True)
            if not counts["earlier"] or not counts["new"]:
                fail("%s: the kills never left the %s rows" % (
                    case, "earlier" if not counts["earlier"] else "new"))


# ---- stops -----------------------------------------------------------------------------------
SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)


def stopped_at(case, fixture, earlier, call, signum):
    folder = fresh_copy(fixture)
    table = os.path.join(folder, "t.qdxdat")
    where = "%s, %s at %s" % (case, signal.Signals(signum).name, call)
    before, inode = files(folder), os.stat(table).st_ino
    done = strace_at(call, "signal=%d" % signum, table)
    if done.returncode == -signum:
        if done.stdout + done.stderr:
            fail("%s: stopped, it said %r" % (where, done.stdout + done.stderr))
        if files(folder) != before:
            fail("%s: stopped, the folder holds %s, not the earlier files as they were" % (
                where, sorted(files(folder))))
        return "stopped"
    if done.returncode != 0:
        fail("%s: the import ended with %d: %s" % (where, done.returncode, done.stderr))
        return None
    line = "zr import: wrote 3 rows and 2 columns to table file '%s'\n" % table
    seen = rows_of(table)
    if done.stdout != line or seen != (NEW, [("ok",)]) or leftovers(folder) or \
            os.stat(table).st_ino != inode:
        fail("%s: exit 0, saying %r; a reader sees %s; left %s; inode %s" % (
            where, done.stdout + done.stderr, shown(seen, earlier), leftovers(folder),
            "the same" if os.stat(table).st_ino == inode else "another"))
    return "committed"


# A call on the table file or a file beside it: a descriptor strace -y shows as one of them, or
# one of their names (not the temporary file's, .t.qdxdat.zr-XXXXXX).
BESIDE = re.compile(r"[/\"]t\.qdxdat(-journal|-wal|-shm)?[>\"]")


def failed_at(case, fixture, earlier, call):
    folder = fresh_copy(fixture)
    table = os.path.join(folder, "t.qdxdat")
    where = "%s, EIO at %s" % (case, call)
    done = strace_at(call, "error=EIO", table)
    seen = rows_of(table)
    if done.returncode == 0:
        if one_of(seen, earlier) != "new":
            fail("%s: exit 0, and a reader sees %s" % (where, shown(seen, earlier)))
        return "committed"
    # SQLite's words for the failure follow: "disk I/O error", or what a failed open of a
    # journal comes to ("unable to open database file").
    said = done.stderr
    named = ("zr import: cannot write table file '%s': " % table,
             "zr import: cannot commit the table files of '%s': " % folder)
    if done.returncode != 1 or not said.startswith(named) or said.count("\n") != 1:
        fail("%s: the import ended with %d, saying %r" % (where, done.returncode, said))
    if one_of(seen, earlier) != "earlier":
        fail("%s: failed, and a reader sees %s" % (where, shown(seen, earlier)))
    if leftovers(folder):
        fail("%s: failed, and left %s" % (where, leftovers(folder)))
    done = zr_import(new_csv, table)
    if done.returncode != 0 or rows_of(table) != (NEW, [("ok",)]):
        fail("%s: the next import ended with %d (%s), and a reader sees %s" % (
            where, done.returncode, done.stderr.strip(), shown(rows_of(table), earlier)))
    return "failed"


def stops():
    with concurrent.futures.ThreadPoolExecutor(jobs()) as pool:
        for case, fixture, earlier in FIXTURES:
            calls = calls_of(case, fixture, earlier)
            tried = [c for c in calls if EVERY or c.changes]
            ends = list(pool.map(lambda ic: stopped_at(case, fixture, earlier, ic[1],
                                                       SIGNALS[ic[0] % len(SIGNALS)]),
                                 enumerate(tried)))
            in_turn(case + ", signals", [(c, e) for c, e in zip(tried, ends) if e],
                    "stopped", "committed")
            eio = [c for c in calls if c.changes and BESIDE.search(c.line)]
            outcomes = list(pool.map(lambda c: failed_at(case, fixture, earlier, c), eio))
            print("%s: signals at %d calls, %d stopped it; EIO at %d calls on the table's "
                  "files, %d failed it" % (case, len(tried), ends.count("stopped"), len(eio),
                                           outcomes.count("failed")), flush=True)
            if not ends.count("stopped") or not ends.count("committed"):
                fail("%s: the signals never %s it" % (
                    case, "stopped" if not ends.count("stopped") else "met a commit in"))
            if not outcomes.count("failed"):
                fail("%s: no EIO on the table's files failed the import" % case)


kills() if mode == "kills" else stops()
for f in failures:
    print("FAIL: " + f)
print("%d failed" % len(failures))
sys.exit(1 if failures else 0)
PY
