#!/usr/bin/env bash
# Imports stored test data (typed CSV, sub-folders kept) into table files once, so that every
# TSTBELU run of the suite copies the result instead of importing each file again.
#
# import.sh ZR DATA_DIR TARGET_DIR
set -u
ZR=$1
DATA=$2
TARGET=$3
rm -rf "$TARGET"
mkdir -p "$TARGET"
# import_one ZR DATA_DIR TARGET_DIR CSV
import_one() {
  local relative=${4#"$2"/}
  local table="$3/${relative%.csv}.qdxdat"
  mkdir -p "$(dirname "$table")"
  "$1" import "$4" "$table" >/dev/null || { echo "cannot import $4"; exit 1; }
}
export -f import_one
if [ -d "$DATA" ]; then
  # Each file is its own import, so they run side by side.
  find "$DATA" -name '*.csv' -print0 | sort -z |
    xargs -0 -n 1 -P "$(nproc)" bash -c 'import_one "$@"' _ "$ZR" "$DATA" "$TARGET" ||
    exit 1
fi
touch "$TARGET/.imported"
