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

# skip_if_sanitized WHAT: ends the script as skipped when zr has the address sanitizer, whose
# shadow memory takes more address space than any limit and whose malloc is not the C library's.
skip_if_sanitized() {
  if ldd "$ZR" 2>/dev/null | grep -q 'libasan' || nm -D "$ZR" 2>/dev/null | grep -q ' __asan_init'; then
    echo "skipped: $1 (needs a zr without the address sanitizer)"
    echo "0 failed"
    exit 0
  fi
}

# generated NAME [GEN-FLAGS...]: a generated library of two hotels, a path each, as CSV in
# $WORK/NAME.
generated() {
  python3 "$SOURCE/scripts/gen_hotel.py" --out "$WORK/$1" --instances 2 --paths 2 "${@:2}" \
    >/dev/null || { echo "FAIL: generating $1"; exit 1; }
}

# large_then_small NIGHTS: two libraries for workflow 2, made of two generated ones (each
# hotel the first path of its own): $WORK/both, hotel1 of NIGHTS nights (4 room types, 3 lengths
# of stay, 4 prices, 4 simulations) then hotel2 of 10 nights (3 simulations); $WORK/alone, that
# hotel2 alone.
large_then_small() {
  generated big --nights "$1" --room-types 4 --lengths 3 --prices 4
  generated small --nights 10
  mkdir -p "$WORK/csv" "$WORK/csv2"
  cp -r "$WORK/big/hotel1" "$WORK/csv/" && cp -r "$WORK/small/hotel2" "$WORK/csv/"
  echo '1,2,num_rlp_scenarios,4' >>"$WORK/csv/hotel1/instance_parameter.csv"
  echo '2,2,num_rlp_scenarios,3' >>"$WORK/csv/hotel2/instance_parameter.csv"
  printf 'instance_id:double,instance_path:char(200)\n1,hotel1\n2,hotel2\n' >"$WORK/csv/instances.csv"
  cp -r "$WORK/csv/hotel2" "$WORK/csv2/"
  printf 'instance_id:double,instance_path:char(200)\n2,hotel2\n' >"$WORK/csv2/instances.csv"
  "$SOURCE/scripts/make_library.sh" "$WORK/csv" "$WORK/both" "$ZR" >/dev/null &&
    "$SOURCE/scripts/make_library.sh" "$WORK/csv2" "$WORK/alone" "$ZR" >/dev/null ||
    { echo "FAIL: library"; exit 1; }
}
