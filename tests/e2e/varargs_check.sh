#!/bin/sh
# va_start needs its last named parameter to be a plain value: one of reference type (or a
# class) is undefined behaviour that GCC does not report. Clang does, so every source of the
# host and the engine that calls va_start is checked with it; a missing clang++ is a failure
# (the test command installs it).
# Usage: varargs_check.sh SOURCE_ROOT
set -eu
root="$1"
command -v clang++ > /dev/null 2>&1 || { echo "clang++ is missing" >&2; exit 1; }
status=0
for file in $(grep -rl 'va_start' "$root/host" "$root/belu/src" --include='*.cpp'); do
  if ! clang++ -std=c++20 -fsyntax-only -Wno-everything -Werror=varargs \
      -I"$root/host/include" -I"$root/host/src" -I"$root/belu/src" "$file"; then
    status=1
  fi
done
exit "$status"
