#!/usr/bin/env bash
# What a table file from another program declares and holds costs at most its own data path:
# hotel2's instance_parameter is made anew with its text columns declared at widths of every
# kind (below 1, the widest a text column is and one past it, widths that wrap an int or a
# record's size, widths of megabytes and a gigabyte, one under a 4 GB limit of address space),
# or declared TEXT, without a width, and read as they are or with a row of a forecast instance
# no one runs holding a text of 16 MB. A width or a value the engine does not read fails
# hotel2's instances (status 3) with one ERROR naming the table file and the column, and in
# data-quality mode a finding in hotel2's dq_messages; hotel1 is optimised and published either
# way, the run ends with exit status 0, never a crash, an assertion or a failed chunk. Widths
# the engine reads run both hotels.
#
# input_widths.sh ZR SOURCE_DIR
set -u
. "$(dirname "$0")/common.sh"

two_hotels "$WORK/base"

# Whether zr starts under a limit of 4 GB of address space: a sanitized build reserves far
# more for its shadow memory and cannot.
LIMIT_KB=$((4 * 1024 * 1024))
LIMIT=$({ (ulimit -v "$LIMIT_KB" && "$ZR" --help >/dev/null 2>&1) && echo yes || echo no; } 2>/dev/null)

python3 - "$ZR" "$WORK" "$LIMIT" "$LIMIT_KB" <<'PY'
import os, shutil, sqlite3, subprocess, sys, threading, time
from concurrent.futures import ThreadPoolExecutor

zr, work, limit, limit_kb = sys.argv[1], sys.argv[2], sys.argv[3] == "yes", int(sys.argv[4])
FILE = "hotel2/instance_parameter.qdxdat"
RANGE = ", and a text column is from 1 to 32767 bytes wide"
LONG = 16 * 1024 * 1024

def declared(column, type_):
    return "table file '%s': column '%s' is declared '%s'%s" % (FILE, column, type_, RANGE)

def both(type_, dq=False):
    """Both text columns declared type_, which is refused: the first is named."""
    return (type_, type_, 0, False, declared("parameter_name", type_), dq)

def value(type_, limited=False):
    """parameter_value declared type_, which is refused."""
    return ("CHAR(32)", type_, 0, limited, declared("parameter_value", type_), False)

# name: (type of parameter_name, type of parameter_value, bytes of the extra row's value,
#        under the address-space limit, the ERROR's text or None when both hotels run,
#        also in data-quality mode)
CASES = {
    "CHAR(-1)": both("CHAR(-1)"),
    "CHAR(0)": both("CHAR(0)"),
    "CHAR(32767)": ("CHAR(32)", "CHAR(32767)", 0, False, None, False),
    "CHAR(32768)": value("CHAR(32768)"),
    "CHAR(2147483647)": both("CHAR(2147483647)", dq=True),
    "CHAR(2147483648)": both("CHAR(2147483648)"),
    "CHAR(99999999999)": both("CHAR(99999999999)"),
    "CHAR(16000000)": value("CHAR(16000000)"),
    "CHAR(1073741824)": value("CHAR(1073741824)"),
    "CHAR(2000000) under 4 GB": value("CHAR(2000000)", limited=True),
    "TEXT": ("TEXT", "TEXT", 0, False, None, False),
    "TEXT, a value of 16 MB": ("TEXT", "TEXT", LONG, False,
                               "table file '%s': column 'parameter_value' of table "
                               "'instance_parameter' in row " % FILE, True),
}
BAD = ("Assertion", "AddressSanitizer", "runtime error", "return code 9999", "Out of memory",
       "Segmentation", "Diagnostic Record")
failures = []
seconds = {}

def rows(path, sql):
    """The query's rows, or the error's text when the table is not there as it should be."""
    try:
        with sqlite3.connect(path) as db:
            return [r for r in db.execute(sql)]
    except sqlite3.Error as e:
        return str(e)

def remake(path, name_type, value_type, extra):
    """instance_parameter with its text columns declared as given, its rows kept, and an extra
    row of forecast instance 99 (no instance of the run) with a value of extra bytes."""
    with sqlite3.connect(path) as db:
        db.execute('create table remade ("instance_id" DOUBLE, "instance_type" DOUBLE, '
                   '"parameter_name" %s, "parameter_value" %s)' % (name_type, value_type))
        db.execute("insert into remade select instance_id, instance_type, parameter_name, "
                   "parameter_value from instance_parameter")
        db.execute("drop table instance_parameter")
        db.execute("alter table remade rename to instance_parameter")
        if extra:
            db.execute("insert into instance_parameter values (99, 1, 'note', ?)", ("x" * extra,))

def run(name, case, dq):
    name_type, value_type, extra, limited, text, _ = case
    label = name + (" (dq)" if dq else "")
    lib = os.path.join(work, "lib_%d%s" % (list(CASES).index(name), "_dq" if dq else ""))
    shutil.rmtree(lib, ignore_errors=True)
    shutil.copytree(os.path.join(work, "base"), lib)
    remake(os.path.join(lib, FILE), name_type, value_type, extra)
    statement = ("BELU INSTANCE_TABLE=lib.instances CURRENT_PERIOD=24472 WORKFLOW=1%s;"
                 % (" DQMODE=1" if dq else ""))
    command = [zr, "--lib", "lib=" + lib, "-e", statement]
    if limited and limit:
        command = ["bash", "-c", 'ulimit -v %d && exec "$@"' % limit_kb, "zr"] + command
    elif limited:
        with lock:
            print("note: %s runs without the limit of address space, which the sanitized zr "
                  "cannot start under" % label)
    start = time.time()
    p = subprocess.run(command, cwd=lib, capture_output=True, text=True, errors="replace",
                       timeout=600)
    seconds[label] = time.time() - start
    out = p.stdout + p.stderr
    problems = []
    if p.returncode != 0:
        problems.append("exit status %d" % p.returncode)
    problems += ["'%s' in the output" % b for b in BAD if b in out]
    errors = [l for l in out.splitlines() if l.startswith("ERROR: ")]
    if text is None:
        if errors:
            problems.append("an error: %s" % errors[0])
    else:
        named = [l for l in errors if text in l]
        if len(named) != 1:
            problems.append("%d lines 'ERROR: ...%s...'" % (len(named), text))
        elif extra and "holds a text of %d bytes" % extra not in named[0]:
            problems.append("the error does not give the value's length: %s" % named[0])
    if dq:
        if out.count("Running in DQ mode, skipping optimization.") < 2:
            problems.append("not every chunk was checked")
        found = rows(os.path.join(lib, "hotel2/dq_messages.qdxdat"),
                     "select table_name, message from dq_messages where error_lvl = 'ERROR'")
        if isinstance(found, str) or not any(t == "INSTANCE_PARAMETER" and text in m
                                             for t, m in found):
            problems.append("no finding of INSTANCE_PARAMETER in hotel2's dq_messages: %r"
                            % found[:3])
    else:
        for path, expected in (("hotel1", "0,0"), ("hotel2", "0,0" if text is None else "3,3")):
            found = rows(os.path.join(lib, path, "optimization_status.qdxdat"),
                         "select status_code from optimization_status "
                         "order by optimization_instance_id")
            status = found if isinstance(found, str) else ",".join(str(int(r[0])) for r in found)
            if status != expected:
                problems.append("%s's statuses are %s, not %s" % (path, status, expected))
        published = rows(os.path.join(lib, "hotel1/bid_price.qdxdat"),
                         "select count(distinct optimization_instance_id) from bid_price")
        if published != [(2,)]:
            problems.append("hotel1's bid_price holds %r instances, not 2" % published)
    shutil.rmtree(lib, ignore_errors=True)
    if problems:
        with lock:
            failures.append(label)
            print("FAIL: %s: %s" % (label, "; ".join(problems)))
            for line in out.splitlines()[-15:]:
                print("    out: " + line)

# Three runs at a time, each in a copy of its own: a start of the sanitized zr is most of a
# case's time.
lock = threading.Lock()
runs = [(name, case, False) for name, case in CASES.items()]
runs += [(name, case, True) for name, case in CASES.items() if case[5]]
with ThreadPoolExecutor(3) as pool:
    for done in [pool.submit(run, *r) for r in runs]:
        done.result()
print("runs: %s" % ", ".join("%s %.1f s" % (k, v) for k, v in seconds.items()))
print("%d failed" % len(failures))
sys.exit(1 if failures else 0)
PY
