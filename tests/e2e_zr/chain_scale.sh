#!/usr/bin/env bash
# A chain of one-instance hotels under the limit of open files (workflow 1). Each hotel is
# hotel1 of the two-hotel library with only its instance 1, renumbered to its own id, in a data
# path of its own. A run holds two descriptors for each path, so the chain needs more than a
# usual soft limit gives:
#   - a soft limit below the chain's need and a high hard limit: the run raises its limit and
#     publishes every hotel, without an error;
#   - a hard limit below it: the run ends 0; each hotel is either published or, failed for the
#     limit alone, named in one error that names the limit, with no result table and nothing
#     staged; most hotels are published;
#   - never an internal check or a crash;
#   - a small chain under limits too low for the threads it asks for (hotels x threads x limit):
#     the run says in a NOTE naming the limit that it uses fewer threads, ends 0, and each
#     hotel is published or, refused for the limit, named in one error that names it; no
#     message loses its text; where the limit holds every path beside the fewer threads' table
#     work (five descriptors a thread), every hotel is published;
#   - 18 hotels under a limit of 64 started with descriptors left open high up (10 and 42-63;
#     40-63; none; 100-139, above the limit, opened before it was lowered): the paths are
#     admitted by how many descriptors are open under the limit, not by the numbers theirs get,
#     so the run ends 0, each hotel is published or refused in an error naming the limit, and as
#     many are published as the limit holds beside the descriptors left open under it.
# Expected results come from hotels run on their own: the first, the second and the last, each
# alone in a library, which must agree but for the instance id (the hotels' inputs differ in
# that id alone), so that every chain hotel is held to the same rows with its own id.
#
# chain_scale.sh ZR SOURCE_DIR
set -u
. "$(dirname "$0")/common.sh"

two_hotels "$WORK/two"

python3 - "$ZR" "$WORK" <<'PY'
import hashlib, os, re, resource, shutil, sqlite3, subprocess, sys, tempfile
from concurrent.futures import ThreadPoolExecutor
from e2e_common import STATEMENT, fail, failures, finish, query

zr, work = sys.argv[1], sys.argv[2]
# Hotels of the chain; 2 * N must stay above the soft limit of the first case and the hard
# limit of the second.
N = 150
SOFT_LOW, HARD_HIGH = 256, 20000
HARD_LOW = 256
# Of N hotels under HARD_LOW descriptors, at least this many must be published.
PUBLISHED_AT_LEAST = 100
# Only root may raise a hard limit: elsewhere the first case takes the hard limit it is given,
# when that holds the chain.
hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
if os.geteuid() != 0 and hard != resource.RLIM_INFINITY and hard < HARD_HIGH:
    HARD_HIGH = hard
ID = "optimization_instance_id"


def connect(path):
    db = sqlite3.connect(path, isolation_level=None)
    db.execute("pragma synchronous = off")
    return db


def columns(db, table):
    return [r[1].lower() for r in db.execute('pragma table_info("%s")' % table)]


# The template: hotel1 of the two-hotel library holding instance 1 alone (its instance 3 and
# that instance's forecast rows dropped).
two = os.path.join(work, "two")
template = os.path.join(work, "template")
shutil.copytree(os.path.join(two, "hotel1"), template)
INPUTS = sorted(n for n in os.listdir(template) if n.endswith(".qdxdat"))
(forecast,) = query(os.path.join(template, "instance_map.qdxdat"),
                    "select forecast_instance_id from instance_map where %s = 1" % ID)[0]
# Per input table, the statement that gives a copy instance id K (or None).
RENUMBER = {}
for name in INPUTS:
    table = name[: -len(".qdxdat")]
    db = connect(os.path.join(template, name))
    cols = columns(db, table)
    if ID in cols:
        db.execute('delete from "%s" where %s <> 1' % (table, ID))
        RENUMBER[name] = 'update "%s" set %s = {k}' % (table, ID)
    if "forecast_instance_id" in cols:
        db.execute('delete from "%s" where forecast_instance_id <> ?' % table, (forecast,))
    if table == "instance_parameter":
        # Type 2 rows belong to an optimisation instance, type 1 rows to a forecast instance.
        db.execute("delete from instance_parameter where not ((instance_type = 2 and "
                   "instance_id = 1) or (instance_type = 1 and instance_id = ?))", (forecast,))
        RENUMBER[name] = "update instance_parameter set instance_id = {k} where instance_type = 2"
    db.close()
if len(RENUMBER) < 10 or "resource_capacity.qdxdat" not in RENUMBER:
    print("FAIL: the template's tables do not carry the instance id as expected: %s"
          % sorted(RENUMBER))
    sys.exit(1)


def make_hotel(lib, k):
    folder = os.path.join(lib, "hotel%d" % k)
    shutil.copytree(template, folder)
    for name, statement in RENUMBER.items():
        db = connect(os.path.join(folder, name))
        db.execute(statement.format(k=k))
        db.close()


def instance_table(lib, ids):
    """The two-hotel library's instance table with a row per id naming hotel<id>, its other
    columns as instance 1's row."""
    path = os.path.join(lib, "instances.qdxdat")
    shutil.copy(os.path.join(two, "instances.qdxdat"), path)
    db = connect(path)
    cols = columns(db, "instances")
    row = db.execute("select * from instances where instance_id = 1").fetchone()
    rows = []
    for k in ids:
        values = dict(zip(cols, row), instance_id=k, instance_path="hotel%d" % k)
        rows.append([values[c] for c in cols])
    db.execute("begin")
    db.execute("delete from instances")
    db.executemany("insert into instances values (%s)" % ", ".join("?" * len(cols)), rows)
    db.execute("commit")
    db.close()


chain = os.path.join(work, "chain")
os.makedirs(chain)
instance_table(chain, range(1, N + 1))
for k in range(1, N + 1):
    make_hotel(chain, k)


def run(lib, nofile=None, extra="", held=()):
    """zr's run on lib under the limit of open files nofile, started by a shell that holds the
    descriptors held open, opened before it lowers the limit to nofile (soft and hard alike)."""
    def limited():
        if nofile is not None and not held:
            resource.setrlimit(resource.RLIMIT_NOFILE, nofile)

    command = [zr, "--lib", "lib=" + lib, "-e", STATEMENT + " " + extra + ";"]
    if held:
        opens = " ".join("%d</dev/null" % fd for fd in held)
        command = ["bash", "-c", 'exec %s && ulimit -n %d && exec "$@"' % (opens, nofile[1]),
                   "zr"] + command
    with tempfile.TemporaryFile("w+") as out:
        code = subprocess.run(command, cwd=lib, stdout=out, stderr=subprocess.STDOUT,
                              preexec_fn=limited).returncode
        out.seek(0)
        return code, out.read()


def results(folder):
    return sorted(n for n in os.listdir(folder) if n.endswith(".qdxdat") and n not in INPUTS)


def digest(folder, k):
    """Names and sorted rows of a hotel's result tables, its own instance id shown as 'K' (any
    other id stays a number, so it cannot match)."""
    h = hashlib.sha256()
    for name in results(folder):
        table = name[: -len(".qdxdat")]
        db = sqlite3.connect("file:" + os.path.join(folder, name) + "?mode=ro", uri=True)
        try:
            cursor = db.execute('select * from "%s"' % table)
            names = [d[0].lower() for d in cursor.description]
            at = names.index(ID) if ID in names else None
            rows = sorted(repr(tuple("K" if i == at and v == k else v for i, v in enumerate(r)))
                          for r in cursor)
        finally:
            db.close()
        h.update(name.encode() + b"\0" + "\n".join(rows).encode() + b"\0")
    return h.hexdigest()


def staged_left(folder):
    stage = os.path.join(folder, ".replace")
    return sorted(os.listdir(stage)) if os.path.isdir(stage) else []


def clean_output(where, out):
    for bad in ("Assertion", "AddressSanitizer", "runtime error", "exception in processing",
                "no text found"):
        if bad in out:
            fail("%s: the output holds '%s'" % (where, bad))


def keep(name, out):
    open(os.path.join(work, name + ".out"), "w").write(out)


def reference(k):
    lib = os.path.join(work, "alone%d" % k)
    os.makedirs(lib)
    instance_table(lib, [k])
    shutil.copytree(os.path.join(chain, "hotel%d" % k), os.path.join(lib, "hotel%d" % k))
    code, out = run(lib)
    keep("alone%d" % k, out)
    folder = os.path.join(lib, "hotel%d" % k)
    if code != 0 or "ERROR" in out:
        return None, "hotel%d alone ended with %d: %s" % (k, code, out[-1500:])
    status = query(os.path.join(folder, "optimization_status.qdxdat"),
                   "select cast(%s as int), cast(status_code as int) from optimization_status"
                   % ID)
    if status != [(k, 0)] or len(results(folder)) < 5:
        return None, "hotel%d alone: status %s, result tables %s" % (k, status, results(folder))
    return digest(folder, k), None


def run_limited(lib, where, name, nofile, extra="", held=()):
    """The chain's run under the limit nofile: its error lines, after the checks every run
    meets."""
    code, out = run(lib, nofile, extra, held)
    keep(name, out)
    clean_output(where, out)
    if code != 0:
        fail("%s: exit %d" % (where, code))
    return [l for l in out.splitlines() if "ERROR" in l]


def published_or_refused(lib, where, hotels, limit, errors):
    """How many of hotels 1..hotels are published; each other one must be named in one error
    naming the limit, with no result table and nothing staged."""
    named = {}
    for line in errors:
        m = re.search(r"data path 'hotel(\d+)' ", line)
        if m is None or "limit of open files" not in line or \
                not re.search(r"\b%d\b" % limit, line):
            fail("%s: an error not of a path's limit of open files: %s" % (where, line))
            continue
        named.setdefault(int(m.group(1)), []).append(line)
    published = 0
    for k in range(1, hotels + 1):
        folder = os.path.join(lib, "hotel%d" % k)
        lines = named.get(k, [])
        if results(folder) and digest(folder, k) == REFERENCE:
            published += 1
            if lines:
                fail("%s: hotel%d is published but named in an error: %s" % (where, k, lines[0]))
        elif results(folder):
            fail("%s: hotel%d holds result tables that are not its clean run's: %s"
                 % (where, k, results(folder)))
        elif len(lines) != 1 or "Instance %d failed" % k not in lines[0]:
            fail("%s: hotel%d holds no results and is named in %d errors (instance %d failed): "
                 "%s" % (where, k, len(lines), k, lines))
        if staged_left(folder):
            fail("%s: hotel%d's staging folder holds %s" % (where, k, staged_left(folder)))
    return published


def soft_limit_low(lib):
    where = "soft limit %d below the chain's need" % SOFT_LOW
    if HARD_HIGH < 4 * N:
        print("skipped: %s (the hard limit %d cannot hold the chain)" % (where, HARD_HIGH))
        return
    errors = run_limited(lib, where, "soft", (SOFT_LOW, HARD_HIGH))
    if errors:
        fail("%s: %d error lines, the first: %s" % (where, len(errors), errors[0]))
    for k in range(1, N + 1):
        folder = os.path.join(lib, "hotel%d" % k)
        if digest(folder, k) != REFERENCE:
            fail("%s: hotel%d does not hold exactly its clean run's result tables" % (where, k))
        if staged_left(folder):
            fail("%s: hotel%d's staging folder holds %s" % (where, k, staged_left(folder)))


def hard_limit_low(lib):
    where = "hard limit %d below the chain's need" % HARD_LOW
    errors = run_limited(lib, where, "hard", (HARD_LOW, HARD_LOW))
    named = {int(m.group(1)) for m in (re.search(r"data path 'hotel(\d+)' ", l) for l in errors)
             if m is not None}
    published = published_or_refused(lib, where, N, HARD_LOW, errors)
    if published < PUBLISHED_AT_LEAST:
        fail("%s: %d of %d hotels published, not at least %d"
             % (where, published, N, PUBLISHED_AT_LEAST))
    print("%s: %d of %d hotels published, %d named in an error"
          % (where, published, N, len(named)))


def small_library(name, hotels):
    lib = os.path.join(work, name)
    os.makedirs(lib)
    instance_table(lib, range(1, hotels + 1))
    for k in range(1, hotels + 1):
        shutil.copytree(os.path.join(chain, "hotel%d" % k), os.path.join(lib, "hotel%d" % k))
    return lib


# Small chains under limits too low for the threads they ask for: hotels (one a path, all in
# one chunk), threads, limit of open files (soft and hard), more options, whether every hotel
# is published. 120 files hold 30 paths (60) and the statement's own 21 beside the table work
# of 7 threads at five descriptors each, not 16.
SMALL = [(30, 32, 48, "", False), (30, 16, 64, "", False), (30, 8, 34, "OPT_WRITE=1", False),
         (30, 16, 34, "", False), (30, 16, 120, "", True)]


def small_chain(case):
    hotels, threads, files, extra, every = case
    where = "%d hotels, %d threads, limit %d%s" % (hotels, threads, files,
                                                  " " + extra if extra else "")
    name = "small_%d_%d_%d" % (hotels, threads, files) + ("_" + extra.split("=")[0] if extra
                                                          else "")
    lib = small_library(name, hotels)
    options = "MAX_CPU_THREADS=%d MAX_NUM_INSTANCES=%d %s" % (threads, hotels, extra)
    errors = run_limited(lib, where, name, (files, files), options)
    out = open(os.path.join(work, name + ".out")).read()
    # Two descriptors a path for every path and the table work of the threads asked for are
    # more than the limit holds: the run says that it uses fewer threads.
    notes = [l for l in out.splitlines() if l.startswith("NOTE:") and "thread" in l]
    if len(notes) != 1 or not re.search(r"limit of open files is %d\b" % files, notes[0]):
        fail("%s: not one NOTE of fewer threads naming the limit: %s" % (where, notes))
    published = published_or_refused(lib, where, hotels, files, errors)
    if published < (hotels if every else 1):
        fail("%s: %d hotels published" % (where, published))
    print("%s: %d of %d hotels published" % (where, published, hotels))


# 18 hotels (one a path, all in one chunk, four threads asked) under a limit of 64 open files
# (soft and hard), started by a shell holding these descriptors open besides its standard
# three.
LAYOUT_HOTELS, LAYOUT_THREADS, LAYOUT_FILES = 18, 4, 64
# What the statement's own thread keeps: the commit of a path's eight result tables.
STATEMENT_OWN = 21
LAYOUTS = [("10 and 42-63", [10] + list(range(42, 64))), ("40-63", list(range(40, 64))),
           ("none", []), ("100-139", list(range(100, 140)))]


def admitted(held, own):
    """How many paths the limit holds with held descriptors left open under it and own more
    of the run's (its instance table): the threads fitted first, five descriptors each beside
    the statement's own 21, then two a path."""
    open_already = 3 + held + own
    room = LAYOUT_FILES - open_already - 2 * LAYOUT_HOTELS - STATEMENT_OWN
    threads = max(1, min(LAYOUT_THREADS, room // 5))
    return min(LAYOUT_HOTELS, (LAYOUT_FILES - open_already - STATEMENT_OWN - 5 * threads) // 2)


def descriptor_layout(case):
    label, held = case
    where = "%d hotels under a limit of %d, %s held open" % (LAYOUT_HOTELS, LAYOUT_FILES, label)
    name = "layout_" + label.replace(" ", "_")
    lib = small_library(name, LAYOUT_HOTELS)
    options = "MAX_CPU_THREADS=%d MAX_NUM_INSTANCES=%d" % (LAYOUT_THREADS, LAYOUT_HOTELS)
    errors = run_limited(lib, where, name, (LAYOUT_FILES, LAYOUT_FILES), options, held)
    published = published_or_refused(lib, where, LAYOUT_HOTELS, LAYOUT_FILES, errors)
    # What the run holds open itself before its paths is not known here: a few at most.
    below = len([fd for fd in held if fd < LAYOUT_FILES])
    expected = sorted({admitted(below, own) for own in range(3)})
    if published not in expected:
        fail("%s: %d hotels published, not one of %s" % (where, published, expected))
    print("%s: %d of %d hotels published" % (where, published, LAYOUT_HOTELS))


# Statements of one zr run in turn: each closes its paths when it ends, and a path closed gives
# its two descriptors back. Three statements on the two-hotel library under a limit of 35 open
# files (both paths beside the statement's own 21 and the table work of one thread, with a
# descriptor to spare) end 0, and every hotel of every statement is published.
STATEMENTS, STATEMENTS_FILES = 3, 35


def statements_in_turn():
    where = "%d statements in one run under a limit of %d" % (STATEMENTS, STATEMENTS_FILES)
    lib = os.path.join(work, "statements")
    shutil.copytree(two, lib)
    limit = (STATEMENTS_FILES, STATEMENTS_FILES)
    command = [zr, "--lib", "lib=" + lib, "-e", " ".join([STATEMENT + ";"] * STATEMENTS)]
    with tempfile.TemporaryFile("w+") as out:
        code = subprocess.run(command, cwd=lib, stdout=out, stderr=subprocess.STDOUT,
                              preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE,
                                                                    limit)).returncode
        out.seek(0)
        text = out.read()
    keep("statements", text)
    clean_output(where, text)
    errors = [l for l in text.splitlines() if "ERROR" in l]
    ended = text.count("zr: step BELU ended with return code 0")
    if code != 0 or errors or ended != STATEMENTS:
        fail("%s: exit %d, %d of %d statements ended with 0, %d error lines: %s"
             % (where, code, ended, STATEMENTS, len(errors), errors[:2]))
    for hotel, ids in (("hotel1", [1, 3]), ("hotel2", [2, 4])):
        folder = os.path.join(lib, hotel)
        status = query(os.path.join(folder, "optimization_status.qdxdat"),
                       "select cast(%s as int), cast(status_code as int) from "
                       "optimization_status order by 1" % ID)
        if status != [(k, 0) for k in ids]:
            fail("%s: %s's status rows are %s" % (where, hotel, status))


with ThreadPoolExecutor(max_workers=max(1, min(3, os.cpu_count() or 1))) as pool:
    refs = list(pool.map(reference, sorted({1, 2, N})))
REFERENCE = None
for k, (value, problem) in zip(sorted({1, 2, N}), refs):
    if problem is not None:
        print("FAIL: " + problem)
        sys.exit(1)
    if REFERENCE is not None and value != REFERENCE:
        print("FAIL: hotel%d alone writes other results than hotel1 alone, beyond the id" % k)
        sys.exit(1)
    REFERENCE = value

CASES = [soft_limit_low, hard_limit_low]
libs = []
for case in CASES:
    lib = os.path.join(work, case.__name__)
    shutil.copytree(chain, lib)
    libs.append(lib)
with ThreadPoolExecutor(max_workers=max(1, min(2, os.cpu_count() or 1))) as pool:
    list(pool.map(lambda a: a[0](a[1]), zip(CASES, libs)))
    list(pool.map(small_chain, SMALL))
    list(pool.map(descriptor_layout, LAYOUTS))
statements_in_turn()
finish()
PY
status=$?
exit $status
