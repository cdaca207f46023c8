#!/usr/bin/env python3
"""Runs of BELU while reports read every result table of the path in one read transaction.

Two reports (python's sqlite3, its default busy timeout of 5 s) each read all of the path's
result tables in one read transaction, one query a table in the order opposite to the commit's
(the order a run writes them in, from last to first; --order commit: in that order), 10 ms
after each query, and begin again at once, for as long as the runs go on. A report that holds a
table the commit locks late and reaches for one the commit holds waits for the commit as the
commit waits for it.

Counts the runs that failed the path (zr's exit not 0, or an ERROR line) among RUNS runs of each
zr given, in turn A B A B ..., on one library per zr, made once by scripts/gen_hotel.py and
scripts/make_library.sh. Prints one line per zr: its failures, and the words of the first.

    commit_readers_bench.py --work DIR [--runs 50] [--nights 14] [--room-types 3]
                            [--order reverse|commit] ZR [BASELINE_ZR]

The cost of the commit to a run without readers is measured apart, by timing `zr` runs of the
library the first zr's runs used (printed at the end) against the baseline's, paired.
"""
import argparse
import os
import shutil
import subprocess
import sys
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
STATEMENT = "BELU INSTANCE_TABLE=lib.instances CURRENT_PERIOD=24472 WORKFLOW=1;"
PATH = "hotel"
# The order a workflow-1 run writes the path's tables in, which its commit locks them in.
COMMIT_ORDER = ["bid_price", "price_decision", "occupancy_revenue_forecast", "overbooking",
                "bid_price_vector", "protection_level", "optimization_status"]

REPORT = r'''
import os, sqlite3, sys, time
folder, stop, pause = sys.argv[1], sys.argv[2], float(sys.argv[3])
tables = sys.argv[4:]
db = sqlite3.connect(os.path.join(folder, tables[0] + ".qdxdat"), isolation_level=None)
for i, t in enumerate(tables[1:]):
    db.execute("attach ? as r%d" % i, (os.path.join(folder, t + ".qdxdat"),))
schema = {tables[0]: "main"}
schema.update({t: "r%d" % i for i, t in enumerate(tables[1:])})
reads, errors = 0, 0
print("ready", flush=True)
while not os.path.exists(stop):
    try:
        db.execute("begin")
        for t in tables:
            db.execute('select count(*) from %s."%s"' % (schema[t], t)).fetchall()
            time.sleep(pause)
        db.execute("commit")
        reads += 1
    except sqlite3.Error as e:
        errors += 1
        if db.in_transaction:
            db.execute("rollback")
print(reads, errors, flush=True)
'''


def make_library(zr, lib, nights, room_types):
    csv = lib + ".csv"
    shutil.rmtree(csv, ignore_errors=True)
    shutil.rmtree(lib, ignore_errors=True)
    subprocess.run([sys.executable, os.path.join(SOURCE, "scripts", "gen_hotel.py"), "--out", csv,
                    "--nights", str(nights), "--room-types", str(room_types),
                    "--path-name", PATH], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["bash", os.path.join(SOURCE, "scripts", "make_library.sh"), csv, lib, zr],
                   check=True, stdout=subprocess.DEVNULL)
    shutil.rmtree(csv)


def run(zr, lib):
    started = time.monotonic()
    done = subprocess.run([zr, "--lib", "lib=" + lib, "-e", STATEMENT], cwd=lib,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          timeout=600)
    errors = [line for line in done.stdout.splitlines() if line.startswith("ERROR")]
    if done.returncode != 0 and not errors:
        errors = done.stdout.splitlines()[-3:]
    return done.returncode, errors, time.monotonic() - started


def result_tables(zr, lib):
    """The tables a run writes: the files of the path it changed."""
    folder = os.path.join(lib, PATH)
    before = {n: os.stat(os.path.join(folder, n)).st_mtime_ns for n in os.listdir(folder)}
    status, errors, _ = run(zr, lib)
    if status != 0:
        sys.exit("a run without readers failed: %d %s" % (status, errors[:2]))
    return sorted(n[:-len(".qdxdat")] for n in os.listdir(folder)
                  if n.endswith(".qdxdat") and
                  before.get(n) != os.stat(os.path.join(folder, n)).st_mtime_ns)


def runs_with_reports(zr, lib, order, stop):
    if os.path.exists(stop):
        os.unlink(stop)
    reports = [subprocess.Popen([sys.executable, "-c", REPORT, os.path.join(lib, PATH), stop, "0.01"]
                                + order, stdout=subprocess.PIPE, text=True) for _ in range(2)]
    for r in reports:
        r.stdout.readline()
    status, errors, took = run(zr, lib)
    open(stop, "w").close()
    said = [r.communicate(timeout=60)[0].split() for r in reports]
    return status, errors, took, said


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--work", required=True)
    parser.add_argument("--runs", type=int, default=50)
    parser.add_argument("--nights", type=int, default=14)
    parser.add_argument("--room-types", type=int, default=3)
    parser.add_argument("--order", choices=["reverse", "commit"], default="reverse",
                        help="the reports' order: the commit's, or the opposite (the default)")
    parser.add_argument("zr", nargs="+")
    args = parser.parse_args()
    args.zr = [os.path.abspath(zr) for zr in args.zr]
    os.makedirs(args.work, exist_ok=True)
    libs, tables = [], None
    for k, zr in enumerate(args.zr):
        lib = os.path.join(os.path.abspath(args.work), "lib%d" % k)
        make_library(zr, lib, args.nights, args.room_types)
        found = result_tables(zr, lib)
        if tables is not None and found != tables:
            sys.exit("the zrs write other tables: %s, %s" % (tables, found))
        tables = found
        libs.append(lib)
    if sorted(COMMIT_ORDER) != tables:
        sys.exit("the run writes other tables: %s" % tables)
    order = COMMIT_ORDER if args.order == "commit" else list(reversed(COMMIT_ORDER))
    print("the reports read:", " ".join(order))
    failed = [[] for _ in args.zr]
    times = [[] for _ in args.zr]
    reads = [[0, 0] for _ in args.zr]
    for i in range(args.runs):
        for k, zr in enumerate(args.zr):
            status, errors, took, said = runs_with_reports(
                zr, libs[k], order, os.path.join(args.work, "stop"))
            times[k].append(took)
            for s in said:
                reads[k][0] += int(s[0])
                reads[k][1] += int(s[1])
            if status != 0 or errors:
                failed[k].append((i + 1, status, errors[:1]))
    for k, zr in enumerate(args.zr):
        times[k].sort()
        print("%s: %d of %d runs failed the path; median run %.2f s; reports read %d times, "
              "%d failed" % (zr, len(failed[k]), args.runs, times[k][len(times[k]) // 2],
                              reads[k][0], reads[k][1]))
        if failed[k]:
            print("    runs %s; the first: exit %d, %s" % (
                ", ".join(str(f[0]) for f in failed[k]), failed[k][0][1], failed[k][0][2]))
    print("library of the first zr:", libs[0])


if __name__ == "__main__":
    main()
