#!/usr/bin/env bash
# Sets up the machine, builds the program and starts it with the simulated
# phone attached, so that it can be tried without a phone on the desk.
#
#   scripts/run.sh            the windowed program (needs a display)
#   scripts/run.sh --console  the command-line detection demonstration
#
# Options for the simulated phone can follow "--", e.g.
#   scripts/run.sh -- --protocol 3.10 --mu
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

console=0
if [ "${1:-}" = "--console" ]; then console=1; shift; fi
[ "${1:-}" = "--" ] && shift

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DPHONORA_BUILD_GUI=ON -DPHONORA_BUILD_TESTS=OFF -DPHONORA_BUILD_BENCH=OFF >/dev/null
cmake --build build/release -j "$(nproc)"

runtime=${XDG_RUNTIME_DIR:-/tmp}
link=$(mktemp -u "$runtime/phonora-phone.XXXXXX")
build/release/tools/phonesim/phonesim --link "$link" "$@" > "$link.out" &
sim=$!
trap 'kill $sim 2>/dev/null; rm -f "$link.out"' EXIT
for _ in $(seq 100); do [ -s "$link.out" ] && break; sleep 0.05; done
echo "simulated phone: $(cat "$link.out")"
export PHONORA_EXTRA_PORTS="$link${PHONORA_EXTRA_PORTS:+:$PHONORA_EXTRA_PORTS}"

voxa=build/release/bin/VOXA
if [ "$console" = 0 ] && [ -x "$voxa" ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$voxa"
else
  build/release/detect/detectdemo
fi
