#!/usr/bin/env bash
# zr import into folders whose names hold the characters a URI gives a meaning to: '#' (ends a
# URI's path), '?' (begins its query), '%' (begins an escape, here one that reads as a letter:
# "%41" is "A"), '&' and '=' (separate the query's parameters), and a name that begins like a
# URI ("file:"). Into each, given by its full name and by a name relative to where zr runs:
# a new table, then a second import over that earlier table (the commit that reads the new
# rows from the temporary file beside it), then a third over a table another program left in
# write-ahead log mode. Each exits 0 with its line, the table holds exactly the new rows in the
# same file, and nothing else is left in the folder.
#
# zr_import_folder_names.sh ZR SOURCE_DIR
set -u
. "$(dirname "$0")/common.sh"

python3 - "$ZR" "$WORK" <<'PY'
import os, sqlite3, subprocess, sys
from e2e_common import fail, failures

zr, work = sys.argv[1], sys.argv[2]
FOLDERS = ["x#y", "x?y", "x%41y", "x?a=b&mode=rw#z", "file:x", "%", "#?%"]


def write_csv(name, rows):
    path = os.path.join(work, name)
    with open(path, "w") as f:
        f.write("id:double,name:char(20)\n" + "".join("%d,%s\n" % r for r in rows))
    return path


IMPORTS = [("first", [(1, "one"), (2, "two")]),
           ("over the earlier table", [(7, "seven"), (8, "eight"), (9, "nine")]),
           ("over a table in write-ahead log mode", [(4, "four")])]
CSV = [write_csv("import%d.csv" % i, rows) for i, (_, rows) in enumerate(IMPORTS)]


def rows_of(table):
    # Python's SQLite is given the name as a plain file name, never as a URI.
    db = sqlite3.connect(table)
    try:
        return [(int(i), n) for i, n in db.execute("select id, name from t order by id")]
    finally:
        db.close()


for relative in (False, True):
    for folder_name in FOLDERS:
        base = os.path.join(work, "relative" if relative else "full")
        folder = os.path.join(base, folder_name)
        os.makedirs(folder)
        table = os.path.join(folder, "t.qdxdat")
        given = os.path.join(folder_name, "t.qdxdat") if relative else table
        inode = None
        for (what, rows), csv in zip(IMPORTS, CSV):
            where = "%r (%s), import %s" % (given, "relative" if relative else "full name", what)
            if what.startswith("over a table in"):
                db = sqlite3.connect(table)
                db.execute("pragma journal_mode=wal")
                db.close()
            done = subprocess.run([zr, "import", csv, given], cwd=base, capture_output=True,
                                  text=True, errors="replace", timeout=120)
            if done.returncode != 0:
                fail("%s: exit %d: %s" % (where, done.returncode, (done.stdout + done.stderr)[-600:]))
                break
            said = "zr import: wrote %d row%s and 2 columns to table file '%s'\n" % (
                len(rows), "" if len(rows) == 1 else "s", given)
            if done.stdout != said:
                fail("%s: said %r, not %r" % (where, done.stdout, said))
            got = rows_of(table)
            if got != rows:
                fail("%s: the table holds %s" % (where, got))
            if inode is not None and os.stat(table).st_ino != inode:
                fail("%s: the table is another file" % where)
            inode = os.stat(table).st_ino
            left = sorted(os.listdir(folder))
            if left != ["t.qdxdat"]:
                fail("%s: the folder holds %s" % (where, left))

for f in failures:
    print("FAIL: " + f)
print("%d failed" % len(failures))
sys.exit(1 if failures else 0)
PY
