#!/usr/bin/env bash
# Sets up the machine, builds every test configuration and runs every test:
#   1. Debug build with AddressSanitizer + UndefinedBehaviorSanitizer: all suites
#      (each GUI suite on a virtual X server of its own).
#   2. ThreadSanitizer build of the suites labelled 'threads', and their run.
#   3. The fuzz targets, each for a bounded time (PHONORA_FUZZ_SECONDS, default 15).
# Every build treats compiler warnings as errors, links with mold and compiles
# the libraries' files in batches (a unity build: each header is read once per
# batch, not once per file; the default build of CI checks that each file
# still compiles alone). Under
# CI=true a skipped test or a suite that cannot be built fails the run
# (PHONORA_REQUIRE_ALL_TESTS). The suites run several per processor: most of
# them wait on the simulated phone's line.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc)
test_jobs=$((jobs * 4))
# Each step's time goes to the log.
timed() {
  local start=$SECONDS
  "$@"
  echo "test: $((SECONDS - start)) s for: $*"
}

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPHONORA_SANITIZE=address \
      -DPHONORA_BUILD_BENCH=OFF -DPHONORA_WERROR=ON -DPHONORA_LINKER=mold -DCMAKE_UNITY_BUILD=ON
timed cmake --build build/asan -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
timed ctest --test-dir build/asan --output-on-failure -j "$test_jobs"

cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPHONORA_SANITIZE=thread \
      -DPHONORA_BUILD_GUI=OFF -DPHONORA_BUILD_BENCH=OFF -DPHONORA_WERROR=ON -DPHONORA_LINKER=mold \
      -DCMAKE_UNITY_BUILD=ON
# Only the suites that run here are built (and what they link).
timed cmake --build build/tsan -j "$jobs" --target phonora_threads_suites
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
timed ctest --test-dir build/tsan --output-on-failure -j "$test_jobs" -L threads

timed scripts/fuzz.sh "${PHONORA_FUZZ_SECONDS:-15}"
