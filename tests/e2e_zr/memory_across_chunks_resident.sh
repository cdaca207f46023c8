#!/usr/bin/env bash
# What a large chunk's workers freed in the C library's heap (the LP solver's models, the C++
# containers) is given back as resident memory before the next chunk: zr's anonymous resident
# memory while a small hotel is published after large ones is what it is while that hotel is
# published alone, not that plus the heap the large hotels' chunks left. After two large chunks
# too: the second chunk's heap is measured against what the first give-back left, not against
# what the first chunk held before it.
#
# The run is paused at each publication by the test build's hooks; the resident memory is the
# C library's, which the address sanitizer replaces: a sanitized zr, or one without the hooks,
# says "skipped".
#
# memory_across_chunks_resident.sh ZR SOURCE_DIR
set -u
. "$(dirname "$0")/common.sh"

skip_if_sanitized "resident memory across chunks"
if [ "${BELU_TEST_HOOKS:-}" != 1 ]; then
  echo "skipped: resident memory across chunks (needs the test build's pauses)"
  echo "0 failed"
  exit 0
fi

# resident LIBRARY: runs workflow 2 on LIBRARY, paused at each data path's publication, and
# prints zr's anonymous resident memory (KB) at each pause, one line each; fails when the run
# does not end with 0.
resident() {
  local pause="$WORK/pause" pid status=0 waited=0
  rm -f "$pause"
  (cd "$WORK/$1" && BELU_PAUSE_FILE="$pause" BELU_PAUSE_AT=publish exec "$ZR" \
    --lib "lib=$WORK/$1" \
    -e "BELU INSTANCE_TABLE=lib.instances CURRENT_PERIOD=24472 WORKFLOW=2 MAX_CPU_THREADS=4;") \
    >"$WORK/out" 2>&1 &
  pid=$!
  while kill -0 "$pid" 2>/dev/null && [ "$waited" -lt 30000 ]; do
    if [ -e "$pause" ]; then
      awk '/^RssAnon:/ { print $2 }' "/proc/$pid/status"
      rm -f "$pause"
    fi
    sleep 0.01
    waited=$((waited + 1))
  done
  wait "$pid" || status=$?
  [ "$status" = 0 ] && ! grep -qE 'Assertion|Sanitizer|runtime error|^ERROR' "$WORK/out"
}

# Each case: the large hotels run before the small one, each a chunk of its own. Workflow 2 on
# four workers: a large hotel of 90 nights (4 room types, 3 lengths of stay, 4 prices, 4
# simulations) leaves about 90 MB free in the heap; the small one has 10 nights (3 simulations).
for large in 1 2; do
  name="after $large large chunk(s)"
  large_then_small 90 "$large"
  resident alone >"$WORK/alone.kb" || { fail "$name: $SMALL alone: the run did not end with 0"; continue; }
  resident both >"$WORK/both.kb" || { fail "$name: the run did not end with 0"; continue; }
  if [ "$(wc -l <"$WORK/alone.kb")" != 1 ] || [ "$(wc -l <"$WORK/both.kb")" != $((large + 1)) ]; then
    fail "$name: the runs paused $(wc -l <"$WORK/alone.kb") and $(wc -l <"$WORK/both.kb") times, not 1 and $((large + 1))"
    continue
  fi
  alone=$(cat "$WORK/alone.kb")
  after=$(tail -n 1 "$WORK/both.kb")
  held=$(head -n "$large" "$WORK/both.kb" | sort -n | head -n 1)
  echo "$name: anonymous resident memory while published: $SMALL alone $alone KB; the large" \
    "hotels $(head -n "$large" "$WORK/both.kb" | tr '\n' ' ')KB, then $SMALL $after KB"
  # The case holds only if each large hotel's chunk left much more than the small one takes.
  [ "$held" -gt $((alone + 65536)) ] ||
    fail "$name: a large hotel's chunk holds $held KB, not 64 MB more than $SMALL alone: the case tells nothing"
  # The small hotel after them may hold what the last of them left at the top of the heap and a
  # few caches; not a fifth of what a large hotel's chunk held above it.
  [ "$after" -le $((alone + (held - alone) / 5)) ] ||
    fail "$name: $SMALL holds $after KB resident, alone $alone KB: a large hotel's heap was kept"
done

echo "$failures failed"
[ "$failures" -eq 0 ]
