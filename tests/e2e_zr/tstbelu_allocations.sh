#!/usr/bin/env bash
# A TSTBELU statement that finds no memory at any allocation says so, and its step still ends
# with a return code: the test build fails the N-th allocation of a run of one test, once or
# from then on, for every N of the clean run (a few hundred). Each run must end by itself,
# without a failed check, and:
# - with its step's line: the exit status is the step's return code (255 above it); a step
#   that ended with 0 printed the tests' summary, and a failed test was said as memory; a step
#   that did not end with 0 said memory ran out;
# - without it: zr itself ran short before the statement began and says only "zr: out of
#   memory", with 255.
# A limit of address space puts the shortage at one of these allocations; where it falls
# depends on the machine, so every one is tried here.
#
# A failure once is followed by a second statement of the same test in the same zr, whose
# allocations all succeed: whatever the first left behind (a test's job manager that its
# failed clean-up kept, say), the second passes its test, and the exit status is the worse
# of the two steps' return codes.
#
# A sweep of a thousand runs is for the build without the address sanitizer, where a run takes
# milliseconds; a sanitized zr says "skipped".
#
# tstbelu_allocations.sh ZR SOURCE_DIR
set -u
. "$(dirname "$0")/common.sh"
if [ "${BELU_TEST_HOOKS:-}" != 1 ]; then
  echo "skipped: the sweep needs the test build's BELU_FAIL_ALLOCATION"
  exit 0
fi
skip_if_sanitized "a sweep of every allocation of TSTBELU"

mkdir -p "$WORK/tst"
statement="TSTBELU RUN='tst_array_list';"
# tstbelu STATEMENTS [ENV...]: the statements (TSTBELU's test of array lists) with the given
# environment; the exit status in $status, the output in $WORK/out.
tstbelu() {
  local text=$1
  shift
  status=0
  (cd "$WORK/tst" && exec env "$@" timeout 60 "$ZR" -e "$text") >"$WORK/out" 2>&1 || status=$?
}

tstbelu "$statement" BELU_COUNT_ALLOCATIONS=1
count=$(sed -n 's/^zr: \([0-9]*\) allocations counted, 0 failed$/\1/p' "$WORK/out")
if [ "$status" != 0 ] || [ -z "$count" ] ||
  ! grep -qE '^Total Tests: 1, +Passed: 1, +Failed: 0$' "$WORK/out"; then
  fail "the clean run did not pass its test or count its allocations"
  echo "$failures failed"
  exit 1
fi
echo "the clean run makes $count allocations"

# What says memory ran out: the engine's words, the host's, and a pool not made.
memory='Out of memory|memory ran out|no memory|failed to create a memory pool'
runs=0
for mode in once persistent; do
  text=$statement
  [ "$mode" = once ] && text="$statement $statement"
  for n in $(seq 1 "$count"); do
    what="allocation $n failed ($mode)"
    tstbelu "$text" BELU_FAIL_ALLOCATION="$n" BELU_FAIL_ALLOCATION_MODE="$mode"
    runs=$((runs + 1))
    if [ "$status" = 124 ] || { [ "$status" -gt 128 ] && [ "$status" != 255 ]; }; then
      fail "$what: zr ended with $status"
      continue
    fi
    grep -qE 'Assertion|terminate called|runtime error' "$WORK/out" && fail "$what: a failed check"
    # In one pass: the step lines' return codes, the first statement's lines (to $WORK/first)
    # with its summaries and abnormal ends, whether the second passed its test, and whether zr
    # said it ran short on its own.
    read -r steps step step2 oom summaries abnormal passed <<<"$(awk -v first="$WORK/first" '
      !done { print > first }
      /^zr: step TSTBELU ended with return code -?[0-9]+$/ { code[++n] = $NF; done = 1; next }
      /^zr: out of memory$/ { oom = 1 }
      !done && /^Total Tests:/ { summaries++ }
      !done && /ended abnormally/ { abnormal++ }
      done && /^Total Tests: 1, +Passed: 1, +Failed: 0$/ { passed = 1 }
      END { printf "%d %s %s %d %d %d %d\n", n, (n ? code[1] : "-"), (n > 1 ? code[2] : "-"),
                   oom, summaries, abnormal, passed }' "$WORK/out")"
    if [ "$steps" = 0 ]; then
      [ "$status" = 255 ] && [ "$(cat "$WORK/out")" = "zr: out of memory" ] ||
        fail "$what: zr ended with $status, and no step's return code says so"
      continue
    fi
    [ "$oom" = 0 ] || fail "$what: zr ran short after a step began"
    [ "$summaries" -le 1 ] && [ "$abnormal" -le 1 ] ||
      fail "$what: the summary or the abnormal end said twice"
    if [ "$mode" = once ] && ! { [ "$steps" = 2 ] && [ "$step2" = 0 ] && [ "$passed" = 1 ]; }; then
      fail "$what: the statement after it did not pass its test with return code 0"
      sed -n '/^zr: step TSTBELU ended/,$p' "$WORK/out" | tail -n 5 | sed 's/^/    second: /'
    fi
    # The second step's 0 leaves the first's return code the worst.
    expected=$step
    [ "$step" -gt 255 ] || [ "$step" -lt 0 ] && expected=255
    [ "$status" = "$expected" ] ||
      fail "$what: zr ended with $status, but its first step with return code $step"
    if [ "$step" = 0 ]; then
      summary=$(grep -E '^Total Tests: 1, +Passed: [01], +Failed: [01]$' "$WORK/first")
      [ -n "$summary" ] || { fail "$what: no summary line"; continue; }
      if echo "$summary" | grep -q 'Failed: 1$'; then
        grep -qE "$memory" "$WORK/first" || fail "$what: the test failed, not said as memory"
      fi
    else
      grep -qE "$memory" "$WORK/first" ||
        fail "$what: the step ended with $step, not said as memory"
    fi
  done
done

# Two statements that no procedure runs, each of their allocations failed: one whose
# procedure name is longer than a string holds in place and names no module there is, and one
# that begins with no name. Each statement ends with its step's line, which names it, and its
# words: its own fault (return code 1), or, for the named one, memory ran out (9999, zr 255);
# unless zr ran short before the first began, and says only that.
# name | the statement | its words, when memory does not run out
cases="NO_PROCEDURE_HAS_THIS_NAME|NO_PROCEDURE_HAS_THIS_NAME|Procedure NO_PROCEDURE_HAS_THIS_NAME not found\\.
|'x'|Statement does not begin with a procedure name\\."
while IFS='|' read -r name text words; do
  tstbelu "$text; $text;" BELU_COUNT_ALLOCATIONS=1
  count=$(sed -n 's/^zr: \([0-9]*\) allocations counted, 0 failed$/\1/p' "$WORK/out")
  [ "$status" = 1 ] && [ -n "$count" ] || fail "two statements $text: ended with $status"
  for mode in once persistent; do
    for n in $(seq 1 "${count:-0}"); do
      what="$text, allocation $n failed ($mode)"
      tstbelu "$text; $text;" BELU_FAIL_ALLOCATION="$n" BELU_FAIL_ALLOCATION_MODE="$mode"
      runs=$((runs + 1))
      [ "$status" = 255 ] && [ "$(cat "$WORK/out")" = "zr: out of memory" ] && continue
      steps=$(grep -c "^zr: step $name ended with return code \(1\|9999\)$" "$WORK/out")
      # A statement without a name is at fault whatever memory is left.
      short="Procedure $name ended abnormally: memory ran out\\."
      [ -n "$name" ] || short=$words
      said=$(grep -c "^ERROR: \($words\|$short\)$" "$WORK/out")
      expected=1
      grep -q 'ended with return code 9999$' "$WORK/out" && expected=255
      [ "$steps" = 2 ] && [ "$said" = 2 ] && [ "$status" = "$expected" ] &&
        ! grep -q '^zr: out of memory$' "$WORK/out" ||
        fail "$what: zr ended with $status after $steps step line(s) and $said ERROR line(s)"
    done
  done
done <<<"$cases"

echo "$runs runs, $failures failed"
[ "$failures" -eq 0 ]
