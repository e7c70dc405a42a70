#!/usr/bin/env bash
# Whole-process cost of the command-line program: start-up (`--version`), a
# sound conversion of 0.1 s, and `get` of a 256 KiB object from the simulated
# phone paced at 115200 bit/s against size / line rate. Uses hyperfine when it
# is installed, else a loop of its own.
#
#   bench/cli/bench_cli.sh [build-dir] [runs]
set -euo pipefail
build=${1:-build/release}
runs=${2:-20}
phonora=$build/bin/phonora
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 0.1 s of 16-bit PCM at 8000 Hz: 800 samples of a tone.
python3 - "$work/tone.wav" <<'PY'
import math, struct, sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(8000)
    w.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(i / 8.0))) for i in range(800)))
PY

measure() {  # name, command...
    local name=$1; shift
    if command -v hyperfine >/dev/null; then
        hyperfine -N --warmup 3 --runs "$runs" --export-json "$work/h.json" "$*" >/dev/null 2>&1
        python3 -c "import json,sys; r=json.load(open('$work/h.json'))['results'][0]; print(f'{sys.argv[1]:<28} mean {r[\"mean\"]*1000:8.2f} ms  min {r[\"min\"]*1000:8.2f} ms  (hyperfine, {len(r[\"times\"])} runs)')" "$name"
    else
        local start end
        start=$(date +%s%N)
        for ((i = 0; i < runs; i++)); do "$@" >/dev/null 2>&1; done
        end=$(date +%s%N)
        echo "$name mean $(((end - start) / runs / 1000000)) ms ($runs runs)"
    fi
}

measure "phonora --version" "$phonora" --version
measure "phonora convert (0.1 s)" "$phonora" --yes convert "$work/tone.wav" "$work/out.wav"
# get of a 256 KiB object over a line paced at 115200 bit/s (11520 bytes/s):
# the whole process (detection, listing, transfer, exit) against the time the
# line alone needs.
phonesim=$build/tools/phonesim/phonesim
size=262144
# The categories a 2.05 phone has by default, all but one empty.
mkdir -p "$work/store/"{PICTURES,ANIMATIONS,SOUNDS,VCARDS,VEVENT,VTODO} "$work/out"
head -c $size /dev/urandom > "$work/store/PICTURES/Big.jpg"
"$phonesim" --storage "$work/store" --baud 115200 --link "$work/phone" > "$work/sim.out" 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 50); do [ -e "$work/phone" ] && break; sleep 0.1; done
getruns=${GET_RUNS:-3}
best=""
for ((i = 0; i < getruns; i++)); do
    start=$(date +%s%N)
    "$phonora" -q --yes -p "$work/phone" get -o "$work/out" Big >/dev/null
    end=$(date +%s%N)
    cmp -s "$work/out/Big.jpg" "$work/store/PICTURES/Big.jpg" || { echo "get: the file differs" >&2; exit 1; }
    ms=$(((end - start) / 1000000))
    echo "phonora get 256 KiB @115200 run $((i + 1)): $ms ms"
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
done
python3 -c "import sys; b=int(sys.argv[1]); line=$size/11520; print(f'phonora get 256 KiB @115200   best {b} ms, line alone {line*1000:.0f} ms, ratio {b/1000/line:.3f}')" "$best"
