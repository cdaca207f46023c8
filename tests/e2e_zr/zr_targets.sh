#!/usr/bin/env bash
# What zr export and zr import write into, by what stands under the name they are given:
#   - streams: zr export writes into a FIFO with a reader (or a link to one), /dev/stdout piped
#     to a program, to head, or appended to a file, a process substitution and a terminal, as
#     the CSV comes: the reader gets the whole CSV, the FIFO stays a FIFO, an appended file
#     keeps what it held, and nothing waits on a read of the target;
#   - refusals: a character device (/dev/ptmx too), a block device, a socket, a folder, or a
#     link to a device, and for zr import a FIFO too, are refused naming the name and what stands there; each is
#     left as it was, with no temporary file beside it.
# Every command runs under a time limit, so a target read before it is written fails its case
# instead of hanging the test. Devices are made with mknod, which needs root: without it those
# cases say "skipped".
#
# zr_targets.sh ZR SOURCE_DIR
set -u
. "$(dirname "$0")/common.sh"

python3 - "$ZR" "$WORK" <<'PY'
import os, pty, select, socket, stat, subprocess, sys, time, tty
from e2e_common import fail, failures

zr, work = sys.argv[1], sys.argv[2]
LIMIT = 60
# The CSV a table is made of is what zr export gives back, byte for byte.
CSV = b'id:double,name:char(8)\n1,one\n2,"t,wo"\n3,\n'
csv = os.path.join(work, "t.csv")
with open(csv, "wb") as f:
    f.write(CSV)
table = os.path.join(work, "t.qdxdat")
subprocess.run([zr, "import", csv, table], check=True, stdout=subprocess.DEVNULL)


def run(args, **kw):
    """zr with args; (status, stderr). A status of None is a command that did not end."""
    try:
        p = subprocess.run([zr] + args, stdout=kw.pop("stdout", subprocess.DEVNULL),
                           stderr=subprocess.PIPE, timeout=LIMIT, **kw)
        return p.returncode, p.stderr.decode(errors="replace")
    except subprocess.TimeoutExpired:
        return None, "did not end within %d seconds" % LIMIT


def bash(script, *args):
    """A shell command line (zr is $0, the table $1); (status, stdout, stderr)."""
    try:
        p = subprocess.run(["bash", "-c", script, zr, table] + list(args), cwd=work,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=LIMIT)
        return p.returncode, p.stdout, p.stderr.decode(errors="replace")
    except subprocess.TimeoutExpired:
        return None, b"", "did not end within %d seconds" % LIMIT


def leftovers(folder, name):
    return [n for n in os.listdir(folder) if n.startswith("." + name + ".")]


def fresh(case):
    folder = os.path.join(work, case.replace(" ", "_").replace("/", "_"))
    os.mkdir(folder)
    return folder


# ---- streams: (case, how the CSV is written and read back) ---------------------------------
def fifo_with_reader(link):
    def go(folder):
        fifo = os.path.join(folder, "out.csv")
        os.mkfifo(fifo)
        target = fifo
        if link:
            target = os.path.join(folder, "link.csv")
            os.symlink(fifo, target)
        reader = subprocess.Popen(["cat", fifo], stdout=subprocess.PIPE)
        status, err = run(["export", table, target])
        if status is None:
            reader.kill()
        got = reader.communicate(timeout=LIMIT)[0]
        if not stat.S_ISFIFO(os.lstat(fifo).st_mode):
            fail("%s: the FIFO is no longer a FIFO" % target)
        return status, err, got
    return go


def dev_stdout_into_a_pipe(folder):
    status, out, err = bash('"$0" export "$1" /dev/stdout | cat; exit "${PIPESTATUS[0]}"')
    return status, err, out


def dev_stdout_appended(folder):
    out = os.path.join(folder, "out.csv")
    with open(out, "wb") as f:
        f.write(b"kept\n")
    status, _, err = bash('"$0" export "$1" /dev/stdout >> "$2"', out)
    with open(out, "rb") as f:
        got = f.read()
    if not got.startswith(b"kept\n"):
        fail("/dev/stdout appended to a file: what the file held is gone")
    return status, err, got[len(b"kept\n"):]


def process_substitution(folder):
    out = os.path.join(folder, "out.csv")
    status, _, err = bash('"$0" export "$1" >(cat > "$2"); s=$?; wait $!; exit $s', out)
    with open(out, "rb") as f:
        return status, err, f.read()


def terminal(folder):
    try:
        master, slave = pty.openpty()
    except OSError as e:
        print("skipped: terminal (no pseudo-terminal: %s)" % e)
        return 0, "", CSV
    tty.setraw(slave)
    name = os.ttyname(slave)
    proc = subprocess.Popen([zr, "export", table, name], stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    got, deadline = b"", time.time() + LIMIT
    while len(got) < len(CSV) and time.time() < deadline:
        if select.select([master], [], [], 0.5)[0]:
            got += os.read(master, 4096)
    try:
        err = proc.communicate(timeout=LIMIT)[1].decode(errors="replace")
        status = proc.returncode
    except subprocess.TimeoutExpired:
        proc.kill()
        status, err = None, "did not end"
    if not stat.S_ISCHR(os.stat(name).st_mode):
        fail("terminal: %s is no longer a character device" % name)
    os.close(master)
    os.close(slave)
    return status, err, got


STREAMS = [
    ("FIFO with a reader", fifo_with_reader(False)),
    ("link to a FIFO with a reader", fifo_with_reader(True)),
    ("/dev/stdout into a pipe", dev_stdout_into_a_pipe),
    ("/dev/stdout appended to a file", dev_stdout_appended),
    ("process substitution", process_substitution),
    ("terminal", terminal),
]
for case, go in STREAMS:
    folder = fresh(case)
    status, err, got = go(folder)
    if status != 0:
        fail("%s: zr export ended with %s: %s" % (case, status, err))
    if got != CSV:
        fail("%s: the reader got %r, not the table's CSV" % (case, got[:200]))
    if leftovers(folder, "out.csv") or leftovers(folder, "link.csv"):
        fail("%s: a temporary file was left" % case)

# /dev/stdout piped to head: head takes the first two lines and goes; zr ends, by SIGPIPE
# (141) when head has gone before the rest is written.
status, out, err = bash('"$0" export "$1" /dev/stdout | head -n 2; echo "${PIPESTATUS[0]}" >&2')
last = err.strip().splitlines()[-1] if err.strip() else ""
if status is None or last not in ("0", "141"):
    fail("/dev/stdout piped to head: zr export ended with %s: %s" % (last or status, err))
if out != b"\n".join(CSV.split(b"\n")[:2]) + b"\n":
    fail("/dev/stdout piped to head: head got %r" % out[:200])


# ---- refusals: (case, what the message says stands there, how it is made) -------------------
def device(kind, number=None):
    if number is None:
        number = (1, 3) if kind == stat.S_IFCHR else (7, 0)
    def make(path):
        os.mknod(path, 0o600 | kind, os.makedev(*number))
    return make


def link_to_device(path):
    target = path + "-device"
    os.mknod(target, 0o600 | stat.S_IFCHR, os.makedev(1, 3))
    os.symlink(target, path)


def a_socket(path):
    s = socket.socket(socket.AF_UNIX)
    s.bind(path)
    SOCKETS.append(s)


SOCKETS = []
REFUSED = [
    ("character device", "a character device", device(stat.S_IFCHR), True),
    # /dev/ptmx is of the tty class, but each open of it makes a new pseudo-terminal no one
    # reads: no terminal.
    ("pseudo-terminal multiplexer", "a character device", device(stat.S_IFCHR, (5, 2)), True),
    ("block device", "a block device", device(stat.S_IFBLK), True),
    ("link to a character device", "a symbolic link to '{path}-device', a character device",
     link_to_device, True),
    ("socket", "a socket", a_socket, False),
    ("folder", "a folder", os.mkdir, False),
    # zr export writes into a FIFO; zr import has a table file to write, and never waits on one.
    ("FIFO without a reader", "a FIFO", os.mkfifo, False),
]


def kinds(folder):
    """What the folder holds: each name's kind of file, device and inode."""
    out = {}
    for name in os.listdir(folder):
        st = os.lstat(os.path.join(folder, name))
        out[name] = (stat.S_IFMT(st.st_mode), st.st_rdev, st.st_ino)
    return out


skipped = []
for case, said, make, needs_mknod in REFUSED:
    for command in ("export", "import"):
        if case == "FIFO without a reader" and command == "export":
            continue
        folder = fresh(command + " " + case)
        path = os.path.join(folder, "out.qdxdat" if command == "import" else "out.csv")
        try:
            make(path)
        except PermissionError:
            if needs_mknod:
                skipped.append(command + " " + case)
                continue
            raise
        before = kinds(folder)
        args = ["import", csv, path] if command == "import" else ["export", table, path]
        status, err = run(args)
        kind = said.format(path=path)
        expected = ("zr import: cannot write table file '%s': it is %s, not a regular file" %
                    (path, kind) if command == "import" else
                    "zr export: '%s' is %s: zr export writes a regular file, or into a pipe, "
                    "a FIFO or a terminal" % (path, kind))
        if status != 1 or expected not in err:
            fail("%s onto a %s: ended with %s, saying %r; expected 1 and %r" %
                 (command, case, status, err.strip(), expected))
        if kinds(folder) != before:
            fail("%s onto a %s: it was replaced, or a file was left beside it: the folder "
                 "holds %s" % (command, case, sorted(os.listdir(folder))))
for s in SOCKETS:
    s.close()
if skipped:
    print("skipped (mknod needs root): " + ", ".join(skipped))

for f in failures:
    print("FAIL: " + f)
print("%d failed" % len(failures))
sys.exit(1 if failures else 0)
PY
