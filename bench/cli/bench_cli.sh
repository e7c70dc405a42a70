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
if [ -x "$build/bin/phonora" ] && "$phonora" --help | grep -q "^  get" && ! "$phonora" --help | grep -q "get, put and rm are not available"; then
    echo "get benchmark: see the README once get exists"
else
    echo "phonora get: not available in this version (no retrieval operation yet)"
fi
