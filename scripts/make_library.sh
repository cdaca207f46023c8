#!/usr/bin/env bash
# Turns a data library written as typed CSV (scripts/gen_hotel.py --out CSV, or examples/hotel)
# into table files that BELU reads: instances.qdxdat in LIBRARY, and each data path's tables in
# LIBRARY/<path>, the path named in instances.csv. Both layouts of the generator are taken:
# one data path (its tables beside instances.csv) and several (a folder per path).
#
# make_library.sh CSV LIBRARY [ZR]    (ZR: the zr program, build/dev/host/zr when not given)
# Then, in LIBRARY (data paths are relative to the folder zr runs in):
#   cd LIBRARY && zr --lib lib=LIBRARY -e 'BELU INSTANCE_TABLE=lib.instances CURRENT_PERIOD=...;'
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: $0 CSV_FOLDER LIBRARY_FOLDER [ZR]" >&2
  exit 2
fi
CSV="$(cd "$1" && pwd)"
LIB="$2"
ZR="${3:-$ROOT/build/dev/host/zr}"
[ -x "$ZR" ] || { echo "$0: no zr program at $ZR (build it, or name it)" >&2; exit 2; }
[ -f "$CSV/instances.csv" ] || { echo "$0: $CSV/instances.csv is missing" >&2; exit 2; }

# The data paths the instance table names (second column; the generator writes plain names).
mapfile -t paths < <(tail -n +2 "$CSV/instances.csv" | cut -d, -f2 | tr -d '"\r' | sort -u)
[ "${#paths[@]}" -gt 0 ] || { echo "$0: $CSV/instances.csv names no data path" >&2; exit 2; }
for path in "${paths[@]}"; do
  case "$path" in
    "" | /* | *..*) echo "$0: data path '$path' is not a plain relative folder" >&2; exit 2 ;;
  esac
done

mkdir -p "$LIB"
"$ZR" import "$CSV/instances.csv" "$LIB/instances.qdxdat" >/dev/null
import_folder() {  # import_folder FROM TO: every CSV table of FROM but instances.csv
  local from=$1 to=$2 csv
  mkdir -p "$to"
  for csv in "$from"/*.csv; do
    [ "$(basename "$csv")" = instances.csv ] && continue
    "$ZR" import "$csv" "$to/$(basename "$csv" .csv).qdxdat" >/dev/null
  done
}
if [ "${#paths[@]}" -eq 1 ] && [ ! -d "$CSV/${paths[0]}" ]; then
  import_folder "$CSV" "$LIB/${paths[0]}"
else
  for path in "${paths[@]}"; do
    [ -d "$CSV/$path" ] || { echo "$0: no folder $CSV/$path for data path '$path'" >&2; exit 2; }
    import_folder "$CSV/$path" "$LIB/$path"
  done
fi
echo "library $LIB: instances.qdxdat and the data path(s) ${paths[*]}"
