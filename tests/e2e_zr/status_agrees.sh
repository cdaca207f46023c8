#!/usr/bin/env bash
# The journal and optimization_status agree when an input table is spoilt mid-run: on a
# generated library of two paths (hotel1: instances 1 and 3, hotel2: 2 and 4), chunks of one
# instance, hotel2's demand_forecast is truncated by another process once instance 2's tables
# are staged. Instance 4, whose read meets the truncated table, fails: it is the one instance a
# fatal error message names, and the one status row that says so; instance 2's results, made
# from the table as it was, are published with its status 0.
#
# status_agrees.sh ZR SOURCE_DIR
set -u
. "$(dirname "$0")/common.sh"

two_hotels "$WORK/lib"

python3 - "$ZR" "$WORK/lib" <<'PY'
import os, re, sqlite3, subprocess, sys, tempfile, time

zr, lib = sys.argv[1], sys.argv[2]
failures = []
pause = lib + ".pause"
env = dict(os.environ, BELU_PAUSE_FILE=pause, BELU_PAUSE_AT="chunk")
command = [zr, "--lib", "lib=" + lib, "-e",
           "BELU INSTANCE_TABLE=lib.instances CURRENT_PERIOD=24472 WORKFLOW=1 "
           "MAX_NUM_INSTANCES=1;"]
forecast = os.path.join(lib, "hotel2", "demand_forecast.qdxdat")
pauses = 0
with tempfile.TemporaryFile("w+") as out:
    proc = subprocess.Popen(command, cwd=lib, stdout=out, stderr=subprocess.STDOUT, text=True,
                            env=env)
    while proc.poll() is None:
        if os.path.exists(pause):
            pauses += 1
            if pauses == 2:  # chunks 1 and 2 are over: instance 2's tables are staged
                os.truncate(forecast, os.path.getsize(forecast) // 2)
            os.remove(pause)
        time.sleep(0.01)
    out.seek(0)
    text = out.read()
open(lib + ".out", "w").write(text)
if proc.returncode != 0:
    failures.append("exit %d" % proc.returncode)
if pauses < 2:
    failures.append("the run paused %d times between chunks, fewer than 2" % pauses)
for bad in ("Assertion", "AddressSanitizer", "runtime error"):
    if bad in text:
        failures.append("the output holds '%s'" % bad)
named = sorted(int(i) for i in re.findall(
    r"set to a fatal error state: OPTIMIZATION_INSTANCE_ID=(\d+)", text))
if named != [4]:
    failures.append("the fatal error messages name instances %s, not 4 alone" % named)
status = {}
bid_price_ids = set()
for path in ("hotel1", "hotel2"):
    db = sqlite3.connect("file:%s?mode=ro" % os.path.join(lib, path, "optimization_status.qdxdat"),
                         uri=True)
    status.update({int(i): int(c) for i, c in db.execute(
        "select optimization_instance_id, status_code from optimization_status")})
    db.close()
    db = sqlite3.connect("file:%s?mode=ro" % os.path.join(lib, path, "bid_price.qdxdat"), uri=True)
    bid_price_ids |= {int(i) for (i,) in db.execute(
        "select distinct optimization_instance_id from bid_price")}
    db.close()
if status != {1: 0, 2: 0, 3: 0, 4: 3}:
    failures.append("optimization_status holds %s, not 3 (fatal) for instance 4 alone" % status)
if bid_price_ids != {1, 2, 3}:
    failures.append("bid_price holds instances %s, not 1, 2 and 3" % sorted(bid_price_ids))
for f in failures:
    print("FAIL: " + f + " (output in %s.out)" % lib)
print("%d failed" % len(failures))
sys.exit(1 if failures else 0)
PY
