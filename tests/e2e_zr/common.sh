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

# large_then_small NIGHTS [LARGE]: two libraries for workflow 2, made of generated ones (each
# hotel a path of its own): $WORK/both, LARGE hotels (1 when not given) of NIGHTS nights (4 room
# types, 3 lengths of stay, 4 prices, 4 simulations), hotel1 on, then the small hotel, the path
# after them, of 10 nights (3 simulations); $WORK/alone, that small hotel alone. Its path's name
# is left in $SMALL.
large_then_small() {
  local large=${2:-1} paths k
  paths=$((large + 1))
  SMALL=hotel$paths
  rm -rf "$WORK/big" "$WORK/small" "$WORK/csv" "$WORK/csv2" "$WORK/both" "$WORK/alone"
  python3 "$SOURCE/scripts/gen_hotel.py" --out "$WORK/big" --instances "$paths" --paths "$paths" \
    --nights "$1" --room-types 4 --lengths 3 --prices 4 >/dev/null &&
    python3 "$SOURCE/scripts/gen_hotel.py" --out "$WORK/small" --instances "$paths" \
      --paths "$paths" --nights 10 >/dev/null || { echo "FAIL: generating the hotels"; exit 1; }
  mkdir -p "$WORK/csv" "$WORK/csv2"
  printf 'instance_id:double,instance_path:char(200)\n' >"$WORK/csv/instances.csv"
  for k in $(seq 1 "$large"); do
    cp -r "$WORK/big/hotel$k" "$WORK/csv/"
    echo "$k,$k,num_rlp_scenarios,4" >>"$WORK/csv/hotel$k/instance_parameter.csv"
    echo "$k,hotel$k" >>"$WORK/csv/instances.csv"
  done
  cp -r "$WORK/small/$SMALL" "$WORK/csv/"
  echo "$paths,$paths,num_rlp_scenarios,3" >>"$WORK/csv/$SMALL/instance_parameter.csv"
  echo "$paths,$SMALL" >>"$WORK/csv/instances.csv"
  cp -r "$WORK/csv/$SMALL" "$WORK/csv2/"
  printf 'instance_id:double,instance_path:char(200)\n%d,%s\n' "$paths" "$SMALL" \
    >"$WORK/csv2/instances.csv"
  "$SOURCE/scripts/make_library.sh" "$WORK/csv" "$WORK/both" "$ZR" >/dev/null &&
    "$SOURCE/scripts/make_library.sh" "$WORK/csv2" "$WORK/alone" "$ZR" >/dev/null ||
    { echo "FAIL: library"; exit 1; }
}
