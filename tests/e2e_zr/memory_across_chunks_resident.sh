#!/usr/bin/env bash
# What a large chunk's workers freed in the C library's heap (the LP solver's models, the C++
# containers) is given back as resident memory before the next chunk: zr's anonymous resident
# memory while hotel2 is published after hotel1 is what it is while hotel2 is published alone,
# not that plus the heap hotel1's chunk left.
#
# The run is paused at each publication by the test build's hooks; the resident memory is the
# C library's, which the address sanitizer replaces: a sanitized zr, or one without the hooks,
# says "skipped".
#
# memory_across_chunks_resident.sh ZR SOURCE_DIR
set -u
. "$(dirname "$0")/common.sh"

if ldd "$ZR" 2>/dev/null | grep -q 'libasan' || nm -D "$ZR" 2>/dev/null | grep -q ' __asan_init'; then
  echo "skipped: resident memory across chunks (needs a zr without the address sanitizer)"
  echo "0 failed"
  exit 0
fi
if [ "${BELU_TEST_HOOKS:-}" != 1 ]; then
  echo "skipped: resident memory across chunks (needs the test build's pauses)"
  echo "0 failed"
  exit 0
fi

# Workflow 2 on four workers: hotel1 of 90 nights (4 room types, 3 lengths of stay, 4 prices, 4
# simulations), whose chunk leaves about 90 MB free in the heap, then hotel2 of 10 nights (3
# simulations), each the first path of its own generated library.
gen() {
  python3 "$SOURCE/scripts/gen_hotel.py" --out "$WORK/$1" --instances 2 --paths 2 "${@:2}" \
    >/dev/null || { echo "FAIL: generating $1"; exit 1; }
}
gen big --nights 90 --room-types 4 --lengths 3 --prices 4
gen small --nights 10
mkdir -p "$WORK/csv" "$WORK/csv2"
cp -r "$WORK/big/hotel1" "$WORK/csv/" && cp -r "$WORK/small/hotel2" "$WORK/csv/"
echo '1,2,num_rlp_scenarios,4' >>"$WORK/csv/hotel1/instance_parameter.csv"
echo '2,2,num_rlp_scenarios,3' >>"$WORK/csv/hotel2/instance_parameter.csv"
printf 'instance_id:double,instance_path:char(200)\n1,hotel1\n2,hotel2\n' >"$WORK/csv/instances.csv"
cp -r "$WORK/csv/hotel2" "$WORK/csv2/"
printf 'instance_id:double,instance_path:char(200)\n2,hotel2\n' >"$WORK/csv2/instances.csv"
"$SOURCE/scripts/make_library.sh" "$WORK/csv" "$WORK/both" "$ZR" >/dev/null &&
  "$SOURCE/scripts/make_library.sh" "$WORK/csv2" "$WORK/alone" "$ZR" >/dev/null ||
  { echo "FAIL: library"; exit 1; }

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

resident alone >"$WORK/alone.kb" || fail "hotel2 alone: the run did not end with 0"
resident both >"$WORK/both.kb" || fail "hotel1 and hotel2: the run did not end with 0"
if [ "$(wc -l <"$WORK/alone.kb")" != 1 ] || [ "$(wc -l <"$WORK/both.kb")" != 2 ]; then
  fail "the runs paused $(wc -l <"$WORK/alone.kb") and $(wc -l <"$WORK/both.kb") times, not 1 and 2"
else
  alone=$(cat "$WORK/alone.kb")
  read -r hotel1 hotel2 <<<"$(tr '\n' ' ' <"$WORK/both.kb")"
  echo "anonymous resident memory while published: hotel2 alone $alone KB; hotel1 $hotel1 KB," \
    "then hotel2 $hotel2 KB"
  # The case holds only if hotel1's chunk left much more than hotel2's takes.
  [ "$hotel1" -gt $((alone + 65536)) ] ||
    fail "hotel1's chunk holds $hotel1 KB, not 64 MB more than hotel2 alone: the case tells nothing"
  # hotel2 after hotel1 may hold what hotel1 left at the top of the heap and a few caches; not
  # a fifth of what hotel1's chunk held above it.
  [ "$hotel2" -le $((alone + (hotel1 - alone) / 5)) ] ||
    fail "hotel2 after hotel1 holds $hotel2 KB resident, alone $alone KB: hotel1's heap was kept"
fi

echo "$failures failed"
[ "$failures" -eq 0 ]
