#!/usr/bin/env bash
# Table files that are not what they should be (truncated, not a table file, empty, text in a
# number column, an optional table that is a link to nothing, a folder or a FIFO, a missing
# data path, a result table that cannot be written): one error line that names the file and
# what is wrong, never an internal assertion. An input table of a data path fails that path's
# instance only (a missing path is left out), the other path's is optimised; a result table
# that cannot be replaced leaves that path's result tables of an earlier run as they were, and
# the other path's are written. In data-quality mode a finding in dq_messages and the check
# goes on with the next table and the next data path.
#
# bad_table_files.sh ZR SOURCE_DIR
set -u
. "$(dirname "$0")/common.sh"

python3 "$SOURCE/scripts/gen_hotel.py" --out "$WORK/csv" --nights 10 --instances 2 --paths 2 \
  --room-types 2 --segments 2 --lengths 2 --windows 2 --prices 2 || { echo "FAIL: generator"; exit 1; }
"$SOURCE/scripts/make_library.sh" "$WORK/csv" "$WORK/base" "$ZR" >/dev/null ||
  { echo "FAIL: make_library.sh"; exit 1; }
# A first run writes the result tables that a failed run must leave as they are.
(cd "$WORK/base" && "$ZR" --lib "lib=$WORK/base" \
  -e 'BELU INSTANCE_TABLE=lib.instances CURRENT_PERIOD=24472 WORKFLOW=1;') >"$WORK/out" 2>&1 ||
  { fail "the first run"; exit 1; }

RESULTS="bid_price price_decision occupancy_revenue_forecast optimization_status"
sums() {
  local path table
  for path in hotel1 hotel2; do
    for table in $RESULTS; do cksum <"$WORK/lib/$path/$table.qdxdat"; done
  done
}

# spoil CASE: changes hotel1 (or the whole library) of a fresh copy.
spoil() {
  local h1="$WORK/lib/hotel1"
  case $1 in
    truncated) truncate -s "$(($(stat -c %s "$h1/demand_forecast.qdxdat") / 2))" \
      "$h1/demand_forecast.qdxdat" ;;
    not_a_table_file) echo "room,rate" >"$h1/price_grid_forecast.qdxdat" ;;
    empty) : >"$h1/upgrade_path_config.qdxdat" ;;
    text_in_number) sql "$h1/resource_capacity.qdxdat" \
      "update resource_capacity set effective_capacity = 'abc' where rowid = 2" ;;
    # A text the engine would read cut at its NUL byte: as 'opt_start_period'.
    nul_in_text) sql "$h1/instance_parameter.qdxdat" \
      "update instance_parameter set parameter_name = 'opt_start_period' || x'00' || 'zz'
       where parameter_name = 'opt_start_period'" ;;
    missing_path) rm -rf "$h1" ;;
    unwritable_result) rm -f "$h1/protection_level.qdxdat" && mkdir "$h1/protection_level.qdxdat" ;;
    # The result table written again by another SQLite tool in UTF-16, its rows as they were.
    utf16_result) python3 - "$h1/bid_price.qdxdat" <<'PY'
import os, sqlite3, sys
table = sys.argv[1]
earlier = sqlite3.connect(table)
sql = earlier.execute("SELECT sql FROM sqlite_master WHERE name = 'bid_price'").fetchone()[0]
rows = earlier.execute("SELECT * FROM bid_price").fetchall()
earlier.close()
db = sqlite3.connect(table + ".new")
db.execute("PRAGMA encoding = 'UTF-16le'")
db.execute(sql)
if rows:
    db.executemany("INSERT INTO bid_price VALUES (%s)" % ",".join("?" * len(rows[0])), rows)
db.commit()
assert db.execute("PRAGMA encoding").fetchone()[0] == "UTF-16le"
db.close()
os.replace(table + ".new", table)
PY
      ;;
    # journal:TABLE: a FIFO beside the table under its journal's name, which SQLite opens to
    # read whenever it starts to read the table.
    journal:*) mkfifo "$h1/${1#*:}.qdxdat-journal" ;;
    # KIND:TABLE: the table's file made a link that leads nowhere, a folder or a FIFO, under
    # a name spelt in another case.
    *:*) local table=${1#*:} file
      file="$h1/${table^}.qdxdat"
      rm -f "$h1/$table.qdxdat"
      case ${1%%:*} in
        link) ln -s gone.qdxdat "$file" ;;
        folder) mkdir "$file" ;;
        fifo) mkfifo "$file" ;;
      esac ;;
  esac
}

# check NAME TABLE TEXT [MARKER]: the line the run must print and dq_messages must hold (TABLE
# empty: the case has no data-quality run); MARKER, a line of a later table's check (by default
# the finding of a bad control group put in for it).
check() {
  local name=$1 table=$2 text=$3 marker=${4:-} mode
  for mode in run dq; do
    rm -rf "$WORK/lib" && cp -r "$WORK/base" "$WORK/lib"
    local before
    before=$(sums)
    [ "$mode" = dq ] && [ -z "$table" ] && continue
    spoil "$name"
    # What the spoil wrote is the earlier table from then on.
    [ "$name" = utf16_result ] && before=$(sums)
    local extra=""
    [ "$mode" = dq ] && extra="DQMODE=1"
    # A bad value in a table read after the others: its finding shows the check went on.
    [ "$mode" = dq ] && [ -z "$marker" ] && sql "$WORK/lib/hotel1/decision_control_config.qdxdat" \
      "update decision_control_config set control_group_id = -3 where rowid = 1"
    status=0
    # A run that opened a FIFO would wait for a writer for ever.
    (cd "$WORK/lib" && timeout 300 "$ZR" --lib "lib=$WORK/lib" \
      -e "BELU INSTANCE_TABLE=lib.instances CURRENT_PERIOD=24472 WORKFLOW=1 $extra;") \
      >"$WORK/out" 2>&1 || status=$?
    if grep -qE 'Assertion|AddressSanitizer|runtime error|Diagnostic Record' "$WORK/out"; then
      fail "$name ($mode): internal assertion or diagnostic text"
    fi
    [ "$(grep -cF -- "ERROR: $text" "$WORK/out")" -ge 1 ] || fail "$name ($mode): no line '$text'"
    if [ "$mode" = run ] && { [ -n "$table" ] || [ "$name" = missing_path ]; }; then
      # An input table of hotel1 (or its folder): hotel1's instance fails (or is left out),
      # hotel2's is optimised.
      [ "$status" = 0 ] || fail "$name: exit $status"
      [ "$name" = missing_path ] || [ "$(sql "$WORK/lib/hotel1/optimization_status.qdxdat" \
        "select group_concat(cast(status_code as integer)) from optimization_status")" = 3 ] ||
        fail "$name: hotel1's status is not 3"
      [ "$(sql "$WORK/lib/hotel2/optimization_status.qdxdat" \
        "select group_concat(cast(status_code as integer)) from optimization_status")" = 0 ] ||
        fail "$name: hotel2's status is not 0"
    elif [ "$mode" = run ]; then
      # A result table of hotel1 that cannot be replaced: hotel1 keeps every result table of
      # the earlier run, as it was, and nothing of this run; hotel2's instance is optimised.
      [ "$status" = 0 ] || fail "$name: exit $status"
      [ "$(sums | head -n 4)" = "$(echo "$before" | head -n 4)" ] ||
        fail "$name: result tables of the earlier run changed"
      [ -z "$(ls -A "$WORK/lib/hotel1/.replace")" ] || fail "$name: staged tables left in hotel1"
      [ "$(sql "$WORK/lib/hotel2/optimization_status.qdxdat" \
        "select group_concat(cast(status_code as integer)) from optimization_status")" = 0 ] ||
        fail "$name: hotel2's status is not 0"
    else
      [ "$status" = 0 ] || fail "$name (dq): exit $status"
      # Both data paths were checked.
      [ "$(grep -c 'Running in DQ mode, skipping optimization.' "$WORK/out")" = 2 ] ||
        fail "$name (dq): not every chunk was checked"
      sql "$WORK/lib/hotel1/dq_messages.qdxdat" \
        "select table_name || ': ' || message from dq_messages where error_lvl = 'ERROR'" \
        >"$WORK/dq"
      grep -qF -- "$table: $text" "$WORK/dq" || fail "$name (dq): no finding of $table in dq_messages"
      # The check went on with the tables after it.
      grep -qF "${marker:-CONTROL_GROUP_ID = -3}" "$WORK/out" ||
        fail "$name (dq): the check stopped at the bad table"
    fi
  done
}

check truncated DEMAND_FORECAST \
  "'hotel1/demand_forecast.qdxdat' is not a table file: cannot read its schema"
# The price grid is read after the control groups: the demand without prices shows the check
# went on.
check not_a_table_file PRICE_GRID_FORECAST \
  "'hotel1/price_grid_forecast.qdxdat' is not a table file" \
  "exists in DEMAND_FORECAST table but not in PRICE_GRID_FORECAST table"
check empty UPGRADE_PATH_CONFIG \
  "table file 'hotel1/upgrade_path_config.qdxdat' holds no table named"
check text_in_number RESOURCE_CAPACITY \
  "table file 'hotel1/resource_capacity.qdxdat': column 'effective_capacity' of table 'resource_capacity' in row 2 holds the text 'abc'"
# Without its parameters the instance has no optimisation period, which the check then tells.
check nul_in_text INSTANCE_PARAMETER \
  "table file 'hotel1/instance_parameter.qdxdat': column 'parameter_name' of table 'instance_parameter' in row 3 holds the text 'opt_start_period?zz', which has a NUL byte" \
  "opt_start_period is not configured for instance_id 1"
# An optional input table with something under its name that is no file is a table file that
# cannot be read, never an absent table (a FIFO is not opened: the read would wait for ever).
while read -r kind table what; do
  check "$kind:$table" "${table^^}" \
    "table file 'hotel1/${table^}.qdxdat' is not a table file: it is $what" </dev/null
done <<'CASES'
link sold_information a symbolic link that leads nowhere
folder revenue_adjustment a folder
fifo cost_of_walk_config a FIFO
fifo upgrade_path_config a FIFO
link overbooking_upgrade_config a symbolic link that leads nowhere
CASES
check journal:sold_information SOLD_INFORMATION \
  "'hotel1/sold_information.qdxdat-journal', named like the journal of table file 'hotel1/sold_information.qdxdat', is not a file; rename or remove it"
check missing_path "" "QDX data path 'hotel1' does not exist (a data path of the instance table is relative to the folder zr runs in)"
check unwritable_result "" "data path 'hotel1' cannot take results: its result table 'hotel1/protection_level.qdxdat' is not a file"
check utf16_result "" "data path 'hotel1' cannot take results: cannot write table file 'hotel1/bid_price.qdxdat': it is a database in UTF-16le text encoding, and SQLite writes files together only in one encoding"

# An instance path holding a NUL byte ('hotel1', then '/../hotel2') is no path the engine reads
# whole: the instance table is refused, naming the cell, and no hotel is run.
rm -rf "$WORK/lib" && cp -r "$WORK/base" "$WORK/lib"
before=$(sums)
sql "$WORK/lib/instances.qdxdat" "update instances set instance_path = 'hotel1' || x'00' ||
  '/../hotel2' where instance_path = 'hotel1'"
status=0
(cd "$WORK/lib" && timeout 300 "$ZR" --lib "lib=$WORK/lib" \
  -e "BELU INSTANCE_TABLE=lib.instances CURRENT_PERIOD=24472 WORKFLOW=1;") >"$WORK/out" 2>&1 ||
  status=$?
[ "$status" != 0 ] || fail "a NUL in an instance path: exit 0"
grep -qF "column 'instance_path' of table 'instances' in row 1 holds the text 'hotel1?/../hotel2', which has a NUL byte" \
  "$WORK/out" || fail "a NUL in an instance path: no line naming the cell"
[ "$(sums)" = "$before" ] || fail "a NUL in an instance path: result tables changed"

echo "$failures failed"
[ "$failures" -eq 0 ]
