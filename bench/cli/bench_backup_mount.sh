#!/usr/bin/env bash
# Whole-process cost of backup and mount against the simulated phone paced at
# 115200 bit/s, each beside the command that does the same work:
#   - a first backup of 50 objects of 8 KiB against `get --all` of them;
#   - a second backup with nothing new against the listing alone (`ls`);
#   - `cp -r MOUNT/pictures` (a fresh mount each run) against
#     `get --all pictures`;
#   - a second `ls -l` of a mounted folder of 1000 objects (phone unpaced).
# Each figure is the best of `runs`; a speed ratio is the peer's time over ours.
# Needs FUSE (/dev/fuse, fusermount3).
#
#   bench/cli/bench_backup_mount.sh [build-dir] [runs]
set -euo pipefail
build=${1:-build/release}
runs=${2:-3}
phonora=$build/bin/phonora
phonesim=$build/tools/phonesim/phonesim
work=$(mktemp -d)
sim=""
mounted=""
cleanup() {
    if [ -n "$mounted" ]; then fusermount3 -u "$mounted" 2>/dev/null || true; fi
    if [ -n "$sim" ]; then kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

start_phone() {  # phonesim arguments...
    rm -f "$work/phone"
    "$phonesim" --link "$work/phone" "$@" > "$work/sim.out" 2>&1 &
    sim=$!
    for _ in $(seq 100); do [ -e "$work/phone" ] && break; sleep 0.1; done
}
stop_phone() {
    kill "$sim" 2>/dev/null || true
    wait "$sim" 2>/dev/null || true
    sim=""
}
now() { date +%s%N; }

# The best time in ms of `runs` runs of a command, the shell function
# `prepare` run before each (untimed).
best() {  # command...
    local b="" start end t
    for ((i = 0; i < runs; i++)); do
        prepare
        start=$(now)
        "$@" > /dev/null
        end=$(now)
        t=$(((end - start) / 1000000))
        if [ -z "$b" ] || [ "$t" -lt "$b" ]; then b=$t; fi
    done
    echo "$b"
}
ratio() { python3 -c "import sys; print(f'{int(sys.argv[1]) / int(sys.argv[2]):.3f}')" "$1" "$2"; }

# 50 objects of 8 KiB in the pictures, the other categories of a 2.05 phone empty.
mkdir -p "$work/store/"{PICTURES,ANIMATIONS,SOUNDS,VCARDS,VEVENT,VTODO}
for n in $(seq -w 1 50); do head -c 8192 /dev/urandom > "$work/store/PICTURES/Photo $n.jpg"; done
start_phone --storage "$work/store" --baud 115200
P=("$phonora" -q -p "$work/phone")

prepare() { rm -rf "$work/out"; mkdir -p "$work/out"; }
get_all=$(best "${P[@]}" --yes get --all -o "$work/out")
backup_first=$(best "${P[@]}" backup "$work/out")
for f in "$work/store/PICTURES/"*; do
    cmp -s "$f" "$work/out/PS-100-351234567890128/pictures/$(basename "$f")" || { echo "backup: $f differs" >&2; exit 1; }
done
echo "first backup, 50 x 8 KiB @115200   best $backup_first ms; get --all $get_all ms; speed ratio $(ratio "$get_all" "$backup_first") (want >= 0.98)"

prepare() { :; }
backup_again=$(best "${P[@]}" backup "$work/out")
listing=$(best "${P[@]}" ls)
echo "second backup, nothing new         best $backup_again ms; ls alone $listing ms; ratio $(ratio "$listing" "$backup_again")"

prepare() { rm -rf "$work/out"; mkdir -p "$work/out"; }
get_pictures=$(best "${P[@]}" --yes get --all pictures -o "$work/out")
mkdir -p "$work/mnt"
mount_ms=""
cp_best=""
for ((i = 0; i < runs; i++)); do
    prepare
    start=$(now)
    "${P[@]}" mount "$work/mnt"
    mounted=$work/mnt
    middle=$(now)
    cp -r "$work/mnt/pictures" "$work/out/"
    end=$(now)
    fusermount3 -u "$work/mnt"
    mounted=""
    # The port is free once the mount has ended.
    for _ in $(seq 100); do "${P[@]}" -t 1 detect > /dev/null 2>&1 && break; sleep 0.1; done
    t=$(((end - middle) / 1000000))
    m=$(((middle - start) / 1000000))
    if [ -z "$cp_best" ] || [ "$t" -lt "$cp_best" ]; then cp_best=$t; mount_ms=$m; fi
done
cmp -s "$work/store/PICTURES/Photo 01.jpg" "$work/out/pictures/Photo 01.jpg" || { echo "mount: the copy differs" >&2; exit 1; }
echo "cp -r MOUNT/pictures @115200       best $cp_best ms (mounting took $mount_ms ms); get --all pictures $get_pictures ms; speed ratio $(ratio "$get_pictures" "$cp_best") (want >= 0.95)"
stop_phone

start_phone --empty --generate PICTURES:1000
"$phonora" -q -p "$work/phone" mount "$work/mnt"
mounted=$work/mnt
ls -l "$work/mnt/pictures" > "$work/list.txt"
lines=$(($(wc -l < "$work/list.txt") - 1))
prepare() { :; }
runs=$((runs * 5))
second_ls=$(best ls -l "$work/mnt/pictures")
echo "second ls -l of $lines objects       best $second_ls ms (want < 50 ms)"
