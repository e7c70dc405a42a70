#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# Safe to run again: it only calls apt-get when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  mold                                      # the test builds' linker
  clang libclang-rt-14-dev                  # libFuzzer targets
  libgtest-dev libgmock-dev libbenchmark-dev
  libudev-dev
  libwxgtk3.2-dev wx3.2-i18n
  libopencore-amrnb-dev
  gettext zip
  locales                                   # localedef: letter-case test in a Turkish locale
  xvfb xauth imagemagick x11-utils          # GUI tests, screenshots, window lookup
  sox ffmpeg                                # peer encoders/decoders for tests and benchmarks
  libjpeg-turbo-progs                       # jpegtran
  libcli11-dev nlohmann-json3-dev scdoc   # the command-line program and its manual pages
  libfuse3-dev fuse3                        # phonora mount (fuse3: fusermount3, for users and tests)
  appstream desktop-file-utils man-db       # checks of the metainfo file, desktop file and manual pages
  lintian                                   # checks of the Debian packages (scripts/package.sh)
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
