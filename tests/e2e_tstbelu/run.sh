#!/usr/bin/env bash
# End-to-end runs of the statement TSTBELU through zr: each case checks the whole standard
# output and the exit status. Most cases run with a stand-in test extension that prints the
# option texts its instance receives; the last ones run the real test extension.
#
# run.sh ZR MODULE_DIR ECHO_EXTENSION_LIBRARY
set -u
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
ZR=$(absolute "$1")
MODULES=$(absolute "$2")
ECHO_EXTENSION=$(absolute "$3")

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/echo" "$WORK/none" "$WORK/cwd"
ln -s "$MODULES/libtstbelu.so" "$WORK/echo/libtstbelu.so"
ln -s "$ECHO_EXTENSION" "$WORK/echo/libzrtstbelu.so"
# A module folder with the procedure but no test extension.
ln -s "$MODULES/libtstbelu.so" "$WORK/none/libtstbelu.so"

failures=0
cases=0

step() { printf 'zr: step TSTBELU ended with return code %s\n' "$1"; }
exit_of() { if [ "$1" -eq 0 ]; then echo 0; elif [ "$1" -gt 255 ]; then echo 255; else echo "$1"; fi; }

# check NAME RETURN_CODE EXPECTED_OUTPUT ZR_ARGUMENTS...
check() {
  local name=$1 rc=$2 expected=$3
  shift 3
  cases=$((cases + 1))
  local actual status want_status
  actual=$(cd "$WORK/cwd" && "$ZR" "$@" 2>"$WORK/stderr")
  status=$?
  want_status=$(exit_of "$rc")
  if [ "$actual" != "$expected" ] || [ "$status" != "$want_status" ]; then
    failures=$((failures + 1))
    echo "FAIL: $name (exit $status, expected $want_status)"
    diff <(echo "$expected") <(echo "$actual") | sed 's/^/    /'
    sed 's/^/    stderr: /' "$WORK/stderr"
  fi
}
echo_check() { local name=$1 rc=$2 expected=$3; shift 3; check "$name" "$rc" "$expected" --modpath "$WORK/echo" "$@"; }

made() { printf 'tst: initialized\ntst: instance created with a journal\n'; }
gone() { printf 'tst: instance destroyed\ntst: released\n'; }
ran() { printf 'tst: run=[%s] input=[%s] output=[%s] trace=[%s]\n' "$1" "$2" "$3" "$4"; }
NO_RUN="RUN= option needs to be specified."

# ---- options
echo_check "only INPUT: the instance is made, nothing runs" 0 \
  "$(made; echo "$NO_RUN"; gone; step 0)" -e "TSTBELU INPUT='/data/in';"
echo_check "no options" 0 "$(made; echo "$NO_RUN"; gone; step 0)" -e "TSTBELU;"
echo_check "RUN and INPUT: the output folder is the input folder" 0 \
  "$(made; ran tst_x /data/in /data/in '(none)'; gone; step 0)" \
  -e "TSTBELU RUN='tst_x' INPUT='/data/in';"
echo_check "every option, any order and case; failed tests still end with 0" 0 \
  "$(made; ran 'tst_x tst_y' /data/in /data/out 'job_stats mem'; gone; step 0)" \
  -e "tstbelu Trace='job_stats mem' output='/data/out' Run='tst_x tst_y' INPUT=\"/data/in\";"
echo_check "OUTPUT without INPUT" 0 "$(made; ran tst_x '(none)' /data/out '(none)'; gone; step 0)" \
  -e "TSTBELU RUN='tst_x' OUTPUT='/data/out';"
echo_check "an empty run text is a run text" 0 "$(made; ran '' /in /in '(none)'; gone; step 0)" \
  -e "TSTBELU RUN='' INPUT='/in';"

LONG999=$(printf 'd%.0s' $(seq 999))
LONG1000="${LONG999}d"
echo_check "folder texts of 999 characters" 0 \
  "$(made; ran tst_x "/${LONG999:1}" "/${LONG999:1}" "$LONG999"; gone; step 0)" \
  -e "TSTBELU RUN='tst_x' INPUT='/${LONG999:1}' TRACE='$LONG999';"
for option in INPUT OUTPUT TRACE; do
  echo_check "$option= of 1000 characters" 3000 \
    "$(echo "ERROR: $option= cannot have a length of 1000 characters or more"; step 3000)" \
    -e "TSTBELU RUN='tst_x' $option='$LONG1000';"
done

# ---- statements that do not parse end with the parse status
echo_check "a number for a text" 1 \
  "$(echo 'ERROR: Syntax error at line 1 column 13 near "tst": expected a quoted string.'; step 1)" \
  -e "TSTBELU RUN=tst;"
echo_check "an option of another statement" 1 \
  "$(echo 'ERROR: Syntax error at line 1 column 9 near "WORKFLOW": expected one of: ;, INPUT, OUTPUT, RUN, TRACE.'; step 1)" \
  -e "TSTBELU WORKFLOW='1';"

# ---- failures of the host's services, each with its return code
while IFS='|' read -r service rc message; do
  echo_check "failing $service" "$rc" "$(printf '%s\n' "$message"; step "$rc")" \
    --fail "$service" -e "TSTBELU RUN='tst_x' INPUT='/in';"
done <<'EOF_CASES'
mcn_alloc:1|1016|ERROR: Out of memory.
mcn_alloc:2|1016|ERROR: Out of memory.
mcn_make_callback:1|1012|ERROR: The statement parser is not ready.
mcn_create_io_handle|9999|Cannot create yomzrio handle
zrJournalCreate|9999|Cannot create journal handle
zrLoadExtension|9999|Problem loading zr-extension TST BELU
EOF_CASES
check "no test extension in the module folder" 9999 \
  "$(echo 'Problem loading zr-extension TST BELU'; step 9999)" \
  --modpath "$WORK/none" -e "TSTBELU RUN='tst_x' INPUT='/in';"
# The front end leaves the extension loaded on this road; the host releases it with the step.
TST_ECHO=fail-create echo_check "the extension makes no instance" 9999 \
  "$(printf 'tst: initialized\nProblem creating tst zr instance.\ntst: released\n'; step 9999)" \
  -e "TSTBELU RUN='tst_x' INPUT='/in';"

# ---- the real test extension
check "real extension, only INPUT" 0 "$(echo "$NO_RUN"; step 0)" \
  --modpath "$MODULES" -e "TSTBELU INPUT='$WORK';"

echo "$cases cases, $failures failed"
[ "$failures" -eq 0 ]
