"""What the python parts of the end-to-end scripts share: the list of failures a script
reports at its end, and the table files and file systems its cases look at or spoil.
common.sh puts this folder on PYTHONPATH."""
import os
import sqlite3
import subprocess

failures = []


def fail(text):
    failures.append(text)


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


def finish():
    """Prints the failures and ends the script: 1 when there are any."""
    for f in failures:
        print("FAIL: " + f)
    print("%d failed" % len(failures))
    raise SystemExit(1 if failures else 0)
