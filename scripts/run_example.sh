#!/usr/bin/env bash
# Sets up what is missing, builds, and runs the BELU statement on the bundled example data.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
"$ROOT/scripts/setup.sh"
BUILD="$ROOT/build/dev"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$BUILD" zr zrbelu belu belucat

# The example library: its tables live in the repository as typed CSV and become table files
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
cd "$WORK/lib"
exec "$BUILD/host/zr" --lib ex="$WORK/lib" \
  -e 'BELU INSTANCE_TABLE=ex.instances CURRENT_PERIOD=20 WORKFLOW=1;'
