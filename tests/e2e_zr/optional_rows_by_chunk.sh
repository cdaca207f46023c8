#!/usr/bin/env bash
# An optional table without rows for an instance is a warning about that instance, however
# the instances are chunked: one data path of two instances, the optional table holding rows
# of the first alone. With MAX_NUM_INSTANCES=2 the chunk's read met rows and said nothing
# (both statuses 0); with MAX_NUM_INSTANCES=1 the second instance's read warned ("There is no
# rows in Table REVENUE_ADJUSTMENT ... in (2) ...") and gave it status 1. Now both chunkings
# print the same lines and write the same statuses, the warning naming the second instance.
#
# optional_rows_by_chunk.sh ZR SOURCE_DIR
set -u
. "$(dirname "$0")/common.sh"

# Workflow 1, instances 1 and 2 (7 nights), and workflow 3, instances 1001 and 2001 (1 night),
# each in the one data path hotel.
generate() {
  python3 "$SOURCE/scripts/gen_hotel.py" --out "$WORK/csv_$1" --instances 2 --room-types 2 \
    --segments 1 --lengths 2 --windows 1 --prices 2 "${@:2}" >/dev/null || return 1
  # A price override of the first instance alone (workflow 3 reads it by instance and pair).
  if [ "$1" = w3 ]; then
    printf '%s\n' 'optimization_instance_id:double,customer_segment_id:double,product_id:double,price_id:double' \
      '1001,1,101,1' >"$WORK/csv_$1/price_override.csv"
  fi
  "$SOURCE/scripts/make_library.sh" "$WORK/csv_$1" "$WORK/$1" "$ZR" >/dev/null
}
generate w1 --nights 7 && generate w3 --nights 1 --workflow 3 ||
  { echo "FAIL: library"; exit 1; }

# run LIBRARY OPTIONS CHUNK: a fresh copy, BELU with MAX_NUM_INSTANCES=CHUNK; its lines (but
# the NOTEs) sorted in $WORK/lines_CHUNK, the statuses "id:code ..." in $WORK/status_CHUNK.
run() {
  rm -rf "$WORK/lib" && cp -r "$WORK/$1" "$WORK/lib"
  [ -z "${sql_text:-}" ] || sql "$WORK/lib/hotel/$table.qdxdat" "$sql_text" >/dev/null || return 1
  (cd "$WORK/lib" && "$ZR" --lib "lib=$WORK/lib" \
    -e "BELU INSTANCE_TABLE=lib.instances $2 MAX_NUM_INSTANCES=$3;") >"$WORK/out" 2>&1 ||
    return 1
  grep -v '^NOTE' "$WORK/out" | sort >"$WORK/lines_$3"
  sql "$WORK/lib/hotel/optimization_status.qdxdat" "select cast(optimization_instance_id as
      integer) || ':' || cast(status_code as integer) from optimization_status" |
    tr '\n' ' ' >"$WORK/status_$3"
}

# Each case: library | options | table | SQL that leaves it without the second instance's rows
# (none: it has none) | the second instance's id and the text its warning names it by.
while IFS='|' read -r library options table sql_text second named; do
  name="$library $table"
  [ "$sql_text" = none ] && sql_text=
  for chunk in 1 2; do
    if ! run "$library" "$options" "$chunk"; then
      fail "$name, MAX_NUM_INSTANCES=$chunk: the run failed"
      continue 2
    fi
    warning=$(grep "^WARNING: There is no rows in Table ${table^^}" "$WORK/lines_$chunk")
    [ "$(echo "$warning" | grep -c .)" = 1 ] && echo "$warning" | grep -qF -- "$named" ||
      fail "$name, MAX_NUM_INSTANCES=$chunk: not one warning naming '$named': '$warning'"
    grep -q " $second:1 \| $second:1\$\|^$second:1 " "$WORK/status_$chunk" ||
      fail "$name, MAX_NUM_INSTANCES=$chunk: instance $second is not status 1: $(cat "$WORK/status_$chunk")"
  done
  cmp -s "$WORK/lines_1" "$WORK/lines_2" ||
    fail "$name: other lines with MAX_NUM_INSTANCES=1 than with 2: $(diff "$WORK/lines_1" "$WORK/lines_2")"
  cmp -s "$WORK/status_1" "$WORK/status_2" ||
    fail "$name: other statuses with MAX_NUM_INSTANCES=1 ($(cat "$WORK/status_1")) than with 2 ($(cat "$WORK/status_2"))"
done <<'EOF'
w1|WORKFLOW=1 CURRENT_PERIOD=24472|revenue_adjustment|delete from revenue_adjustment where optimization_instance_id = 2|2|FROM revenue_adjustment where optimization_instance_id in (2) ORDER BY
w3|WORKFLOW=3 CURRENT_PERIOD=24432|price_override|none|2001|WHERE OPTIMIZATION_INSTANCE_ID IN (2001).
EOF

echo "$failures failed"
[ "$failures" -eq 0 ]
