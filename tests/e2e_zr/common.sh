# What the end-to-end scripts over generated libraries share; sourced after `set -u` with the
# script's arguments ZR SOURCE_DIR. The test command installs python3, so a missing one is a
# failure, not a skipped test.
ZR=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
SOURCE=$(cd "$2" && pwd)
command -v python3 >/dev/null || { echo "FAIL: python3 is missing"; exit 1; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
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
