#!/usr/bin/env bash
# End-to-end runs of the optimisation service through zr on a small hotel library (three
# instances of two rooms and two products over nights 20 to 22): the task graphs as added
# (debug component TASKGRAPH), data-quality mode, a failing chunk, data paths shared by several
# groups of one chunk, the task graph of workflow 2, and workflow 3's time_dp_bid_price of a
# data path whose instances differ in the columns they write.
#
# run.sh ZR
set -u
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
ZR=$(absolute "$1")
FIXTURES=$(cd "$(dirname "$0")/fixtures" && pwd)

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
failures=0
cases=0

fail() {
  failures=$((failures + 1))
  echo "FAIL: $1"
  sed 's/^/    out: /' "$WORK/out"
}

# The library once; every case works on a copy of its own.
mkdir -p "$WORK/hotel" "$WORK/lib"
for csv in "$FIXTURES"/hotel/*.csv; do
  "$ZR" import "$csv" "$WORK/hotel/$(basename "$csv" .csv).qdxdat" >/dev/null ||
    { echo "cannot import $csv"; exit 1; }
done
library() { rm -rf "$WORK/lib/$1" && cp -r "$WORK/hotel" "$WORK/lib/$1"; }

# instances NAME ID=FOLDER...: an instance table of the library, written with SQLite itself
# (as the other table files, it is one SQLite table).
instances() {
  local name=$1 values="" entry
  shift
  for entry in "$@"; do
    values="$values${values:+,}(${entry%%=*}, '$WORK/lib/${entry#*=}')"
  done
  rm -f "$WORK/lib/$name.qdxdat"
  sqlite3 "$WORK/lib/$name.qdxdat" "CREATE TABLE $name (instance_id DOUBLE,
    instance_path CHAR(200)); INSERT INTO $name VALUES $values;" || exit 1
}

# belu TABLE OPTIONS...: one BELU step; output in $WORK/out, exit status in $status.
belu() {
  cases=$((cases + 1))
  local table=$1
  shift
  (cd "$WORK" && "$ZR" --lib "t=$WORK/lib" -e "BELU INSTANCE_TABLE=t.$table CURRENT_PERIOD=20
      OPT_START_PERIOD=20 OPT_END_PERIOD=22 $*;") >"$WORK/out" 2>&1
  status=$?
}

# query FOLDER TABLE SQL: a query of a table file, read with SQLite apart from the engine;
# nothing when the table is absent.
query() {
  local file="$WORK/lib/$1/$2.qdxdat"
  [ -f "$file" ] || return 0
  sqlite3 -separator , "$file" "$3"
}
# status FOLDER: the optimization_status rows as "id,code".
status() {
  query "$1" optimization_status "SELECT CAST(optimization_instance_id AS INTEGER),
    CAST(status_code AS INTEGER) FROM optimization_status ORDER BY rowid"
}
# per_instance FOLDER TABLE: "id count" per instance id of a result table.
per_instance() {
  query "$1" "$2" "SELECT CAST(optimization_instance_id AS INTEGER) || ' ' || COUNT(*) FROM $2
    GROUP BY optimization_instance_id ORDER BY optimization_instance_id"
}
dq_rows() {
  query "$1" dq_messages "SELECT CAST(instance_id AS INTEGER), CAST(instance_type AS INTEGER),
    table_name, error_lvl, message FROM dq_messages ORDER BY rowid"
}
count() { grep -cxF -- "$1" "$WORK/out"; }
graph() { grep '^TASKGRAPH: ' "$WORK/out"; }

# The load graph of the group with base B (workflows 1 and 2; with OPEMODE the extraction
# comes before the demand side), as its trace lines.
load_graph() {
  local b=$1 demand_after=$(($1 + 4))
  echo "TASKGRAPH: task $((b + 1)) belu_instances_opt_load_instance_info after none"
  echo "TASKGRAPH: task $((b + 2)) belu_instances_opt_load_product_sold after $((b + 1))"
  echo "TASKGRAPH: task $((b + 3)) belu_instances_opt_load_product_resource_info after $((b + 2))"
  echo "TASKGRAPH: task $((b + 4)) belu_instance_initialize_prod_cs after $((b + 2))"
  echo "TASKGRAPH: task $((b + 5)) belu_instance_initialize_res_cs after $((b + 3)),$((b + 4))"
  if [ "${2:-}" = opemode ]; then
    echo "TASKGRAPH: task $((b + 13)) belu_instances_opt_load_opextract_info after $((b + 4))"
    demand_after=$((b + 13))
  fi
  echo "TASKGRAPH: task $((b + 6)) belu_instances_opt_load_product_cs_info after $demand_after"
  echo "TASKGRAPH: task $((b + 7)) belu_instance_initialize_idx after $((b + 4)),$((b + 5))"
  echo "TASKGRAPH: task $((b + 8)) belu_instances_opt_load_res_cs_info after $((b + 5))"
  echo "TASKGRAPH: task $((b + 9)) belu_load_demand_overrides after $((b + 6)),$((b + 3))"
  echo "TASKGRAPH: task $((b + 10)) process_control_grp_and_rem_capacity after $((b + 9))"
}
# The optimisation tasks of a workflow-1 instance from id I; with P, the id of the instance
# before it on the same data path, whose writer of each table its own writer waits for.
decomp_graph() {
  local i=$1 p=${2:-} n
  echo "TASKGRAPH: task $i belu_opt_workflow_decomp after none"
  for n in 1:bid_price 2:price_decision 3:ocpn_rev_fcst 4:overbooking 5:bid_price_vector \
    6:protection_level; do
    echo "TASKGRAPH: task $((i + ${n%%:*})) belu_opt_manager_task_write_${n#*:} after $i${p:+,$((p + ${n%%:*}))}"
  done
  echo "TASKGRAPH: task $((i + 7)) belu_opt_manager_task_delete after" \
    "$((i + 1)),$((i + 2)),$((i + 3)),$((i + 4)),$((i + 5)),$((i + 6))"
}

# ---- one chunk of three groups: A, B, A. Ids 10000 + 25k per group in the order of the
# instance table, then one block of 100 per instance; the two groups of folder a share its
# locks, so the first writer of each table replaces it and the other appends, after it.
library a
library b
instances mixed 1=a 2=b 3=a
belu mixed MAX_NUM_INSTANCES=3 "TRACE='TASKGRAPH'"
expected=$(load_graph 10000; load_graph 10025; load_graph 10050
  decomp_graph 100; decomp_graph 200; decomp_graph 300 100)
[ "$status" = 0 ] || fail "three groups: exit $status"
[ "$(graph)" = "$expected" ] || { fail "three groups: task graph"; diff <(echo "$expected") <(graph); }
grep -q '^ERROR' "$WORK/out" && fail "three groups: error lines"
check_shared_folder() {
  [ "$(status a | sort)" = "$(printf '1,0\n3,0')" ] ||
    fail "$1: optimization_status of a"
  [ "$(status b)" = "2,0" ] || fail "$1: optimization_status of b"
  # 2 rooms x 3 nights per instance.
  [ "$(per_instance a bid_price)" = "$(printf '1 6\n3 6')" ] || fail "$1: bid_price of a"
  [ "$(per_instance b bid_price)" = "2 6" ] || fail "$1: bid_price of b"
  # The same and one row for the whole house per night.
  [ "$(per_instance a overbooking)" = "$(printf '1 9\n3 9')" ] || fail "$1: overbooking of a"
}
check_shared_folder "three groups"
# The same run again: its first writes replace what the last run wrote.
belu mixed MAX_NUM_INSTANCES=3
[ "$status" = 0 ] || fail "rerun: exit $status"
check_shared_folder "rerun"

# ---- OPEMODE: the forecast extraction joins the load graph before the demand side.
library c
instances one 1=c
belu one OPEMODE=1 "TRACE='TASKGRAPH'"
[ "$(graph | head -n 11)" = "$(load_graph 10000 opemode)" ] ||
  { fail "OPEMODE load graph"; diff <(load_graph 10000 opemode) <(graph | head -n 11); }
# The extraction runs on a library without forecast outputs: the run ends well, the instance
# fails (status 3) and the message names the missing tables.
[ "$status" = 0 ] || fail "OPEMODE: exit $status"
[ "$(status c)" = "1,3" ] || fail "OPEMODE: optimization_status"
grep -q "^ERROR: OPEMODE=1 reads the demand from the forecast-output tables, and these are missing: by_var_list, model_parameter" "$WORK/out" ||
  fail "OPEMODE: the missing tables"

# ---- workflow 3 loads with its own graph, also with OPEMODE.
belu one OPEMODE=1 WORKFLOW=3 "TRACE='TASKGRAPH'"
expected="TASKGRAPH: task 10001 belu_instances_opt_load_instance_info after none
TASKGRAPH: task 10002 belu_instances_opt_load_product_sold_dp after 10001
TASKGRAPH: task 10003 belu_instances_opt_load_product_resource_info_dp after 10002
TASKGRAPH: task 10004 belu_instance_initialize_prod_cs after 10002
TASKGRAPH: task 10005 belu_instance_initialize_res_cs after 10003,10004
TASKGRAPH: task 10006 belu_instances_opt_load_product_cs_info_dp after 10004
TASKGRAPH: task 10007 belu_instance_initialize_idx after 10004,10005
TASKGRAPH: task 10009 process_control_grp_and_rem_capacity after 10006,10003"
[ "$(graph | head -n 8)" = "$expected" ] ||
  { fail "workflow 3 load graph"; diff <(echo "$expected") <(graph | head -n 8); }
graph | grep -q "freeup" && fail "workflow 3 with OPEMODE frees an extraction"

# ---- data-quality mode, two chunks: both loaded and their findings written, no optimisation.
# Instance 4 has no instance_map row.
library d
instances dq 1=d 4=d
belu dq DQMODE=1 MAX_NUM_INSTANCES=1 "TRACE='TASKGRAPH'"
[ "$status" = 0 ] || fail "data-quality mode: exit $status"
[ "$(count 'Running in DQ mode, skipping optimization.')" = 2 ] || fail "data-quality mode: DQ lines"
[ "$(graph | grep -c 'load_instance_info')" = 2 ] || fail "data-quality mode: two load graphs"
graph | grep -Eq 'task [0-9]{1,4} ' && fail "data-quality mode: an optimisation task"
[ -e "$WORK/lib/d/optimization_status.qdxdat" ] && fail "data-quality mode: a status table"
[ -e "$WORK/lib/d/bid_price.qdxdat" ] && fail "data-quality mode: a result table"
m65="The following optimization instance is not mapped to any forecast instance: OPTIMIZATION_INSTANCE_ID=4."
dq_rows d | grep -qxF "4,2,INSTANCE_MAP,ERROR,$m65" || fail "data-quality mode: message 65"
dq_rows d | cut -d, -f1 | grep -qx 1 && fail "data-quality mode: a finding of instance 1"

# ---- four chunks, the third fails as a failure of no one data path does (the test build's
# BELU_FAIL_CHUNK; an input table that cannot be read or a folder that cannot take results
# fails only its data path's instances): the first chunk's results stay written, the fourth
# chunk is not loaded and the command fails.
# Path e is done after the first chunk and keeps its results; path g has an instance in the
# second chunk and one after the failing third, so it is never done and gets none.
if [ "${BELU_TEST_HOOKS:-0}" = 1 ]; then
  library e
  library g
  library broken
  instances failing 1=e 2=g 3=broken 4=g
  BELU_FAIL_CHUNK=3 belu failing MAX_NUM_INSTANCES=1 "TRACE='TASKGRAPH'"
  [ "$status" = 255 ] || fail "failing chunk: exit $status"
  [ "$(count 'ERROR: exception in processing')" = 1 ] || fail "failing chunk: exception line"
  [ "$(graph | grep -c 'load_instance_info')" = 3 ] || fail "failing chunk: chunks loaded"
  [ "$(tail -n 1 "$WORK/out")" = "zr: step BELU ended with return code 9999" ] ||
    fail "failing chunk: last line"
  [ "$(status e)" = "1,0" ] || fail "failing chunk: status of the first chunk"
  [ "$(per_instance e bid_price)" = "1 6" ] ||
    fail "failing chunk: bid prices of the first chunk"
  ls "$WORK/lib/g" | grep -qxE 'optimization_status.qdxdat|bid_price.qdxdat' &&
    fail "failing chunk: results of a path not done"
  [ -e "$WORK/lib/broken/optimization_status.qdxdat" ] && fail "failing chunk: status of the third"
else
  echo "skipped: a failing chunk (needs the test build's BELU_FAIL_CHUNK)"
fi

# ---- workflow 2: the randomized LP's graph (preparation, one simulation per scenario, 10 by
# default, then the post-processing), the writers after the post-processing; the run ends well.
library f
instances two 1=f
belu two WORKFLOW=2 "TRACE='TASKGRAPH'"
[ "$status" = 0 ] || fail "workflow 2: exit $status"
[ "$(status f)" = "1,0" ] || fail "workflow 2: status"
[ "$(per_instance f bid_price)" = "1 6" ] || fail "workflow 2: bid prices"
expected="TASKGRAPH: task 100 prepare_rlp_run after none"
simulations=""
for id in $(seq 101 110); do
  expected="$expected
TASKGRAPH: task $id belu_opt_run_one_simulation after 100"
  simulations="$simulations${simulations:+,}$id"
done
expected="$expected
TASKGRAPH: task 111 rlp_post_processes after $simulations
TASKGRAPH: task 112 belu_opt_manager_task_write_bid_price after 111
TASKGRAPH: task 113 belu_opt_manager_task_write_price_decision after 111
TASKGRAPH: task 114 belu_opt_manager_task_write_ocpn_rev_fcst after 111
TASKGRAPH: task 115 belu_opt_manager_task_write_overbooking after 111
TASKGRAPH: task 116 belu_opt_manager_task_delete after 112,113,114,115"
[ "$(graph | grep -E 'task 1[01][0-9] ')" = "$expected" ] || fail "workflow 2: task graph"

# ---- workflow 3: the instances of one data path write one time_dp_bid_price, and only some
# ask for its future_revenue column (write_time_dp_revenue: 1002 does, 1001 does not). In either
# order the table has the column: the asking instance's rows are the ones it writes alone, the
# other's the ones it writes alone with nothing in future_revenue. A path whose instances all
# do not ask keeps the table without the column.
mkdir -p "$WORK/time_dp"
for csv in "$FIXTURES"/time_dp/*.csv; do
  "$ZR" import "$csv" "$WORK/time_dp/$(basename "$csv" .csv).qdxdat" >/dev/null ||
    { echo "cannot import $csv"; exit 1; }
done
belu_dp() {
  cases=$((cases + 1))
  rm -rf "$WORK/lib/$2" && cp -r "$WORK/time_dp" "$WORK/lib/$2"
  (cd "$WORK" && "$ZR" --lib "t=$WORK/lib" -e "BELU INSTANCE_TABLE=t.$1 CURRENT_PERIOD=24472
      WORKFLOW=3;") >"$WORK/out" 2>&1
  status=$?
}
# dp_rows FOLDER ID [future_revenue]: the instance's rows, its future_revenue when asked.
dp_rows() {
  query "$1" time_dp_bid_price "SELECT CAST(resource_id AS INTEGER), CAST(partition_id AS
    INTEGER), CAST(num_onbooks AS INTEGER), bid_price${3:+, $3} FROM time_dp_bid_price
    WHERE optimization_instance_id = $2 ORDER BY resource_id, partition_id, num_onbooks"
}
dp_columns() { query "$1" time_dp_bid_price "SELECT group_concat(name) FROM
  pragma_table_info('time_dp_bid_price')"; }
instances dp_alone_1001 1001=dp_1001
instances dp_alone_1002 1002=dp_1002
belu_dp dp_alone_1001 dp_1001
[ "$status" = 0 ] && [ "$(status dp_1001)" = "1001,0" ] || fail "workflow 3 alone: 1001"
belu_dp dp_alone_1002 dp_1002
[ "$status" = 0 ] && [ "$(status dp_1002)" = "1002,0" ] || fail "workflow 3 alone: 1002"
five="optimization_instance_id,resource_id,partition_id,num_onbooks,bid_price"
[ "$(dp_columns dp_1001)" = "$five" ] || fail "workflow 3 alone: columns of 1001's table"
[ "$(dp_columns dp_1002)" = "$five,future_revenue" ] || fail "workflow 3 alone: columns of 1002's"
alone_1001=$(dp_rows dp_1001 1001)
alone_1002=$(dp_rows dp_1002 1002 future_revenue)
[ -n "$alone_1001" ] && [ -n "$alone_1002" ] || fail "workflow 3 alone: no rows"
dp_rows dp_1002 1002 "future_revenue IS NULL" | grep -q ',1$' &&
  fail "workflow 3 alone: 1002 without future revenue"
for order in "1001 1002" "1002 1001"; do
  set -- $order
  instances dp_both "$1=dp_both" "$2=dp_both"
  belu_dp dp_both dp_both
  [ "$status" = 0 ] || fail "workflow 3, $order: exit $status"
  grep -q '^ERROR' "$WORK/out" && fail "workflow 3, $order: error lines"
  [ "$(status dp_both | sort)" = "$(printf '1001,0\n1002,0')" ] ||
    fail "workflow 3, $order: optimization_status"
  [ "$(dp_columns dp_both)" = "$five,future_revenue" ] || fail "workflow 3, $order: columns"
  [ "$(dp_rows dp_both 1002 future_revenue)" = "$alone_1002" ] ||
    fail "workflow 3, $order: the rows of 1002"
  [ "$(dp_rows dp_both 1001 "future_revenue IS NULL")" = "$(echo "$alone_1001" | sed 's/$/,1/')" ] ||
    fail "workflow 3, $order: the rows of 1001"
done

echo "$cases cases, $failures failed"
[ "$failures" -eq 0 ]
