#!/usr/bin/env bash
# Sets up what is missing, builds, and runs the BELU statement on the bundled example data.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
"$ROOT/scripts/setup.sh"
BUILD="$ROOT/build/dev"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$BUILD" zr zrbelu belu belucat

# The example library: its tables live in the repository as typed CSV (written by
# scripts/gen_hotel.py --out examples/hotel) and become table files
# here. Instance paths in the instance table are relative to the folder zr runs in.
WORK="$ROOT/build/example"
rm -rf "$WORK" && mkdir -p "$WORK/lib/hotel"
for csv in "$ROOT"/examples/hotel/*.csv; do
  name="$(basename "$csv" .csv)"
  if [ "$name" = instances ]; then
    "$BUILD/host/zr" import "$csv" "$WORK/lib/$name.qdxdat"
  else
    "$BUILD/host/zr" import "$csv" "$WORK/lib/hotel/$name.qdxdat"
  fi
done
# The example's nights are the days of 2027 (day numbers since 1960-01-01); today is its first.
cd "$WORK/lib"
status=0
"$BUILD/host/zr" --lib ex="$WORK/lib" \
  -e 'BELU INSTANCE_TABLE=ex.instances CURRENT_PERIOD=24472 WORKFLOW=1;' || status=$?

# The result tables are written into the instance's data path, beside its input tables.
echo
echo "Result tables of the run (table files): $WORK/lib/hotel"
for file in "$WORK"/lib/hotel/*.qdxdat; do
  table="$(basename "$file" .qdxdat)"
  [ -f "$ROOT/examples/hotel/$table.csv" ] || echo "  $table.qdxdat"
done
echo "As CSV: $BUILD/host/zr export $WORK/lib/hotel/TABLE.qdxdat TABLE.csv"
exit "$status"
