#!/usr/bin/env bash
# Data paths that lie one inside the other: 'hotel1' holding 'hotel1/sub', and the library's
# own folder '.' holding 'hotel2'. Six hotels, dealt to the two paths in turn (the outer path
# holds instances 1, 3 and 5, the inner 2, 4 and 6), chunks of one instance. In each case one
# of the two folders is a small file system of its own that fills up, so that path's staged
# tables cannot be written. Each case expects:
#   - an error line for that path alone, naming its own table file, and its instances failed;
#   - that path holds exactly the earlier run's result tables;
#   - the other path holds exactly what a clean run writes there, all three instances;
#   - nothing left staged, no internal check, no crash.
# One more case puts each of the two folders on a file system of its own (each a tmpfs, whose
# folders share the inode number of their roots): they are two paths, each published whole.
# The cases need tmpfs and bind mounts (root); they say "skipped" where the machine has none.
#
# nested_paths.sh ZR SOURCE_DIR
set -u
. "$(dirname "$0")/common.sh"

python3 - "$ZR" "$WORK" "$SOURCE" <<'PY'
import os, shutil, sqlite3, subprocess, sys, tempfile
from e2e_common import (STATEMENT, can_mount_tmpfs, fail, failures, fill_leaving, finish,
                        nested_library, result_digest as digest, status_instances as instances_of)

zr, work, source = sys.argv[1], sys.argv[2], sys.argv[3]
RUN = STATEMENT + " MAX_NUM_INSTANCES=1;"


def library(lib, outer, inner):
    return nested_library(zr, work, source, lib, outer, inner)


def run(lib):
    with tempfile.TemporaryFile("w+") as out:
        code = subprocess.run([zr, "--lib", "lib=" + lib, "-e", RUN], cwd=lib, stdout=out,
                              stderr=subprocess.STDOUT).returncode
        out.seek(0)
        return code, out.read()


def staged_left(folder):
    stage = os.path.join(folder, ".replace")
    return os.listdir(stage) if os.path.isdir(stage) else []


def own_small_file_system(lib, full, other):
    """full becomes a small file system of its own, filled to 8 KiB free; other, the inner
    path's folder relative to full when full is the outer path, is bound there from the test's
    disk so that it keeps its room. Returns what undoes it."""
    folder = os.path.normpath(os.path.join(lib, full))
    held = tempfile.mkdtemp(dir=work)
    shutil.copytree(folder, held, symlinks=True, dirs_exist_ok=True)
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
    size = sum(os.path.getsize(os.path.join(d, n)) for d, _, ns in os.walk(held) for n in ns)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dk" % (size // 1024 + 1024), "tmpfs",
                    folder], check=True)
    shutil.copytree(held, folder, symlinks=True, dirs_exist_ok=True)
    bound = None
    if other is not None:
        bound = os.path.join(folder, other)
        subprocess.run(["mount", "--bind", os.path.join(held, other), bound], check=True)
    filler = fill_leaving(folder, 8192)

    def undo():
        os.remove(filler)
        if bound is not None:
            subprocess.run(["umount", bound], check=True)
            shutil.rmtree(bound)
        back = tempfile.mkdtemp(dir=work)
        shutil.copytree(folder, back, symlinks=True, dirs_exist_ok=True)
        subprocess.run(["umount", folder], check=True)
        shutil.copytree(back, folder, symlinks=True, dirs_exist_ok=True)
        if other is not None:
            shutil.copytree(os.path.join(held, other), os.path.join(folder, other),
                            symlinks=True)
        shutil.rmtree(back)
        shutil.rmtree(held)
    return undo


def own_file_systems(lib, folders):
    """Each of folders, outer first, becomes a tmpfs of its own holding what it held. Returns
    what unmounts them."""
    mounted = []
    for name in folders:
        folder = os.path.normpath(os.path.join(lib, name))
        held = tempfile.mkdtemp(dir=work)
        shutil.copytree(folder, held, symlinks=True, dirs_exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m", "tmpfs", folder], check=True)
        mounted.append(folder)
        shutil.copytree(held, folder, symlinks=True, dirs_exist_ok=True)
        shutil.rmtree(held)
    return lambda: [subprocess.run(["umount", f], check=True) for f in reversed(mounted)]


# (outer path, inner path): the inner path's folder is a folder of the outer's.
LAYOUTS = [("hotel1", "hotel1/sub"), (".", "hotel2")]
ODD, EVEN = [1, 3, 5], [2, 4, 6]
MOUNT_OK = os.geteuid() == 0 and can_mount_tmpfs(work)
for outer, inner in LAYOUTS:
    tag = outer.replace(".", "dot").replace("/", "_")
    earlier = os.path.join(work, "earlier_" + tag)
    inputs = library(earlier, outer, inner)
    code, out = run(earlier)
    if code != 0:
        fail("%s and %s: the first run ended with %d\n%s" % (outer, inner, code, out[-2000:]))
        continue
    for path in (outer, inner):
        db = sqlite3.connect(os.path.join(earlier, path, "resource_capacity.qdxdat"))
        db.execute("update resource_capacity set effective_capacity = effective_capacity - 3")
        db.commit()
        db.close()
    complete = os.path.join(work, "complete_" + tag)
    shutil.copytree(earlier, complete, symlinks=True)
    code, out = run(complete)
    if code != 0 or "ERROR" in out:
        fail("%s and %s: the clean run ended with %d\n%s" % (outer, inner, code, out[-2000:]))
        continue
    where = {outer: os.path.join(complete, outer), inner: os.path.join(complete, inner)}
    clean = {p: digest(where[p], inputs) for p in (outer, inner)}
    for path, ids in ((outer, ODD), (inner, EVEN)):
        if instances_of(where[path]) != ids:
            fail("%s: a clean run's status rows are of instances %s, not %s"
                 % (path, instances_of(where[path]), ids))
    for full, healthy in ((outer, inner), (inner, outer)):
        name = "%s full beside %s" % (full, healthy)
        if not MOUNT_OK:
            print("skipped: " + name + " (no tmpfs or bind mounts here)")
            continue
        lib = os.path.join(work, "case_%s_%s" % (tag, "outer" if full == outer else "inner"))
        shutil.copytree(earlier, lib, symlinks=True)
        before = {p: digest(os.path.join(lib, p), inputs) for p in (outer, inner)}
        undo = own_small_file_system(lib, full, os.path.relpath(inner, outer) if full == outer else None)
        try:
            code, out = run(lib)
        finally:
            undo()
        open(lib + ".out", "w").write(out)
        where = "%s (output in %s.out)" % (name, lib)
        failed, kept = (ODD, EVEN) if full == outer else (EVEN, ODD)
        if code != 0:
            fail("%s: exit %d" % (where, code))
        for bad in ("Assertion", "AddressSanitizer", "runtime error", "exception in processing"):
            if bad in out:
                fail("%s: the output holds '%s'" % (where, bad))
        error = "ERROR: data path '%s' cannot take results: " % full
        stage = "table file '%s/.replace/" % full
        lines = [line for line in out.splitlines() if line.startswith("ERROR: data path")]
        if not any(line.startswith(error) and stage in line for line in lines):
            fail("%s: no error line for '%s' naming its own staged table: %s"
                 % (where, full, lines))
        if any(not line.startswith(error) for line in lines):
            fail("%s: an error line for another path: %s" % (where, lines))
        said = "Instances %s failed" % ", ".join(str(i) for i in failed)
        if said not in out:
            fail("%s: no line holding \"%s\"" % (where, said))
        if digest(os.path.join(lib, full), inputs) != before[full]:
            fail("%s: %s does not hold exactly the earlier run's result tables" % (where, full))
        if digest(os.path.join(lib, healthy), inputs) != clean[healthy]:
            fail("%s: %s does not hold exactly a clean run's result tables" % (where, healthy))
        if instances_of(os.path.join(lib, healthy)) != kept:
            fail("%s: %s's status rows are of instances %s, not %s"
                 % (where, healthy, instances_of(os.path.join(lib, healthy)), kept))
        for path in (outer, inner):
            if staged_left(os.path.join(lib, path)):
                fail("%s: %s's staging folder holds %s"
                     % (where, path, staged_left(os.path.join(lib, path))))
        print("ran: " + name)
    name = "%s and %s each on a file system of its own" % (outer, inner)
    if not MOUNT_OK:
        print("skipped: " + name + " (no tmpfs here)")
        continue
    lib = os.path.join(work, "case_%s_own" % tag)
    shutil.copytree(earlier, lib, symlinks=True)
    unmount = own_file_systems(lib, (outer, inner))
    try:
        if len({os.stat(os.path.join(lib, p)).st_ino for p in (outer, inner)}) != 1:
            print("skipped: %s (the file systems' roots do not share an inode number here)" % name)
            continue
        code, out = run(lib)
        open(lib + ".out", "w").write(out)
        where = "%s (output in %s.out)" % (name, lib)
        if code != 0 or "ERROR" in out:
            fail("%s: exit %d\n%s" % (where, code, out[-2000:]))
        for path in (outer, inner):
            folder = os.path.join(lib, path)
            if digest(folder, inputs) != clean[path]:
                fail("%s: %s does not hold exactly a clean run's result tables" % (where, path))
            if staged_left(folder):
                fail("%s: %s's staging folder holds %s" % (where, path, staged_left(folder)))
    finally:
        unmount()
    print("ran: " + name)
finish()
PY
