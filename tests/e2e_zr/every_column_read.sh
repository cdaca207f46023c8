#!/usr/bin/env bash
# Every column a run reads, taken from the table catalogues (belu_read_catalogue), in one data
# path's table: without the column, and for a number column also with a text in one row's cell
# (the column keeps its declared type) and declared as text. The clean data path's instances
# are optimised (status 0, results written); the bad path's instances get status 3 and an error
# naming the path, the table and the column; in data-quality mode that path's dq_messages holds
# one finding of the table naming the column. Never an internal assertion, never 9999. A table
# the run requires without rows fails its path's instances the same way. One run takes up to
# 24 cases, each in a data path of its own (hotel2 to hotel25) beside the clean hotel1, so that
# each case also shows that a fault stays in its path. hotel3 to hotel25 are copies of the
# generated hotel2, each with an instance id of its own: a start of the sanitized zr, and an
# import, cost more than a few dozen more paths in a run.
# Run kinds: WORKFLOW=1 (workflow 2 reads the same tables; it is run for the
# tables only it reads), WORKFLOW=3 and WORKFLOW=1 OPEMODE=1, each on a tiny hotel. Tables the
# generator does not write are added empty to every path (no text cell for them); the
# forecast-output tables whose columns by_var_list names are covered with every column of the
# generated table. Data-quality mode runs for one case of each kind of each table.
#
# every_column_read.sh ZR SOURCE_DIR READ_CATALOGUE
set -u
. "$(dirname "$0")/common.sh"
CATALOGUE=$3

"$CATALOGUE" >"$WORK/catalogue" || { echo "FAIL: the catalogue program"; exit 1; }

# library NAME GENERATOR-OPTIONS: two paths, hotel1 and hotel2, one hotel each.
library() {
  local name=$1
  shift
  python3 "$SOURCE/scripts/gen_hotel.py" --out "$WORK/csv_$name" --instances 2 --paths 2 \
    --room-types 2 --segments 2 --windows 2 --prices 2 "$@" >/dev/null &&
    "$SOURCE/scripts/make_library.sh" "$WORK/csv_$name" "$WORK/lib_$name" "$ZR" >/dev/null ||
    { echo "FAIL: library $name"; return 1; }
}
# Side by side: each is some thirty starts of zr, one a table file.
library w1 --nights 3 --lengths 2 &
library o1 --nights 3 --lengths 2 --opemode 1 &
# One night, and few time partitions: the dynamic programme stays small.
library w3 --workflow 3 --nights 1 &
for _ in w1 o1 w3; do
  wait -n || exit 1
done

python3 - "$ZR" "$WORK" "$(nproc)" <<'PY'
import os, re, shutil, sqlite3, subprocess, sys, tempfile
from concurrent.futures import ThreadPoolExecutor

zr, work, jobs = sys.argv[1], sys.argv[2], int(sys.argv[3])
OPTIONS = {"w1": "WORKFLOW=1", "w2": "WORKFLOW=2", "w3": "WORKFLOW=3",
           "o1": "WORKFLOW=1 OPEMODE=1"}
LIBRARY = {"w1": "w1", "w2": "w1", "w3": "w3", "o1": "o1"}
RESULT = {"w1": "bid_price", "w2": "bid_price", "w3": "time_dp_bid_price", "o1": "bid_price"}
FAMILIES = ["service_length_forecast", "booking_curve_forecast", "noshow_forecast",
            "elasticity_forecast"]
failures = []
# Spoilt data paths of one run, beside the clean hotel1.
PATHS = ["hotel%d" % k for k in range(2, 26)]

def fail(text):
    failures.append(text)

def query(path, sql, *args):
    with sqlite3.connect(path) as db:
        return db.execute(sql, args).fetchall()

def columns_of(path, table):
    return [(r[1], r[2]) for r in query(path, 'pragma table_info("%s")' % table)]

# run -> table -> column -> kind, from the catalogue.
reads = {}
required = {}
for line in open(os.path.join(work, "catalogue")):
    fields = line.rstrip("\n").split("\t")
    if fields[0] == "REQUIRED":
        required.setdefault(fields[1], []).append(fields[2])
        continue
    run, table, column, kind = fields
    columns = reads.setdefault(run, {}).setdefault(table, {})
    if columns.get(column) != "number":
        columns[column] = kind
# Workflow 2 reads the tables of workflow 1, and a few of its own.
reads["w2"] = {t: c for t, c in reads["w2"].items() if t not in reads["w1"]}

def base_of(run):
    """The library of a run kind: the generated one, with the tables it reads and the generator
    does not write added empty, and few time partitions for workflow 3."""
    base = os.path.join(work, "base_" + run)
    shutil.copytree(os.path.join(work, "lib_" + LIBRARY[run]), base)
    for path in ("hotel1", "hotel2"):
        folder = os.path.join(base, path)
        for table, columns in reads[run].items():
            file = os.path.join(folder, table + ".qdxdat")
            if os.path.exists(file):
                continue
            kinds = ", ".join('"%s" %s' % (c, "char(32)" if k == "text" else "DOUBLE")
                              for c, k in columns.items())
            query(file, 'create table "%s" (%s)' % (table, kinds))
        if run == "w3":
            query(os.path.join(folder, "instance_parameter.qdxdat"),
                  "insert into instance_parameter (instance_id, instance_type, parameter_name,"
                  " parameter_value) values (-1, 2, 'max_partitions', '100'),"
                  " (-1, 2, 'discretize_threshold', '0.1')")
    copy_hotel2(base)
    return base

def copy_hotel2(base):
    """hotel3 onwards: hotel2 with its instance id changed to one of the copy's own, in the
    tables and in the instance table."""
    instances = os.path.join(base, "instances.qdxdat")
    names = [c for c, _ in columns_of(instances, "instances")]
    (row,) = query(instances, "select * from instances where instance_path = 'hotel2'")
    first = int(row[names.index("instance_id")])
    for k, path in enumerate(PATHS[1:], start=1):
        own = first + 1000000 * k
        folder = os.path.join(base, path)
        shutil.copytree(os.path.join(base, "hotel2"), folder)
        for name in os.listdir(folder):
            if not name.endswith(".qdxdat"):
                continue
            table = name[: -len(".qdxdat")]
            columns = [c.lower() for c, _ in columns_of(os.path.join(folder, name), table)]
            if "optimization_instance_id" in columns:
                query(os.path.join(folder, name), 'update "%s" set optimization_instance_id = ?'
                      ' where optimization_instance_id = ?' % table, own, first)
            if table == "instance_parameter":
                # Type 2 rows belong to an optimisation instance; -1 is every instance.
                query(os.path.join(folder, name), "update instance_parameter set instance_id = ?"
                      " where instance_type = 2 and instance_id = ?", own, first)
        values = dict(zip(names, row), instance_id=own, instance_path=path)
        query(instances, "insert into instances (%s) values (%s)"
              % (", ".join('"%s"' % c for c in names), ", ".join("?" * len(names))),
              *[values[c] for c in names])

def spoil(file, table, column, variant):
    declared = columns_of(file, table)
    name = next((n for n, _ in declared if n.lower() == column.lower()), None)
    if name is None and variant != "empty":
        return "the generated table %s has no column %s" % (table, column)
    if variant == "empty":
        query(file, 'delete from "%s"' % table)
    elif variant == "drop":
        query(file, 'alter table "%s" drop column "%s"' % (table, name))
    elif variant == "text_cell":
        query(file, 'update "%s" set "%s" = \'abc\' where rowid = (select min(rowid) from "%s")'
              % (table, name, table))
    else:
        typed = ", ".join('"%s" %s' % (n, "char(12)" if n == name else t or "DOUBLE")
                          for n, t in declared)
        query(file, 'create table spoilt (%s)' % typed)
        query(file, 'insert into spoilt select * from "%s"' % table)
        query(file, 'drop table "%s"' % table)
        query(file, 'alter table spoilt rename to "%s"' % table)
    return None

def zr_run(lib, run, extra=""):
    done = subprocess.run(
        [zr, "--lib", "lib=" + lib, "-e",
         "BELU INSTANCE_TABLE=lib.instances CURRENT_PERIOD=24472 %s %s;" % (OPTIONS[run], extra)],
        cwd=lib, capture_output=True, text=True)
    return done.returncode, done.stdout + done.stderr

def ids_of(lib, path):
    """The ids the instance table gives the path's instances."""
    return sorted(int(i) for (i,) in query(os.path.join(lib, "instances.qdxdat"),
                                           "select instance_id from instances where"
                                           " instance_path = ?", path))

def statuses(lib, path):
    """The (instance id, status code) rows of the path's optimization_status."""
    file = os.path.join(lib, path, "optimization_status.qdxdat")
    if not os.path.exists(file):
        return []
    return sorted((int(i), int(s)) for i, s in
                  query(file, "select optimization_instance_id, status_code"
                        " from optimization_status"))

def has_status(lib, path, *codes):
    """Whether the path's optimization_status gives each of the path's own instances one of the
    codes, and holds no row of another: a status some other path's instance left there says
    nothing of this path."""
    found, ids = statuses(lib, path), ids_of(lib, path)
    return ids != [] and [i for i, _ in found] == ids and all(s in codes for _, s in found)

# An optimised path: the generated libraries leave optional tables (price overrides, refund and
# rank configurations, demand overrides) without rows, which the run warns about (status 1).
OPTIMISED = (0, 1)

def rows(lib, path, table):
    file = os.path.join(lib, path, table + ".qdxdat")
    return query(file, 'select count(*) from "%s"' % table)[0][0] if os.path.exists(file) else 0

INTERNAL = re.compile(r"Assertion|AddressSanitizer|runtime error|LeakSanitizer|return code 9999")

def names(table, column, text):
    """Whether text names the table (quoted, or its file) and the column (as a word, in any
    case)."""
    return (re.search(r"'%s'|/%s\.qdxdat" % (re.escape(table), re.escape(table)), text, re.I)
            is not None and
            re.search(r"\b%s\b" % re.escape(column), text, re.I) is not None)

def in_path(path, line):
    return re.search(r"\b%s\b" % path, line) is not None

FATAL = re.compile(r"set to a fatal error state: OPTIMIZATION_INSTANCE_ID=(\d+)\b")

def chunk_errors(errors, ids):
    """The error lines of the chunks of the instances of ids. A run takes one instance a chunk, one
    chunk after another (the statement's defaults), and every spoilt path's chunk ends with
    the fatal-state line of its instance: the error lines of an instance's chunk are those
    after the fatal-state line before it. A table without rows is reported by its name alone,
    often naming neither the path nor the instance; this is what ties it to its path."""
    own, since = [], []
    for line in errors:
        since.append(line)
        fatal = FATAL.search(line)
        if fatal:
            if int(fatal.group(1)) in ids:
                own += since
            since = []
    return own

def one_batch(batch):
    """Runs the cases of one run kind, case k in PATHS[k]; the paths without a case are left
    out of the instance table."""
    run = batch[0][0]
    lib = tempfile.mkdtemp(dir=work)
    found = []
    try:
        # The paths of the batch only; the others are left out of the instance table.
        for name in ["instances.qdxdat", "hotel1"] + PATHS[:len(batch)]:
            if name.endswith(".qdxdat"):
                shutil.copy(os.path.join(bases[run], name), lib)
            else:
                shutil.copytree(os.path.join(bases[run], name), os.path.join(lib, name))
        unused = ", ".join("'%s'" % p for p in PATHS[len(batch):])
        if unused:
            query(os.path.join(lib, "instances.qdxdat"),
                  "delete from instances where instance_path in (%s)" % unused)
        labels = []
        for path, (_, table, column, variant, _) in zip(PATHS, batch):
            labels.append("%s %s.%s %s (in %s)" % (run, table, column, variant, path))
            problem = spoil(os.path.join(lib, path, table + ".qdxdat"), table, column, variant)
            if problem:
                found.append(labels[-1] + ": " + problem)
        if found:
            return found
        rc, out = zr_run(lib, run)
        if rc != 0 or INTERNAL.search(out):
            found.append("%s: exit %d or an internal failure:\n%s"
                         % ("; ".join(labels), rc, out[-1500:]))
        if not has_status(lib, "hotel1", *OPTIMISED) or rows(lib, "hotel1", RESULT[run]) == 0:
            found.append("%s: hotel1 is not optimised (status %s)"
                         % ("; ".join(labels), statuses(lib, "hotel1")))
        errors = [l for l in out.splitlines() if l.startswith("ERROR:")]
        for path, label, (_, table, column, variant, _) in zip(PATHS, labels, batch):
            if not has_status(lib, path, 3):
                found.append("%s: %s's status rows (instance, code) are %s, not 3 for each of"
                             " its instances %s" % (label, path, statuses(lib, path),
                                                    ids_of(lib, path)))
            if variant == "empty":
                own = chunk_errors(errors, ids_of(lib, path))
                if not any(re.search(r"\b%s\b" % table, l, re.I) for l in own):
                    found.append("%s: no error naming the table among the errors of %s's"
                                 " instance:\n%s" % (label, path, "\n".join(own)))
            elif not any(names(table, column, l) for l in errors if in_path(path, l)):
                found.append("%s: no error naming the table and the column:\n%s"
                             % (label, "\n".join(l for l in errors if in_path(path, l))))
        told = [(path, label, case) for path, label, case in zip(PATHS, labels, batch) if case[4]]
        if told:
            # Data-quality mode only where it is asked for.
            quiet = ", ".join("'%s'" % p for p, _, c in zip(PATHS, labels, batch) if not c[4])
            if quiet:
                query(os.path.join(lib, "instances.qdxdat"),
                      "delete from instances where instance_path in (%s)" % quiet)
            rc, out = zr_run(lib, run, "DQMODE=1")
            if rc != 0 or INTERNAL.search(out):
                found.append("%s (DQ): exit %d or an internal failure:\n%s"
                             % ("; ".join(labels), rc, out[-1500:]))
            for path, label, (_, table, column, _, _) in told:
                for where, want in (("hotel1", 0), (path, 1)):
                    file = os.path.join(lib, where, "dq_messages.qdxdat")
                    findings = [] if not os.path.exists(file) else [
                        m for (m,) in query(file, "select message from dq_messages where"
                                            " error_lvl = 'ERROR' and upper(table_name) = ?",
                                            table.upper())
                        if names(table, column, m)]
                    # The finding names its data path, as the error does: one that another
                    # path's case gave, written here, is no finding of this path.
                    if len(findings) != want or not all(in_path(where, m) for m in findings):
                        found.append("%s (DQ): %s has %d findings of the table naming the"
                                     " column, not %d naming the path: %s"
                                     % (label, where, len(findings), want, findings))
        return found
    finally:
        shutil.rmtree(lib, ignore_errors=True)

# The clean libraries first: both paths optimised.
bases = {run: base_of(run) for run in reads if reads[run]}
for run, base in bases.items():
    lib = tempfile.mkdtemp(dir=work)
    shutil.copytree(base, lib, dirs_exist_ok=True)
    rc, out = zr_run(lib, run)
    for path in ["hotel1"] + PATHS:
        if rc != 0 or not has_status(lib, path, *OPTIMISED) or rows(lib, path, RESULT[run]) == 0:
            print("FAIL: %s: the clean library's %s is not optimised:\n%s" % (run, path, out[-2000:]))
            sys.exit(1)
    shutil.rmtree(lib)

cases = []
for run in bases:
    tables = dict(reads[run])
    if run == "o1":
        # The family tables' columns are those by_var_list names, and their value columns.
        for table in FAMILIES:
            file = os.path.join(bases[run], "hotel2", table + ".qdxdat")
            tables[table] = {c: "number" for c, _ in columns_of(file, table)}
    for table, columns in sorted(tables.items()):
        filled = rows(bases[run], "hotel2", table) > 0
        told = set()
        for column, kind in columns.items():
            variants = ["drop"]
            if kind == "number":
                variants += (["text_cell"] if filled else []) + ["declared_text"]
            for variant in variants:
                cases.append((run, table, column, variant, variant not in told))
                told.add(variant)
    # A table the run requires without rows.
    for table in sorted(required.get(run, [])):
        if table in reads[run] and rows(bases[run], "hotel2", table) > 0:
            cases.append((run, table, "", "empty", False))

# Tables the run requires without rows share runs of their own: their errors need not name the
# path, so each such table is empty in one path of its run alone, and its error is looked for
# among the errors of that path's instance only. The cases also run in data-quality mode share
# their runs, so that mode takes a run for every 24 of them.
batches = []
for run in bases:
    for kind in ("empty", True, False):
        alike = [c for c in cases if c[0] == run and
                 (c[3] == "empty" if kind == "empty" else c[3] != "empty" and c[4] == kind)]
        batches += [alike[k:k + len(PATHS)] for k in range(0, len(alike), len(PATHS))]
with ThreadPoolExecutor(max_workers=max(jobs, 1)) as pool:
    for found in pool.map(one_batch, batches):
        failures.extend(found)

print("%d cases in %d runs (%d in data-quality mode too)"
      % (len(cases), len(batches), sum(1 for c in cases if c[4])))
for f in failures:
    print("FAIL: " + f)
sys.exit(1 if failures else 0)
PY
status=$?
[ "$status" -eq 0 ] || failures=$((failures + 1))
echo "$failures failed"
[ "$failures" -eq 0 ]
