#!/usr/bin/env bash
# A data path's folder name is the user's, case by case on a generated library of two paths
# (hotel1 holds instances 1 and 3, hotel2 holds 2 and 4), workflow 1. Each case renames
# hotel1 (or both) in a fresh copy and points the instance table at the new names, then:
#   - a name holding a quote, parenthesis, semicolon, a letter outside ASCII or what a URI gives
#     a meaning to ('#', '?', '%', or "file:" at its start) runs, and its folder holds exactly
#     the result tables a run of the library as generated writes;
#   - so does hotel2 moved four folders deep in a library whose own name brings hotel2's
#     absolute name to 600 bytes, past SQLite's limit for a file's full name; and to each side
#     of the longest name by which SQLite records a commit across the path's files, 465 bytes
#     (its longest file name, 511 bytes, less "/", the longest result table's file name,
#     occupancy_revenue_forecast.qdxdat, and the super-journal's "-mjXXXXXX9XX"): at 465 the
#     run commits across the files (SQLite makes its super-journal beside them, seen by
#     strace), at 466 and 512 table by table, and each path ends whole;
#   - a name the table services cannot be given (a control character; a letter outside ASCII
#     in a Latin-1 session) leaves out that path's instances with an error naming it, and the
#     other path is published as in a clean run;
#   - when no path can be given, the run ends with an error and the status of a run whose
#     every path is missing;
#   - never an internal check or a sanitizer's report.
#
# folder_names.sh ZR SOURCE_DIR
set -u
. "$(dirname "$0")/common.sh"
command -v strace >/dev/null || { echo "FAIL: strace is missing"; exit 1; }
strace -f -qq -o /dev/null true || { echo "FAIL: strace cannot trace here"; exit 1; }

two_hotels "$WORK/generated"

python3 - "$ZR" "$WORK" <<'PY'
import hashlib, os, re, shutil, sqlite3, subprocess, sys, urllib.parse
from concurrent.futures import ThreadPoolExecutor

zr, work = sys.argv[1], sys.argv[2]
STATEMENT = "BELU INSTANCE_TABLE=lib.instances CURRENT_PERIOD=24472 WORKFLOW=1;"
UTF8, LATIN1 = "ZRNLS.JOV_SESSION_CEI=20", "ZRNLS.JOV_SESSION_CEI=29"
generated = os.path.join(work, "generated")
INPUTS = sorted(os.listdir(os.path.join(generated, "hotel1")))
failures = []


def fail(text):
    failures.append(text)


def run(lib, encoding=UTF8, traced=None):
    """traced: a file that takes the names of the files zr opens (strace)."""
    watch = ["strace", "-f", "-qq", "-s", "4096", "-e", "trace=open,openat", "-o", traced] \
        if traced else []
    # LeakSanitizer stops the process's threads with ptrace, which a traced process cannot.
    env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0") \
        if traced else None
    done = subprocess.run(watch + [zr, "--set", encoding, "--lib", "lib=" + lib, "-e", STATEMENT],
                          cwd=lib, capture_output=True, text=True, errors="replace", env=env)
    return done.returncode, done.stdout + done.stderr


def digest(folder):
    """Names and sorted rows of every table file of a data path but its inputs."""
    h = hashlib.sha256()
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".qdxdat") or name in INPUTS:
            continue
        h.update(name.encode() + b"\0")
        db = sqlite3.connect("file:" + urllib.parse.quote(os.path.join(folder, name)) + "?mode=ro",
                             uri=True)
        rows = sorted(repr(r) for r in
                      db.execute('select * from "%s"' % name[: -len(".qdxdat")]).fetchall())
        db.close()
        h.update("\n".join(rows).encode())
    return h.hexdigest()


def untouched(folder):
    """Only the inputs, and nothing left in the staging folder when the run made it."""
    stage = os.path.join(folder, ".replace")
    if os.path.isdir(stage) and os.listdir(stage):
        return False
    return sorted(n for n in os.listdir(folder) if n != ".replace") == INPUTS


def copy_renamed(lib, names):
    """A copy of the library whose data paths are renamed by names (old -> new)."""
    shutil.copytree(generated, lib)
    db = sqlite3.connect(os.path.join(lib, "instances.qdxdat"))
    for old, new in names.items():
        os.makedirs(os.path.dirname(os.path.join(lib, new)), exist_ok=True)
        os.rename(os.path.join(lib, old), os.path.join(lib, new))
        db.execute("update instances set instance_path = ? where instance_path = ?", (new, old))
    db.commit()
    db.close()


clean = os.path.join(work, "clean")
shutil.copytree(generated, clean)
code, out = run(clean)
if code != 0:
    print("FAIL: the clean run ended with %d\n%s" % (code, out[-2000:]))
    sys.exit(1)
CLEAN = {p: digest(os.path.join(clean, p)) for p in ("hotel1", "hotel2")}
if CLEAN["hotel1"] == digest(os.path.join(generated, "hotel1")):
    print("FAIL: the clean run wrote no result tables in hotel1")
    sys.exit(1)

# name, hotel1's new name, session encoding, the error naming it (None: it runs).
LEFT_OUT = ": instances 1, 3 are left out of the run"
CONTROL = "holds a control character, which a data path cannot carry"
CASES = [
    ("an apostrophe", "o'hare", UTF8, None),
    ("parentheses and a blank", "hotel (paris)", UTF8, None),
    ("a semicolon", "a;b", UTF8, None),
    ("a double quote", 'x"y', UTF8, None),
    ("quotes and parentheses around a semicolon", "('';)", UTF8, None),
    ("a letter outside ASCII in UTF-8", "h\u00f4tel", UTF8, None),
    ("what a URI gives a meaning to", "x#y?a=b&c%41", UTF8, None),
    ("a name that begins as a URI does", "file:hotel", UTF8, None),
    ("a letter outside ASCII in Latin-1", "h\u00f4tel", LATIN1,
     "ERROR: QDX data path 'h\u00c3\u00b4tel' is named in bytes that the session encoding does "
     "not carry unchanged to the table services"),
    ("a line break", "ho\ntel", UTF8, "ERROR: QDX data path 'ho?tel' " + CONTROL + LEFT_OUT),
    ("a tab", "ho\ttel", UTF8, "ERROR: QDX data path 'ho?tel' " + CONTROL + LEFT_OUT),
    ("a delete character", "ho\x7ftel", UTF8,
     "ERROR: QDX data path 'ho?tel' " + CONTROL + LEFT_OUT),
]


def no_internal_check(where, out):
    for bad in ("Assertion", "AddressSanitizer", "runtime error", "Diagnostic Record"):
        if bad in out:
            fail("%s: the output holds '%s'" % (where, bad))


def case(index, entry):
    name, new, encoding, error = entry
    lib = os.path.join(work, "case%d" % index)
    copy_renamed(lib, {"hotel1": new})
    code, out = run(lib, encoding)
    open(lib + ".out", "w").write(out)
    where = "%s (output in case%d.out)" % (name, index)
    if code != 0:
        fail("%s: exit %d" % (where, code))
    no_internal_check(where, out)
    if digest(os.path.join(lib, "hotel2")) != CLEAN["hotel2"]:
        fail("%s: hotel2 does not hold exactly a clean run's result tables" % where)
    folder = os.path.join(lib, new)
    if error is None:
        if digest(folder) != CLEAN["hotel1"]:
            fail("%s: %r does not hold exactly a clean run's result tables" % (where, new))
        if "ERROR" in out:
            fail("%s: an error line" % where)
    else:
        if error not in out:
            fail("%s: no line holding %r" % (where, error))
        if not untouched(folder):
            fail("%s: the left-out folder was written" % where)
        status = os.path.join(lib, "hotel2", "optimization_status.qdxdat")
        ids = None
        if os.path.isfile(status):
            db = sqlite3.connect(status)
            ids = [r[0] for r in db.execute("select cast(optimization_instance_id as int) "
                                            "from optimization_status order by 1")]
            db.close()
        if ids != [2, 4]:
            fail("%s: hotel2's status rows are of instances %s" % (where, ids))
    return "ran: " + name


def no_path_runs(index, name, names, error):
    """Every path cannot run: an error, the exit of a run whose paths are all missing."""
    lib = os.path.join(work, "case%d" % index)
    copy_renamed(lib, names)
    code, out = run(lib)
    open(lib + ".out", "w").write(out)
    missing = os.path.join(work, "case%d_missing" % index)
    shutil.copytree(generated, missing)
    db = sqlite3.connect(os.path.join(missing, "instances.qdxdat"))
    db.execute("update instances set instance_path = instance_path || '_gone'")
    db.commit()
    db.close()
    missing_code, missing_out = run(missing)
    where = "%s (output in case%d.out)" % (name, index)
    no_internal_check(where, out)
    if "does not exist" not in missing_out:
        fail("%s: the run of missing paths does not say so" % where)
    if code == 0 or code != missing_code:
        fail("%s: exit %d, where a run whose paths are all missing ends with %d"
             % (where, code, missing_code))
    if error not in out:
        fail("%s: no line holding %r" % (where, error))
    for new in names.values():
        if not untouched(os.path.join(lib, new)):
            fail("%s: %r was written" % (where, new))
    return "ran: " + name


DEEP = "/".join(["%d" % level * 50 for level in range(1, 5)] + ["hotel2"])


# The longest full name of a data folder by which SQLite records a commit across its files:
# its longest file name (the unix VFS's 512 bytes, with the terminating zero) less "/", the
# longest table file name of the commit and the super-journal's suffix beside it.
ACROSS_FILES = 511 - 1 - len("occupancy_revenue_forecast.qdxdat") - len("-mjXXXXXX9XX")


def deep_path(index, name, length=600, across=None):
    """hotel2 moved four folders of 50 characters deep, in a library whose own name brings
    hotel2's absolute name to length bytes (600: past SQLite's 512 for a file's full name, far
    under PATH_MAX). The engine takes a data path of at most 255 characters, so the long part
    of the name is the library's, and the path is named relative to it (where zr runs).
    across: whether hotel2's tables are committed across files, told by the super-journal
    SQLite makes beside them ("bid_price.qdxdat-mj1A2B3C9D4"), or table by table."""
    home = os.path.join(os.path.realpath(work), "case%d" % index)
    room = length - len(home) - len(DEEP) - 1  # for "/" and the library's folders below home
    padding = []
    while room > 201:
        padding.append("p" * 200)
        room -= 201
    where = "%s (output in case%d.out)" % (name, index)
    if room < 2:
        fail("%s: the work folder %r leaves no room for a %d-byte name" % (where, work, length))
        return "ran: " + name
    lib = os.path.join(home, *padding, "p" * (room - 1))
    copy_renamed(lib, {"hotel2": DEEP})
    if len(os.path.realpath(os.path.join(lib, DEEP)).encode()) != length:
        fail("%s: hotel2's full name is not of %d bytes" % (where, length))
    # The generated table declares its paths char(200); the engine takes up to 255.
    db = sqlite3.connect(os.path.join(lib, "instances.qdxdat"))
    columns = ", ".join('"%s" %s' % (n, "char(255)" if n.lower() == "instance_path" else t)
                        for n, t in db.execute("select name, type from "
                                               "pragma_table_info('instances')"))
    db.executescript("create table widened (%s); insert into widened select * from instances; "
                     "drop table instances; alter table widened rename to instances;" % columns)
    db.close()
    traced = home + ".trace" if across is not None else None
    code, out = run(lib, traced=traced)
    open(home + ".out", "w").write(out)
    if code != 0:
        fail("%s: exit %d" % (where, code))
    if traced:
        folder = os.path.realpath(os.path.join(lib, DEEP)) + "/"
        super_journal = re.compile(r'"%s[^"/]*-mj[0-9A-F]{6}9[0-9A-F]{2}"' % re.escape(folder))
        made = any(super_journal.search(line) for line in open(traced, errors="replace"))
        if made != across:
            fail("%s: committed %s" % (where, "across files" if made else "table by table"))
    no_internal_check(where, out)
    errors = [line for line in out.splitlines() if "ERROR" in line]
    if errors:
        fail("%s: an error line: %s" % (where, errors[0]))
    if digest(os.path.join(lib, "hotel1")) != CLEAN["hotel1"]:
        fail("%s: hotel1 does not hold exactly a clean run's result tables" % where)
    # Python's own SQLite cannot open a name that long: hotel2's tables are read from a copy.
    short = os.path.join(work, "case%d_hotel2" % index)
    shutil.copytree(os.path.join(lib, DEEP), short)
    if digest(short) != CLEAN["hotel2"]:
        fail("%s: the moved hotel2 does not hold exactly a clean run's result tables" % where)
    return "ran: " + name


with ThreadPoolExecutor(max_workers=max(1, min(4, os.cpu_count() or 1))) as pool:
    runs = [pool.submit(case, i, c) for i, c in enumerate(CASES)]
    runs.append(pool.submit(deep_path, len(CASES) + 1, "hotel2 with a name of 600 bytes"))
    for k, length in enumerate((ACROSS_FILES, ACROSS_FILES + 1, 512)):
        runs.append(pool.submit(deep_path, len(CASES) + 2 + k,
                                "hotel2 with a name of %d bytes" % length, length,
                                length <= ACROSS_FILES))
    runs.append(pool.submit(no_path_runs, len(CASES), "every path holds a control character",
                            {"hotel1": "ho\ttel", "hotel2": "ho\ntel2"},
                            "ERROR: QDX data path 'ho?tel' " + CONTROL))
    for r in runs:
        print(r.result())
for f in failures:
    print("FAIL: " + f)
print("%d failed" % len(failures))
sys.exit(1 if failures else 0)
PY
