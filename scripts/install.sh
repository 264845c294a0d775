#!/usr/bin/env bash
# Builds both libraries (release and debug variant) and installs them with
# their headers, CMake package and pkg-config file into a prefix.
#   scripts/install.sh [prefix]        (default: ./install)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
prefix=$(realpath -m "${1:-$root/install}")
"$root/scripts/deps.sh"
jobs=${ZARN_JOBS:-$(nproc)}
cmake -S "$root" -B "$root/build/install" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DZARN_BUILD_TESTS=OFF -DZARN_BUILD_BENCH=OFF -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
cmake --build "$root/build/install" -j "$jobs"
cmake --install "$root/build/install" >/dev/null
echo "installed into $prefix"
