#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
# Usage: scripts/fuzz.sh [seconds-per-target]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DPHONORA_BUILD_FUZZ=ON -DPHONORA_BUILD_GUI=OFF -DPHONORA_BUILD_TESTS=OFF -DPHONORA_BUILD_BENCH=OFF -DPHONORA_WERROR=ON \
  -DCMAKE_UNITY_BUILD=ON
# The fuzz targets alone (and what they link).
mapfile -t fuzz_targets < <(ninja -C build/fuzz -t targets all | sed -n 's/^\(fuzz_[a-z0-9_]*\): phony$/\1/p')
cmake --build build/fuzz -j "$(nproc)" --target "${fuzz_targets[@]}"
# Every sanitizer finding is fatal (the build does not recover from them either).
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Targets run side by side, one per processor; each one's outcome is printed
# when it ends.
run_target() {
  local target=$1 name corpus seeds=()
  name=$(basename "$target")
  corpus=build/fuzz/corpus/$name
  mkdir -p "$corpus"
  [ -d "fuzz/seeds/$name" ] && seeds=("fuzz/seeds/$name")
  if ! "$target" -max_total_time="$seconds" -artifact_prefix=build/fuzz/ "$corpus" "${seeds[@]}" >"build/fuzz/$name.log" 2>&1; then
    echo "fuzz: $name FAILED (see build/fuzz/$name.log and build/fuzz/crash-*)"
    tail -n 30 "build/fuzz/$name.log"
    return 1
  fi
  echo "fuzz: $name for ${seconds}s: $(tail -n 1 "build/fuzz/$name.log")"
}
status=0
running=0
for target in $(find build/fuzz/fuzz -type f -executable -name 'fuzz_*' | sort); do
  if ((running >= $(nproc))); then
    wait -n || status=1
    running=$((running - 1))
  fi
  run_target "$target" &
  running=$((running + 1))
done
while ((running > 0)); do
  wait -n || status=1
  running=$((running - 1))
done
exit $status
