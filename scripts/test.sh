#!/usr/bin/env bash
# Sets up the machine, builds every test configuration and runs every test:
#   1. Debug build with AddressSanitizer + UndefinedBehaviorSanitizer: all suites
#      (GUI suites under a virtual X server).
#   2. ThreadSanitizer build of the suites labelled 'threads', and their run.
#   3. The fuzz targets, each for a bounded time (PHONORA_FUZZ_SECONDS, default 15).
# Every build treats compiler warnings as errors. Under CI=true a skipped test
# or a suite that cannot be built fails the run (PHONORA_REQUIRE_ALL_TESTS).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc)

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPHONORA_SANITIZE=address \
      -DPHONORA_BUILD_BENCH=OFF -DPHONORA_WERROR=ON
cmake --build build/asan -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest --test-dir build/asan --output-on-failure -j "$jobs"

cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPHONORA_SANITIZE=thread \
      -DPHONORA_BUILD_GUI=OFF -DPHONORA_BUILD_BENCH=OFF -DPHONORA_WERROR=ON
# Only the suites that run here are built (and what they link).
mapfile -t threads_suites < <(ctest --test-dir build/tsan -N -L threads | sed -n 's/^ *Test *#[0-9]*: //p')
cmake --build build/tsan -j "$jobs" --target "${threads_suites[@]}"
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
ctest --test-dir build/tsan --output-on-failure -j "$jobs" -L threads

scripts/fuzz.sh "${PHONORA_FUZZ_SECONDS:-15}"
