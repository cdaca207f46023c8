#!/usr/bin/env python3
"""TSTBELU on stored test data spoilt one table at a time: every stored input table emptied in
turn, number columns set to values a test cannot use, and rows that the engine's loader refuses.
Every statement must end with its summary line and return code 0, never a signal or a
sanitizer's report (a zr that takes more than 2 GB is one: ASan's hard_rss_limit_mb); every test
that reads none of the spoilt tables must pass, also after a failed one; a test that reads a
spoilt table and printed an ERROR its clean run does not print must report itself failed; a
test of instance folders reports every case it has; and no statement writes into INPUT= or its
working directory.

A statement runs the tests that read the spoilt table and one that reads none after them. The
readers of a table of INPUT= are the tests whose part of a clean run printed "load <table>",
and tst_data_type for its own four tables; the marginal-revenue, RLP and forecast-extraction
tests read the folders that they name (unit_tests/belu/instance1*, unit_tests/belu/rlpInstance*,
opextract_9973). The statements on tables of INPUT= run forty to a start of zr, each on its own
copy, those of ROWS_REFUSED under TRACE= of the stored-data methods' debug tables (whose writers
take the values as stored; a debug table costs 25 ms, too much for every statement); a
statement of the marginal-revenue or the RLP test spoils one table in each of its folders at
once, since each folder is a case of its own in those tests. The clean data also runs under
TRACE= of every debug table and text.

Without --full, as CI runs it: every table emptied, and each folder test's folders all removed
at once; each number column of INPUT= set to -1 and to a value beyond an int (2147483648 in a
column of whole numbers, 1e308 in another), in tables that a test reads; the rows of
ROWS_REFUSED, whose readers must fail. 596 spoilings, about a minute on 2 busy cores. --full:
every number column set to 0, -1, 1e308 and 2147483648, and 2147483647 in a column of whole
numbers (1e308 alone in the folders, in every number column of every table).

sweep.py ZR MODULE_DIR INPUT_DIR [--full] [--jobs N]
  INPUT_DIR: the stored test data as import.sh made it."""
import argparse
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

RULE = "-" * 80
SUMMARY = re.compile(r"^Total Tests: (\d+), +Passed: (\d+), +Failed: (\d+)$", re.M)
OUTCOME = re.compile(r"^  (\S+) (succeeded|failed), owned by ", re.M)
STEP_END = re.compile(r"^zr: step TSTBELU ended with return code (\d+)$", re.M)
SANITIZER = re.compile(r"runtime error|AddressSanitizer|LeakSanitizer")
FOLDER_READERS = [("unit_tests/belu/instance1", "tst_belu_opt_mr"),
                  ("unit_tests/belu/rlpInstance", "tst_belu_opt_rlp"),
                  ("opextract_9973/", "tst_belu_opextract")]
DATA_TYPE_TABLES = {"testData", "date9fmt", "date9input", "dt21fmt"}
# Tests that read no table, or none of those spoilt, run after the readers: the first of these
# that comes after every reader in the registry (the last when none does).
BYSTANDERS = ["tst_belu_opt_func_ovbk", "tst_data_type"]
# Statements on tables of INPUT= per start of zr.
BATCH = 40
# The debug tables of the stored-data methods, which the statements of ROWS_REFUSED write.
METHOD_TRACE = ("qdx_out_decmps qdx_out_leg qdx_out_init_ovbk qdx_out_ocpn_rev_fcst "
                "qdx_out_ovbk_onbook_wash_los qdx_out_update_ovbk")
# Every debug table and text, on the clean data. The marginal-revenue test writes thousands of
# debug tables under qdx_out (a minute on 2 busy cores), and runs under "debug" alone.
FULL_TRACE = "debug opt_debug qdx_out " + METHOD_TRACE
MR_TRACE = "debug"
# Rows the engine's loader refuses, each (table, SQL, what): each reader must fail naming the
# row. A window that starts at the largest int; upgrade paths that lead back where they start; a
# capacity that no hotel has (2^31 - 1 rooms sized the leg optimisation's vectors by it: 24 GB);
# a remaining capacity of -2^31 (summed in the leg's debug table); a bucket whose leg demands
# start past its night's list; a stay of no night; a second parameter row, good or bad.
ROWS_REFUSED = [
    ("booking_window_config.qdxdat",
     "update booking_window_config set booking_window_start = 2147483647 "
     "where booking_window_id = 20", "booking_window_start 2147483647"),
    ("booking_window_config.qdxdat",
     "update booking_window_config set booking_window_start = -2147483648 "
     "where booking_window_id = 10", "booking_window_start -2147483648"),
    ("upgrade_path.qdxdat", "update upgrade_path set to_resource_id = from_resource_id",
     "an upgrade path into itself"),
    ("upgrade_path.qdxdat",
     "insert into upgrade_path select to_resource_id, from_resource_id from upgrade_path",
     "upgrade paths both ways"),
    ("resource_details.qdxdat",
     "update resource_details set effective_capacity = 2147483647", "capacities of 2^31 - 1"),
    ("resource_details.qdxdat",
     "update resource_details set remaining_capacity = -2147483648 where resource_id = 101",
     "a remaining capacity of -2^31"),
    ("resource_capacity.qdxdat",
     "update resource_capacity set effective_capacity = 2147483647", "capacities of 2^31 - 1"),
    ("bucket_demand.qdxdat", "update bucket_demand set start_index = 999", "start_index 999"),
    ("service_length_config.qdxdat", "insert into service_length_config values (0)",
     "a service length of 0"),
    ("onbook_wash_params.qdxdat",
     "insert into onbook_wash_params select * from onbook_wash_params", "a second row"),
    ("update_ovbk_params.qdxdat",
     "insert into update_ovbk_params select * from update_ovbk_params; "
     "update update_ovbk_params set dmd_dist = 7 where rowid = 1", "a bad row 1, a good row 2"),
]
# The ERROR lines of each test in the clean run (the RLP test's infeasible case prints one).
CLEAN_ERRORS = {}
# The case lines ("... Succeeded" or "... Failed") of each test in the clean run.
CLEAN_CASES = {}
CASE = re.compile(r"(Succeeded|Failed)$", re.M)
# What a test may write into INPUT=: the forecast extraction's own results, in the output folder
# beside its forecast tables, as the extraction writes them into a data path.
INPUT_WRITTEN = "opextract_9973/output/"

args = argparse.ArgumentParser()
args.add_argument("zr")
args.add_argument("modules")
args.add_argument("input")
args.add_argument("--full", action="store_true")
args.add_argument("--jobs", type=int, default=2)
args = args.parse_args()
work = tempfile.mkdtemp(prefix="tstbelu_sweep_")
failures = []
# A spoilt value that sizes memory by itself ends zr with a report instead of taking the machine.
child_env = dict(os.environ)
if "hard_rss_limit_mb" not in child_env.get("ASAN_OPTIONS", ""):
    child_env["ASAN_OPTIONS"] = ":".join(
        o for o in [child_env.get("ASAN_OPTIONS", ""), "hard_rss_limit_mb=2048"] if o)


def fail(text):
    failures.append(text)


def tables():
    """Every table file of the input, by its path below it."""
    found = []
    for folder, _, files in os.walk(args.input):
        for name in files:
            if name.endswith(".qdxdat"):
                found.append(os.path.relpath(os.path.join(folder, name), args.input))
    return sorted(found)


def table_name(rel):
    return os.path.basename(rel)[: -len(".qdxdat")]


def number_columns(rel):
    """(column, whole) for each column not declared as text: whole when every stored value of
    it is a whole number."""
    path = os.path.join(args.input, rel)
    with sqlite3.connect("file:" + path + "?mode=ro", uri=True) as db:
        table = table_name(rel)
        columns = []
        for _, name, declared, *_ in db.execute('pragma table_info("%s")' % table):
            if re.match(r"(VAR)?CHAR|TEXT", declared, re.I):
                continue
            values = [v for (v,) in db.execute('select "%s" from "%s"' % (name, table))
                      if v is not None]
            whole = all(isinstance(v, (int, float)) and float(v).is_integer() for v in values)
            columns.append((name, whole))
        return columns


def statement(run_text, folder, trace=""):
    return "TSTBELU RUN='%s' INPUT='%s/input' OUTPUT='%s/output' TRACE='%s';" % (
        run_text, folder, folder, trace)


def zr(statements, cwd):
    done = subprocess.run([args.zr, "--modpath", args.modules, "-e", " ".join(statements)],
                          cwd=cwd, capture_output=True, text=True, env=child_env)
    return done.returncode, done.stdout + done.stderr


def snapshot(folder):
    """Every file below folder: its size and time of change, by its path below folder."""
    found = {}
    for root, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            st = os.lstat(path)
            found[os.path.relpath(path, folder)] = (st.st_size, st.st_mtime_ns)
    return found


def written(before, after):
    """The files made or changed between two snapshots, but the test's own results."""
    return sorted(p for p in after if before.get(p) != after[p]
                  and not p.startswith(INPUT_WRITTEN))


def sections(out, names):
    """The part of a statement's output of each test that ran, by name, in the order run."""
    parts = out.split(RULE + "\n")[1:-1]
    return dict(zip(names, parts))


def selected(run_text, registry):
    """The tests a run text selects, by the runner's rule (a name in the text or the text in
    a name), in registry order."""
    return [n for n in registry if n in run_text or run_text in n]


# ---- The clean run: every test passes, and which test loads which table of INPUT= ----------------

def clean_run():
    folder = os.path.join(work, "clean")
    make_folder(folder, [])
    code, out = zr([statement("", folder)], folder)
    registry = [name for name, _ in OUTCOME.findall(out)]
    if code != 0 or SUMMARY.search(out) is None or any(o != "succeeded" for _, o in
                                                       OUTCOME.findall(out)):
        print("FAIL: the clean run did not pass (zr exit %d)\n%s" % (code, out[-3000:]))
        sys.exit(1)
    loads = {}
    for name, part in sections(out, registry).items():
        for table in re.findall(r"^load (\S+)$", part, re.M):
            loads.setdefault(table, set()).add(name)
        CLEAN_ERRORS[name] = set(re.findall(r"^ERROR.*$", part, re.M))
        CLEAN_CASES[name] = len(CASE.findall(part))
    shutil.rmtree(folder)
    return registry, loads


def traced_run(registry):
    """The clean data under TRACE= of every debug table and text: every test passes, writes its
    debug tables into OUTPUT= alone, and shows what TRACE= asks also after a test that sets
    debug flags of its own (each stored-data method logs its start under opt_debug)."""
    folder = os.path.join(work, "traced")
    make_folder(folder, [])
    before = snapshot(os.path.join(folder, "input"))
    others = " ".join(n for n in registry if n != "tst_belu_opt_mr")
    code, out = zr([statement(others, folder, FULL_TRACE),
                    statement("tst_belu_opt_mr", folder, MR_TRACE)], folder)
    ends = list(STEP_END.finditer(out))
    outcomes = OUTCOME.findall(out)
    if code != 0 or len(ends) != 2 or any(e.group(1) != "0" for e in ends) or \
            SANITIZER.search(out) or len(SUMMARY.findall(out)) != 2 or \
            any(o != "succeeded" for _, o in outcomes):
        fail("the clean data under TRACE= (zr exit %d)\n%s" % (code, out[-3000:]))
    parts = sections(out[:ends[0].end()] if ends else out, others.split())
    for name, part in parts.items():
        if name.startswith("tst_belu_opt_auto_") and not re.search(r"^opt_debug", part, re.M):
            fail("the clean data under TRACE=: %s printed no opt_debug line" % name)
    changed = written(before, snapshot(os.path.join(folder, "input")))
    if changed:
        fail("the clean data under TRACE= wrote into INPUT=: %s" % ", ".join(changed))
    stray = sorted(set(os.listdir(folder)) - {"input", "output", "unit_tests"})
    if stray:
        fail("the clean data under TRACE= wrote into its working directory: %s"
             % ", ".join(stray))
    shutil.rmtree(folder)


def bystander(readers, registry):
    after = max(registry.index(r) for r in readers) if readers else -1
    chosen = [b for b in BYSTANDERS if b not in readers and registry.index(b) > after]
    return chosen[0] if chosen else BYSTANDERS[0]


def readers_of(rel, loads):
    for prefix, test in FOLDER_READERS:
        if rel.startswith(prefix):
            return {test}
    table = table_name(rel)
    if table in DATA_TYPE_TABLES:
        return {"tst_data_type"}
    return loads.get(table, set())


# ---- Spoilings -----------------------------------------------------------------------------------

def make_folder(folder, spoilings, folders=True):
    """A copy of the input in folder/input with the spoilings done, an empty output folder,
    and unit_tests/ beside them for the tests that read it from the working directory; without
    folders, the copy leaves out unit_tests/, which only the folders' tests read."""
    ignore = None if folders else shutil.ignore_patterns("unit_tests")
    shutil.copytree(args.input, os.path.join(folder, "input"), ignore=ignore)
    os.makedirs(os.path.join(folder, "output"))
    if folders:
        os.symlink("input/unit_tests", os.path.join(folder, "unit_tests"))
    for rel, column, value in spoilings:
        if column == REMOVED:
            shutil.rmtree(os.path.join(folder, "input", rel))
            continue
        with sqlite3.connect(os.path.join(folder, "input", rel)) as db:
            if column is None:
                db.execute('delete from "%s"' % table_name(rel))
            elif column == REFUSED:
                db.executescript(value)
            else:
                db.execute('update "%s" set "%s" = %s' % (table_name(rel), column, value))


# The column of a spoiling that removes a folder, and of one that runs SQL of ROWS_REFUSED.
REMOVED = "<removed>"
REFUSED = "<refused>"


def describe(spoiling):
    rel, column, value = spoiling
    if column is None:
        return "%s emptied" % rel
    if column == REMOVED:
        return "%s removed" % rel
    if column == REFUSED:
        return "%s: %s" % (rel, value)
    return "%s.%s = %s" % (rel, column, value)


def spoilings_of(rel):
    """The spoilings of one table."""
    found = [(rel, None, None)]
    in_folder = "/" in rel
    columns = number_columns(rel)
    if in_folder:
        # The engine's loader refuses the row as it refuses a missing table's rows: the case
        # fails alike; CI keeps the emptied tables.
        if args.full:
            found += [(rel, name, "1e308") for name, _ in columns]
    else:
        for name, whole in columns:
            values = ["0", "-1", "1e308", "2147483648"] + (["2147483647"] if whole else []) \
                if args.full else ["-1", "2147483648" if whole else "1e308"]
            found += [(rel, name, v) for v in values]
    return found


# ---- Checks --------------------------------------------------------------------------------------

def check_statement(out, run_text, registry, spoilings, readers, code):
    """The checks of one statement's output (code: zr's exit status, None when more
    statements ran in the same zr)."""
    what = "; ".join(describe(s) for s in spoilings)
    summary = SUMMARY.search(out)
    if summary is None or SANITIZER.search(out) or (code is not None and code != 0):
        fail("%s: no summary line, or a sanitizer's report (zr exit %s)\n%s"
             % (what, code, out[-2500:]))
        return
    ran = selected(run_text, registry)
    if int(summary.group(1)) != len(ran):
        fail("%s: %s, expected %d tests" % (what, summary.group(0), len(ran)))
    outcomes = dict(OUTCOME.findall(out))
    parts = sections(out, ran)
    must_fail = any(s[1] in (REFUSED, REMOVED) for s in spoilings)
    for name in ran:
        part = parts.get(name, "")
        if name not in readers and outcomes.get(name) != "succeeded":
            fail("%s: %s, which reads none of it, failed\n%s" % (what, name, part))
        new_errors = set(re.findall(r"^ERROR.*$", part, re.M)) - CLEAN_ERRORS.get(name, set())
        if name in readers and outcomes.get(name) == "succeeded" and new_errors:
            fail("%s: %s passed after an ERROR\n%s" % (what, name, "\n".join(sorted(new_errors))))
        if name in readers and must_fail and (outcomes.get(name) != "failed" or
                                             not new_errors and spoilings[0][1] == REFUSED):
            fail("%s: %s, which reads it, did not fail naming it\n%s" % (what, name, part))
        if len(CASE.findall(part)) != CLEAN_CASES.get(name, 0):
            fail("%s: %s reported %d of its %d cases\n%s"
                 % (what, name, len(CASE.findall(part)), CLEAN_CASES.get(name, 0), part[-2500:]))


def run_batch(index, batch, registry):
    """Statements on tables of INPUT= (no folder of a test), one folder each, in one zr; the
    statements after one that never ended run again in another."""
    base = os.path.join(work, "batch%d" % index)
    pending = []
    inputs = {}
    for k, (spoiling, readers, run_text) in enumerate(batch):
        folder = os.path.join(base, str(k))
        make_folder(folder, [spoiling], folders=False)
        inputs[folder] = snapshot(os.path.join(folder, "input"))
        trace = METHOD_TRACE if spoiling[1] == REFUSED else ""
        pending.append((statement(run_text, folder, trace), spoiling, readers, run_text))
    while pending:
        code, out = zr([p[0] for p in pending], base)
        # Each statement's output ends with its step line.
        start = 0
        ended = list(STEP_END.finditer(out))
        for end, (_, spoiling, readers, run_text) in zip(ended, pending):
            if end.group(1) != "0":
                fail("%s: return code %s" % (describe(spoiling), end.group(1)))
            check_statement(out[start:end.end()], run_text, registry, [spoiling], readers, None)
            start = end.end()
        if len(ended) < len(pending):
            fail("%s: the statement never ended (zr exit %d)\n%s"
                 % (describe(pending[len(ended)][1]), code, out[start:][-2500:]))
        elif code != 0 or SANITIZER.search(out[start:]):
            fail("zr of batch %d ended with %d\n%s" % (index, code, out[start:][-2500:]))
        pending = pending[len(ended) + 1:]
    for folder, before in inputs.items():
        changed = written(before, snapshot(os.path.join(folder, "input")))
        if changed:
            fail("%s: written into INPUT=: %s" % (folder, ", ".join(changed)))
    stray = sorted(set(os.listdir(base)) - set(os.path.basename(f) for f in inputs))
    if stray:
        fail("batch %d wrote into its working directory: %s" % (index, ", ".join(stray)))
    shutil.rmtree(base)


def run_slot(name, spoilings, registry, run_text, readers):
    """One statement on spoilt folders of one test, in its own working directory."""
    folder = os.path.join(work, name)
    make_folder(folder, spoilings)
    code, out = zr([statement(run_text, folder)], folder)
    check_statement(out, run_text, registry, spoilings, readers, code)
    shutil.rmtree(folder)


def refused_rows():
    """The spoilings of ROWS_REFUSED."""
    return [(rel, REFUSED, sql) for rel, sql, _ in ROWS_REFUSED]


def main():
    registry, loads = clean_run()
    batches, slots = [], {}
    for rel in tables():
        readers = readers_of(rel, loads)
        refused = [s for s in refused_rows() if s[0] == rel]
        for spoiling in spoilings_of(rel) + refused:
            if not readers and spoiling[1] is not None and not args.full:
                continue  # no test reads it: emptied once, not spoilt by value
            run_text = " ".join(sorted(readers) + [bystander(readers, registry)])
            folder_test = next((t for p, t in FOLDER_READERS[:2] if rel.startswith(p)), None)
            if folder_test is None:
                batches.append((spoiling, readers, run_text))
            else:
                # One spoilt table per folder of the test in each statement.
                queue = slots.setdefault(folder_test, {}).setdefault(os.path.dirname(rel), [])
                queue.append(spoiling)
    jobs = [(traced_run, (registry,))]
    for k in range(0, len(batches), BATCH):
        jobs.append((run_batch, (k // BATCH, batches[k:k + BATCH], registry)))
    # Each folder test with all its folders gone: every case fails, and the test goes on.
    removed = 0
    for prefix, test in FOLDER_READERS[:2]:
        parent = os.path.dirname(prefix)
        gone = [(os.path.join(parent, d), REMOVED, None)
                for d in sorted(os.listdir(os.path.join(args.input, parent)))
                if os.path.join(parent, d).startswith(prefix)]
        removed += 1
        jobs.append((run_slot, ("%s_removed" % test, gone, registry,
                                test + " " + bystander({test}, registry), {test})))
    for test, folders in slots.items():
        depth = max(len(q) for q in folders.values())
        for k in range(depth):
            spoilt = [q[k] for q in folders.values() if k < len(q)]
            jobs.append((run_slot, ("%s_%d" % (test, k), spoilt, registry,
                                    test + " " + bystander({test}, registry), {test})))
    with ThreadPoolExecutor(args.jobs) as pool:
        for done in [pool.submit(f, *a) for f, a in jobs]:
            done.result()
    statements = len(batches) + sum(len(q) for f in slots.values() for q in f.values()) + removed
    print("%d spoilings, %d zr runs" % (statements, len(jobs)))
    shutil.rmtree(work, ignore_errors=True)
    for text in failures:
        print("FAIL: " + text)
    if failures:
        print("FAIL: %d of the checks" % len(failures))
        sys.exit(1)
    print("PASS")


main()
