#!/bin/sh
# zr import then zr export gives back the same CSV; bad input fails with a located message and
# writes no table; the sqlite3 program (when installed) reads the imported table.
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
"$zr" import "$dir/in.csv" "$dir/prices.qdxdat"
"$zr" export "$dir/prices.qdxdat" "$dir/out.csv"
cmp "$dir/in.csv" "$dir/out.csv"
"$zr" export "$dir/prices.qdxdat" > "$dir/stdout.csv"
cmp "$dir/in.csv" "$dir/stdout.csv"

if command -v sqlite3 > /dev/null 2>&1; then
  test "$(sqlite3 "$dir/prices.qdxdat" 'SELECT count(*), sum(day) FROM prices')" = "3|21918"
fi

printf 'a:double,b:date\n1,2020-01-05\n2,2020-02-30\n' > "$dir/bad.csv"
if "$zr" import "$dir/bad.csv" "$dir/bad.qdxdat" 2> "$dir/err.txt"; then
  echo "a bad date was accepted" >&2
  exit 1
fi
grep -q "bad.csv:3: column 'b': '2020-02-30'" "$dir/err.txt"
test ! -e "$dir/bad.qdxdat"
echo ok
