#!/usr/bin/env bash
# What a chunk's workers took outside the engine's pools (the LP solver's and the C++
# containers' memory, the C library's heap) is given back before the next chunk, as far as a
# limit of address space counts it: hotel2, published alone under a limit, is published the same
# beside hotel1, whose chunk runs first on several workers (and may fail under that limit).
#
# The limit is `ulimit -v`, which the address sanitizer's shadow memory does not fit in, and
# under the sanitizer malloc is the sanitizer's own, not the C library's heap that this is about:
# a sanitized zr says "skipped".
#
# memory_across_chunks.sh ZR SOURCE_DIR
set -u
. "$(dirname "$0")/common.sh"

skip_if_sanitized "memory across chunks"

# Workflow 2 with a simulation per worker: hotel1 of 45 nights (4 room types, 3 lengths of stay,
# 4 prices, 4 simulations), hotel2 of 10 nights (3 simulations), each the first path of its own
# generated library; one instance a chunk (the default), hotel1's first.
large_then_small 45

# run LIBRARY THREADS LIMIT: a run of workflow 2 in a copy of LIBRARY ($WORK/lib) under the limit
# of address space (KB); 0 when it ended with 0 and met no internal check.
run() {
  rm -rf "$WORK/lib" && cp -r "$WORK/$1" "$WORK/lib"
  local status=0
  (cd "$WORK/lib" && ulimit -v "$3" && "$ZR" --lib "lib=$WORK/lib" \
    -e "BELU INSTANCE_TABLE=lib.instances CURRENT_PERIOD=24472 WORKFLOW=2 MAX_CPU_THREADS=$2;") \
    >"$WORK/out" 2>&1 || status=$?
  [ "$status" = 0 ] && ! grep -qE 'Assertion|Sanitizer|runtime error' "$WORK/out"
}
# hotel2's status and its bid prices, as rows.
hotel2_results() {
  sql "$WORK/lib/hotel2/optimization_status.qdxdat" "select cast(status_code as integer)
    from optimization_status where optimization_instance_id = 2"
  sql "$WORK/lib/hotel2/bid_price.qdxdat" "select * from bid_price order by 1, 2, 3"
}

# Each case: workers | limit (KB). hotel2 alone is published under each; beside hotel1, the
# 64 MB of address space that the C library's heap had given each of hotel1's workers stayed
# taken, and hotel2 ran out of memory ("Failed to solve an LP: Not enough memory.", status 3)
# in most runs of each case and in every run under 140000 KB, where hotel1 itself runs out.
cases='4|140000
4|312307
8|250000
8|312307'
while IFS='|' read -r threads limit; do
  name="$threads workers under $limit KB"
  run alone "$threads" "$limit" || { fail "$name, hotel2 alone: the run did not end with 0"; continue; }
  hotel2_results >"$WORK/expected"
  if [ "$(head -n 1 "$WORK/expected")" != 0 ] || [ "$(wc -l <"$WORK/expected")" -lt 2 ]; then
    fail "$name: hotel2 alone is not published with status 0"
    continue
  fi
  run both "$threads" "$limit" || { fail "$name: the run did not end with 0"; continue; }
  hotel2_results >"$WORK/got"
  cmp -s "$WORK/expected" "$WORK/got" ||
    fail "$name: hotel2 is not published as alone (status $(head -n 1 "$WORK/got"), $(($(wc -l <"$WORK/got") - 1)) bid prices)"
  if grep '^ERROR' "$WORK/out" | grep -qE 'hotel2|instance 2\b|INSTANCE_ID=2\b'; then
    fail "$name: an error names hotel2"
  fi
done <<<"$cases"

echo "$failures failed"
[ "$failures" -eq 0 ]
