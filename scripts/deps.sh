#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that
# are missing.  Quiet when everything is there.
set -euo pipefail
packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev pkg-config
  libssl-dev libcurl4-openssl-dev zlib1g-dev libcrypto++-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  binutils openssl python3 netbase perl
  nodejs tinyproxy-bin microsocks libio-socket-socks-perl
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
