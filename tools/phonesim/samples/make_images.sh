#!/bin/sh
# Makes the pictures of the simulated phone's built-in objects with ffmpeg:
#   make_images.sh FFMPEG OUT_DIR
# cafe.jpg (a JFIF JPEG), logo.png, icon.gif (one frame), spinner.gif (animated).
set -eu
ffmpeg=$1
out=$2
mkdir -p "$out"
run() { "$ffmpeg" -nostdin -hide_banner -loglevel error -y "$@"; }
run -f lavfi -i "testsrc2=s=96x72:d=1:r=1,format=yuvj420p" -frames:v 1 -q:v 6 -fflags +bitexact "$out/cafe.jpg"
run -f lavfi -i "testsrc=s=32x32:d=1:r=1" -frames:v 1 -fflags +bitexact "$out/logo.png"
run -f lavfi -i "smptebars=s=16x16:d=1:r=1" -frames:v 1 "$out/icon.gif"
run -f lavfi -i "testsrc=s=24x24:d=0.4:r=10" -loop 0 "$out/spinner.gif"
