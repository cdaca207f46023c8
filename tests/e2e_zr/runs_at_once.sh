#!/usr/bin/env bash
# Two runs at once on one library: a run holds each data path it writes, and the other waits
# for it, so each path ends with exactly one run's results (no row twice, no instance's rows
# from the other run) and both runs end with 0. The second run lists the paths in the other
# order and reaches the library through a symbolic link, so the two name the folders
# differently and take them in different orders: neither may wait forever.
#
# runs_at_once.sh ZR SOURCE_DIR
set -u
. "$(dirname "$0")/common.sh"

python3 "$SOURCE/scripts/gen_hotel.py" --out "$WORK/csv" --nights 30 --instances 3 --paths 2 \
  >/dev/null || { echo "FAIL: generator"; exit 1; }
# The same instances with hotel2 first.
{
  head -n 1 "$WORK/csv/instances.csv"
  tail -n +2 "$WORK/csv/instances.csv" | sort -t, -k2,2r -k1,1n
} >"$WORK/csv/reversed.csv"
"$SOURCE/scripts/make_library.sh" "$WORK/csv" "$WORK/base" "$ZR" >/dev/null ||
  { echo "FAIL: make_library.sh"; exit 1; }
"$ZR" import "$WORK/csv/reversed.csv" "$WORK/base/reversed.qdxdat" >/dev/null 2>&1 ||
  { echo "FAIL: cannot import the reversed instance table"; exit 1; }
[ "$(sql "$WORK/base/reversed.qdxdat" 'select instance_path from reversed limit 1')" = hotel2 ] ||
  { echo "FAIL: the reversed instance table does not start with hotel2"; exit 1; }

STATEMENT='CURRENT_PERIOD=24472 WORKFLOW=1;'
# One run alone gives the rows each path must hold.
cp -r "$WORK/base" "$WORK/alone"
(cd "$WORK/alone" && "$ZR" --lib "lib=$WORK/alone" -e "BELU INSTANCE_TABLE=lib.instances $STATEMENT") \
  >"$WORK/out" 2>&1 || { fail "a run alone ended with $?"; exit 1; }

# rows LIB PATH TABLE: the table's rows, sorted.
rows() {
  sql "$1/$2/$3.qdxdat" "select * from $3" | sort
}

for round in 1 2 3; do
  lib="$WORK/lib$round"
  cp -r "$WORK/base" "$lib"
  ln -s "$lib" "$WORK/link$round"
  (cd "$lib" && timeout 300 "$ZR" --lib "lib=$lib" -e "BELU INSTANCE_TABLE=lib.instances $STATEMENT") \
    >"$WORK/first$round" 2>&1 &
  first=$!
  (cd "$WORK/link$round" && timeout 300 "$ZR" --lib "lib=$WORK/link$round" \
    -e "BELU INSTANCE_TABLE=lib.reversed $STATEMENT") >"$WORK/second$round" 2>&1 &
  second=$!
  wait "$first"
  status1=$?
  wait "$second"
  status2=$?
  [ "$status1" = 0 ] || fail "round $round: the first run ended with $status1"
  [ "$status2" = 0 ] || fail "round $round: the second run ended with $status2"
  for path in hotel1 hotel2; do
    for table in bid_price overbooking bid_price_vector protection_level optimization_status \
      price_decision; do
      [ "$(rows "$lib" $path $table)" = "$(rows "$WORK/alone" $path $table)" ] ||
        fail "round $round: $path's $table is not one run's ($(rows "$lib" $path $table | wc -l) rows, one run writes $(rows "$WORK/alone" $path $table | wc -l))"
    done
  done
done

[ "$failures" -eq 0 ] || exit 1
echo "PASS"
