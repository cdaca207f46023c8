# What the end-to-end scripts over generated libraries share; sourced after `set -u` with the
# script's arguments ZR SOURCE_DIR. The test command installs python3, so a missing one is a
# failure, not a skipped test.
ZR=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
SOURCE=$(cd "$2" && pwd)
command -v python3 >/dev/null || { echo "FAIL: python3 is missing"; exit 1; }

# The python parts of the scripts share e2e_common.py.
export PYTHONPATH="$SOURCE/tests/e2e_zr${PYTHONPATH:+:$PYTHONPATH}"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
# python3 may be a version manager's launcher, a script that takes most of a second to pick
# the interpreter; the scripts start python3 dozens of times, so they get the interpreter it
# picks, found once, first on their PATH.
mkdir "$WORK/bin" &&
  ln -s "$(python3 -c 'import sys; print(sys.executable)')" "$WORK/bin/python3" &&
  "$WORK/bin/python3" -c '' && PATH="$WORK/bin:$PATH" ||
  { echo "FAIL: python3 does not start"; exit 1; }
failures=0
fail() {
  failures=$((failures + 1))
  echo "FAIL: $1"
  [ -f "$WORK/out" ] && sed 's/^/    out: /' "$WORK/out" | head -n 30
}

# sql FILE STATEMENT: runs one statement on a table file; prints a query's rows.
sql() {
  python3 - "$1" "$2" <<'PY'
import sqlite3, sys
with sqlite3.connect(sys.argv[1]) as db:
    for row in db.execute(sys.argv[2]):
        print("|".join(str(v) for v in row))
PY
}

# two_hotels LIBRARY [GEN-FLAGS...]: a generated library of two data paths, hotel1 (instances 1
# and 3) and hotel2 (2 and 4), 7 nights, as table files in LIBRARY; its CSV stays in $WORK/csv.
# Flags given after LIBRARY go to scripts/gen_hotel.py after these (the later one wins).
two_hotels() {
  local library=$1
  shift
  rm -rf "$WORK/csv"
  python3 "$SOURCE/scripts/gen_hotel.py" --out "$WORK/csv" --nights 7 --instances 4 --paths 2 \
    --room-types 2 --segments 2 --lengths 2 --windows 2 --prices 2 "$@" >/dev/null &&
    "$SOURCE/scripts/make_library.sh" "$WORK/csv" "$library" "$ZR" >/dev/null ||
    { echo "FAIL: library"; exit 1; }
}
