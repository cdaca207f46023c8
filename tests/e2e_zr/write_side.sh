#!/usr/bin/env bash
# The write side of a data path, case by case on a generated library of two paths (hotel1 holds
# instances 1 and 3, hotel2 holds 2 and 4), workflow 1. A first run writes result tables, then
# every capacity is lowered, so that the earlier run's rows and a new run's differ. Each case
# spoils a fresh copy, runs, and expects:
#   - the path that must keep its earlier result tables holds exactly them, as every reader
#     that may write sees them (one that rolls back what a commit cut short left), and nothing
#     of the run is left staged in it;
#   - the path that must be published holds exactly what a clean run writes there (in the
#     table files it had, whatever their spelling);
#   - an error line naming the path and the cause, and its instances as failed;
#   - never an internal check, a crash or a file touched outside the data path.
# Cases that need a second user (folder modes), an immutable file or a bind mount run where
# the machine allows it (as root) and say so when it does not; those that need the test
# build's hooks (BELU_TEST_HOOKS=1) say so in any other build.
#
# write_side.sh ZR SOURCE_DIR
set -u
. "$(dirname "$0")/common.sh"

two_hotels "$WORK/earlier"

python3 - "$ZR" "$WORK" <<'PY'
import filecmp, hashlib, os, re, resource, shutil, signal, sqlite3, subprocess, sys, tempfile, time
from concurrent.futures import ThreadPoolExecutor
from e2e_common import (STATEMENT, attach_strace as trace_run, can_mount_tmpfs,
                        earlier_and_complete, fail, failures, fill_leaving, finish, input_tables,
                        query, sql)

zr, work = sys.argv[1], sys.argv[2]
RESULTS = ["bid_price", "bid_price_vector", "occupancy_revenue_forecast", "optimization_status",
           "overbooking", "price_decision", "protection_level"]
INPUTS = input_tables(work)


def run(lib, extra="", user=None, env=None, at_pause=None, prefix=None, limit=None, files=None,
        limit_signal=False):
    """Runs the statement on lib; at_pause(lib) is called at the first point between two chunks
    (the run waits there), and again at the next while it returns False; prefix is a command
    the run is started under, limit the largest file it may write (past it a write fails, or
    with limit_signal the signal SIGXFSZ comes with its default action) and files how many
    files it may hold open."""
    command = [zr, "--lib", "lib=" + lib, "-e", STATEMENT + " " + extra + ";"]
    if user is not None:
        command = ["setpriv", "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups"] + command
    command = (prefix or []) + command
    env = dict(os.environ, **(env or {}))
    pause = os.path.join(lib + ".pause")
    env["BELU_PAUSE_FILE"] = pause

    def limited():
        if limit is not None:
            signal.signal(signal.SIGXFSZ, signal.SIG_DFL if limit_signal else signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        if files is not None:
            resource.setrlimit(resource.RLIMIT_NOFILE, (files, files))

    with tempfile.TemporaryFile("w+") as out:
        proc = subprocess.Popen(command, cwd=lib, stdout=out, stderr=subprocess.STDOUT, text=True,
                                env=env, preexec_fn=limited)
        RUNNING[lib] = proc.pid
        paused = False
        while proc.poll() is None:
            if os.path.exists(pause):
                if not paused and at_pause is not None:
                    paused = at_pause(lib) is not False
                else:
                    paused = True
                os.remove(pause)
            time.sleep(0.01)
        out.seek(0)
        text = out.read()
    if at_pause is not None and not paused:
        text += "\n(the run never paused between two chunks)"
    return proc.returncode, text


def seen(path, table):
    """A table's rows as a reader that may write sees them: it rolls back a journal a commit
    cut short left."""
    db = sqlite3.connect(path, timeout=10)
    try:
        return db.execute('select * from "%s"' % table).fetchall()
    finally:
        db.close()


# The process of the run on each library, for what is done at its pauses.
RUNNING = {}


def attach_strace(*args):
    """At a pause: strace, doing what args say, attached to every thread of the run, which goes
    on once it is."""
    def at_pause(lib):
        pid = RUNNING[lib]
        tracer = trace_run(pid, ["-o", "/dev/null"] + list(args))
        if tracer is None:
            fail("%s: strace did not attach to the run" % lib)
        else:
            undo[lib] = lambda: tracer.wait(timeout=60)
        return None
    return at_pause


def digest(folder):
    """Names (without regard to case, as the table services find them) and sorted rows of every
    table file of a data path but its inputs."""
    h = hashlib.sha256()
    for name in sorted(os.listdir(folder), key=str.lower):
        if not name.lower().endswith(".qdxdat") or name in INPUTS:
            continue
        h.update(name.lower().encode() + b"\0")
        rows = sorted(repr(r) for r in seen(os.path.join(folder, name), name[: -len(".qdxdat")]))
        h.update("\n".join(rows).encode())
    return h.hexdigest()


def unsound(lib):
    """The table files of both paths whose integrity_check is not ok."""
    bad = []
    for path in ("hotel1", "hotel2"):
        folder = os.path.join(lib, path)
        for name in sorted(n for n in os.listdir(folder) if n.lower().endswith(".qdxdat")):
            db = sqlite3.connect(os.path.join(folder, name), timeout=10)
            try:
                if db.execute("pragma integrity_check").fetchall() != [("ok",)]:
                    bad.append(path + "/" + name)
            finally:
                db.close()
    return bad


STAGED = RESULTS + ["dq_messages"]


def staged_left(folder):
    stage = os.path.join(folder, ".replace")
    if os.path.islink(stage) or not os.path.isdir(stage):
        return []
    return [n for n in os.listdir(stage) if os.path.isfile(os.path.join(stage, n)) and
            n.split(".")[0] in STAGED and
            (n.endswith(".qdxdat") or n.endswith("-journal") or n.endswith("-old"))]


def rows_of(folder, table):
    return query(os.path.join(folder, table + ".qdxdat"),
                 "select cast(optimization_instance_id as int), count(*) from %s "
                 "group by 1 order by 1" % table)


earlier, complete = earlier_and_complete(work, run)
EARLIER = {p: digest(os.path.join(earlier, p)) for p in ("hotel1", "hotel2")}
COMPLETE = {p: digest(os.path.join(complete, p)) for p in ("hotel1", "hotel2")}
for p in ("hotel1", "hotel2"):
    if EARLIER[p] == COMPLETE[p]:
        fail("%s: the results do not change with the capacity" % p)

root = os.geteuid() == 0
NOBODY = 65534


def can_run_as_nobody():
    if not root or shutil.which("setpriv") is None:
        return False
    # The cases' libraries are below the test's own folder.
    os.chmod(work, 0o755)
    probe = subprocess.run(["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY,
                            "--clear-groups", "test", "-x", zr], capture_output=True)
    return probe.returncode == 0


def can_chattr():
    probe = os.path.join(work, "chattr_probe")
    open(probe, "w").close()
    ok = subprocess.run(["chattr", "+i", probe], capture_output=True).returncode == 0
    if ok:
        subprocess.run(["chattr", "-i", probe], capture_output=True)
    return ok


def can_bind():
    a, b = os.path.join(work, "bind_a"), os.path.join(work, "bind_b")
    os.makedirs(a), os.makedirs(b)
    ok = subprocess.run(["mount", "--bind", a, b], capture_output=True).returncode == 0
    if ok:
        subprocess.run(["umount", b], capture_output=True)
    return ok


NOBODY_OK, CHATTR_OK, BIND_OK = can_run_as_nobody(), can_chattr(), can_bind()
TMPFS_OK = can_mount_tmpfs(work)
# What a case's setup must undo once its run is over (a mount, an immutable file).
undo = {}
ERROR = "ERROR: data path 'hotel1' cannot take results: "
FAILED = "Instances 1, 3 failed"
ERROR2 = "ERROR: data path 'hotel2' cannot take results: "
FAILED2 = "Instances 2, 4 failed"


# Each case: name, how it spoils the copy (lib -> user to run as or None), the path keeping its
# earlier tables (or None), the paths published, the texts the output must hold, and an extra
# check (lib, output -> None). A case whose setup returns "skip" is not run.
def no_stage_of(lib, path):
    shutil.rmtree(os.path.join(lib, path, ".replace"), ignore_errors=True)


def no_stage(lib):
    no_stage_of(lib, "hotel1")


def link_elsewhere(lib):
    no_stage(lib)
    decoy = os.path.join(lib, "..", os.path.basename(lib) + "_decoy")
    shutil.copytree(os.path.join(lib, "hotel2"), decoy)
    os.symlink(decoy, os.path.join(lib, "hotel1", ".replace"))


def decoy_untouched(lib, out):
    decoy = lib + "_decoy"
    if sorted(os.listdir(decoy)) != sorted(os.listdir(os.path.join(earlier, "hotel2"))) or \
            digest(decoy) != EARLIER["hotel2"]:
        fail("staging link: the link's target changed")


def link_to_itself(lib):
    no_stage(lib)
    os.symlink(".", os.path.join(lib, "hotel1", ".replace"))


def inputs_kept(lib, out):
    for name in INPUTS:
        if not os.path.isfile(os.path.join(lib, "hotel1", name)):
            fail("staging link to its own folder: input table %s is gone" % name)


def staging_file(lib):
    no_stage(lib)
    open(os.path.join(lib, "hotel1", ".replace"), "w").write("notes\n")


def staging_table_folder(lib):
    os.makedirs(os.path.join(lib, "hotel1", ".replace", "bid_price.qdxdat"))


def leftovers(lib):
    stage = os.path.join(lib, "hotel1", ".replace")
    os.makedirs(stage, exist_ok=True)
    open(os.path.join(stage, "notes.txt"), "w").write("mine\n")
    os.makedirs(os.path.join(stage, "keep"))
    shutil.copy(os.path.join(earlier, "hotel1", "bid_price.qdxdat"), stage)
    open(os.path.join(stage, "price_decision.qdxdat-journal"), "w").write("not a journal")
    # What a run stopped while a table was written leaves: the table's temporary file.
    open(os.path.join(stage, ".bid_price_vector.qdxdat.zr-cchlo5"), "w").write("half a table")
    # The user's: a hidden copy of an input, and a folder named like a table the engine kept.
    open(os.path.join(stage, ".product_definition.qdxdat.backup"), "w").write("mine")
    os.makedirs(os.path.join(stage, "bid_price.qdxdat-earlier"))


def leftovers_handled(lib, out):
    stage = os.path.join(lib, "hotel1", ".replace")
    theirs = [".product_definition.qdxdat.backup", "bid_price.qdxdat-earlier", "keep", "notes.txt"]
    if sorted(os.listdir(stage)) != theirs:
        fail("leftovers: the staging folder holds %s" % sorted(os.listdir(stage)))
    warnings = [l for l in out.splitlines() if "WARNING" in l and "notes.txt" in l]
    if len(warnings) != 1 or "cchlo5" in warnings[0] or \
            not all("'%s'" % n in warnings[0] for n in theirs):
        fail("leftovers: no one warning naming what is not the engine's alone: %s" % warnings)
    if any("keeps" in l for l in out.splitlines()):
        fail("leftovers: a folder is called an earlier table the engine kept")


def data_path_file(lib):
    sql(os.path.join(lib, "instances.qdxdat"),
        "update instances set instance_path = 'hotel2/product_definition.qdxdat' "
        "where instance_id = 4")


def only_instance_2(lib, out):
    if rows_of(os.path.join(lib, "hotel2"), "optimization_status") != [(2, 1)]:
        fail("data path a file: hotel2's status rows are not instance 2's alone")


def hotel1_mode(mode):
    """The library owned by a user without root's rights, hotel1's folder of the given mode."""
    def setup(lib):
        if not NOBODY_OK:
            return "skip"
        subprocess.run(["chown", "-R", str(NOBODY), lib], check=True)
        os.chmod(os.path.join(lib, "hotel1"), mode)
        return NOBODY
    return setup


def immutable(table):
    def setup(lib):
        if not CHATTR_OK:
            return "skip"
        target = os.path.join(lib, "hotel1", table + ".qdxdat")
        subprocess.run(["chattr", "+i", target], check=True)
        undo[lib] = lambda: subprocess.run(["chattr", "-i", target])
    return setup


def max_iter_zero(ids):
    def setup(lib):
        values = ", ".join("(%d, 2, 'max_iter', '0')" % i for i in ids)
        sql(os.path.join(lib, "hotel1", "instance_parameter.qdxdat"),
            "insert into instance_parameter values " + values)
    return setup


def only_rows_of(ids):
    def check(lib, out):
        folder = os.path.join(lib, "hotel1")
        for table in RESULTS:
            got = [i for i, _ in rows_of(folder, table)]
            want = [1, 3] if table == "optimization_status" else ids
            if got != want:
                fail("failed instances: hotel1's %s holds rows of %s, not %s" % (table, got, want))
        status = dict(query(os.path.join(folder, "optimization_status.qdxdat"),
                            "select cast(optimization_instance_id as int), "
                            "cast(status_code as int) from optimization_status"))
        if status != {1: 3 if 1 not in ids else 0, 3: 3 if 3 not in ids else 0}:
            fail("failed instances: hotel1's status is %s" % status)
    return check


def second_name(chunk):
    def setup(lib):
        alias = os.path.join(lib, "bind1")
        os.makedirs(alias)
        if BIND_OK:
            subprocess.run(["mount", "--bind", os.path.join(lib, "hotel1"), alias], check=True)
            undo[lib] = lambda: subprocess.run(["umount", alias])
        else:
            os.rmdir(alias)
            os.symlink("hotel1", alias)
        sql(os.path.join(lib, "instances.qdxdat"),
            "update instances set instance_path = 'bind1' where instance_id = 3")
    return setup


def no_path_can_take_results(lib):
    for path in ("hotel1", "hotel2"):
        no_stage_of(lib, path)
        open(os.path.join(lib, path, ".replace"), "w").write("notes\n")


def private_mode(lib):
    os.chmod(os.path.join(lib, "hotel1", "bid_price.qdxdat"), 0o600)
    os.remove(os.path.join(lib, "hotel1", "overbooking.qdxdat"))
    if root:
        # A group not the run user's, which only a run that may set it (root) keeps.
        os.chown(os.path.join(lib, "hotel1", "bid_price.qdxdat"), -1, NOBODY)


def modes_kept(lib, out):
    mode = os.stat(os.path.join(lib, "hotel1", "bid_price.qdxdat")).st_mode & 0o777
    if mode != 0o600:
        fail("mode: a replaced table of mode 0600 has mode %o" % mode)
    group = os.stat(os.path.join(lib, "hotel1", "bid_price.qdxdat")).st_gid
    if root and group != NOBODY:
        fail("group: a replaced table of group %d has group %d" % (NOBODY, group))
    umask = os.umask(0)
    os.umask(umask)
    mode = os.stat(os.path.join(lib, "hotel1", "overbooking.qdxdat")).st_mode & 0o777
    if mode != 0o666 & ~umask:
        fail("mode: a new table has mode %o, not %o" % (mode, 0o666 & ~umask))


def result_link(lib):
    elsewhere = lib + "_shared"
    os.makedirs(elsewhere)
    shutil.move(os.path.join(lib, "hotel1", "bid_price.qdxdat"), elsewhere)
    os.symlink(os.path.join(elsewhere, "bid_price.qdxdat"),
               os.path.join(lib, "hotel1", "bid_price.qdxdat"))


def result_link_kept(lib, out):
    link = os.path.join(lib, "hotel1", "bid_price.qdxdat")
    if not os.path.islink(link) or os.readlink(link) != os.path.join(lib + "_shared",
                                                                     "bid_price.qdxdat"):
        fail("result link: the link was replaced")


# The inode of each case's table file under another spelling, as its setup left it.
SPELLED = {}


def other_spelling(lib):
    folder = os.path.join(lib, "hotel1")
    os.rename(os.path.join(folder, "bid_price.qdxdat"), os.path.join(folder, "BID_PRICE.qdxdat"))
    SPELLED[lib] = os.stat(os.path.join(folder, "BID_PRICE.qdxdat")).st_ino


def spelling_kept(lib, path, what):
    """path's BID_PRICE.qdxdat took the rows: the same file, its table made anew as bid_price,
    and no bid_price.qdxdat beside it."""
    folder = os.path.join(lib, path)
    names = [n for n in os.listdir(folder) if n.lower() == "bid_price.qdxdat"]
    if names != ["BID_PRICE.qdxdat"]:
        fail("%s: %s holds %s, not the table file it had" % (what, path, names))
        return
    file = os.path.join(folder, "BID_PRICE.qdxdat")
    if os.stat(file).st_ino != SPELLED.get((lib, path), SPELLED.get(lib)):
        fail("%s: %s/BID_PRICE.qdxdat is another file" % (what, path))
    tables = [t for (t,) in query(file, "select name from sqlite_master where type = 'table'")]
    if tables != ["bid_price"]:
        fail("%s: %s/BID_PRICE.qdxdat holds the tables %s" % (what, path, tables))


def one_spelling(lib, out):
    spelling_kept(lib, "hotel1", "another spelling")


def nothing(lib, out):
    pass


def both_kept(lib, out):
    for path in ("hotel1", "hotel2"):
        if digest(os.path.join(lib, path)) != EARLIER[path]:
            fail("no data path can take results: %s changed" % path)


def link_swapped(lib):
    """Instances 1 and 3 name hp, a link to hotel1; a copy of hotel1 elsewhere waits."""
    os.symlink("hotel1", os.path.join(lib, "hp"))
    shutil.copytree(os.path.join(lib, "hotel1"), lib + "_other", symlinks=True)
    sql(os.path.join(lib, "instances.qdxdat"),
        "update instances set instance_path = 'hp' where instance_path = 'hotel1'")


def point_link_elsewhere(lib):
    os.symlink(lib + "_other", os.path.join(lib, "hp.new"))
    os.replace(os.path.join(lib, "hp.new"), os.path.join(lib, "hp"))


def other_untouched(lib, out):
    other = lib + "_other"
    if sorted(os.listdir(other)) != sorted(os.listdir(os.path.join(earlier, "hotel1"))) or \
            digest(other) != EARLIER["hotel1"]:
        fail("link pointed elsewhere: the folder it now leads to changed: %s"
             % sorted(os.listdir(other)))


def move_hotel1(lib):
    os.rename(os.path.join(lib, "hotel1"), os.path.join(lib, "hotel1.moved"))


def moved_kept(lib, out):
    moved = os.path.join(lib, "hotel1.moved")
    if not os.path.isdir(moved):
        fail("folder moved away: the run never paused between two chunks to have it moved")
        return
    if digest(moved) != EARLIER["hotel1"]:
        fail("folder moved away: it does not hold exactly its earlier result tables")
    if staged_left(moved):
        fail("folder moved away: its staging folder holds %s" % staged_left(moved))


def staging_not_writable(lib):
    if not NOBODY_OK:
        return "skip"
    subprocess.run(["chown", "-R", str(NOBODY), lib], check=True)
    stage = os.path.join(lib, "hotel1", ".replace")
    os.makedirs(stage, exist_ok=True)
    os.chown(stage, 0, 0)
    os.chmod(stage, 0o755)
    return NOBODY


def result_folders(lib):
    for path in ("hotel1", "hotel2"):
        os.remove(os.path.join(lib, path, "bid_price.qdxdat"))
        os.makedirs(os.path.join(lib, path, "bid_price.qdxdat"))


INDEX = "an index of the earlier table"


def with_spelling_and_index(lib):
    for path in ("hotel1", "hotel2"):
        folder = os.path.join(lib, path)
        os.rename(os.path.join(folder, "bid_price.qdxdat"), os.path.join(folder, "BID_PRICE.qdxdat"))
        SPELLED[(lib, path)] = os.stat(os.path.join(folder, "BID_PRICE.qdxdat")).st_ino
        open(os.path.join(folder, "bid_price.qdxndx"), "w").write(INDEX)


def stopped_whole(lib, out):
    """The path being committed when the signal came is published whole (into the file of
    another spelling, its index left as it is), the other keeps its earlier tables; the next
    run publishes both and leaves nothing staged."""
    what = "signal in publishing"
    for path in ("hotel1", "hotel2"):
        held = digest(os.path.join(lib, path))
        if held != COMPLETE[path] and held != EARLIER[path]:
            fail("%s: %s holds tables of two runs" % (what, path))
    if digest(os.path.join(lib, "hotel1")) != COMPLETE["hotel1"]:
        fail("%s: hotel1, being committed when the signal came, was not published" % what)
    if digest(os.path.join(lib, "hotel2")) != EARLIER["hotel2"]:
        fail("%s: hotel2 was published after the signal" % what)
    # The run says, before the signal ends it, what each path holds: no later line would.
    told = re.search(r"ERROR: SIG[A-Z]+ ends the run; it came while the tables of data path "
                     r"'[^']*hotel1' went in place\. Data paths that hold this run's results: "
                     r"'[^']*hotel1'\. Data paths that keep their earlier result tables: "
                     r"'[^']*hotel2'\.\n", out)
    if not told:
        fail("%s: the run does not say which paths it published and which keep their earlier "
             "tables" % what)
    code, again = run(lib)
    for path in ("hotel1", "hotel2"):
        if code != 0 or digest(os.path.join(lib, path)) != COMPLETE[path]:
            fail("%s: the next run ended with %d or did not publish %s" % (what, code, path))
        if staged_left(os.path.join(lib, path)):
            fail("%s: after the next run %s's staging folder holds %s"
                 % (what, path, staged_left(os.path.join(lib, path))))
        if (lib, path) in SPELLED:
            spelling_kept(lib, path, what)
            index = os.path.join(lib, path, "bid_price.qdxndx")
            if not os.path.isfile(index) or open(index).read() != INDEX:
                fail("%s: %s's index of the table is gone or changed" % (what, path))


def kept_and_sound(lib, out):
    """A commit that failed was rolled back: every table file reads whole."""
    if unsound(lib):
        fail("a failed commit: integrity_check fails on %s" % unsound(lib))


def earlier_kept_then_published(lib, out):
    """A failed commit and a signal: both paths keep their earlier tables, and the next run
    publishes them and leaves nothing staged."""
    both_kept(lib, out)
    kept_and_sound(lib, out)
    code, again = run(lib)
    for path in ("hotel1", "hotel2"):
        if code != 0 or digest(os.path.join(lib, path)) != COMPLETE[path]:
            fail("a commit failed and a signal: the next run ended with %d or did not publish %s"
                 % (code, path))
        if staged_left(os.path.join(lib, path)):
            fail("a commit failed and a signal: after the next run %s's staging folder holds %s"
                 % (path, staged_left(os.path.join(lib, path))))


def no_descriptor_named(lib, out):
    if "/proc/self/fd" in out:
        fail("a table that cannot be written: the output names a descriptor")
    if not any("ERROR" in l and "/.replace/" in l for l in out.splitlines()):
        fail("a table that cannot be written: no error names the staging folder")


def unreadable_findings(lib):
    """A finding in both paths; hotel1's dq_messages is 3,000 random bytes."""
    for path in ("hotel1", "hotel2"):
        sql(os.path.join(lib, path, "product_definition.qdxdat"),
            "update product_definition set quantity = 0 where rowid = 3")
    open(os.path.join(lib, "hotel1", "dq_messages.qdxdat"), "wb").write(os.urandom(3000))
    shutil.copy(os.path.join(lib, "hotel1", "dq_messages.qdxdat"), lib + "_noise")


def findings_of_hotel2(lib, out):
    if "hotel1/.replace/dq_messages" in out:
        fail("unreadable dq_messages: a line names the staging copy for the user's table")
    if open(os.path.join(lib, "hotel1", "dq_messages.qdxdat"), "rb").read() != \
            open(lib + "_noise", "rb").read():
        fail("unreadable dq_messages: hotel1's file changed")
    ids = {i for (i,) in query(os.path.join(lib, "hotel2", "dq_messages.qdxdat"),
                               "select distinct cast(instance_id as int) from dq_messages "
                               "where message like '%QUANTITY = 0.%'")}
    if not ids or not ids <= {2, 4}:
        fail("unreadable dq_messages: hotel2's findings are of instances %s" % sorted(ids))


def own_file_system_full(lib):
    """hotel2 on a small file system of its own, filled to 8 KiB free: its staged tables do not
    fit, while hotel1's disk has room."""
    if not TMPFS_OK:
        return "skip"
    folder = os.path.join(lib, "hotel2")
    held = folder + ".held"
    os.rename(folder, held)
    os.makedirs(folder)
    size = sum(os.path.getsize(os.path.join(held, n)) for n in os.listdir(held))
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dk" % (size // 1024 + 1024), "tmpfs",
                    folder], check=True)
    shutil.copytree(held, folder, symlinks=True, dirs_exist_ok=True)
    shutil.rmtree(held)
    filler = fill_leaving(folder, 8192)

    def back():
        os.remove(filler)
        shutil.copytree(folder, held, symlinks=True)
        subprocess.run(["umount", folder], check=True)
        os.rmdir(folder)
        os.rename(held, folder)
    undo[lib] = back


# An earlier run's findings in hotel2, 500 of them (100 KB), as each case that holds them
# left them.
FINDINGS = {}


def findings_on_full_file_system(lib):
    """hotel2 holds an earlier dq_messages of 100 KB, to which the run adds a finding (a
    product of quantity 0), on a file system of its own; once its findings are staged, the run
    waits before the paths' commits while that file system is filled: the commit that appends
    them has no room for its journal."""
    dq = os.path.join(lib, "hotel2", "dq_messages.qdxdat")
    sql(dq, "create table dq_messages (instance_id double, instance_type double, "
            "table_name char(40), error_lvl char(10), message char(1000))")
    sql(dq, "insert into dq_messages with recursive k(i) as (select 1 union all select i + 1 "
            "from k where i < 500) select 2, 1, 'RESOURCE_CAPACITY', 'WARNING', "
            "printf('%.200c', 'm') from k")
    sql(os.path.join(lib, "hotel2", "product_definition.qdxdat"),
        "update product_definition set quantity = 0 where rowid = 3")
    FINDINGS[lib] = sorted(seen(dq, "dq_messages"))
    if own_file_system_full(lib) == "skip":
        return "skip"
    folder = os.path.join(lib, "hotel2")
    # Room for the staged findings until the pause; none after it.
    os.remove(os.path.join(folder, "filler"))
    back = undo[lib]

    def undo_both():
        os.remove(os.path.join(folder, "filled"))
        open(os.path.join(folder, "filler"), "w").close()
        back()
    undo[lib] = undo_both
    return None


def fill_hotel2(lib):
    os.rename(fill_leaving(os.path.join(lib, "hotel2"), 0), os.path.join(lib, "hotel2", "filled"))


def findings_kept(lib, out):
    if "unexpected zrioe" in out:
        fail("a full file system under dq_messages: a status is shown as a raw code")
    if sorted(seen(os.path.join(lib, "hotel2", "dq_messages.qdxdat"), "dq_messages")) != \
            FINDINGS[lib]:
        fail("a full file system under dq_messages: hotel2's earlier findings changed")


def staging_private_to_another(lib):
    """hotel1's staging folder is root's and private (0700); the run is another user's."""
    user = staging_not_writable(lib)
    if user != "skip":
        os.chmod(os.path.join(lib, "hotel1", ".replace"), 0o700)
    return user


def files_short_in_writes(lib):
    """The limit of open files at which the paths' folders are held but a staged table cannot
    be written: found from above, as what a run holds open depends on the machine."""
    probe = lib + "_probe"
    for files in range(20, 6, -1):
        shutil.rmtree(probe, ignore_errors=True)
        shutil.copytree(earlier, probe, symlinks=True)
        _, out = run(probe, env={"BELU_DESCRIPTORS_KEPT": "0"}, files=files)
        if re.search(r"ERROR: data path .* table file 'hotel./\.replace/", out):
            FILES["open files running out while tables are written"] = files
            return None
    fail("open files running out: no limit makes a staged table fail")
    return "skip"


def remove_stage_of_hotel2(lib):
    shutil.rmtree(os.path.join(lib, "hotel2", ".replace"))


def in_staging_folder(via_link):
    """Instances 2 and 4 name a copy of hotel2's inputs in hotel1's staging folder, by its name
    or through a link."""
    def setup(lib):
        stage = os.path.join(lib, "hotel1", ".replace")
        os.makedirs(stage, exist_ok=True)
        for name in INPUTS:
            shutil.copy(os.path.join(lib, "hotel2", name), stage)
        target = "hotel1/.replace"
        if via_link:
            os.symlink(os.path.join("hotel1", ".replace"), os.path.join(lib, "h2"))
            target = "h2"
        sql(os.path.join(lib, "instances.qdxdat"),
            "update instances set instance_path = '%s' where instance_path = 'hotel2'" % target)
    return setup


def staging_inputs_untouched(lib, out):
    stage = os.path.join(lib, "hotel1", ".replace")
    if sorted(os.listdir(stage)) != INPUTS:
        fail("a data path in a staging folder: the staging folder holds %s"
             % sorted(os.listdir(stage)))
        return
    for name in INPUTS:
        if open(os.path.join(stage, name), "rb").read() != \
                open(os.path.join(lib, "hotel2", name), "rb").read():
            fail("a data path in a staging folder: %s changed" % name)


def debug_folder_file(lib):
    open(os.path.join(lib, "hotel1", "opt_write"), "w").write("notes\n")


def journal_folder(lib):
    folder = os.path.join(lib, "hotel2", "bid_price.qdxdat-journal")
    os.makedirs(folder)
    open(os.path.join(folder, "mine.txt"), "w").write("mine")


def journal_folder_kept(lib, out):
    folder = os.path.join(lib, "hotel2", "bid_price.qdxdat-journal")
    if not os.path.isfile(os.path.join(folder, "mine.txt")):
        fail("a folder named like a journal: it was moved or emptied")
    stage = os.path.join(lib, "hotel2", ".replace")
    if os.path.isdir(stage) and os.listdir(stage):
        fail("a folder named like a journal: hotel2's staging folder holds %s" % os.listdir(stage))
    # A reader of the table takes the folder for its journal: it goes aside for the look.
    os.rename(folder, os.path.join(lib, "journal_folder"))
    if digest(os.path.join(lib, "hotel2")) != EARLIER["hotel2"]:
        fail("a folder named like a journal: hotel2 does not keep its earlier result tables")


STRACE_OK = shutil.which("strace") is not None and subprocess.run(
    ["strace", "-f", "-qq", "-o", "/dev/null", "true"], capture_output=True).returncode == 0


def strace_needed(lib):
    if not STRACE_OK:
        return "skip"


def in_staging_folder_below_unlisted(lib):
    """Instances 2 and 4 name a copy of hotel2's inputs in hotel1's staging folder, and hotel1
    is a folder the user running the library cannot list."""
    in_staging_folder(False)(lib)
    return hotel1_mode(0o311)(lib)


def debug_folder_nearly_full(free):
    """hotel2's opt_write on a file system of its own with free bytes left: a debug table is
    refused as it is made (little room) or as its rows are written when it closes (more)."""
    def setup(lib):
        if not TMPFS_OK:
            return "skip"
        folder = os.path.join(lib, "hotel2", "opt_write")
        os.makedirs(folder)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", folder], check=True)
        fill_leaving(folder, free)
        undo[lib] = lambda: subprocess.run(["umount", folder], check=True)
    return setup


OUTSIDE = "outside.qdxdat"


def staged_table_spoilt(path, how, removed=()):
    """At the first pause at which path's staged bid_price is there, it is spoilt (removed, a
    link to a file outside the library, a pipe, another file) and the tables named in removed
    go; the file outside the library is open to all, as a careless user leaves one."""
    def at_pause(lib):
        stage = os.path.join(lib, path, ".replace")
        table = os.path.join(stage, "bid_price.qdxdat")
        if not os.path.exists(table):
            return False
        outside = os.path.join(lib + ".outside", OUTSIDE)
        os.remove(table)
        if how == "link":
            os.symlink(outside, table)
        elif how == "pipe":
            os.mkfifo(table)
        elif how == "another file":
            shutil.copy(outside, table)
        for name in removed:
            os.remove(os.path.join(stage, name + ".qdxdat"))
        return None
    return at_pause


def outside_file(lib):
    os.makedirs(lib + ".outside")
    outside = os.path.join(lib + ".outside", OUTSIDE)
    shutil.copy(os.path.join(earlier, "hotel1", "bid_price.qdxdat"), outside)
    os.chmod(outside, 0o666)


def outside_untouched(lib, out):
    outside = os.path.join(lib + ".outside", OUTSIDE)
    if os.stat(outside).st_mode & 0o7777 != 0o666:
        fail("a staged table spoilt: the file outside the library changed its mode to %o"
             % (os.stat(outside).st_mode & 0o7777))
    if not filecmp.cmp(outside, os.path.join(earlier, "hotel1", "bid_price.qdxdat"),
                       shallow=False):
        fail("a staged table spoilt: the file outside the library was written")
    for path in ("hotel1", "hotel2"):
        table = os.path.join(lib, path, "bid_price.qdxdat")
        if os.path.islink(table) or not os.path.isfile(table):
            fail("a staged table spoilt: %s/bid_price.qdxdat is no table file" % path)


def staging_bound_to(what):
    """hotel2's staging folder is a mount point: a bind mount of another folder holding files
    named like staged tables and a note, or of hotel2 itself, or a file system of its own."""
    def setup(lib):
        if not (TMPFS_OK if what == "a file system" else BIND_OK):
            return "skip"
        stage = os.path.join(lib, "hotel2", ".replace")
        os.makedirs(stage, exist_ok=True)
        source = os.path.join(lib, "hotel2")
        if what == "a file system":
            subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", stage], check=True)
            undo[lib] = lambda: subprocess.run(["umount", stage], check=True)
            return None
        if what == "another folder":
            source = lib + ".other"
            os.makedirs(source)
            for name in ("bid_price.qdxdat", "price_decision.qdxdat"):
                shutil.copy(os.path.join(lib, "hotel2", name), source)
            open(os.path.join(source, "notes.txt"), "w").write("the user's notes")
        subprocess.run(["mount", "--bind", source, stage], check=True)
        undo[lib] = lambda: subprocess.run(["umount", stage], check=True)
    return setup


def other_folder_untouched(lib, out):
    source = lib + ".other"
    if not os.path.isdir(source):
        return
    if sorted(os.listdir(source)) != ["bid_price.qdxdat", "notes.txt", "price_decision.qdxdat"]:
        fail("a staging folder bound to another folder: it now holds %s"
             % sorted(os.listdir(source)))
    for name in ("bid_price.qdxdat", "price_decision.qdxdat"):
        if not filecmp.cmp(os.path.join(source, name), os.path.join(earlier, "hotel2", name),
                           shallow=False):
            fail("a staging folder bound to another folder: its %s changed" % name)


def move_hotel2_at_its_chunk():
    """At the second pause before a chunk's debug tables (instance 2's, hotel2's first), hotel2
    is renamed: its chunk goes on with its folder moved."""
    pauses = []

    def at_pause(lib):
        pauses.append(lib)
        if len(pauses) < 2:
            return False
        os.rename(os.path.join(lib, "hotel2"), os.path.join(lib, "hotel2-moved"))
        return None
    return at_pause


def moved_hotel2_kept(lib, out):
    moved = os.path.join(lib, "hotel2-moved")
    if digest(moved) != EARLIER["hotel2"]:
        fail("hotel2 moved in its chunk: it does not hold exactly its earlier result tables")
    if staged_left(moved):
        fail("hotel2 moved in its chunk: its staging folder holds %s" % staged_left(moved))
    if "exception in processing" in out or "ZRTException" in out:
        fail("hotel2 moved in its chunk: the move ended the chunk")


def debug_instances(folder):
    """The instances the debug tables of folder hold rows of."""
    debug = os.path.join(folder, "opt_write")
    ids = set()
    for name in sorted(os.listdir(debug)) if os.path.isdir(debug) else []:
        if name.endswith(".qdxdat"):
            ids |= {i for (i,) in query(os.path.join(debug, name),
                                        "select distinct cast(instance_id as int) from %s"
                                        % name[: -len(".qdxdat")])}
    return ids


def failed_in_its_chunk(lib, out):
    """hotel2's staged writes fail in chunk 2 of 4: the path fails once that chunk is over, so
    instance 4 (chunk 4) is neither loaded nor optimised, and no debug table of it is written,
    while instance 2's are."""
    ids = debug_instances(os.path.join(lib, "hotel2"))
    if ids != {2}:
        fail("hotel2's write failed in chunk 2: its debug tables hold instances %s, not 2 alone"
             % sorted(ids))


def open_files(folder):
    """The files of folder some process holds open."""
    folder = os.path.realpath(folder)
    held = set()
    for pid in (p for p in os.listdir("/proc") if p.isdigit()):
        try:
            for fd in os.listdir("/proc/%s/fd" % pid):
                target = os.readlink("/proc/%s/fd/%s" % (pid, fd))
                if os.path.dirname(target) == folder:
                    held.add(os.path.basename(target))
        except OSError:
            pass
    return held


def replaced_while_appended(lib):
    """Once hotel2's tables are staged (chunk 2 of 4 is written), at a pause before a table's
    rows are committed, each staged table of hotel1 a writer holds open (appending instance 3's
    rows) is replaced by a copy of itself: another file under its name."""
    stage = os.path.join(lib, "hotel1", ".replace")
    if not os.path.isfile(os.path.join(lib, "hotel2", ".replace", "optimization_status.qdxdat")):
        return False
    held = [n for n in open_files(stage) if n[: -len(".qdxdat")] in STAGED and
            n.endswith(".qdxdat")]
    if not held:
        return False
    for name in held:
        table = os.path.join(stage, name)
        shutil.copy(table, table + ".new")
        os.replace(table + ".new", table)
    return None


MARKER = "a finding of the folder the link led to for a while"


def link_swapped_with_findings(lib):
    """As link_swapped, with findings of an earlier run in hotel1's dq_messages; the copy of
    hotel1 elsewhere has a finding of its own there."""
    def findings(folder, message):
        csv = folder + "_findings.csv"
        with open(csv, "w") as f:
            f.write("instance_id:double,instance_type:double,table_name:char(40),"
                    "error_lvl:char(10),message:char(1000)\n1,1,RESOURCE_CAPACITY,WARNING,%s\n"
                    % message)
        subprocess.run([zr, "import", csv, os.path.join(folder, "dq_messages.qdxdat")],
                       check=True, capture_output=True)
        os.remove(csv)
    findings(os.path.join(lib, "hotel1"), "a finding of an earlier run")
    link_swapped(lib)
    os.remove(os.path.join(lib + "_other", "dq_messages.qdxdat"))
    findings(lib + "_other", MARKER)


def link_away_and_back():
    """At the first pause the link hp leads elsewhere, at the next back to hotel1."""
    pauses = []

    def at_pause(lib):
        pauses.append(lib)
        if len(pauses) == 1:
            point_link_elsewhere(lib)
            return False
        os.symlink("hotel1", os.path.join(lib, "hp.new"))
        os.replace(os.path.join(lib, "hp.new"), os.path.join(lib, "hp"))
        return None
    return at_pause


def findings_of_the_folder_opened(lib, out):
    def marked(folder):
        return query(os.path.join(folder, "dq_messages.qdxdat"),
                     "select count(*) from dq_messages where message = '%s'" % MARKER)[0][0]
    if marked(os.path.join(lib, "hotel1")) != 0:
        fail("link pointed away while findings were copied: hotel1's dq_messages holds the "
             "other folder's rows")
    if query(os.path.join(lib, "hotel1", "dq_messages.qdxdat"),
             "select count(*) from dq_messages where message = 'a finding of an earlier run'"
             )[0][0] != 1:
        fail("link pointed away while findings were copied: hotel1's earlier finding is gone")
    if marked(lib + "_other") != 1 or sorted(os.listdir(lib + "_other")) != \
            sorted(os.listdir(os.path.join(earlier, "hotel1")) + ["dq_messages.qdxdat"]):
        fail("link pointed away while findings were copied: the other folder changed")
    if "Running in DQ mode" not in out:
        fail("link pointed away while findings were copied: no chunk was checked")


def passed_over_once_elsewhere(lib, out):
    """hp leads elsewhere from chunk 2 of 4 on: instance 3 (chunk 3) is neither loaded nor
    optimised, so hotel1's debug tables hold instance 1 alone, and the other folder gets
    nothing."""
    other_untouched(lib, out)
    ids = debug_instances(os.path.join(lib, "hotel1"))
    if ids != {1}:
        fail("hp pointed elsewhere after chunk 1: hotel1's debug tables hold instances %s, not 1 "
             "alone" % sorted(ids))


def without_statx(setup):
    """setup, for a run in which statx fails as on a kernel without it."""
    def wrapped(lib):
        if not STRACE_OK:
            return "skip"
        return setup(lib)
    return wrapped


CASES = [
    ("staging folder a link elsewhere", link_elsewhere, "hotel1", ["hotel2"],
     [ERROR + "its staging folder 'hotel1/.replace' is a symbolic link", FAILED], decoy_untouched),
    ("staging folder a link to its own folder", link_to_itself, "hotel1", ["hotel2"],
     [ERROR + "its staging folder 'hotel1/.replace' is a symbolic link"], inputs_kept),
    ("staging folder a file", staging_file, "hotel1", ["hotel2"],
     [ERROR + "its staging folder 'hotel1/.replace' is not a folder: remove it", FAILED], nothing),
    ("a folder named like a staged table", staging_table_folder, "hotel1", ["hotel2"],
     [ERROR + "'hotel1/.replace/bid_price.qdxdat' is a folder where the engine stages"], nothing),
    ("what a killed run left and what is not the engine's", leftovers, None,
     ["hotel1", "hotel2"], [], leftovers_handled),
    ("a data path that is a file", data_path_file, None, ["hotel1"],
     ["ERROR: QDX data path 'hotel2/product_definition.qdxdat' is not a folder"], only_instance_2),
    ("a data folder without write permission", hotel1_mode(0o555), "hotel1", ["hotel2"],
     [ERROR + "cannot write in its folder: Permission denied", FAILED], nothing),
    ("a data folder that cannot be listed", hotel1_mode(0o311), "hotel1", ["hotel2"],
     [ERROR + "cannot open its folder: Permission denied", FAILED], nothing),
] + [
    ("an immutable %s" % table, immutable(table), "hotel1", ["hotel2"],
     [ERROR + "cannot write table file 'hotel1/%s.qdxdat': attempt to write a readonly database"
      % table, FAILED], nothing)
    for table in RESULTS
] + [
    ("every instance of hotel1 failed", max_iter_zero([1, 3]), None, ["hotel2"], [],
     only_rows_of([])),
    ("one instance of hotel1 failed", max_iter_zero([1]), None, ["hotel2"], [], only_rows_of([3])),
    ("one folder under two names, one chunk", second_name(4), None, ["hotel1", "hotel2"], [],
     nothing),
    ("one folder under two names, chunks of one", second_name(1), None, ["hotel1", "hotel2"], [],
     nothing),
    ("no data path can take results", no_path_can_take_results, None, [],
     ["ERROR: data path 'hotel2' cannot take results: its staging folder 'hotel2/.replace' is "
      "not a folder", "ERROR: no data path of the run can take results",
      "zr: step BELU ended with return code 9999"], both_kept),
    ("a private result table", private_mode, None, ["hotel1", "hotel2"], [], modes_kept),
    ("a result table that is a link", result_link, "hotel1", ["hotel2"],
     [ERROR + "its result table 'hotel1/bid_price.qdxdat' is a symbolic link", FAILED],
     result_link_kept),
    ("a result table spelled in capitals", other_spelling, None, ["hotel1", "hotel2"], [],
     one_spelling),
    ("a data path's link pointed elsewhere between two chunks", link_swapped, "hotel1",
     ["hotel2"], ["ERROR: data path 'hp' cannot take results: the name now leads to another "
                  "folder", FAILED], other_untouched),
    ("a data folder moved away between two chunks", lambda lib: None, None, ["hotel2"],
     ["ERROR: data path 'hotel1' cannot take results: its folder is no longer there", FAILED],
     moved_kept),
    ("a staging folder the run cannot write in", staging_not_writable, "hotel1", ["hotel2"],
     [ERROR + "cannot write in its staging folder 'hotel1/.replace': Permission denied", FAILED],
     nothing),
    ("every path fails when its tables go in place", result_folders, None, [],
     [ERROR + "its result table 'hotel1/bid_price.qdxdat' is not a file",
      "ERROR: no data path of the run can take results"], nothing),
    ("SIGTERM while a path's tables go in place", with_spelling_and_index, None, [], [],
     stopped_whole),
    ("SIGINT while a path's tables go in place", with_spelling_and_index, None, [], [],
     stopped_whole),
    ("a commit whose first sync fails", strace_needed, "hotel1", ["hotel2"],
     [ERROR + "cannot commit the table files of 'hotel1': disk I/O error", FAILED],
     kept_and_sound),
    ("every sync of the commits refused", strace_needed, None, [],
     [ERROR + "cannot commit the table files of 'hotel1': disk I/O error",
      ERROR2, "disk I/O error. Instances 2, 4 failed",
      "ERROR: no data path of the run can take results"], kept_and_sound),
    ("a staged table that cannot be written", lambda lib: None, "hotel1", [],
     ["ERROR"], no_descriptor_named),
    ("a dq_messages table that cannot be read", unreadable_findings, None, [],
     [ERROR + "its findings table 'dq_messages' cannot take the run's "
      "findings: 'hotel1/dq_messages.qdxdat' "
      "is not a table file", FAILED], findings_of_hotel2),
    ("a dq_messages table on a full file system", findings_on_full_file_system, None, [],
     [ERROR2 + "cannot write table file 'hotel2/dq_messages.qdxdat': database or disk is full",
      FAILED2],
     findings_kept),
    ("another user's private staging folder", staging_private_to_another, "hotel1", ["hotel2"],
     [ERROR + "cannot open its staging folder 'hotel1/.replace': Permission denied", FAILED],
     nothing),
    ("open files running out while tables are written", files_short_in_writes, None, [],
     [ERROR, ERROR2, "ERROR: no data path of the run can take results"], both_kept),
    ("a data path on a full file system of its own", own_file_system_full, "hotel2", ["hotel1"],
     [ERROR2 + "table file 'hotel2/.replace/", "database or disk is full", FAILED2], nothing),
    ("a data path's staging folder removed between two chunks", lambda lib: None, "hotel2",
     ["hotel1"], [ERROR2, FAILED2], nothing),
    ("a data path in a staging folder", in_staging_folder(False), "hotel2", ["hotel1"],
     ["ERROR: data path 'hotel1/.replace' cannot take results: its folder is a staging folder",
      "Instances 2, 4 failed and are left out of the run"], staging_inputs_untouched),
    ("a link to a staging folder as a data path", in_staging_folder(True), "hotel2", ["hotel1"],
     ["ERROR: data path 'h2' cannot take results: its folder is a staging folder",
      "Instances 2, 4 failed and are left out of the run"], staging_inputs_untouched),
    # What went wrong is said before the signal ends the run.
    ("SIGTERM as a commit's sync fails", strace_needed, None, [],
     [ERROR + "cannot commit the table files of 'hotel1': disk I/O error"],
     earlier_kept_then_published),
    ("a debug folder that is a file", debug_folder_file, "hotel1", ["hotel2"],
     [ERROR + "its debug tables could not be written", FAILED], nothing),
    ("a folder named like a journal", journal_folder, None, ["hotel1"],
     [ERROR2 + "'hotel2/bid_price.qdxdat-journal', named like the journal of its result table "
      "'bid_price.qdxdat', is not a file: SQLite writes the table beside none; rename or remove "
      "it", FAILED2],
     journal_folder_kept),
    ("a data path's link pointed elsewhere before its debug tables", link_swapped, "hotel1",
     ["hotel2"], ["ERROR: data path 'hp' cannot take results: the name now leads to another "
                  "folder", FAILED], other_untouched),
    ("a data path's link pointed elsewhere before its tables go in place", link_swapped,
     "hotel1", ["hotel2"], ["ERROR: data path 'hp' cannot take results: the name now leads to "
                            "another folder", FAILED], other_untouched),
] + [
    ("a debug table refused with %d KiB free" % (free // 1024), debug_folder_nearly_full(free),
     "hotel2", ["hotel1"], [ERROR2 + "its debug tables could not be written", FAILED2], nothing)
    for free in (64 * 1024, 96 * 1024, 128 * 1024)
] + [
    ("a staged table %s between two writes" % how, outside_file, "hotel2", ["hotel1"],
     [ERROR2 + "its staged table 'hotel2/.replace/bid_price.qdxdat' is " + said, FAILED2],
     outside_untouched)
    for how, said in (("removed", "gone"), ("link", "no longer the file the run wrote"),
                      ("pipe", "no longer the file the run wrote"),
                      ("another file", "no longer the file the run wrote"))
] + [
    ("a staged table spoilt before its path's tables go in place", outside_file, "hotel1",
     ["hotel2"], [ERROR + "its staged table 'hotel1/.replace/", FAILED], outside_untouched),
    ("a staging folder bound to another folder", staging_bound_to("another folder"), "hotel2",
     ["hotel1"], [ERROR2 + "its staging folder 'hotel2/.replace' is not the data folder's own: "
                  "it is a mount point", "Instances 2, 4 failed and are left out of the run"],
     other_folder_untouched),
    ("a data folder bound on its own staging folder", staging_bound_to("itself"), "hotel2",
     ["hotel1"], [ERROR2 + "its staging folder 'hotel2/.replace' is not the data folder's own: "
                  "it is a mount point", "Instances 2, 4 failed and are left out of the run"],
     nothing),
] + [
    # Where statx is missing, what a mount point is cannot be asked: the folder's device and
    # where it lies tell.
    ("%s, without statx" % name, without_statx(staging_bound_to(what)), "hotel2", ["hotel1"],
     [ERROR2 + "its staging folder 'hotel2/.replace' is not the data folder's own: " + why,
      "Instances 2, 4 failed and are left out of the run"], nothing)
    for name, what, why in (
        ("a data folder bound on its own staging folder", "itself",
         "it is its data folder itself or a folder above it"),
        ("a file system mounted on a staging folder", "a file system",
         "it is on another mount than its data folder"))
] + [
    ("an appended staged table replaced before its rows are committed", lambda lib: None,
     "hotel1", ["hotel2"], [ERROR + "its staged table 'hotel1/.replace/", "is no longer the "
                            "file the run wrote there", FAILED], nothing),
    ("a data path's link pointed elsewhere between two chunks, with debug tables", link_swapped,
     "hotel1", ["hotel2"], ["ERROR: data path 'hp' cannot take results: the name now leads to "
                            "another folder", FAILED], passed_over_once_elsewhere),
    ("a data path's link pointed elsewhere while its findings are staged",
     link_swapped_with_findings, None, [], [], findings_of_the_folder_opened),
    ("a debug table whose rows cannot be kept as it closes", lambda lib: None, None, [],
     [ERROR + "its debug tables could not be written: table file 'hotel1/opt_write/demand_fcst."
      "qdxdat': the rows added to table 'demand_fcst' could not be kept", FAILED,
      ERROR2 + "its debug tables could not be written: table file 'hotel2/opt_write/demand_fcst."
      "qdxdat': the rows added to table 'demand_fcst' could not be kept", FAILED2,
      "ERROR: no data path of the run can take results"], both_kept),
    ("a data folder moved while its chunk runs", lambda lib: None, None, ["hotel1"],
     [ERROR2 + "its folder is no longer there under that name", FAILED2], moved_hotel2_kept),
    ("a file size limit whose signal ends a process", lambda lib: None, None, [],
     [ERROR, ERROR2, "ERROR: no data path of the run can take results"], both_kept),
    ("a limit of 256 open files and 64 threads", lambda lib: None, None, ["hotel1", "hotel2"],
     [], nothing),
    ("a data path in a staging folder below a folder that cannot be listed",
     in_staging_folder_below_unlisted, "hotel1", [],
     ["ERROR: data path 'hotel1/.replace' cannot take results: its folder is a staging folder",
      "ERROR: no data path of the run can take results"], staging_inputs_untouched),
    ("a staged write failing in a chunk before its path's last", lambda lib: None, "hotel2",
     ["hotel1"], [ERROR2, FAILED2], failed_in_its_chunk),
] + [
    ("SIG%s while a path's tables go in place" % name, strace_needed, None, [], [],
     stopped_whole)
    for name in ("HUP", "QUIT", "PIPE")
]
CHUNK = {"one folder under two names, chunks of one": "MAX_NUM_INSTANCES=1",
         "a data path's link pointed elsewhere between two chunks": "MAX_NUM_INSTANCES=1",
         "a data folder moved away between two chunks": "MAX_NUM_INSTANCES=1",
         "a dq_messages table that cannot be read": "DQMODE=1",
         "a dq_messages table on a full file system": "DQMODE=1",
         "a data path's staging folder removed between two chunks": "MAX_NUM_INSTANCES=1",
         "a data path in a staging folder": "MAX_NUM_INSTANCES=1",
         "a link to a staging folder as a data path": "MAX_NUM_INSTANCES=1",
         # One chunk: the run pauses at the named point alone.
         "a data path's link pointed elsewhere before its debug tables":
             "OPT_WRITE=1 MAX_NUM_INSTANCES=4",
         "a data path's link pointed elsewhere before its tables go in place":
             "MAX_NUM_INSTANCES=4",
         "a debug folder that is a file": "OPT_WRITE=1",
         "a data folder moved while its chunk runs": "OPT_WRITE=1 MAX_NUM_INSTANCES=1",
         "a staged table spoilt before its path's tables go in place": "MAX_NUM_INSTANCES=4",
         "a limit of 256 open files and 64 threads": "MAX_CPU_THREADS=64",
         "a staged write failing in a chunk before its path's last":
             "OPT_WRITE=1 MAX_NUM_INSTANCES=1",
         "an appended staged table replaced before its rows are committed": "MAX_NUM_INSTANCES=1",
         "a data path's link pointed elsewhere between two chunks, with debug tables":
             "OPT_WRITE=1 MAX_NUM_INSTANCES=1",
         "a data path's link pointed elsewhere while its findings are staged": "DQMODE=1",
         "a debug table whose rows cannot be kept as it closes": "OPT_WRITE=1"}
CHUNK.update({"a debug table refused with %d KiB free" % free: "OPT_WRITE=1"
              for free in (64, 96, 128)})
CHUNK.update({"a staged table %s between two writes" % how: "MAX_NUM_INSTANCES=1"
              for how in ("removed", "link", "pipe", "another file")})
CHUNK.update({"SIG%s while a path's tables go in place" % name: "MAX_NUM_INSTANCES=1"
              for name in ("HUP", "QUIT", "PIPE")})
# zr's exit for a step that ends with 9999, and for a run a signal ends.
EXIT = {"no data path can take results": 255, "every path fails when its tables go in place": 255,
        "SIGTERM while a path's tables go in place": -signal.SIGTERM,
        "SIGINT while a path's tables go in place": -signal.SIGINT,
        "a staged table that cannot be written": 255, "every sync of the commits refused": 255,
        "SIGTERM as a commit's sync fails": -signal.SIGTERM,
        "open files running out while tables are written": 255,
        "a file size limit whose signal ends a process": 255,
        "a data path in a staging folder below a folder that cannot be listed": 255,
        "a debug table whose rows cannot be kept as it closes": 255}
EXIT.update({"SIG%s while a path's tables go in place" % name: -getattr(signal, "SIG" + name)
             for name in ("HUP", "QUIT", "PIPE")})
# How a case's run is made: what is done at the first point between two chunks, what the run
# is started under, its environment, the largest file it may write.
PAUSE = {"a dq_messages table on a full file system": fill_hotel2,
         "a data path's link pointed elsewhere between two chunks": point_link_elsewhere,
         "a data folder moved away between two chunks": move_hotel1,
         "a data path's staging folder removed between two chunks": remove_stage_of_hotel2,
         "a data path's link pointed elsewhere before its debug tables": point_link_elsewhere,
         "a data path's link pointed elsewhere before its tables go in place":
             point_link_elsewhere,
         "a staged table spoilt before its path's tables go in place":
             staged_table_spoilt("hotel1", "link", removed=("price_decision",)),
         "a data folder moved while its chunk runs": move_hotel2_at_its_chunk(),
         "a staged write failing in a chunk before its path's last": remove_stage_of_hotel2,
         "an appended staged table replaced before its rows are committed":
             replaced_while_appended,
         "a data path's link pointed elsewhere between two chunks, with debug tables":
             point_link_elsewhere,
         "a data path's link pointed elsewhere while its findings are staged":
             link_away_and_back()}
PAUSE.update({"a staged table %s between two writes" % how: staged_table_spoilt("hotel2", how)
              for how in ("removed", "link", "pipe", "another file")})
# strace attached before hotel1's publication: the first sync it sees is that of hotel1's
# commit (its super-journal's); the second, of the folder that holds it.
PAUSE.update({"a commit whose first sync fails":
              attach_strace("-e", "trace=fdatasync", "-e", "inject=fdatasync:error=EIO:when=1"),
              "every sync of the commits refused":
              attach_strace("-e", "trace=fdatasync", "-e", "inject=fdatasync:error=EIO:when=1+"),
              # The signal comes with the refused sync, in hotel1's commit.
              "SIGTERM as a commit's sync fails":
              attach_strace("-e", "trace=fdatasync",
                            "-e", "inject=fdatasync:error=EIO:signal=SIGTERM:when=1")})
PAUSE.update({"SIG%s while a path's tables go in place" % name:
              attach_strace("-e", "trace=fdatasync",
                            "-e", "inject=fdatasync:signal=%s:when=2" % name)
              for name in ("HUP", "QUIT", "PIPE")})
STRACE = ["strace", "-f", "-qq", "-o", "/dev/null"]
PREFIX = {}
# statx fails as where the kernel has none.
PREFIX.update({"%s, without statx" % name:
               STRACE + ["-e", "trace=statx", "-e", "inject=statx:error=ENOSYS"]
               for name in ("a data folder bound on its own staging folder",
                            "a file system mounted on a staging folder")})

ENV = {"SIGTERM while a path's tables go in place": {"BELU_SIGNAL_IN_PUBLISH": "TERM"},
       "SIGINT while a path's tables go in place": {"BELU_SIGNAL_IN_PUBLISH": "INT"},
       # The leak checker cannot run under a tracer.
       "a commit whose first sync fails":
           {"ASAN_OPTIONS": "detect_leaks=0", "BELU_PAUSE_AT": "publish"},
       "every sync of the commits refused":
           {"ASAN_OPTIONS": "detect_leaks=0", "BELU_PAUSE_AT": "publish"},
       "SIGTERM as a commit's sync fails":
           {"ASAN_OPTIONS": "detect_leaks=0", "BELU_PAUSE_AT": "publish"},
       "a data path's link pointed elsewhere before its debug tables": {"BELU_PAUSE_AT": "debug"},
       "a dq_messages table on a full file system": {"BELU_PAUSE_AT": "publish"},
       # None kept for the table work: the paths' folders are held, and a table's journal is one
       # more file than the run may open.
       "open files running out while tables are written": {"BELU_DESCRIPTORS_KEPT": "0"},
       "a data path's link pointed elsewhere before its tables go in place":
           {"BELU_PAUSE_AT": "publish"},
       "a staged table spoilt before its path's tables go in place": {"BELU_PAUSE_AT": "publish"},
       "a data folder moved while its chunk runs": {"BELU_PAUSE_AT": "debug"},
       "an appended staged table replaced before its rows are committed":
           {"BELU_PAUSE_AT": "close"},
       "a data path's link pointed elsewhere while its findings are staged":
           {"BELU_PAUSE_AT": "stage"}}
ENV.update({"SIG%s while a path's tables go in place" % name:
            {"ASAN_OPTIONS": "detect_leaks=0", "BELU_PAUSE_AT": "publish"}
            for name in ("HUP", "QUIT", "PIPE")})
ENV.update({"%s, without statx" % name: {"ASAN_OPTIONS": "detect_leaks=0"}
            for name in ("a data folder bound on its own staging folder",
                         "a file system mounted on a staging folder")})
# The result tables' files take 8 or 16 KiB: the larger cannot be written.
LIMIT = {"a staged table that cannot be written": 12 * 1024,
         "a file size limit whose signal ends a process": 12 * 1024,
         # The debug table demand_fcst takes 24 KiB once a path's two instances are in it: its
         # rows are taken in memory, and cannot be kept when the table closes.
         "a debug table whose rows cannot be kept as it closes": 20 * 1024}
LIMIT_SIGNAL = {"a file size limit whose signal ends a process"}
FILES = {"a limit of 256 open files and 64 threads": 256}
# A run a signal ends leaves its other paths staged, for the next run to remove.
STOPPED = {"SIGTERM while a path's tables go in place", "SIGINT while a path's tables go in place",
           "SIGTERM as a commit's sync fails"} | {
               "SIG%s while a path's tables go in place" % name for name in ("HUP", "QUIT", "PIPE")}


# The test build's hooks (a pause between chunks, the BELU_ variables of ENV) are in the
# sanitized zr only; elsewhere the cases that need them are skipped.
HOOKS = os.environ.get("BELU_TEST_HOOKS") == "1"


def needs_hooks(name):
    return name in PAUSE or any(key.startswith("BELU_") for key in ENV.get(name, {}))


def case(index, entry):
    name, setup, keeps, published, texts, check = entry
    if not HOOKS and needs_hooks(name):
        return "skipped: %s (needs the test build's hooks)" % name
    lib = os.path.join(work, "case%d" % index)
    shutil.copytree(earlier, lib, symlinks=True)
    user = setup(lib)
    if user == "skip":
        return "skipped: " + name
    code, out = run(lib, CHUNK.get(name, ""), user=user, env=ENV.get(name),
                    at_pause=PAUSE.get(name), prefix=PREFIX.get(name), limit=LIMIT.get(name),
                    files=FILES.get(name), limit_signal=name in LIMIT_SIGNAL)
    if lib in undo:
        undo.pop(lib)()
    if user is not None:
        os.chmod(os.path.join(lib, "hotel1"), 0o755)
    where = "%s (output in case%d)" % (name, index)
    open(os.path.join(work, "case%d.out" % index), "w").write(out)
    try:
        checks(name, lib, code, out, keeps, published, texts, check, where)
    except (OSError, sqlite3.Error) as e:
        fail("%s: %s" % (where, e))
    return "ran: " + name


def checks(name, lib, code, out, keeps, published, texts, check, where):
    if code != EXIT.get(name, 0):
        fail("%s: exit %d" % (where, code))
    for bad in ("Assertion", "AddressSanitizer", "runtime error", "Diagnostic Record",
                "(the run never paused", "exception in processing"):
        if bad in out:
            fail("%s: the output holds '%s'" % (where, bad))
    for text in texts:
        if text not in out:
            fail("%s: no line holding \"%s\"" % (where, text))
    if keeps is not None:
        if digest(os.path.join(lib, keeps)) != EARLIER[keeps]:
            fail("%s: %s does not hold exactly the earlier run's result tables" % (where, keeps))
    for path in [] if name in STOPPED else ["hotel1", "hotel2"]:
        if staged_left(os.path.join(lib, path)):
            fail("%s: %s's staging folder holds %s" % (where, path,
                                                      staged_left(os.path.join(lib, path))))
    for path in published:
        if digest(os.path.join(lib, path)) != COMPLETE[path]:
            fail("%s: %s does not hold exactly a clean run's result tables" % (where, path))
    check(lib, out)


with ThreadPoolExecutor(max_workers=max(1, min(4, os.cpu_count() or 1))) as pool:
    for line in pool.map(lambda a: case(*a), enumerate(CASES)):
        print(line)
finish()
PY
status=$?
exit $status
