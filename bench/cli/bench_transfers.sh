#!/usr/bin/env bash
# The command-line program as a whole process (detection, listing, transfer,
# exit) against the simulated phone paced at 115200 bit/s, beside the time the
# line alone needs for the object bytes (11520 bytes/s). Each figure is the
# best of RUNS runs; every fetched file is compared with the phone's bytes.
#
#   bench/cli/bench_transfers.sh [build-dir] [runs]     (default build/package, 3)
#
# Cases: get of one object of 4, 16, 64 and 256 KiB; get --all of 50 objects
# of 8 KiB; put of the same 50 files; put of one 256 KiB file; ls of 1000
# objects (line time: the listing's reply bytes). BENCH_CASES picks some of
# get, get4 (or any size in KiB), all, put50, put256, ls.
set -euo pipefail
build=${1:-build/package}
runs=${2:-3}
phonora=$(realpath "$build/bin/phonora")
phonesim=$(realpath "$build/tools/phonesim/phonesim")
work=$(mktemp -d)
sims=()
cleanup() {
    for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
rate=11520

# A phone with an empty store of the usual categories under $1.
new_store() {
    mkdir -p "$1"/{PICTURES,ANIMATIONS,SOUNDS,VCARDS,VEVENT,VTODO}
}

# Starts the simulated phone on store $1, link $2.
start_phone() {
    "$phonesim" --storage "$1" --baud 115200 --link "$2" >"$2.out" 2>&1 &
    sims+=($!)
    for _ in $(seq 100); do [ -e "$2" ] && return; sleep 0.05; done
    echo "the simulated phone did not start" >&2
    exit 1
}

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# Prints one row: name, best milliseconds, line bytes.
row() {
    python3 -c 'import sys
name, best, line_bytes = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
line = line_bytes / '"$rate"'
print(f"{name:<34} best {best / 1000:7.3f} s   line {line:7.3f} s   line/whole {line / (best / 1000):5.3f}   over line {best / 1000 - line:6.3f} s")' "$@"
}

# get of one object of $1 KiB.
bench_get() {
    local kib=$1 dir=$work/get$1 best=
    new_store "$dir/store"
    head -c $((kib * 1024)) /dev/urandom >"$dir/store/PICTURES/Obj$kib.jpg"
    start_phone "$dir/store" "$dir/phone"
    for ((i = 0; i < runs; i++)); do
        rm -rf "$dir/out" && mkdir -p "$dir/out"
        local t0 t1
        t0=$(now_ms)
        "$phonora" -q --yes -p "$dir/phone" get -o "$dir/out" "Obj$kib" >/dev/null
        t1=$(now_ms)
        cmp -s "$dir/out/Obj$kib.jpg" "$dir/store/PICTURES/Obj$kib.jpg" || { echo "get $kib KiB: the file differs" >&2; exit 1; }
        if [ -z "$best" ] || [ $((t1 - t0)) -lt "$best" ]; then best=$((t1 - t0)); fi
    done
    row "get $kib KiB" "$best" $((kib * 1024))
}

bench_get_all() {
    local dir=$work/all best=
    new_store "$dir/store"
    for n in $(seq -w 1 50); do head -c 8192 /dev/urandom >"$dir/store/PICTURES/P$n.jpg"; done
    start_phone "$dir/store" "$dir/phone"
    for ((i = 0; i < runs; i++)); do
        rm -rf "$dir/out" && mkdir -p "$dir/out"
        local t0 t1
        t0=$(now_ms)
        "$phonora" -q --yes -p "$dir/phone" get --all -o "$dir/out" pictures >/dev/null
        t1=$(now_ms)
        for n in $(seq -w 1 50); do
            cmp -s "$dir/out/P$n.jpg" "$dir/store/PICTURES/P$n.jpg" || { echo "get --all: P$n differs" >&2; exit 1; }
        done
        if [ -z "$best" ] || [ $((t1 - t0)) -lt "$best" ]; then best=$((t1 - t0)); fi
    done
    row "get --all, 50 x 8 KiB" "$best" $((50 * 8192))
}

# A JPEG of exactly $2 bytes at $1: a real picture padded with a comment-free
# tail after its end marker (the phone stores bytes as they come).
make_jpeg() {
    python3 - "$1" "$2" <<'PY'
import sys
path, size = sys.argv[1], int(sys.argv[2])
head = bytes.fromhex("ffd8ffe000104a46494600010100000100010000")
body = bytes((i * 37) & 0xFF for i in range(size - len(head) - 2))
open(path, "wb").write(head + body + b"\xff\xd9")
PY
}

# put of $2 files of $3 bytes each.
bench_put() {
    local name=$1 count=$2 size=$3 dir=$work/put$1 best=
    new_store "$dir/store"
    mkdir -p "$dir/in"
    local files=()
    for n in $(seq -w 1 "$count"); do make_jpeg "$dir/in/U$n.jpg" "$size"; files+=("$dir/in/U$n.jpg"); done
    start_phone "$dir/store" "$dir/phone"
    for ((i = 0; i < runs; i++)); do
        rm -f "$dir/store/PICTURES/"*
        local t0 t1
        t0=$(now_ms)
        "$phonora" -q --yes -p "$dir/phone" put "${files[@]}" >/dev/null
        t1=$(now_ms)
        for f in "${files[@]}"; do
            cmp -s "$f" "$dir/store/PICTURES/$(basename "$f")" || { echo "put: $(basename "$f") differs on the phone" >&2; exit 1; }
        done
        if [ -z "$best" ] || [ $((t1 - t0)) -lt "$best" ]; then best=$((t1 - t0)); fi
    done
    row "put $name" "$best" $((count * size))
}

bench_ls() {
    local dir=$work/ls best= bytes
    new_store "$dir/store"
    for n in $(seq -w 1 1000); do printf 'x' >"$dir/store/PICTURES/Picture $n.jpg"; done
    start_phone "$dir/store" "$dir/phone"
    for ((i = 0; i < runs; i++)); do
        local t0 t1
        t0=$(now_ms)
        "$phonora" -p "$dir/phone" ls pictures >"$dir/ls.out"
        t1=$(now_ms)
        [ "$(wc -l <"$dir/ls.out")" -eq 1000 ] || { echo "ls: not 1000 objects" >&2; exit 1; }
        if [ -z "$best" ] || [ $((t1 - t0)) -lt "$best" ]; then best=$((t1 - t0)); fi
    done
    # The listing's reply as the phone sends it: what crossed the line.
    # The listing's reply lines as the phone sends them: what crossed the line.
    bytes=$("$phonora" -p "$dir/phone" ls --json pictures | python3 -c '
import json, sys
total = len("\r\nOK\r\n")
for o in json.load(sys.stdin)["objects"]:
    name = bytes.fromhex(o["nameHex"])
    total += len("\r\n+KPSL: \"\",0,,\"\",\"\",\"\",\"\",\"\"\r\n") + len(name) + len(str(o["size"])) \
        + len(o["type"]) + 4 * len(o["name"])
print(total)')
    row "ls of 1000 objects" "$best" "$bytes"
}

echo "phonora as a whole process, simulated phone at 115200 bit/s ($rate bytes/s), best of $runs"
for case in ${BENCH_CASES:-get all put50 put256 ls}; do
    case $case in
    get) for kib in 4 16 64 256; do bench_get "$kib"; done ;;
    get*) bench_get "${case#get}" ;;
    all) bench_get_all ;;
    put50) bench_put "50 x 8 KiB" 50 8192 ;;
    put256) bench_put "one 256 KiB" 1 262144 ;;
    ls) bench_ls ;;
    *) echo "unknown case $case" >&2; exit 2 ;;
    esac
done
