#!/usr/bin/env bash
# Builds everything and runs every test:
#   1. release build of both libraries, tests, benchmarks and tools; the suite
#   2. AddressSanitizer + UndefinedBehaviorSanitizer build; the suite again
#   3. ThreadSanitizer build; the tests labelled "threads"
#   4. libFuzzer targets (clang), each for a bounded time from its seeds
# Set ZARN_STAGES to a subset ("release asan tsan fuzz") to run fewer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
stages=${ZARN_STAGES:-release asan tsan fuzz}
fuzz_seconds=${ZARN_FUZZ_SECONDS:-20}
fuzz_total=${ZARN_FUZZ_TOTAL_SECONDS:-360}
jobs=$(nproc)
export CTEST_OUTPUT_ON_FAILURE=1

stage_start=0
begin() { stage_start=$(date +%s); echo "=== $1"; }
finish() { echo "=== $1 took $(( $(date +%s) - stage_start )) s"; }

begin deps
"$root/scripts/deps.sh"
finish deps

configure() {  # dir, extra cmake args...
  local dir=$1; shift
  cmake -S "$root" -B "$root/build/$dir" -G Ninja -DZARN_WERROR=ON "$@" >/dev/null
}

passed_total=0
run_ctest() {  # dir, extra ctest args...
  local dir=$1; shift
  local log="$root/build/$dir/ctest-summary.log"
  # Passing tests are not listed; failures, their output and the summary are.
  (cd "$root/build/$dir" && ctest -j "$jobs" --timeout 300 "$@" 2>&1 | tee "$log" \
     | grep -vE 'Test +#[0-9]+: .* Passed|^ +Start +[0-9]+: ')
  local ran
  ran=$(sed -nE 's/.*tests passed, 0 tests failed out of ([0-9]+).*/\1/p' "$log" | tail -1)
  passed_total=$(( passed_total + ${ran:-0} ))
}

for stage in $stages; do
  case $stage in
    release)
      begin "release build"
      configure release -DCMAKE_BUILD_TYPE=Release
      cmake --build "$root/build/release" -j "$jobs"
      finish "release build"
      begin "release tests"
      run_ctest release
      finish "release tests"
      ;;
    asan)
      begin "asan+ubsan build"
      configure asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARN_SANITIZE=address,undefined \
                -DZARN_BUILD_BENCH=OFF -DZARN_BUILD_TOOLS=OFF
      cmake --build "$root/build/asan" -j "$jobs"
      finish "asan+ubsan build"
      begin "asan+ubsan tests"
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 run_ctest asan
      finish "asan+ubsan tests"
      ;;
    tsan)
      begin "tsan build"
      configure tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARN_SANITIZE=thread \
                -DZARN_BUILD_BENCH=OFF -DZARN_BUILD_TOOLS=OFF
      # Only the threaded tests run here: build just them and what they start.
      cmake --build "$root/build/tsan" -j "$jobs" --target threaded_tests
      finish "tsan build"
      begin "tsan tests"
      TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_ctest tsan -L threads
      finish "tsan tests"
      ;;
    fuzz)
      begin "fuzz build"
      CC=clang CXX=clang++ configure fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARN_FUZZ=ON
      cmake --build "$root/build/fuzz" -j "$jobs"
      finish "fuzz build"
      begin "fuzz runs"
      targets=("$root"/build/fuzz/fuzz/*_fuzz)
      # Each target gets its share of the total, at most fuzz_seconds.
      share=$(( fuzz_total / ${#targets[@]} ))
      [ "$share" -lt "$fuzz_seconds" ] && fuzz_seconds=$(( share > 1 ? share : 1 ))
      for target in "${targets[@]}"; do
        name=$(basename "$target")
        work=$(mktemp -d)
        cp -r "$root/fuzz/corpus/$name/." "$work/" 2>/dev/null || true
        echo "--- $name (${fuzz_seconds} s)"
        "$target" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
                  -print_final_stats=0 "$work" 2>"$work.log" || { tail -50 "$work.log"; exit 1; }
        grep -E '^Done|^#[0-9]+.*DONE' "$work.log" | tail -1 || true
        rm -rf "$work" "$work.log"
      done
      finish "fuzz runs"
      ;;
    *) echo "unknown stage $stage"; exit 2 ;;
  esac
done
echo "all stages passed"
echo "tests: $passed_total passed, 0 failed"
