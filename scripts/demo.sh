#!/usr/bin/env bash
# The whole system in one command, as an application developer meets it:
# installs what is missing, builds and installs the library into ./install,
# builds the sample applications against the installed package, starts the
# feed simulator on 127.0.0.1 and runs the C++ sample against it, which
# prints live images and updates and stops by itself.
#   scripts/demo.sh [seconds]          (default: 5)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-5}
prefix="$root/install"

"$root/scripts/install.sh" "$prefix"     # runs scripts/deps.sh first
cmake -S "$root/examples" -B "$root/build/examples" -G Ninja \
      -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build/examples" --target quote_watch

# The simulator prints its port as its first line; it stops by itself after
# its run time even if this script is interrupted.
work=$(mktemp -d)
sim_pid=
cleanup() {
  exec 3>&- 2>/dev/null || true
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# Its commands come through a pipe: halfway through, it orders a reconnect,
# so the sample shows the line going, its records stale, and their recovery.
mkfifo "$work/commands"
"$root/build/install/tools/feed_simulator" --generate 100 --rate 20 --compress \
    --run-time $(( seconds + 30 )) >"$work/port" <"$work/commands" &
sim_pid=$!
exec 3>"$work/commands"
for _ in $(seq 100); do
  [ -s "$work/port" ] && break
  sleep 0.1
done
port=$(head -1 "$work/port")
[ -n "$port" ] || { echo "the feed simulator did not start"; exit 1; }
echo "feed simulator on 127.0.0.1:$port; quote_watch for $seconds s:"
( sleep $(( (seconds + 1) / 2 )); echo "reconnect 1" >&3 ) &
"$root/build/examples/quote_watch" -s "demo:demo@127.0.0.1:$port" -t "$seconds" \
    SYM00000 SYM00001 SYM00002
