#!/usr/bin/env bash
# What a run staged goes however the run ends: a data-quality run stages each hotel's findings
# table before the first chunk, and memory that runs out from then on (the test build fails
# every allocation from the N-th) leaves no memory to tell the failure with, so that its words
# end the run past its own blocks. For each N of the last allocations before the first chunk,
# counted in the very folder the run uses: the run ends without a signal or a failed check,
# says memory ran out, and both hotels hold their earlier tables and nothing in .replace.
#
# staged_after_shortage.sh ZR SOURCE_DIR
set -u
. "$(dirname "$0")/common.sh"
if [ "${BELU_TEST_HOOKS:-}" != 1 ]; then
  echo "skipped: the test needs the test build's BELU_FAIL_ALLOCATION"
  exit 0
fi
# One instance a hotel.
two_hotels "$WORK/lib" --instances 2
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
RUN="$WORK/run"
STATEMENT="BELU INSTANCE_TABLE=lib.instances MAX_CPU_THREADS=1 MAX_NUM_INSTANCES=1 \
CURRENT_PERIOD=24472 WORKFLOW=1 DQMODE=1;"
# The stretch before the first chunk that is tried: the paths' last work after the findings
# tables were staged (about 30 allocations in this library) and a margin.
STRETCH=40

# go [ENV...]: a fresh copy of the library in $RUN, BELU run there; output in $WORK/out.
go() {
  rm -rf "$RUN" && cp -r "$WORK/lib" "$RUN" &&
    (cd "$RUN" && env "$@" "$ZR" --lib "lib=$RUN" -e "$STATEMENT") >"$WORK/out" 2>&1
}

# holds PATH: the path's files but its staging folder's, each with its bytes' checksum.
holds() {
  (cd "$RUN/$1" && find . -path ./.replace -prune -o -type f -print0 | sort -z |
    xargs -0 -r md5sum)
}

# The earlier tables: a first run leaves each hotel its findings table.
go || { fail "the first run ended with $?"; exit 1; }
rm -rf "$WORK/lib" && cp -r "$RUN" "$WORK/lib"
go BELU_COUNT_ALLOCATIONS=1 || { fail "the counted run ended with $?"; exit 1; }
chunk=$(grep -o "zr: phase 'chunk: forecast instances' from allocation [0-9]*" "$WORK/out" |
  head -n 1 | grep -o '[0-9]*$')
[ -n "$chunk" ] || { fail "no first chunk counted"; exit 1; }
rm -rf "$RUN" && cp -r "$WORK/lib" "$RUN"
earlier1=$(holds hotel1)
earlier2=$(holds hotel2)

for ((n = chunk - STRETCH; n < chunk; n++)); do
  go BELU_FAIL_ALLOCATION=$n BELU_FAIL_ALLOCATION_MODE=persistent
  code=$?
  what="allocation $n of $chunk before the first chunk, persistent"
  # 255 is zr's own end when memory ran out outside every statement's frame; above 128 else,
  # a signal.
  if { [ $code -gt 128 ] && [ $code -ne 255 ]; } || grep -q -e 'Assertion failed' -e 'terminate called' -e 'Sanitizer' \
    "$WORK/out"; then
    fail "$what: the run did not end by itself (exit $code)"
    continue
  fi
  grep -qi 'memory' "$WORK/out" || fail "$what: the run ended with $code without naming memory"
  for path in hotel1 hotel2; do
    left=$(ls -A "$RUN/$path/.replace" 2>/dev/null)
    [ -z "$left" ] || fail "$what: $path/.replace holds $(echo $left)"
  done
  [ "$(holds hotel1)" = "$earlier1" ] || fail "$what: hotel1 does not hold its earlier tables"
  [ "$(holds hotel2)" = "$earlier2" ] || fail "$what: hotel2 does not hold its earlier tables"
done
[ $failures -eq 0 ] && echo "all $STRETCH allocations passed"
exit $((failures > 0))
