#!/usr/bin/env bash
# End-to-end runs of the zr program as a new user meets it: usage, statement files, names,
# libraries, text encoding, the bundled example, and a build that is moved or installed.
#
# program.sh ZR BUILD_DIR SOURCE_DIR CMAKE
set -u
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
ZR=$(absolute "$1")
BUILD=$(cd "$2" && pwd)
SOURCE=$(cd "$3" && pwd)
CMAKE=$4

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
failures=0
cases=0

fail() {
  failures=$((failures + 1))
  echo "FAIL: $1"
  [ -f "$WORK/out" ] && sed 's/^/    out: /' "$WORK/out"
  [ -f "$WORK/err" ] && sed 's/^/    err: /' "$WORK/err"
}

# run ARGS...: zr's exit status in $status, its output in $WORK/out and $WORK/err.
run() {
  cases=$((cases + 1))
  (cd "$WORK/cwd" && "$ZR" "$@") >"$WORK/out" 2>"$WORK/err"
  status=$?
}
has() { grep -qF -- "$2" "$WORK/$1"; }

mkdir -p "$WORK/cwd"

# ---- usage: --help on standard output, no arguments on standard error
run --help
[ "$status" = 0 ] || fail "--help exits $status"
for word in "usage: zr" "zr import" "zr export" "-e STATEMENTS" "--lib NAME=DIR" \
  "--set NAME=VALUE" "--debug TEXT" "--modpath DIR" "--fail SERVICE" "--help" \
  "ZRNLS.JOV_SESSION_CEI"; do
  has out "$word" || fail "--help does not mention $word"
done
run
[ "$status" = 2 ] || fail "no arguments exits $status"
has err "usage: zr" || fail "no arguments prints no usage"
has err "--lib NAME=DIR" || fail "no arguments prints only part of the usage"

# ---- command lines that cannot run: exit 2, a reason, nothing run
run "$WORK"
[ "$status" = 2 ] && has err "is a folder, not a statement file" || fail "a folder as statement file"
run --lib "x=$WORK/no such folder" -e "BELU CURRENT_PERIOD=1;"
[ "$status" = 2 ] && has err "the folder of library x does not exist: $WORK/no such folder" ||
  fail "a library folder that does not exist"
[ -s "$WORK/out" ] && fail "a library folder that does not exist still ran a statement"
run --bogus
[ "$status" = 2 ] && has err "unknown option --bogus" || fail "unknown option"
# A whole number beyond the 8 bytes of a setting is refused, never taken as the largest.
run --set ZRNLS.JOV_SESSION_CEI=99999999999999999999 -e "BELU CURRENT_PERIOD=1;"
[ "$status" = 2 ] && has err "--set ZRNLS.JOV_SESSION_CEI=99999999999999999999: the number is beyond" ||
  fail "a setting beyond 8 bytes"
[ -s "$WORK/out" ] && fail "a setting beyond 8 bytes still ran a statement"

# ---- procedure names: reported whole, as written
run -e "BÉLU INSTANCE_TABLE=x CURRENT_PERIOD=1;"
[ "$status" = 1 ] && has out "ERROR: Procedure BÉLU not found." &&
  has out "zr: step BÉLU ended with return code 1" || fail "a procedure name with a non-ASCII letter"

# ---- the bundled example library, imported into a folder whose name is not ASCII
LIB="$WORK/données ô/lib"
mkdir -p "$LIB/hôtel"
for csv in "$SOURCE"/examples/hotel/*.csv; do
  name=$(basename "$csv" .csv)
  [ "$name" = instances ] && continue
  "$ZR" import "$csv" "$LIB/hôtel/$name.qdxdat" >/dev/null || { echo "cannot import $csv"; exit 1; }
done
printf 'instance_id:double,instance_path:char(200)\n1,%s/hôtel\n' "$LIB" >"$WORK/instances.csv"
"$ZR" import "$WORK/instances.csv" "$LIB/instances.qdxdat" >/dev/null || exit 1
STATEMENT='BELU INSTANCE_TABLE=ex.instances CURRENT_PERIOD=20 WORKFLOW=1;'
# The example's own tables, besides its instance list: while there are none, each run only
# reports that its instance finds no tables.
EXAMPLE_TABLES=$(find "$SOURCE/examples/hotel" -name '*.csv' ! -name instances.csv | wc -l)

# A normal run in a UTF-8 locale: no warning about the text encoding, the data path found (a
# path it cannot find fails the run), and with the example's tables no error at all. The
# engine is found beside the program, without --modpath.
example_run() {
  [ "$status" = 0 ] || fail "$1: exit $status"
  [ "$(grep -c . "$WORK/err")" = 0 ] || fail "$1: standard error is not empty"
  has out "WARNING: there is no" && fail "$1: a warning about the journal or encoding"
  if [ "$EXAMPLE_TABLES" -gt 0 ]; then
    has out ERROR && fail "$1: error lines"
  fi
  [ "$(tail -n 1 "$WORK/out")" = "zr: step BELU ended with return code 0" ] ||
    fail "$1: last line"
}
LC_ALL=C.UTF-8 run --lib "ex=$LIB" -e "$STATEMENT"
example_run "example run, library folder with non-ASCII names"
# The same with the table given by its path, in the plain C locale and as a statement file
# that starts with a byte-order mark.
printf '\xEF\xBB\xBFBELU INSTANCE_TABLE='"'"'%s/instances.qdxdat'"'"' CURRENT_PERIOD=20;\n' "$LIB" \
  >"$WORK/cwd/job.zr"
LC_ALL=C run job.zr
example_run "statement file with a byte-order mark"
# An explicit setting still rules: without an encoding the engine says it falls back.
LC_ALL=C.UTF-8 run --set ZRNLS.JOV_SESSION_CEI=-1 --lib "ex=$LIB" -e "$STATEMENT"
has out "WARNING: there is no source encoding id detected" || fail "an encoding setting of -1"
# A setting that is no whole number names no encoding: refused naming it, as an id the host
# does not know is, never taken for one not set.
LC_ALL=C.UTF-8 run --set "ZRNLS.JOV_SESSION_CEI=utf-8" --lib "ex=$LIB" -e "$STATEMENT"
[ "$status" = 255 ] && has out "the host setting ZRNLS.JOV_SESSION_CEI is 'utf-8', which is no whole" &&
  ! has out "WARNING: there is no source encoding id detected" ||
  fail "an encoding setting that is no whole number"

# ---- the build moved elsewhere, and installed: modules and host library found from the
# program's own folder.
MOVED="$WORK/moved build"
mkdir -p "$MOVED/host" "$MOVED/lib"
cp "$BUILD/host/zr" "$BUILD/host/libzrhost.so" "$MOVED/host/"
cp -r "$BUILD/lib/belu" "$MOVED/lib/"
ZR="$MOVED/host/zr"
LC_ALL=C.UTF-8 run --lib "ex=$LIB" -e "$STATEMENT"
example_run "moved build"
if "$CMAKE" --install "$BUILD" --prefix "$WORK/installed" >"$WORK/install.log" 2>&1; then
  ZR="$WORK/installed/bin/zr"
  LC_ALL=C.UTF-8 run --lib "ex=$LIB" -e "$STATEMENT"
  example_run "installed build"
else
  cases=$((cases + 1))
  fail "cmake --install"
  sed 's/^/    /' "$WORK/install.log"
fi

echo "$cases cases, $failures failed"
[ "$failures" -eq 0 ]
