#!/usr/bin/env bash
# An instance row whose data path does not exist costs that row's instances only: the error
# names the path and the instance ids, and the other hotels are optimised, in chunks of one
# instance and of several, whether the missing path comes last or between the others. Of two
# missing paths, each error names only its own path's instances. A run whose every path is
# missing ends with an error naming the first (workflow 2 on a tiny generated library).
#
# missing_data_path.sh ZR SOURCE_DIR
set -u
. "$(dirname "$0")/common.sh"

python3 "$SOURCE/scripts/gen_hotel.py" --out "$WORK/csv" --nights 2 --room-types 2 \
  --segments 2 --lengths 1 --windows 2 --prices 2 --instances 3 --paths 2 >/dev/null ||
  { echo "FAIL: generator"; exit 1; }
"$SOURCE/scripts/make_library.sh" "$WORK/csv" "$WORK/base" "$ZR" >/dev/null ||
  { echo "FAIL: make_library.sh"; exit 1; }

# run NAME CHUNK ROWS...: a copy of the library whose instance table holds ROWS (id:path),
# then workflow 2 with MAX_NUM_INSTANCES=CHUNK; output in $WORK/NAME/out, exit status in
# $WORK/NAME/status.
run() {
  local name=$1 chunk=$2 dir="$WORK/$1"
  shift 2
  cp -r "$WORK/base" "$dir"
  local values="" row
  for row in "$@"; do values="$values${values:+,}(${row%%:*}, '${row#*:}')"; done
  sql "$dir/instances.qdxdat" "delete from instances" >/dev/null &&
    sql "$dir/instances.qdxdat" "insert into instances values $values" >/dev/null ||
    { echo "cannot write the instance table" >"$dir/out"; echo 1 >"$dir/status"; return; }
  local status=0
  (cd "$dir" && "$ZR" --lib "lib=$dir" -e "BELU INSTANCE_TABLE=lib.instances \
CURRENT_PERIOD=24472 WORKFLOW=2 MAX_NUM_INSTANCES=$chunk;") >"$dir/out" 2>&1 || status=$?
  echo "$status" >"$dir/status"
}

# name|chunk|rows|the error line's instance ids
CASES='last|1|1:hotel1 2:hotel2 3:hotel1 4:hotel9|instance 4 is
last, one chunk|4|1:hotel1 2:hotel2 3:hotel1 4:hotel9|instance 4 is
between|1|1:hotel1 7:hotel9 2:hotel2 8:hotel9 3:hotel1|instances 7, 8 are
between, chunks of two|2|1:hotel1 7:hotel9 2:hotel2 8:hotel9 3:hotel1|instances 7, 8 are
first, one chunk|5|7:hotel9 1:hotel1 2:hotel2 3:hotel1|instance 7 is'

while IFS='|' read -r name chunk rows ids; do
  # shellcheck disable=SC2086
  run "$name" "$chunk" $rows &
  while [ "$(jobs -r | wc -l)" -ge "$(nproc)" ]; do sleep 0.2; done
done <<<"$CASES"
run "every path missing" 1 "1:hotel8" "2:hotel9" &
run "two missing paths" 3 "1:hotel1" "7:hotel8" "8:hotel9" &
# A missing path holding a line break: shown with '?', it cannot forge a journal line.
run "a line break in the path" 2 "1:hotel1" "2:hotel2" "3:hotel1" "4:hotel9' || char(10) || 'ERROR: forged" &
wait

while IFS='|' read -r name chunk rows ids; do
  dir="$WORK/$name"
  cp "$dir/out" "$WORK/out"
  if grep -qE 'Assertion|AddressSanitizer|runtime error' "$dir/out"; then
    fail "$name: the run met an internal check"
    continue
  fi
  [ "$(cat "$dir/status")" = 0 ] || fail "$name: zr ended with $(cat "$dir/status")"
  grep -qF "ERROR: QDX data path 'hotel9' does not exist (a data path of the instance table is relative to the folder zr runs in): $ids left out of the run" \
    "$dir/out" || fail "$name: no error naming hotel9 and $ids"
  for hotel in 1:hotel1 2:hotel2 3:hotel1; do
    id=${hotel%%:*} path=${hotel#*:}
    [ "$(sql "$dir/$path/optimization_status.qdxdat" \
      "select cast(status_code as integer) from optimization_status
       where optimization_instance_id = $id")" = 0 ] || fail "$name: hotel $id's status is not 0"
    [ "$(sql "$dir/$path/bid_price.qdxdat" \
      "select count(*) from bid_price where optimization_instance_id = $id")" -gt 0 ] ||
      fail "$name: hotel $id has no bid prices"
  done
  [ -e "$dir/hotel9" ] && fail "$name: the missing data path was made"
done <<<"$CASES"

dir="$WORK/every path missing"
cp "$dir/out" "$WORK/out"
[ "$(cat "$dir/status")" != 0 ] || fail "every path missing: zr ended with 0"
grep -qE 'Assertion|AddressSanitizer|runtime error' "$dir/out" &&
  fail "every path missing: the run met an internal check"
grep -qF "QDX data path 'hotel8' does not exist" "$dir/out" ||
  fail "every path missing: no error naming hotel8"

# Two missing paths: each error names the instances of its own path only.
dir="$WORK/two missing paths"
cp "$dir/out" "$WORK/out"
[ "$(cat "$dir/status")" = 0 ] || fail "two missing paths: zr ended with $(cat "$dir/status")"
grep -qE 'Assertion|AddressSanitizer|runtime error' "$dir/out" &&
  fail "two missing paths: the run met an internal check"
for missing in "hotel8|instance 7 is" "hotel9|instance 8 is"; do
  path=${missing%%|*} ids=${missing#*|}
  [ "$(grep -c "data path '$path' does not exist" "$dir/out")" = 1 ] ||
    fail "two missing paths: not one error naming $path"
  grep -qF "ERROR: QDX data path '$path' does not exist (a data path of the instance table is relative to the folder zr runs in): $ids left out of the run" \
    "$dir/out" || fail "two missing paths: the error of $path does not name $ids alone"
done
[ "$(sql "$dir/hotel1/optimization_status.qdxdat" \
  "select cast(status_code as integer) from optimization_status
   where optimization_instance_id = 1")" = 0 ] || fail "two missing paths: hotel 1's status is not 0"

dir="$WORK/a line break in the path"
cp "$dir/out" "$WORK/out"
[ "$(cat "$dir/status")" = 0 ] || fail "a line break in the path: zr ended with $(cat "$dir/status")"
grep -qF "ERROR: QDX data path 'hotel9?ERROR: forged' does not exist" "$dir/out" ||
  fail "a line break in the path: the path is not shown with '?'"
grep -q '^ERROR: forged' "$dir/out" && fail "a line break in the path: a forged journal line"

echo "$failures failed"
[ "$failures" -eq 0 ]
