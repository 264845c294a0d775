#!/usr/bin/env bash
# Every function the C headers declare leaves each shipped library.
# Usage: check_c_exports.sh <C include dir> <library>...
set -euo pipefail
include_dir=$1; shift
declared=$(grep -hv "#define" "$include_dir"/*.h | tr '\n' ' ' | grep -oE 'RT_C_API [^;(]*\(' |
           sed -E 's/.*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*)\($/\1/' | sort -u)
[ -n "$declared" ] || { echo "no declarations found in $include_dir"; exit 1; }
status=0
for lib in "$@"; do
  exported=$(nm -D --defined-only "$lib" | awk '$2 == "T" {print $3}' | sort -u)
  missing=$(comm -23 <(echo "$declared") <(echo "$exported"))
  if [ -n "$missing" ]; then echo "$lib does not export:"; echo "$missing"; status=1; fi
done
exit $status
