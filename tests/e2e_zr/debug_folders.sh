#!/usr/bin/env bash
# Whose a debug table is (OPT_WRITE=1 writes each instance's inputs as loaded in opt_write/ of
# its data path): the path whose instance writes it, wherever opt_write/ leads. Six hotels on
# two paths (the first holds instances 1, 3 and 5, the second 2, 4 and 6), a first run's
# results, then every capacity lowered. Each layout leads the first path's opt_write/ to a
# folder where a data path keeps its tables (also one already published and closed when the
# first path's debug tables are written: the second path listed first, one instance a chunk),
# or to a staging folder, or nowhere, and expects:
#   - one error, for the first path alone, naming its debug folder and the path whose folder
#     it is, and its instances failed; every file of the first path as it was, also with the
#     tables a debug flag writes in the folder (a failed path takes no more tables);
#   - the second path published whole: exactly what a clean run writes there, its input
#     tables byte for byte as they were and nothing new beside them, its own debug tables
#     holding its own instances;
#   - nothing left staged, no internal check, no crash.
#
# debug_folders.sh ZR SOURCE_DIR
set -u
. "$(dirname "$0")/common.sh"

python3 - "$ZR" "$WORK" "$SOURCE" <<'PY'
import hashlib, os, shutil, sqlite3, subprocess, sys
from e2e_common import (STATEMENT, fail, failures, finish, nested_library, query, result_digest,
                        run_or_stop, sql)

zr, work, source = sys.argv[1], sys.argv[2], sys.argv[3]
FIRST, SECOND = [1, 3, 5], [2, 4, 6]


def run(lib, extra=""):
    proc = subprocess.run([zr, "--lib", "lib=" + lib, "-e", STATEMENT + " " + extra + ";"],
                          cwd=lib, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          timeout=300)
    return proc.returncode, proc.stdout


def files(folder):
    """Every file right in folder (not below it), by name, with its bytes' digest."""
    found = {}
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        if os.path.isfile(path) and not os.path.islink(path):
            with open(path, "rb") as f:
                found[name] = hashlib.sha256(f.read()).hexdigest()
    return found


def libraries(outer, inner):
    """The earlier run's library of the two paths, and a clean run's digest of each path."""
    tag = outer.replace(".", "dot")
    earlier = os.path.join(work, "earlier_" + tag)
    inputs = nested_library(zr, work, source, earlier, outer, inner)
    run_or_stop(run, earlier, "first")
    for path in (outer, inner):
        sql(os.path.join(earlier, path, "resource_capacity.qdxdat"),
            "update resource_capacity set effective_capacity = effective_capacity - 3")
    complete = os.path.join(work, "complete_" + tag)
    shutil.copytree(earlier, complete, symlinks=True)
    run_or_stop(run, complete, "clean")
    clean = {p: result_digest(os.path.join(complete, p), inputs) for p in (outer, inner)}
    if clean[inner] == result_digest(os.path.join(earlier, inner), inputs):
        fail("%s: the results do not change with the capacity" % inner)
    return earlier, inputs, clean


def opt_write_link(target):
    def setup(lib, first):
        os.symlink(target, os.path.join(lib, first, "opt_write"))
    return setup


def second_first(lib):
    """The instance table with the second path's instances first."""
    table = os.path.join(lib, "instances.qdxdat")
    rows = query(table, "select * from instances")
    ordered = sorted(rows, key=lambda r: int(r[0]) not in SECOND)
    sql(table, "delete from instances")
    db = sqlite3.connect(table)
    db.executemany("insert into instances values (%s)" % ",".join("?" * len(rows[0])), ordered)
    db.commit()
    db.close()


def said(folder, owner):
    return "its debug folder '%s' is the folder of data path '%s'" % (folder, owner)


def in_staging(folder, owner):
    return "its debug folder '%s' is the staging folder of data path '%s' or lies in it" % (
        folder, owner)


# name, first path, second path, what leads the first path's opt_write/ elsewhere, what the
# error says of the debug folder, and what else the case does: "second first" lists the second
# path's instances first, so that it is published and closed before the first path's debug
# tables are written (one instance a chunk); "trace" asks for the tables a debug flag writes
# in the data path's own folder.
LAYOUTS = [
    ("hotel1's opt_write a link to hotel2", "hotel1", "hotel2", opt_write_link("../hotel2"),
     said("hotel1/opt_write", "hotel2"), ("trace",)),
    ("hotel1's opt_write a link to hotel1", "hotel1", "hotel2", opt_write_link("."),
     said("hotel1/opt_write", "hotel1"), ()),
    ("'.' holding the data path 'opt_write'", ".", "opt_write", None,
     said("./opt_write", "opt_write"), ()),
    ("'.' holding the data path 'opt_write', published before", ".", "opt_write", None,
     said("./opt_write", "opt_write"), ("second first",)),
    ("hotel1's opt_write a link to hotel2's staging folder", "hotel1", "hotel2",
     opt_write_link("../hotel2/.replace"), in_staging("hotel1/opt_write", "hotel2"), ()),
    ("hotel1's opt_write a link that leads nowhere", "hotel1", "hotel2",
     opt_write_link("nowhere/x"),
     "cannot open its debug folder 'hotel1/opt_write': it is a symbolic link that leads nowhere",
     ()),
]

made = {}
for index, (name, first, second, setup, error_said, how) in enumerate(LAYOUTS):
    if (first, second) not in made:
        made[(first, second)] = libraries(first, second)
    earlier, inputs, clean = made[(first, second)]
    lib = os.path.join(work, "case%d" % index)
    shutil.copytree(earlier, lib, symlinks=True)
    if setup is not None:
        setup(lib, first)
    extra = "OPT_WRITE=1"
    if "second first" in how:
        second_first(lib)
        extra += " MAX_NUM_INSTANCES=1"
    if "trace" in how:
        extra += " TRACE='qdx_out_decmps'"
    before = {p: files(os.path.join(lib, p)) for p in (first, second)}
    code, out = run(lib, extra)
    open(lib + ".out", "w").write(out)
    where = "%s (output in case%d.out)" % (name, index)
    if code != 0:
        fail("%s: exit %d" % (where, code))
    for bad in ("Assertion", "AddressSanitizer", "runtime error", "exception in processing"):
        if bad in out:
            fail("%s: the output holds '%s'" % (where, bad))
    error = ("ERROR: data path '%s' cannot take results: its debug tables could not be written: "
             "%s" % (first, error_said))
    instances = "Instances %s failed" % ", ".join(str(i) for i in FIRST)
    lines = [line for line in out.splitlines() if line.startswith("ERROR")]
    if len(lines) != 1 or not lines[0].startswith(error) or instances not in lines[0]:
        fail("%s: not the one error \"%s ... %s\": %s" % (where, error, instances, lines))
    after = {p: files(os.path.join(lib, p)) for p in (first, second)}
    if after[first] != before[first]:
        changed = sorted(n for n in set(after[first]) | set(before[first])
                         if after[first].get(n) != before[first].get(n))
        fail("%s: files of %s changed: %s" % (where, first, changed))
    kept = os.path.join(lib, second)
    traced = {n for n in after[second] if n.startswith("all_leg_dmd_")}
    if "trace" in how and not traced:
        fail("%s: the debug flag wrote no table in %s" % (where, second))
    for n in traced:
        os.remove(os.path.join(kept, n))
        del after[second][n]
    changed = sorted(n for n in set(after[second]) | set(before[second])
                     if after[second].get(n) != before[second].get(n) and
                     (n.split(".")[0] in inputs or n not in before[second]))
    if changed:
        fail("%s: input tables of %s changed or files new beside them: %s"
             % (where, second, changed))
    if result_digest(kept, inputs) != clean[second]:
        fail("%s: %s does not hold exactly a clean run's result tables" % (where, second))
    debug = os.path.join(kept, "opt_write", "instance_parameter.qdxdat")
    ids = [r[0] for r in query(debug, "select distinct cast(instance_id as int) "
                                      "from instance_parameter order by 1")] \
        if os.path.isfile(debug) else []
    if ids != SECOND:
        fail("%s: %s's debug tables hold instances %s, not %s" % (where, second, ids, SECOND))
    for path in (first, second):
        stage = os.path.join(lib, path, ".replace")
        left = sorted(os.listdir(stage)) if os.path.isdir(stage) else []
        if left:
            fail("%s: %s's staging folder holds %s" % (where, path, left))
    print("ran: " + name)
finish()
PY
