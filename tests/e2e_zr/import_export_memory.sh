#!/usr/bin/env bash
# zr import and zr export hold a bounded amount of memory, whatever the number of rows: rows
# stream from the CSV into the table and from the table into the CSV. Memory that runs out is
# said ("out of memory", naming the file) with exit 1, never an abort, and leaves the earlier
# table or CSV file as it was, with nothing partial beside it.
#
# The peak resident memory of an import and an export of 24 MB is compared with that of one
# row. A real shortage needs a limit of address space (ulimit -v), which the address
# sanitizer's shadow memory does not fit under: the test build makes memory run out on request
# instead (BELU_FAIL_CSV_MEMORY=N, at the N-th row), and the Release build is run under
# ulimit -v 60000.
#
# import_export_memory.sh ZR SOURCE_DIR
set -u
. "$(dirname "$0")/common.sh"

# peak_kib COMMAND...: runs the command (its output to $WORK/out) and prints its peak resident
# memory in KiB, or "failed".
peak_kib() {
  python3 - "$WORK/out" "$@" <<'PY'
import os, sys
out = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
pid = os.fork()
if pid == 0:
    os.dup2(out, 1)
    os.dup2(out, 2)
    os.execv(sys.argv[2], sys.argv[2:])
_, status, usage = os.wait4(pid, 0)
print(usage.ru_maxrss if os.waitstatus_to_exitcode(status) == 0 else "failed")
PY
}

# A table of one row, and one of 24,000 rows of 1,000 bytes (24 MB).
printf 'id:double,text:char(1000)\n1,one row\n' >"$WORK/one.csv"
awk 'BEGIN {
  pad = sprintf("%990s", ""); gsub(/ /, "y", pad)
  print "id:double,text:char(1000)"
  for (i = 0; i < 24000; i++) printf "%d,%s\n", i, pad
}' >"$WORK/wide.csv"

# Freed blocks that the address sanitizer keeps aside would count as held: a small quarantine
# for the measured runs.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:quarantine_size_mb=1"
declare -A peak
for size in one wide; do
  peak[import_$size]=$(peak_kib "$ZR" import "$WORK/$size.csv" "$WORK/$size.qdxdat")
  peak[export_$size]=$(peak_kib "$ZR" export "$WORK/$size.qdxdat" "$WORK/$size.out.csv")
  cmp -s "$WORK/$size.csv" "$WORK/$size.out.csv" || fail "$size: the export differs from the CSV"
done
echo "peak resident memory (KiB): ${peak[*]@K}"
for command in import export; do
  one=${peak[${command}_one]} wide=${peak[${command}_wide]}
  if [ "$one" = failed ] || [ "$wide" = failed ]; then
    fail "$command: a run failed"
  elif [ $((wide - one)) -gt 16384 ]; then
    # Holding the rows would take at least the 24 MB of the CSV more.
    fail "$command: 24 MB of rows took $((wide - one)) KiB more than one row"
  fi
done

# A header past SQLite's 2,000 columns (a transposed CSV) and a line of far more fields than its
# header are refused as they are read, naming the count, in time linear in their bytes and
# without memory by their fields: 1.4 MB of 100,000 header columns, and a 30 MB line of commas
# (30,000,001 empty fields). Each is run with a bound on its time (a duplicate-name check in
# quadratic time takes minutes over the header) and its peak resident memory is held to that of
# the one-row import (holding the fields takes a gigabyte).
awk 'BEGIN { printf "c0:double"; for (i = 1; i < 100000; i++) printf ",c%d:double", i
  print ""; print 1 }' >"$WORK/header.csv"
{ printf 'a:double,b:double\n1,2\n'; head -c 30000000 /dev/zero | tr '\0' ,; echo; } \
  >"$WORK/commas.csv"
# refused_at_once NAME EXPECTED-MESSAGE ARGS...: zr ARGS fails with exit 1 and the message within
# 60 seconds, in at most 16 MB more resident memory than the one-row import took.
refused_at_once() {
  local name=$1 message=$2 result
  shift 2
  result=$(python3 - "$WORK/out" "$ZR" "$@" <<'PY'
import os, signal, sys
out = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
pid = os.fork()
if pid == 0:
    os.dup2(out, 1)
    os.dup2(out, 2)
    signal.alarm(60)  # kept across exec: a run past it ends by SIGALRM
    os.execv(sys.argv[2], sys.argv[2:])
_, status, usage = os.wait4(pid, 0)
print(os.waitstatus_to_exitcode(status), usage.ru_maxrss)
PY
  )
  set -- $result
  [ "$1" = 1 ] || fail "$name: exit $1, not 1 (-14 is past 60 seconds)"
  grep -qF -- "$message" "$WORK/out" || fail "$name: no message '$message'"
  [ $(($2 - ${peak[import_one]})) -le 16384 ] ||
    fail "$name: took $(($2 - ${peak[import_one]})) KiB more than the one-row import"
}
refused_at_once "a header of 100,000 columns" \
  "zr import: $WORK/header.csv:1: the header has 100000 columns, and a table holds at most 2000" \
  import "$WORK/header.csv" "$WORK/header.qdxdat"
refused_at_once "a 30 MB line of commas" \
  "zr import: $WORK/commas.csv:3: 30000001 fields where the header has 2" \
  import "$WORK/commas.csv" "$WORK/commas.qdxdat"
[ -z "$(find "$WORK" -name '*header*.qdxdat*' -o -name '*commas*.qdxdat*')" ] ||
  fail "a refused header or line left a table file"

# saved_state: what the shortage must leave as it was.
echo "the earlier CSV" >"$WORK/kept.csv"
"$ZR" import "$WORK/one.csv" "$WORK/kept.qdxdat" >/dev/null || fail "cannot import one.csv"
kept_table=$(cksum <"$WORK/kept.qdxdat")
# short_of_memory NAME EXPECTED-MESSAGE COMMAND...: the command fails with exit 1 and the
# message, and leaves the earlier table and CSV and nothing else.
short_of_memory() {
  local name=$1 message=$2 status=0
  shift 2
  "$@" >"$WORK/out" 2>&1 || status=$?
  [ "$status" = 1 ] || fail "$name: exit $status, not 1"
  grep -qF -- "$message" "$WORK/out" || fail "$name: no message '$message'"
  ! grep -qE 'AddressSanitizer|runtime error|terminate called' "$WORK/out" ||
    fail "$name: ended by a check"
  [ "$(cksum <"$WORK/kept.qdxdat")" = "$kept_table" ] || fail "$name: the earlier table changed"
  [ "$(cat "$WORK/kept.csv")" = "the earlier CSV" ] || fail "$name: the earlier CSV changed"
  [ -z "$(find "$WORK" -name '.kept.*')" ] || fail "$name: a temporary file was left"
}

if [ "${BELU_TEST_HOOKS:-}" = 1 ]; then
  for row in 1 20000; do
    BELU_FAIL_CSV_MEMORY=$row short_of_memory "import, row $row" \
      "zr import: out of memory importing '$WORK/wide.csv' into table file '$WORK/kept.qdxdat'" \
      "$ZR" import "$WORK/wide.csv" "$WORK/kept.qdxdat"
    BELU_FAIL_CSV_MEMORY=$row short_of_memory "export, row $row" \
      "zr export: out of memory exporting table file '$WORK/wide.qdxdat'; '$WORK/kept.csv' was not written" \
      "$ZR" export "$WORK/wide.qdxdat" "$WORK/kept.csv"
  done
else
  echo "skipped: memory run out at a row (needs the test build's BELU_FAIL_CSV_MEMORY)"
fi

if [ "${BELU_TEST_HOOKS:-}" = 0 ]; then
  # A limit of address space: the 24 MB go through it, and a field of 80 MB does not.
  (ulimit -v 60000 && "$ZR" import "$WORK/wide.csv" "$WORK/limited.qdxdat" >"$WORK/out" 2>&1 &&
    "$ZR" export "$WORK/limited.qdxdat" "$WORK/limited.csv" >>"$WORK/out" 2>&1) ||
    fail "24 MB under ulimit -v 60000"
  cmp -s "$WORK/wide.csv" "$WORK/limited.csv" || fail "under ulimit -v: the export differs"
  # The fields of an overlong line and of a wide header take no memory.
  (ulimit -v 60000 && exec "$ZR" import "$WORK/commas.csv" "$WORK/commas.qdxdat") >"$WORK/out" 2>&1
  grep -qF "commas.csv:3: 30000001 fields where the header has 2" "$WORK/out" ||
    fail "a 30 MB line of commas under ulimit -v 60000"
  (ulimit -v 60000 && exec "$ZR" import "$WORK/header.csv" "$WORK/header.qdxdat") >"$WORK/out" 2>&1
  grep -qF "header.csv:1: the header has 100000 columns" "$WORK/out" ||
    fail "a header of 100,000 columns under ulimit -v 60000"
  { printf 'text:char(100)\n'; head -c 80000000 /dev/zero | tr '\0' z; echo; } >"$WORK/huge.csv"
  short_of_memory "import of an 80 MB field under ulimit -v 60000" \
    "zr import: out of memory importing '$WORK/huge.csv' into table file '$WORK/kept.qdxdat'" \
    bash -c 'ulimit -v 60000 && exec "$@"' - "$ZR" import "$WORK/huge.csv" "$WORK/kept.qdxdat"
  # An 80 MB text that another tool stored: SQLite finds no memory for it.
  sql "$WORK/huge.qdxdat" "create table huge (text char(100))" &&
    python3 -c 'import sqlite3, sys
with sqlite3.connect(sys.argv[1]) as db:
    db.execute("insert into huge values (?)", ("z" * 80000000,))' "$WORK/huge.qdxdat" ||
    fail "cannot make huge.qdxdat"
  short_of_memory "export of an 80 MB text under ulimit -v 60000" \
    "zr export: cannot read the table on table file '$WORK/huge.qdxdat': out of memory" \
    bash -c 'ulimit -v 60000 && exec "$@"' - "$ZR" export "$WORK/huge.qdxdat" "$WORK/kept.csv"
else
  echo "skipped: runs under ulimit -v (a limit of address space holds no sanitized program)"
fi

echo "$failures failed"
[ "$failures" -eq 0 ]
