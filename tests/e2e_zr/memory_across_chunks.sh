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
# alone_publishes LIMIT: whether hotel2 alone is published with status 0 under LIMIT, on $threads
# workers.
alone_publishes() {
  run alone "$threads" "$1" &&
    [ "$(sql "$WORK/lib/hotel2/optimization_status.qdxdat" "select cast(status_code as integer)
      from optimization_status where optimization_instance_id = 2")" = 0 ]
}
# edge: the smallest limit (KB, to 1,000) under which hotel2 alone is published, on $threads
# workers; printed, or nothing when it is published under none up to 1 GB.
edge() {
  local low=16000 high=1048576 middle
  alone_publishes "$high" || return 0
  while [ $((high - low)) -gt 1000 ]; do
    middle=$(((low + high) / 2))
    if alone_publishes "$middle"; then high=$middle; else low=$middle; fi
  done
  echo "$high"
}

# Where hotel2 alone fits depends on the machine (its C library, the loader, the stacks), so each
# number of workers first finds that edge, and the cases run at limits above it. Each case:
# workers | KB above the edge | whether hotel1 must run out there. When the C library's heap kept
# the 64 MB of address space it had given each of hotel1's workers, hotel2 ran out of memory
# ("Failed to solve an LP: Not enough memory.", status 3) beside hotel1 in most runs of each case.
# What the run keeps across chunks besides (its records, the reserve, hotel1's failure, and the C
# library's heap, which gives back address space only above its last block in use) may still cost
# hotel2 some: measured on 4 workers, hotel2 ran out beside a hotel1 that ran out in 1 of 25 runs
# 26,000 KB above the edge (a fixed 140,000 KB) and in 4 of 6 runs 16,000-21,000 KB above it. So
# the tightest case is 48,000 KB above the edge, less than one worker's 64 MB; hotel1 runs out
# there (on this build the edge is about 114,000 KB, and hotel1 runs out up to 180,000 at least).
cases='4|48000|runs out
4|198000|
8|136000|
8|198000|'
edges=""
while IFS='|' read -r threads above hotel1; do
  found=$(echo "$edges" | sed -n "s/^$threads://p")
  if [ -z "$found" ]; then
    found=$(edge)
    [ -n "$found" ] || { fail "$threads workers: hotel2 alone is published under no limit"; continue; }
    edges="$edges
$threads:$found"
    echo "$threads workers: hotel2 alone is published from $found KB on"
  fi
  limit=$((found + above))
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
  # The case is about a hotel1 that ran out of memory before hotel2's chunk.
  if [ -n "$hotel1" ] && ! grep -q "^ERROR: Out of memory while instance 1 of data path 'hotel1'" "$WORK/out"; then
    fail "$name: hotel1 did not run out of memory: the case tells nothing"
  fi
done <<<"$cases"

echo "$failures failed"
[ "$failures" -eq 0 ]
