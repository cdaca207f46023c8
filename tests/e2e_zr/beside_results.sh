#!/usr/bin/env bash
# What another program leaves beside a result table, and what a reader then sees: a program that
# opened hotel2's table in write-ahead log mode and was killed before its checkpoint leaves a
# -wal (holding a row it added) and a -shm beside the table; SQLite plays the -wal into the
# table for every reader, and the run's commit takes it as part of the earlier table. Case by
# case on a generated library of two paths (hotel1: instances 1 and 3, hotel2: 2 and 4),
# workflow 1:
#   - bid_price, written anew over the -wal: the run publishes, every reader (one that may
#     checkpoint too) sees exactly the clean run's tables, and the table stays in write-ahead log
#     mode; so too while a live program keeps the table open in that mode, whose next query
#     sees the new rows;
#   - a symbolic link, a second link or a folder at bid_price's -wal name: hotel2 fails before
#     anything changes, naming the file and what to do; what the link leads to or shares is as
#     it was;
#   - dq_messages under DQMODE=1, to which the run adds its findings: the row in a -wal (or
#     what a checkpoint moved into the file) is an earlier row, and the table then holds the
#     earlier rows and this run's findings; a symbolic link or a second link at its -wal name
#     fails hotel2 before anything changes;
#   - files that only look like SQLite's (bid_price.qdxdat-WAL, -Shm, Price_Decision.QDXDAT-
#     journal, and in the staging folder bid_price.qdxdat-WAL-old, BID_PRICE.QDXDAT-journal,
#     .bid_price.QDXDAT.abc123, Bid_Price.qdxdat-old, and the -wal-old an earlier version of the
#     engine kept there) are the user's and stay, after a first run as after a replacing one;
#     SQLite's exact names go (a journal beside a table the commit writes, a log and its index
#     left in the staging folder under a staged table's name), and hotel1 holds every row the
#     run wrote.
#
# beside_results.sh ZR SOURCE_DIR
set -u
. "$(dirname "$0")/common.sh"

two_hotels "$WORK/earlier"

python3 - "$ZR" "$WORK" <<'PY'
import hashlib, json, os, shutil, sqlite3, subprocess, sys
from concurrent.futures import ThreadPoolExecutor
from e2e_common import STATEMENT, earlier_and_complete, fail, failures, finish, input_tables, sql

zr, work = sys.argv[1], sys.argv[2]
INPUTS = input_tables(work)
BESIDE = ("-wal", "-shm", "-journal")


def run(lib, extra=""):
    proc = subprocess.run([zr, "--lib", "lib=" + lib, "-e", STATEMENT + " " + extra + ";"],
                          cwd=lib, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          timeout=300)
    return proc.returncode, proc.stdout


def rows(path, table, writable):
    """The rows of a table as a reader sees them, sorted. A writable reader checkpoints a log
    it finds when it closes, as the sqlite3 shell does."""
    uri = "file:" + path + ("" if writable else "?mode=ro")
    db = sqlite3.connect(uri, uri=True)
    try:
        return sorted(repr(r) for r in db.execute('select * from "%s"' % table))
    finally:
        db.close()


def digest(folder, writable=False):
    """Names and rows of every table of a data path but its inputs."""
    h = hashlib.sha256()
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".qdxdat") or name in INPUTS:
            continue
        h.update(name.encode() + b"\0")
        h.update("\n".join(rows(os.path.join(folder, name), name[:-7], writable)).encode())
    return h.hexdigest()


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


# A program that adds a copy of a row to a table in write-ahead log mode and is killed before
# any checkpoint (or, with "checkpoint", right after one that empties the log): the -wal and
# -shm stay beside the table.
KILLED = r'''
import os, sqlite3, sys
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("pragma journal_mode=wal")
db.execute("pragma wal_autocheckpoint=0")
db.execute('insert into "%s" select * from "%s" limit 1' % (sys.argv[2], sys.argv[2]))
if sys.argv[3] == "checkpoint":
    db.execute("pragma wal_checkpoint(truncate)")
os._exit(0)
'''
# The same program, alive with the table open (its connection in write-ahead log mode, no
# transaction), until a line on its input: it then reads the table once more with the same
# connection and prints the rows it sees.
LIVE = KILLED.replace("os._exit(0)", """print('ready', flush=True)
sys.stdin.readline()
import json
print(json.dumps(sorted(repr(r) for r in db.execute('select * from "%s"' % sys.argv[2]))),
      flush=True)
os._exit(0)""")


def killed_writer(lib, table, how="kill"):
    path = os.path.join(lib, "hotel2", table + ".qdxdat")
    subprocess.run([sys.executable, "-c", KILLED, path, table, how], check=True)
    if not os.path.exists(path + "-wal") or not os.path.exists(path + "-shm"):
        fail("%s: the killed writer left no -wal and -shm" % lib)
    return {"wal_mode": True}


def wal_moved(link):
    """The killed writer's -wal moved out of the folder, and a symbolic link (or a second link)
    to it at its name."""
    def setup(lib, table):
        killed_writer(lib, table)
        wal = os.path.join(lib, "hotel2", table + ".qdxdat-wal")
        outside = os.path.join(lib, "outside.wal")
        if link == "symbolic":
            os.rename(wal, outside)
            os.symlink(outside, wal)
        else:
            os.link(wal, outside)
        return {"outside": sha(outside), "link": link, "to": outside}
    return setup


def live_writer(lib, table):
    path = os.path.join(lib, "hotel2", table + ".qdxdat")
    proc = subprocess.Popen([sys.executable, "-c", LIVE, path, table, "live"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    if proc.stdout.readline().strip() != "ready":
        fail("%s: the live writer did not start" % lib)
    return {"live": proc, "wal_mode": True}


def wal_folder(lib, table):
    os.mkdir(os.path.join(lib, "hotel2", table + ".qdxdat-wal"))
    return {}


# A library no run has written to yet, for the user's files below.
FRESH = os.path.join(work, "fresh")
shutil.copytree(os.path.join(work, "earlier"), FRESH)
# The library: a first run's results, then every capacity lowered, so that the earlier run's
# rows and a new run's differ; a clean run of that is what a published path must hold.
earlier, complete = earlier_and_complete(work, run)
# The first run's results, on the library as it was: what a fresh copy of it must hold.
FIRST = {p: digest(os.path.join(earlier, p)) for p in ("hotel1", "hotel2")}
COMPLETE = {p: digest(os.path.join(complete, p)) for p in ("hotel1", "hotel2")}
if COMPLETE["hotel2"] == digest(os.path.join(earlier, "hotel2")):
    fail("hotel2's results do not change with the capacity")
# A data-quality library: hotel2's product_definition has a defect, so each run adds the same
# findings to its dq_messages.
dq = os.path.join(work, "dq")
shutil.copytree(earlier, dq)
sql(os.path.join(dq, "hotel2", "product_definition.qdxdat"),
    "update product_definition set quantity = 0 where rowid = 3")
code, out = run(dq, "DQMODE=1")
FINDING = rows(os.path.join(dq, "hotel2", "dq_messages.qdxdat"), "dq_messages", False)
if code != 0 or not FINDING:
    print("FAIL: the first data-quality run ended with %d and %d findings\n%s"
          % (code, len(FINDING), out[-2000:]))
    sys.exit(1)

ERROR2 = "ERROR: data path 'hotel2' cannot take results: "
FAILED2 = "Instances 2, 4 failed"


def not_a_file(table):
    return [ERROR2 + "'hotel2/%s.qdxdat-wal', named like the write-ahead log of its result table "
            "'%s.qdxdat', is not a file: SQLite writes the table beside none; rename or remove "
            "it" % (table, table), FAILED2]


def second_name(table):
    return [ERROR2 + "'hotel2/%s.qdxdat-wal' has a second name (a hard link), which SQLite's log "
            "of the table would change too: remove the other name, or copy the file, and write "
            "again" % table, FAILED2]


# Each case: name, table, setup (lib, table -> what it made), what hotel2 must then hold
# ("published": the clean run's tables; "findings added": the earlier dq_messages and this
# run's findings; "refused": what it held before the run) and what the run must print.
CASES = [
    ("a killed writer's -wal beside bid_price", "bid_price", killed_writer, "published", []),
    ("a symbolic link at bid_price's -wal name", "bid_price", wal_moved("symbolic"), "refused",
     not_a_file("bid_price")),
    ("a second link at bid_price's -wal name", "bid_price", wal_moved("hard"), "refused",
     second_name("bid_price")),
    ("a live program with bid_price open in write-ahead log mode", "bid_price", live_writer,
     "published", []),
    ("a folder at bid_price's -wal name", "bid_price", wal_folder, "refused",
     not_a_file("bid_price")),
    ("a killed writer's -wal beside dq_messages", "dq_messages", killed_writer,
     "findings added", []),
    # SQLite opens no table whose -wal is a symbolic link: the run cannot read the earlier
    # findings it adds to.
    ("a symbolic link at dq_messages' -wal name", "dq_messages", wal_moved("symbolic"),
     "refused", [ERROR2 + "its findings table 'dq_messages' cannot take the run's findings: "
                 "cannot read table file 'hotel2/dq_messages.qdxdat'", FAILED2]),
    ("a second link at dq_messages' -wal name", "dq_messages", wal_moved("hard"), "refused",
     second_name("dq_messages")),
    ("a checkpointed -wal beside dq_messages", "dq_messages",
     lambda lib, table: killed_writer(lib, table, "checkpoint") or {}, "findings added", []),
]


def beside_tables(folder):
    return sorted(n for n in os.listdir(folder)
                  if n.endswith(BESIDE) and n.split(".")[0] not in [i[:-7] for i in INPUTS])


def journal_mode(path):
    db = sqlite3.connect(path)
    try:
        return db.execute("pragma journal_mode").fetchone()[0]
    finally:
        db.close()


def case(index, entry):
    name, table, setup, expect, texts = entry
    dq_case = table == "dq_messages"
    lib = os.path.join(work, "case%d" % index)
    shutil.copytree(dq if dq_case else earlier, lib)
    made = setup(lib, table) or {}
    hotel2 = os.path.join(lib, "hotel2")
    # What every reader saw before the run, without changing it; a reader fails on a link or
    # a folder at the -wal name.
    try:
        before = rows(os.path.join(hotel2, table + ".qdxdat"), table, False)
        before_digest = digest(hotel2)
    except sqlite3.Error:
        before = before_digest = None
    code, out = run(lib, "DQMODE=1" if dq_case else "")
    where = "%s (output in case%d.out)" % (name, index)
    open(os.path.join(work, "case%d.out" % index), "w").write(out)
    try:
        if code != 0:
            fail("%s: exit %d" % (where, code))
        for bad in ("Assertion", "AddressSanitizer", "runtime error", "Diagnostic Record"):
            if bad in out:
                fail("%s: the output holds '%s'" % (where, bad))
        for text in texts:
            if text not in out:
                fail("%s: no line holding \"%s\"" % (where, text))
        if not texts and any(l.startswith(ERROR2) for l in out.splitlines()):
            fail("%s: hotel2 failed" % where)
        if "live" in made:
            # Its next query, on the connection it kept, sees what the run wrote.
            made["live"].stdin.write("read\n")
            made["live"].stdin.flush()
            seen = json.loads(made["live"].stdout.readline())
            if seen != rows(os.path.join(complete, "hotel2", table + ".qdxdat"), table, False):
                fail("%s: the live program's next query does not see the run's rows" % where)
        if expect == "refused":
            # Refused before anything changed: hotel2 is as every reader saw it.
            if before is not None and digest(hotel2) != before_digest:
                fail("%s: hotel2 does not hold what it held before the run" % where)
            wal = os.path.join(hotel2, table + ".qdxdat-wal")
            if not os.path.lexists(wal):
                fail("%s: the -wal is no longer beside %s" % (where, table))
            elif "outside" in made and (os.path.islink(wal) != (made["link"] == "symbolic") or
                                        os.path.islink(wal) and os.readlink(wal) != made["to"]):
                fail("%s: the link at the -wal name changed" % where)
        elif expect == "findings added":
            after = rows(os.path.join(hotel2, table + ".qdxdat"), table, True)
            if after != sorted(before + FINDING):
                fail("%s: dq_messages holds %d rows, not the %d earlier ones and this run's %d "
                     "findings" % (where, len(after), len(before), len(FINDING)))
        else:
            # Every reader: one that checkpoints what it finds, and one after it.
            for writable in (True, False):
                if digest(hotel2, writable) != COMPLETE["hotel2"]:
                    fail("%s: a reader of hotel2 does not see exactly the clean run's tables"
                         % where)
        if expect != "refused" and made.get("wal_mode"):
            # Another program's choice of mode stays the table's.
            mode = journal_mode(os.path.join(hotel2, table + ".qdxdat"))
            if mode != "wal":
                fail("%s: %s is in journal mode '%s', no longer in write-ahead log mode"
                     % (where, table, mode))
        journals = [n for n in beside_tables(hotel2) if n.endswith("-journal")]
        if journals:
            fail("%s: hotel2 holds %s beside its result tables" % (where, journals))
        stage = os.path.join(hotel2, ".replace")
        left = sorted(os.listdir(stage)) if os.path.isdir(stage) else []
        if left:
            fail("%s: hotel2's staging folder holds %s" % (where, left))
        if "outside" in made and sha(os.path.join(lib, "outside.wal")) != made["outside"]:
            fail("%s: the file the -wal name led to or shared was changed" % where)
        if not dq_case and digest(os.path.join(lib, "hotel1")) != COMPLETE["hotel1"]:
            fail("%s: hotel1 does not hold exactly the clean run's tables" % where)
    except (OSError, sqlite3.Error, ValueError) as e:
        fail("%s: %s" % (where, e))
    finally:
        if "live" in made:
            made["live"].stdin.close()
            made["live"].wait()
    return "ran: " + name


def user_files():
    """Files that only look like SQLite's beside hotel1's result tables, and in its staging
    folder, are the user's (so is what an earlier version of the engine kept there): after a
    first run and after a replacing one they are there as they were, while SQLite's own names
    go."""
    hotel1 = os.path.join(FRESH, "hotel1")
    stage = os.path.join(hotel1, ".replace")
    os.mkdir(stage, 0o700)
    theirs = {os.path.join(hotel1, "bid_price.qdxdat-WAL"): b"my log\n",
              os.path.join(hotel1, "bid_price.qdxdat-Shm"): b"my index\n",
              os.path.join(hotel1, "Price_Decision.QDXDAT-journal"): b"my journal\n",
              os.path.join(stage, "bid_price.qdxdat-WAL-old"): b"my old log\n",
              os.path.join(stage, "BID_PRICE.QDXDAT-journal"): b"my other journal\n",
              os.path.join(stage, ".bid_price.QDXDAT.abc123"): b"my copy\n",
              os.path.join(stage, "Bid_Price.qdxdat-old"): b"my old table\n",
              os.path.join(stage, "bid_price.qdxdat-wal-old"): b"a log kept aside\n"}
    for path, data in theirs.items():
        open(path, "wb").write(data)
    for which in ("first", "replacing"):
        # SQLite's: a journal left beside the table (no hot one: it holds nothing), and a log
        # and its index left in the staging folder under a staged table's name, which SQLite
        # would open the staged table with, taking the rows written to it.
        sqlites = {os.path.join(hotel1, "price_decision.qdxdat-journal"): b"",
                   os.path.join(stage, "bid_price.qdxdat-wal"): b"not a log\n",
                   os.path.join(stage, "bid_price.qdxdat-shm"): b""}
        for path, data in sqlites.items():
            open(path, "wb").write(data)
        code, out = run(FRESH)
        where = "the user's files, %s run (output in user_files_%s.out)" % (which, which)
        open(os.path.join(work, "user_files_%s.out" % which), "w").write(out)
        if code != 0 or "ERROR" in out:
            fail("%s: exit %d, or an error" % (where, code))
        for path, data in theirs.items():
            if not os.path.isfile(path) or open(path, "rb").read() != data:
                fail("%s: %s is gone or changed" % (where, os.path.relpath(path, FRESH)))
        for path in sqlites:
            if os.path.lexists(path):
                fail("%s: SQLite's %s is still there" % (where, os.path.relpath(path, FRESH)))
        for name in ("bid_price.qdxdat-WAL-old", "BID_PRICE.QDXDAT-journal",
                     ".bid_price.QDXDAT.abc123", "Bid_Price.qdxdat-old", "bid_price.qdxdat-wal-old"):
            if not any("WARNING" in line and "'%s'" % name in line for line in out.splitlines()):
                fail("%s: no warning naming the user's %s in the staging folder" % (where, name))
        if digest(hotel1) != FIRST["hotel1"]:
            fail("%s: hotel1 does not hold exactly the tables a clean run writes" % where)
        status = rows(os.path.join(hotel1, "optimization_status.qdxdat"), "optimization_status",
                      False)
        if len(status) != 2:
            fail("%s: hotel1 is not published: %d status rows" % (where, len(status)))
    return "ran: the user's files beside hotel1's result tables"


with ThreadPoolExecutor(max_workers=max(1, min(4, os.cpu_count() or 1))) as pool:
    for line in pool.map(lambda a: case(*a), enumerate(CASES)):
        print(line)
print(user_files())
finish()
PY
