"""What the python parts of the end-to-end scripts share: the list of failures a script
reports at its end, and the table files and file systems its cases look at or spoil.
common.sh puts this folder on PYTHONPATH."""
import hashlib
import os
import shutil
import sqlite3
import subprocess
import sys

# The statement the scripts run on a generated library (its instance table is lib.instances).
STATEMENT = "BELU INSTANCE_TABLE=lib.instances CURRENT_PERIOD=24472 WORKFLOW=1"
failures = []


def input_tables(work):
    """The file names of a data path's input tables, from the CSV the library was made of."""
    folder = os.path.join(work, "csv/hotel1")
    return sorted(n[: -len(".csv")] + ".qdxdat" for n in os.listdir(folder))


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


def nested_library(zr, work, source, lib, outer, inner):
    """A generated library of six hotels in lib: the odd ones' tables in the folder outer, the
    even ones' in inner (which may lie in outer: 'hotel1/sub', or '.' and 'hotel2'). The names
    of the data paths' input tables."""
    csv = os.path.join(work, "csv_" + os.path.basename(lib))
    subprocess.run([sys.executable, os.path.join(source, "scripts/gen_hotel.py"), "--out", csv,
                    "--nights", "7", "--instances", "6", "--paths", "2", "--room-types", "2",
                    "--segments", "2", "--lengths", "2", "--windows", "2", "--prices", "2"],
                   check=True, stdout=subprocess.DEVNULL)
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
    subprocess.run([os.path.join(source, "scripts/make_library.sh"), csv, lib, zr], check=True,
                   stdout=subprocess.DEVNULL)
    return {name.split(".")[0] for name in os.listdir(os.path.join(csv, inner))}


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


def finish():
    """Prints the failures and ends the script: 1 when there are any."""
    for f in failures:
        print("FAIL: " + f)
    print("%d failed" % len(failures))
    raise SystemExit(1 if failures else 0)
