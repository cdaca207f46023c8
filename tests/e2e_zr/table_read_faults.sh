#!/usr/bin/env bash
# A table file that cannot be read for a reason of the system or of another program is told by
# that reason, never as a file that is not a table file: zr export of a table file, case by
# case, says what the system or SQLite gave, and what the case must not say.
#   - mode 000, read by another user: the system's "Permission denied";
#   - a journal that a killed writer left (a hot journal) on a read-only file system: the
#     journal named, and that the table cannot be written to roll it back;
#   - a lock another program holds past the 10 seconds a read waits: a lock, named as one.
# Cases that need root (another user, a mount) say "skipped" elsewhere.
#
# table_read_faults.sh ZR SOURCE_DIR
set -u
. "$(dirname "$0")/common.sh"

python3 - "$ZR" "$WORK" <<'PY'
import os, shutil, sqlite3, subprocess, sys, time
from e2e_common import can_mount_tmpfs, fail, failures

zr, work = sys.argv[1], sys.argv[2]
NOBODY = 65534
root = os.geteuid() == 0
os.chmod(work, 0o755)


def table(folder, rows=1):
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "t.qdxdat")
    db = sqlite3.connect(path)
    db.execute("create table t (id double, name char(200))")
    db.executemany("insert into t values (?, ?)", [(i, "n" * 200) for i in range(rows)])
    db.commit()
    db.close()
    return path


AS_NOBODY = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"]


def unreadable(folder):
    if not root or shutil.which("setpriv") is None or \
            subprocess.run(AS_NOBODY + ["test", "-x", zr]).returncode != 0:
        return None
    path = table(folder)
    os.chmod(path, 0)
    return path, AS_NOBODY


# A writer that updates every row with a cache of a few pages (so that the update reaches the
# file, its journal synced first) and is killed before it commits.
KILLED_WRITER = r'''
import os, sqlite3, sys
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("pragma cache_size=2")
db.execute("begin")
db.execute("update t set name = 'changed'")
os._exit(0)
'''


def hot_journal_read_only(folder):
    if not root or not can_mount_tmpfs(work):
        return None
    os.makedirs(folder)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", folder], check=True)
    undo.append(lambda: subprocess.run(["umount", folder], check=True))
    path = table(folder, rows=2000)
    subprocess.run([sys.executable, "-c", KILLED_WRITER, path], check=True)
    if not os.path.exists(path + "-journal"):
        fail("hot journal: the killed writer left no journal")
    subprocess.run(["mount", "-o", "remount,ro", folder], check=True)
    return path, []


# Holds an exclusive lock on the table until its standard input closes.
HOLDER = r'''
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("begin exclusive")
print("ready", flush=True)
sys.stdin.read()
'''


def locked(folder):
    path = table(folder)
    holder = subprocess.Popen([sys.executable, "-c", HOLDER, path], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    if holder.stdout.readline().strip() != "ready":
        fail("locked: the holder did not start")
    undo.append(lambda: (holder.stdin.close(), holder.wait()))
    return path, []


# (case, setup, what the message holds once the file's name is put for {}, what it must not)
CASES = [
    ("mode 000, read by another user", unreadable,
     "zr export: cannot open table file '{}': unable to open database file: Permission denied",
     "not a table file"),
    ("a hot journal on a read-only file system", hot_journal_read_only,
     "zr export: table file '{0}' cannot be read: its journal '{0}-journal' holds a transaction "
     "that a program did not finish, and the table is read only once that is rolled back, "
     "which takes a program that may write it (attempt to write a readonly database)",
     "not a table file"),
    ("a lock held past the read's wait", locked,
     "zr export: table file '{}' is locked by another program, which held it past the 10 "
     "seconds a read waits: cannot read its schema (database is locked)",
     "not a table file"),
]
for i, (case, setup, expected, never) in enumerate(CASES):
    undo = []
    made = setup(os.path.join(work, "case%d" % i))
    if made is None:
        print("skipped: %s (needs root, and for another user a zr it may run)" % case)
        continue
    path, prefix = made
    start = time.time()
    p = subprocess.run(prefix + [zr, "export", path], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True, timeout=120)
    took = time.time() - start
    for action in reversed(undo):
        action()
    said = p.stderr.strip()
    if p.returncode != 1 or expected.format(path) not in said or never in said:
        fail("%s: exit %d, saying %r; expected 1 and %r" % (case, p.returncode, said,
                                                            expected.format(path)))
    print("ran: %s (%.1f s)" % (case, took))

for f in failures:
    print("FAIL: " + f)
print("%d failed" % len(failures))
sys.exit(1 if failures else 0)
PY
