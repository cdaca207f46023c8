#!/usr/bin/env bash
# A result table another program holds in a write transaction while the run publishes (a
# rollback journal: BEGIN IMMEDIATE and a DELETE on hotel1/bid_price, its journal live beside
# the table), on the two-hotel library after an earlier run:
#   - held through the run: hotel1 fails after the wait, in an ERROR naming the table and the
#     holder's process, and every file of hotel1 (the live journal too) is byte for byte as
#     before; hotel2 holds exactly a clean run's tables; the program's COMMIT then succeeds and
#     its change is in the table;
#   - let go within the wait (the program commits once the run has made hotel1's tables ready
#     to go in place): hotel1 is published, holding exactly a clean run's tables, and the
#     program's COMMIT succeeded;
#   - a report in a read transaction on hotel1's protection_level that, once the run waits for
#     it, goes on to read hotel1's bid_price and then ends within the wait: the run keeps no
#     table of the path from the report while it waits for another, so the report reads and
#     ends, and hotel1 is published.
#
# held_results.sh ZR SOURCE_DIR
set -u
. "$(dirname "$0")/common.sh"

two_hotels "$WORK/earlier"

python3 - "$ZR" "$WORK" <<'PY'
import hashlib, os, shutil, subprocess, sys, time
from e2e_common import (STATEMENT, earlier_and_complete, fail, finish, input_tables, query,
                        result_digest)

zr, work = sys.argv[1], sys.argv[2]
INPUTS = {n[: -len(".qdxdat")] for n in input_tables(work)}


def run(lib):
    proc = subprocess.run([zr, "--lib", "lib=" + lib, "-e", STATEMENT + ";"], cwd=lib,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          timeout=300)
    return proc.returncode, proc.stdout


def files(folder):
    """Every file right in folder, by name, as its bytes' digest."""
    out = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            with open(path, "rb") as f:
                out[name] = hashlib.sha256(f.read()).hexdigest()
    return out


# The other program: a write transaction on the table in rollback-journal mode, its journal on
# disk, held until it reads a line (or, with "when-ready", until the run has made hotel1's
# tables ready to go in place); it then commits and says how that went.
HOLDER = r'''
import os, select, sqlite3, sys, time
path, aside = sys.argv[1], sys.argv[2]
db = sqlite3.connect(path, isolation_level=None, timeout=30)
db.execute("pragma journal_mode=delete")
db.execute("begin immediate")
db.execute("delete from bid_price where rowid = (select min(rowid) from bid_price)")
if not os.path.exists(path + "-journal"):
    print("no journal", flush=True)
    sys.exit(1)
print("ready", flush=True)
while True:
    if sys.argv[3] == "when-ready" and os.path.exists(aside):
        time.sleep(0.3)
        break
    if select.select([sys.stdin], [], [], 0.005)[0]:
        break
try:
    db.execute("commit")
    print("committed", flush=True)
except sqlite3.Error as e:
    print("commit failed: %s" % e, flush=True)
'''

earlier, complete = earlier_and_complete(work, run)
COMPLETE = {p: result_digest(os.path.join(complete, p), INPUTS) for p in ("hotel1", "hotel2")}
ROWS = query(os.path.join(earlier, "hotel1", "bid_price.qdxdat"), "select count(*) from bid_price")
ROWS = ROWS[0][0]
if ROWS < 2:
    fail("the earlier bid_price holds %d rows" % ROWS)


def case(name, when):
    lib = os.path.join(work, name)
    shutil.copytree(earlier, lib)
    hotel1 = os.path.join(lib, "hotel1")
    table = os.path.join(hotel1, "bid_price.qdxdat")
    # Where the run keeps the earlier table aside once hotel1's tables are ready to go in place.
    aside = os.path.join(hotel1, ".replace", "bid_price.qdxdat-old")
    holder = subprocess.Popen([sys.executable, "-c", HOLDER, table, aside, when],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    where = "%s (output in %s.out)" % (name, name)
    try:
        if holder.stdout.readline().strip() != "ready":
            fail("%s: the holding program did not start its transaction" % where)
            return
        before = files(hotel1)
        started = time.monotonic()
        code, out = run(lib)
        took = time.monotonic() - started
        open(os.path.join(work, name + ".out"), "w").write(out)
        after = files(hotel1)
        try:
            holder.stdin.write("commit\n")
            holder.stdin.flush()
        except BrokenPipeError:
            pass
        said = holder.stdout.readline().strip()
        holder.wait(timeout=60)
        if code != 0:
            fail("%s: exit %d" % (where, code))
        for bad in ("Assertion", "AddressSanitizer", "runtime error", "Diagnostic Record"):
            if bad in out:
                fail("%s: the output holds '%s'" % (where, bad))
        if said != "committed":
            fail("%s: the other program's COMMIT: %s" % (where, said))
        if result_digest(os.path.join(lib, "hotel2"), INPUTS) != COMPLETE["hotel2"]:
            fail("%s: hotel2 does not hold exactly a clean run's tables" % where)
        stage = os.path.join(hotel1, ".replace")
        if os.path.isdir(stage) and os.listdir(stage):
            fail("%s: hotel1's staging folder holds %s" % (where, sorted(os.listdir(stage))))
        if when == "held":
            error = [line for line in out.splitlines()
                     if line.startswith("ERROR: data path 'hotel1' cannot take results: ")]
            wanted = ("'hotel1/bid_price.qdxdat' is held by another program: process %d holds "
                      "a write transaction on it, with its journal "
                      "'hotel1/bid_price.qdxdat-journal'; it still held it after 2 seconds"
                      % holder.pid)
            if not error or wanted not in error[0]:
                fail("%s: no ERROR for hotel1 holding \"%s\"" % (where, wanted))
            if "Instances 1, 3 failed" not in out:
                fail("%s: hotel1's instances are not said to have failed" % where)
            if took < 2:
                fail("%s: the run took %.1f s, less than the 2 s wait" % (where, took))
            if after != before:
                changed = sorted(n for n in set(before) | set(after)
                                 if before.get(n) != after.get(n))
                fail("%s: hotel1's files changed: %s" % (where, changed))
            left = query(table, "select count(*) from bid_price")[0][0]
            if left != ROWS - 1:
                fail("%s: bid_price holds %d rows after the commit, not %d" % (where, left,
                                                                                ROWS - 1))
        else:
            errors = [line for line in out.splitlines() if "ERROR" in line]
            if errors:
                fail("%s: the output holds %s" % (where, errors))
            if result_digest(hotel1, INPUTS) != COMPLETE["hotel1"]:
                fail("%s: hotel1 does not hold exactly a clean run's tables" % where)
        if os.path.exists(table + "-journal"):
            fail("%s: a journal is left beside bid_price" % where)
    finally:
        if holder.poll() is None:
            holder.kill()
            holder.wait()
    print("ran: " + name)


# The report: its read transaction on protection_level open from before the run; once the run
# has hotel1's tables ready to go in place (and waits for this one), it reads bid_price too, then
# ends, and says how long that read waited.
REPORT = r'''
import os, sqlite3, sys, time
folder, aside = sys.argv[1], sys.argv[2]
db = sqlite3.connect(os.path.join(folder, "protection_level.qdxdat"), isolation_level=None,
                     timeout=30)
db.execute("attach database ? as other", (os.path.join(folder, "bid_price.qdxdat"),))
db.execute("begin")
db.execute("select count(*) from main.protection_level").fetchall()
print("ready", flush=True)
while not os.path.exists(aside):
    time.sleep(0.005)
time.sleep(0.3)
started = time.monotonic()
db.execute("select count(*) from other.bid_price").fetchall()
waited = time.monotonic() - started
db.execute("commit")
print("read bid_price after %.2f s" % waited, flush=True)
'''


def report_case():
    name = "report"
    lib = os.path.join(work, name)
    shutil.copytree(earlier, lib)
    hotel1 = os.path.join(lib, "hotel1")
    aside = os.path.join(hotel1, ".replace", "bid_price.qdxdat-old")
    report = subprocess.Popen([sys.executable, "-c", REPORT, hotel1, aside],
                              stdout=subprocess.PIPE, text=True)
    where = "%s (output in %s.out)" % (name, name)
    try:
        if report.stdout.readline().strip() != "ready":
            fail("%s: the report did not start its transaction" % where)
            return
        code, out = run(lib)
        open(os.path.join(work, name + ".out"), "w").write(out)
        said = report.stdout.readline().strip()
        report.wait(timeout=60)
        if code != 0:
            fail("%s: exit %d" % (where, code))
        errors = [line for line in out.splitlines() if "ERROR" in line]
        if errors:
            fail("%s: the output holds %s" % (where, errors))
        if not said.startswith("read bid_price after "):
            fail("%s: the report: '%s'" % (where, said))
        elif float(said.split()[-2]) >= 1:
            fail("%s: the report's read of bid_price waited for the run: %s" % (where, said))
        for p in ("hotel1", "hotel2"):
            if result_digest(os.path.join(lib, p), INPUTS) != COMPLETE[p]:
                fail("%s: %s does not hold exactly a clean run's tables" % (where, p))
    finally:
        if report.poll() is None:
            report.kill()
            report.wait()
    print("ran: " + name)


case("held", "held")
case("let_go", "when-ready")
report_case()
finish()
PY
