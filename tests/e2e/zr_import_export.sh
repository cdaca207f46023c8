#!/bin/sh
# zr import then zr export gives back the same CSV; bad input fails with a located message and
# writes no table; the sqlite3 program reads the imported table; an interrupted import leaves
# nothing. A missing sqlite3 is a failure (the test command installs it).
# Usage: zr_import_export.sh ZR_PROGRAM
set -eu
zr="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

cat > "$dir/in.csv" <<'CSV'
id:double,name:char(20),day:date,stamp:datetime,price:double
1,plain,2020-01-05,2020-01-05 12:30:05,0.1
2,"comma, and ""quotes""",1959-12-31,1959-12-31 23:59:59,.A
3,,,,
CSV
"$zr" import "$dir/in.csv" "$dir/prices.qdxdat" > "$dir/said.txt"
# One line says what was written.
test "$(cat "$dir/said.txt")" = "zr import: wrote 3 rows and 5 columns to table file '$dir/prices.qdxdat'"
"$zr" export "$dir/prices.qdxdat" "$dir/out.csv"
cmp "$dir/in.csv" "$dir/out.csv"
"$zr" export "$dir/prices.qdxdat" > "$dir/stdout.csv"
cmp "$dir/in.csv" "$dir/stdout.csv"

command -v sqlite3 > /dev/null 2>&1 || { echo "sqlite3 is missing" >&2; exit 1; }
test "$(sqlite3 "$dir/prices.qdxdat" 'SELECT count(*), sum(day) FROM prices')" = "3|21918"

printf 'a:double,b:date\n1,2020-01-05\n2,2020-02-30\n' > "$dir/bad.csv"
if "$zr" import "$dir/bad.csv" "$dir/bad.qdxdat" 2> "$dir/err.txt"; then
  echo "a bad date was accepted" >&2
  exit 1
fi
grep -q "bad.csv:3: column 'b': '2020-02-30'" "$dir/err.txt"
test ! -e "$dir/bad.qdxdat"
# Export never destroys data: a write that fails half-way (here at a file-size limit) says why
# and leaves the old file as it was.
awk 'BEGIN { print "id:double,name:char(40)"; for (i = 0; i < 20000; i++) print i ",name number " i }' \
  > "$dir/big.csv"
"$zr" import "$dir/big.csv" "$dir/big.qdxdat" > /dev/null
echo "the old file" > "$dir/kept.csv"
if (trap '' XFSZ; ulimit -f 64; "$zr" export "$dir/big.qdxdat" "$dir/kept.csv") 2> "$dir/err.txt"; then
  echo "an export past the file-size limit succeeded" >&2
  exit 1
fi
grep -q "zr export: cannot write file '$dir/kept.csv': File too large" "$dir/err.txt"
test "$(cat "$dir/kept.csv")" = "the old file"
test -z "$(find "$dir" -name '.kept.csv.*')"
# Standard output that cannot be written is an error with the system's reason.
if [ -w /dev/full ]; then
  if "$zr" export "$dir/prices.qdxdat" > /dev/full 2> "$dir/err.txt"; then
    echo "an export to a full device succeeded" >&2
    exit 1
  fi
  grep -q "zr export: cannot write to standard output: No space left on device" "$dir/err.txt"
fi

# An interrupted import leaves nothing behind: the temporary file goes with the program.
awk 'BEGIN { print "id:double,name:char(40)"; for (i = 0; i < 150000; i++) print i ",name number " i }' \
  > "$dir/huge.csv"
for signal in INT TERM; do
  # A job in the background starts with SIGINT ignored, which zr keeps; Ctrl-C reaches a job
  # in the foreground, so the import runs with the signals as a foreground job has them.
  env --default-signal=INT,TERM "$zr" import "$dir/huge.csv" "$dir/huge.qdxdat" > /dev/null 2>&1 &
  pid=$!
  # Wait until the import writes its temporary table file, then interrupt it. The check counts
  # only if the signal met the import half-way: the file seen, and the import ended by it.
  seen=no
  tries=0
  while [ "$tries" -lt 3000 ] && kill -0 "$pid" 2> /dev/null; do
    if [ -n "$(find "$dir" -name '.huge.qdxdat.*')" ]; then
      seen=yes
      break
    fi
    tries=$((tries + 1))
    sleep 0.01
  done
  if [ "$seen" = no ]; then
    kill -s KILL "$pid" 2> /dev/null || true
    echo "SIG$signal: the import never began writing its table file" >&2
    exit 1
  fi
  kill -s "$signal" "$pid" 2> /dev/null || true
  status=0
  wait "$pid" || status=$?
  # A program ended by a signal reports 128 plus its number.
  case "$signal" in INT) expected=130 ;; TERM) expected=143 ;; esac
  if [ "$status" -ne "$expected" ]; then
    echo "SIG$signal: the import ended with $status, not by the signal ($expected)" >&2
    exit 1
  fi
  test -z "$(find "$dir" -name '.huge.qdxdat.*')"
  test ! -e "$dir/huge.qdxdat"
done
echo ok
