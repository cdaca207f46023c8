#!/usr/bin/env bash
# Column names that come from a cell of by_var_list (a by-variable list or CS_PROD_ATTR_META)
# go into the text of a query. A name that cannot (an SQL word, a blank, a quote, a semicolon,
# a letter outside ASCII) fails its data path's instance with a finding that names it, and the
# hotel on the other data path is optimised; never an internal assertion. The table the list
# reads has a column of that very name, so the name is refused, not missing. (Workflow 1 with
# OPEMODE=1, two hotels on two data paths; hotel 2's by_var_list is changed.)
#
# column_names_from_cells.sh ZR SOURCE_DIR
set -u
. "$(dirname "$0")/common.sh"

python3 "$SOURCE/scripts/gen_hotel.py" --out "$WORK/csv" --nights 3 --room-types 2 \
  --segments 2 --lengths 2 --windows 2 --prices 2 --instances 2 --paths 2 --opemode 1 \
  >/dev/null || { echo "FAIL: generator"; exit 1; }
"$SOURCE/scripts/make_library.sh" "$WORK/csv" "$WORK/base" "$ZR" >/dev/null ||
  { echo "FAIL: make_library.sh"; exit 1; }

# name ITEM NAME: in a fresh copy of the library, NAME put first in hotel 2's by_var_list list
# ITEM and added as a column to the table that list reads.
name() {
  rm -rf "$WORK/lib" && cp -r "$WORK/base" "$WORK/lib"
  python3 - "$WORK/lib/hotel2" "$1" "$2" <<'PY'
import sqlite3, sys
folder, item, name = sys.argv[1:]
table = {"CS_PROD_ATTR_META": "customer_segment_product_attr",
         "ELASTICITY_EST_BY_VAR": "elasticity_forecast",
         "LOS_EST_BY_VAR": "service_length_forecast",
         "NOSHOW_EST_BY_VAR": "noshow_forecast"}[item]
with sqlite3.connect(f"{folder}/by_var_list.qdxdat") as db:
    changed = db.execute("update by_var_list set value = ? || ',' || value where item_name = ?",
                         (name, item)).rowcount
    assert changed == 1, item
with sqlite3.connect(f"{folder}/{table}.qdxdat") as db:
    quoted = '"' + name.replace('"', '""') + '"'
    db.execute(f"alter table {table} add column {quoted} DOUBLE default 1")
PY
}

# run OPTIONS: BELU on the copy; output in $WORK/out, exit status in $status.
run() {
  status=0
  (cd "$WORK/lib" && "$ZR" --lib "lib=$WORK/lib" -e "BELU INSTANCE_TABLE=lib.instances \
CURRENT_PERIOD=24472 WORKFLOW=1 OPEMODE=1 $1;") >"$WORK/out" 2>&1 || status=$?
}

status_of() {
  sql "$WORK/lib/hotel$1/optimization_status.qdxdat" \
    "select cast(status_code as integer) from optimization_status
     where optimization_instance_id = $1"
}

WORD="a word of SQL cannot name a column"
PLAIN="a name must be a letter or '_' followed by letters, digits or '_', at most 32 characters"
# case|list|name|the finding. A blank is taken out of a list before its names are read, so
# "room type" is ROOMTYPE, which the table lacks.
CASES="keyword|ELASTICITY_EST_BY_VAR|from|Invalid name 'from' in ELASTICITY_EST_BY_VAR of by_var_list: $WORD
keyword in another case|LOS_EST_BY_VAR|Select|Invalid name 'Select' in LOS_EST_BY_VAR of by_var_list: $WORD
keyword of the attribute list|CS_PROD_ATTR_META|order|Invalid name 'order' in CS_PROD_ATTR_META of by_var_list: $WORD
blank|ELASTICITY_EST_BY_VAR|room type|table 'elasticity_forecast' of data path 'hotel2' lacks the column ROOMTYPE
quote|ELASTICITY_EST_BY_VAR|a\"b|Invalid name 'a\"b' in ELASTICITY_EST_BY_VAR of by_var_list: $PLAIN
semicolon|NOSHOW_EST_BY_VAR|beta;drop|Invalid name 'beta;drop' in NOSHOW_EST_BY_VAR of by_var_list: $PLAIN
dash|ELASTICITY_EST_BY_VAR|room-type|Invalid name 'room-type' in ELASTICITY_EST_BY_VAR of by_var_list: $PLAIN
letter outside ASCII|ELASTICITY_EST_BY_VAR|prix_é|Invalid name 'prix_é' in ELASTICITY_EST_BY_VAR of by_var_list: $PLAIN"

while IFS='|' read -r case item bad finding; do
  name "$item" "$bad" || { fail "$case: cannot change the library"; continue; }
  run ""
  if [ "$status" != 0 ] || grep -qE 'Assertion|AddressSanitizer|runtime error' "$WORK/out"; then
    fail "$case: zr ended with $status or met an internal check"
    continue
  fi
  [ "$(status_of 1)" = 0 ] || fail "$case: hotel 1's status is not 0"
  [ "$(sql "$WORK/lib/hotel1/bid_price.qdxdat" 'select count(*) from bid_price')" -gt 0 ] ||
    fail "$case: hotel 1 has no bid prices"
  [ "$(status_of 2)" = 3 ] || fail "$case: hotel 2's status is not 3"
  grep -qF -- "ERROR: $finding" "$WORK/out" || fail "$case: no finding '$finding'"
done <<<"$CASES"

# Data-quality mode: the refused name is one finding of hotel 2, and the check goes on.
name ELASTICITY_EST_BY_VAR from
run DQMODE=1
[ "$status" = 0 ] || fail "data-quality mode: zr ended with $status"
[ "$(sql "$WORK/lib/hotel2/dq_messages.qdxdat" "select count(*) from dq_messages
  where message = 'Invalid name ''from'' in ELASTICITY_EST_BY_VAR of by_var_list: $WORD'")" = 1 ] ||
  fail "data-quality mode: the finding is not one row of hotel 2's dq_messages"
grep -q 'Running in DQ mode, skipping optimization.' "$WORK/out" ||
  fail "data-quality mode: not checked"

echo "$failures failed"
[ "$failures" -eq 0 ]
