#!/usr/bin/env bash
# End-to-end runs of the statement BELU through zr: each case checks the whole standard
# output and the exit status. Most cases run with a stand-in engine that prints the Command it
# receives; the last runs the real engine as far as it is built.
#
# run.sh ZR MODULE_DIR ECHO_ENGINE_LIBRARY
set -u
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
ZR=$(absolute "$1")
MODULES=$(absolute "$2")
ECHO_ENGINE=$(absolute "$3")
FIXTURES=$(cd "$(dirname "$0")/fixtures" && pwd)

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/lib" "$WORK/echo" "$WORK/cwd"
# The stand-in engine's module folder: the real procedure and catalog modules beside it.
ln -s "$MODULES/libbelu.so" "$WORK/echo/libbelu.so"
ln -s "$MODULES/libbelucat.so" "$WORK/echo/libbelucat.so"
ln -s "$ECHO_ENGINE" "$WORK/echo/libzrbelu.so"

for csv in "$FIXTURES"/*.csv; do
  name=$(basename "$csv" .csv)
  "$ZR" import "$csv" "$WORK/lib/$name.qdxdat" || { echo "cannot import $csv"; exit 1; }
done
"$ZR" import "$FIXTURES/instances.csv" "$WORK/cwd/bare.qdxdat" || exit 1
printf 'not a table' >"$WORK/lib/corrupt.qdxdat"

failures=0
cases=0

# The last line of every run: the step's return code.
step() { printf 'zr: step %s ended with return code %s\n' "${2:-BELU}" "$1"; }

# zr exits 0 when every step returned 0, else with the largest code (at most 255).
exit_of() { if [ "$1" -eq 0 ]; then echo 0; elif [ "$1" -gt 255 ]; then echo 255; else echo "$1"; fi; }

# What the stand-in engine prints for a run: the Command's fields in order (trace,
# max_cpu_threads, dqmode, max_num_instances, workflow, current_period, opt_start_period,
# opt_end_period, opt_write, solver_time_limit, sampling_level, opemode), then one line per
# instance ("id path" arguments after --), then the tear-down.
engine() {
  printf 'engine: initialized\nengine: instance created with a journal\n'
  printf 'engine: run=belu_opt trace=[%s] max_cpu_threads=%s dqmode=%s max_num_instances=%s ' \
    "$1" "$2" "$3" "$4"
  printf 'workflow=%s current_period=%s opt_start_period=%s opt_end_period=%s opt_write=%s ' \
    "$5" "$6" "$7" "$8" "$9"
  printf 'service_start_mode=-1 solver_time_limit=%s sampling_level=%s opemode=%s ' \
    "${10}" "${11}" "${12}"
  printf 'all_instances=none chunks=0 reserved=0\n'
  shift 13
  while [ $# -ge 2 ]; do
    printf 'engine: instance %s path=[%s]\n' "$1" "$2"
    shift 2
  done
}
teardown() { printf 'engine: instance destroyed\nengine: released\n'; }
# The fixture "instances" as the engine receives it.
INSTANCES=(-- 2 /data/two 1 /data/one 7 /data/one)
# Defaults with CURRENT_PERIOD=5.
defaults_run() { engine "" 1 0 1 1 5 -1 -1 0 -1 0 0 "${INSTANCES[@]}"; teardown; }

# check NAME RETURN_CODE EXPECTED_OUTPUT ZR_ARGUMENTS...
# Runs in the folder cwd/ with the stand-in engine and the library fx.
check() {
  local name=$1 rc=$2 expected=$3
  shift 3
  cases=$((cases + 1))
  local actual status
  actual=$(cd "$WORK/cwd" && "$ZR" --modpath "$WORK/echo" --lib fx="$WORK/lib" "$@" 2>"$WORK/stderr")
  status=$?
  local want_status
  want_status=$(exit_of "$rc")
  if [ "$actual" != "$expected" ] || [ "$status" != "$want_status" ]; then
    failures=$((failures + 1))
    echo "FAIL: $name (exit $status, expected $want_status)"
    diff <(echo "$expected") <(echo "$actual") | sed 's/^/    /'
    sed 's/^/    stderr: /' "$WORK/stderr"
  fi
}

T=fx.instances

# ---- options: defaults, given values, checks in their order
check "defaults" 0 "$(defaults_run; step 0)" \
  -e "BELU INSTANCE_TABLE=$T CURRENT_PERIOD=5;"
check "every option given" 0 \
  "$(engine "rlp dp" 4 1 2 3 9 2 8 1 60 2 1 "${INSTANCES[@]}"; teardown; step 0)" \
  -e "belu current_period=9 OPT_START_PERIOD=2 OPT_END_PERIOD=8 MAX_CPU_THREADS=4 DQMODE=1
      WORKFLOW=3 MAX_NUM_INSTANCES=2 OPT_WRITE=1 TRACE='rlp dp' OPEMODE=1
      SOLVER_TIME_LIMIT=60 SAMPLING_LEVEL=2 INSTANCE_TABLE=$T;"
check "unchecked options keep their values" 0 \
  "$(engine "" 1 -4 1 1 5 -1 -7 5 0 1 0 "${INSTANCES[@]}"; teardown; step 0)" \
  -e "BELU INSTANCE_TABLE=$T CURRENT_PERIOD=5 OPT_END_PERIOD=-7 DQMODE=-4 OPT_WRITE=5
      SOLVER_TIME_LIMIT=0 SAMPLING_LEVEL=1;"
# A sampling level other than 0, 1 and 2 is warned about and the run goes on with level 0
# (257 would otherwise reach the randomized LP as 1, its lowest byte).
for level in 257 3 -1 -256 65537; do
  check "sampling level $level" 0 \
    "$(printf 'WARNING: SAMPLING_LEVEL=%s is not a sampling level (0, 1 or 2). Continue with the default level 0.\n' \
         "$level"; defaults_run; step 0)" \
    -e "BELU INSTANCE_TABLE=$T CURRENT_PERIOD=5 SAMPLING_LEVEL=$level;"
done
check "trace of 20 characters" 0 \
  "$(engine "abcdefghijklmnopqrst" 1 0 1 1 5 -1 -1 0 -1 0 0 "${INSTANCES[@]}"; teardown; step 0)" \
  -e "BELU INSTANCE_TABLE=$T CURRENT_PERIOD=5 TRACE='abcdefghijklmnopqrst';"

while IFS='|' read -r name options message; do
  check "$name" 3000 "$(printf '%s\n' "$message"; step 3000)" -e "BELU $options;"
done <<EOF
opt_start_period 0|INSTANCE_TABLE=$T CURRENT_PERIOD=5 OPT_START_PERIOD=0|ERROR: opt_start period needs to be a positive value .
opt_start_period checked before current_period|OPT_START_PERIOD=-1|ERROR: opt_start period needs to be a positive value .
no current_period|INSTANCE_TABLE=$T|ERROR: No current period is specified.
current_period 0|INSTANCE_TABLE=$T CURRENT_PERIOD=0|ERROR: current period  needs to be a positive value .
max_cpu_threads 0|INSTANCE_TABLE=$T CURRENT_PERIOD=5 MAX_CPU_THREADS=0|ERROR: cpu threads needs to be a positive value .
opemode 2|INSTANCE_TABLE=$T CURRENT_PERIOD=5 OPEMODE=2|ERROR: opemode can be either 0 or 1 .
opemode -1|INSTANCE_TABLE=$T CURRENT_PERIOD=5 OPEMODE=-1|ERROR: opemode can be either 0 or 1 .
workflow 4|INSTANCE_TABLE=$T CURRENT_PERIOD=5 WORKFLOW=4|ERROR: workflow can be either 1 or 2 or 3 .
workflow 0|INSTANCE_TABLE=$T CURRENT_PERIOD=5 WORKFLOW=0|ERROR: workflow can be either 1 or 2 or 3 .
workflow checked before the table is read|INSTANCE_TABLE=fx.upper_id CURRENT_PERIOD=5 WORKFLOW=4|ERROR: workflow can be either 1 or 2 or 3 .
max_num_instances 0|INSTANCE_TABLE=$T CURRENT_PERIOD=5 MAX_NUM_INSTANCES=0|ERROR: max mem instances should be a positive value .
trace of 21 characters|INSTANCE_TABLE=$T CURRENT_PERIOD=5 TRACE='abcdefghijklmnopqrstu'|ERROR: Trace cannot have a length more than 20
no instance table|CURRENT_PERIOD=5|ERROR: No INPUT= data set is specified.
statement that does not parse|CURRENT_PERIOD=five|ERROR: Syntax error at line 1 column 21 near "five": expected an integer.
instance table that does not exist|INSTANCE_TABLE=fx.nothing CURRENT_PERIOD=5|ERROR: Data set fx.nothing does not exist.
EOF

# ---- data-set names: lib.member with (), a quoted path, a bare name in the working directory
check "lib.member()" 0 "$(defaults_run; step 0)" -e "BELU INSTANCE_TABLE=fx.INSTANCES() CURRENT_PERIOD=5;"
check "quoted path" 0 "$(defaults_run; step 0)" \
  -e "BELU INSTANCE_TABLE='$WORK/lib/instances.qdxdat' CURRENT_PERIOD=5;"
check "bare name" 0 "$(defaults_run; step 0)" -e "BELU INSTANCE_TABLE=bare CURRENT_PERIOD=5;"

# ---- instance tables
check "path first, id second" 0 \
  "$(engine "" 1 0 1 1 5 -1 -1 0 -1 0 0 -- 5 /data/p 6 /data/q; teardown; step 0)" \
  -e "BELU INSTANCE_TABLE=fx.path_first CURRENT_PERIOD=5;"
check "path declared 255 wide" 0 \
  "$(engine "" 1 0 1 1 5 -1 -1 0 -1 0 0 -- 1 /data/one; teardown; step 0)" \
  -e "BELU INSTANCE_TABLE=fx.path255 CURRENT_PERIOD=5;"
check "names in any case: INSTANCE_ID is instance_id" 0 \
  "$(engine "" 1 0 1 1 5 -1 -1 0 -1 0 0 -- 1 /data/one; teardown; step 0)" \
  -e "BELU INSTANCE_TABLE=fx.upper_id CURRENT_PERIOD=5;"
check "a third variable is not read" 0 \
  "$(engine "" 1 0 1 1 5 -1 -1 0 -1 0 0 -- 3 /data/x; teardown; step 0)" \
  -e "BELU INSTANCE_TABLE=fx.extra_column CURRENT_PERIOD=5;"

while IFS='|' read -r name table message; do
  expected=$( [ -n "$message" ] && printf '%s\n' "$message"; step 1020)
  check "$name" 1020 "$expected" -e "BELU INSTANCE_TABLE=fx.$table CURRENT_PERIOD=5;"
done <<'EOF'
no path variable|no_path|ERROR: Instance_path or instance_id is missing Instance_table= data set.
character id|char_id|ERROR: instance_id in Instance_table= data set must be numeric.
numeric path|numeric_path|ERROR: instance_path in Instance_table= data set must be character.
path declared 256 wide|path256|ERROR: BELUA_LIB_PATH in OPTIMIZATION_INSTANCE_TABLE= data set is exceeding 255 characters in length
repeated id|repeated|ERROR: instance_id 1 is repeated in Instance_table= data set.
no observations|empty|ERROR: There are no observations in the Instance_table= data set.
EOF
# Ids: a whole number from 1 to 2147483647; anything else is refused before the engine runs,
# naming the row and the value. The tables are written with SQLite itself, since an import
# would refuse some of these values.
id_table() {
  rm -f "$WORK/lib/bad_id.qdxdat"
  sqlite3 "$WORK/lib/bad_id.qdxdat" \
    "CREATE TABLE bad_id (instance_id DOUBLE, instance_path CHAR(20)); INSERT INTO bad_id VALUES $1;" ||
    { echo "cannot write bad_id"; exit 1; }
}
while IFS='|' read -r name value message; do
  id_table "(3, '/data/ok'), ($value, '/data/bad')"
  check "$name" 1020 "$(printf '%s\n' "$message"; step 1020)" \
    -e "BELU INSTANCE_TABLE=fx.bad_id CURRENT_PERIOD=5;"
done <<'END'
missing id|NULL|ERROR: instance_id in row 2 of the Instance_table= data set is missing.
id 0|0|ERROR: instance_id 0 in row 2 of the Instance_table= data set is not positive.
negative id|-3|ERROR: instance_id -3 in row 2 of the Instance_table= data set is not positive.
fraction|1.5|ERROR: instance_id 1.5 in row 2 of the Instance_table= data set is not a whole number.
negative fraction|-0.5|ERROR: instance_id -0.5 in row 2 of the Instance_table= data set is not a whole number.
id beyond int32|2147483648|ERROR: instance_id 2147483648 in row 2 of the Instance_table= data set is out of range (the largest id is 2147483647).
id 1e300|1e300|ERROR: instance_id 1e+300 in row 2 of the Instance_table= data set is out of range (the largest id is 2147483647).
END
id_table "(2147483647, '/data/max')"
check "largest id" 0 \
  "$(engine "" 1 0 1 1 5 -1 -1 0 -1 0 0 -- 2147483647 /data/max; teardown; step 0)" \
  -e "BELU INSTANCE_TABLE=fx.bad_id CURRENT_PERIOD=5;"
# A text in the number column is refused too, with its row (the table services name the
# value), and the engine does not run.
id_table "(3, '/data/ok'), ('abc', '/data/bad')"
cases=$((cases + 1))
actual=$(cd "$WORK/cwd" && "$ZR" --modpath "$WORK/echo" --lib fx="$WORK/lib" \
  -e "BELU INSTANCE_TABLE=fx.bad_id CURRENT_PERIOD=5;" 2>&1)
status=$?
if [ "$status" != 255 ] || ! printf '%s\n' "$actual" | grep -qi "row 2" ||
  printf '%s\n' "$actual" | grep -q "^engine:" ||
  [ "$(printf '%s\n' "$actual" | tail -n 1)" != "$(step 1020)" ]; then
  failures=$((failures + 1))
  echo "FAIL: text id (exit $status)"
  printf '%s\n' "$actual" | sed 's/^/    /'
fi

check "table file that cannot be read" 1020 \
  "$(printf '%s\n' \
    "ERROR: Data set fx.corrupt cannot be read: '$WORK/lib/corrupt.qdxdat' is not a table file: cannot read its schema (file is not a database)" \
    "ERROR: There are no variables in the INPUT= data set."; step 1020)" \
  -e "BELU INSTANCE_TABLE=fx.corrupt CURRENT_PERIOD=5;"

# ---- failures of the host's services, each with its return code
OK_STATEMENT="BELU INSTANCE_TABLE=$T CURRENT_PERIOD=5;"
while IFS='|' read -r service rc message; do
  expected=$( [ -n "$message" ] && printf '%s\n' "$message"; step "$rc")
  check "failing $service" "$rc" "$expected" --fail "$service" -e "$OK_STATEMENT"
done <<'EOF'
mcn_step_alloc:1|1016|ERROR: Out of memory.
mcn_step_alloc:2|1016|ERROR: Out of memory.
mcn_alloc:1|1016|ERROR: Out of memory.
mcn_alloc:2|1016|ERROR: Out of memory.
mcn_make_callback:1|1012|ERROR: The statement parser is not ready.
mcn_make_callback:2|1012|ERROR: The statement parser is not ready.
mcn_step_alloc:3|1|ERROR: Out of memory while the Instance_table= data set was read.
mcn_alloc:3|1|ERROR: Out of memory while the Instance_table= data set was read.
mcn_alloc:4|1|ERROR: Out of memory while the Instance_table= data set was read.
mcn_step_alloc:4|1|ERROR: Out of memory while the Instance_table= data set was read.
mcn_ds_var_count|1020|ERROR: There are no variables in the INPUT= data set.
mcn_ds_validate|1020|
mcn_ds_attribute|1020|ERROR: There are no observations in the Instance_table= data set.
mcn_create_io_handle|9999|Cannot create yomzrio handle
zrJournalCreate|9999|Cannot create journal handle
zrLoadExtension|9999|Problem loading zr-extension zrbelu
EOF
# A read that fails ends the step: the engine never runs on part of the table.
check "failing read" 1020 \
  "$(printf 'ERROR: Reading data set %s stopped after a failed read.\n' "$T"
     printf 'ERROR: Row 2 of the Instance_table= data set could not be read.\n'; step 1020)" \
  --fail mcn_ds_read:2 -e "$OK_STATEMENT"

# ---- the engine's answers
export BELU_ECHO_ENGINE=fail-create
# The front end leaves the extension loaded on this road; the host releases it with the step.
check "engine makes no instance" 9999 \
  "$(printf 'engine: initialized\nProblem creating zr instance.\nengine: released\n'; step 9999)" \
  -e "$OK_STATEMENT"
export BELU_ECHO_ENGINE=fail-run
# Everything is torn down before the failure is reported.
check "engine run fails" 9999 \
  "$(defaults_run; printf 'Error encountered while running optimization.\n'; step 9999)" \
  -e "$OK_STATEMENT"
unset BELU_ECHO_ENGINE

# ---- the program: several steps, debug option, unknown procedures, statement files
check "steps report one line each; the exit is the largest code" 3000 \
  "$(defaults_run; step 0; echo 'ERROR: No current period is specified.'; step 3000
     echo 'ERROR: Procedure NOSUCH not found.'; step 1 NOSUCH)" \
  -e "$OK_STATEMENT BELU INSTANCE_TABLE=$T;" -e "nosuch x=1;"
check "DEBUG=sem traces the stored slots" 0 \
  "$(printf 'SEM: slot 2 = data set %s\nSEM: slot 10 = 5\n' "$T"; defaults_run; step 0)" \
  --debug " sem" -e "$OK_STATEMENT"
check "DEBUG of blanks traces nothing" 0 "$(defaults_run; step 0)" --debug "   " -e "$OK_STATEMENT"
printf '/* a statement file */\nBELU INSTANCE_TABLE=%s\n  CURRENT_PERIOD=5;\n' "$T" >"$WORK/cwd/job.zr"
check "statement file" 0 "$(defaults_run; step 0)" job.zr

# ---- the real engine, as far as it is built: a parsed statement reaches it, and its run ends
# with 0 or 9999 (while it is being built: it cannot be loaded, or it stops on the way).
cases=$((cases + 1))
actual=$(cd "$WORK/cwd" && "$ZR" --lib fx="$WORK/lib" -e "$OK_STATEMENT" 2>"$WORK/stderr")
status=$?
last=$(printf '%s\n' "$actual" | tail -n 1)
before=$(printf '%s\n' "$actual" | tail -n 2 | head -n 1)
if [ "$last" = "$(step 0)" ] && [ "$status" = 0 ]; then
  :
elif [ "$last" = "$(step 9999)" ] && [ "$status" = 255 ] &&
  { [ "$before" = "Problem loading zr-extension zrbelu" ] ||
    [ "$before" = "ERROR: Procedure BELU ended abnormally." ] ||
    [ "$before" = "Error encountered while running optimization." ]; }; then
  :
else
  failures=$((failures + 1))
  echo "FAIL: real engine (exit $status)"
  printf '%s\n' "$actual" | sed 's/^/    /'
fi

echo "$cases cases, $failures failed"
[ "$failures" -eq 0 ]
