#!/usr/bin/env bash
# Sets up what is missing, builds, and runs the BELU statement on the bundled example data, or
# on a library that scripts/gen_hotel.py wrote:
#   run_example.sh [CSV_FOLDER [CURRENT_PERIOD]]    (examples/hotel and 24472 when not given)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
"$ROOT/scripts/setup.sh"
# BELU_JOBS: how many jobs ninja runs at once (all cores by default).
JOBS="${BELU_JOBS:-$(nproc)}"
[[ "$JOBS" =~ ^[1-9][0-9]*$ ]] ||
  { echo "BELU_JOBS must be a whole number above 0, not '$JOBS'"; exit 2; }
BUILD="$ROOT/build/dev"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$BUILD" -j "$JOBS" zr zrbelu belu belucat

# The library: typed CSV (the bundled example in examples/hotel, written by
# scripts/gen_hotel.py --out examples/hotel, or any folder the generator wrote) becomes table
# files here. Instance paths in the instance table are relative to the folder zr runs in.
CSV="$(cd "${1:-$ROOT/examples/hotel}" && pwd)"
# The example's nights are the days of 2027 (day numbers since 1960-01-01); today is its first.
CURRENT="${2:-24472}"
WORK="$ROOT/build/example"
rm -rf "$WORK"
"$ROOT/scripts/make_library.sh" "$CSV" "$WORK/lib" "$BUILD/host/zr"
cd "$WORK/lib"
status=0
"$BUILD/host/zr" --lib ex="$WORK/lib" \
  -e "BELU INSTANCE_TABLE=ex.instances CURRENT_PERIOD=$CURRENT WORKFLOW=1;" || status=$?

# The result tables are written into each instance's data path, beside its input tables.
for folder in "$WORK"/lib/*/; do
  folder="${folder%/}"
  echo
  echo "Result tables of the run (table files): $folder"
  for file in "$folder"/*.qdxdat; do
    table="$(basename "$file" .qdxdat)"
    [ -f "$CSV/$table.csv" ] || [ -f "$CSV/$(basename "$folder")/$table.csv" ] ||
      echo "  $table.qdxdat"
  done
done
echo "As CSV: $BUILD/host/zr export $WORK/lib/PATH/TABLE.qdxdat TABLE.csv"
exit "$status"
