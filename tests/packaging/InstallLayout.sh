#!/usr/bin/env bash
# Installs the build tree into a scratch prefix and checks what arrives there:
# every file a package holds, in its place; the simulated phone left out; the
# desktop file valid; the manual pages readable with man; and a C program
# built against the installed header and library through pkg-config.
#   InstallLayout.sh BUILD_DIR C_COMPILER "SANITIZER_FLAGS"
set -euo pipefail
build=$1
cc=$2
sanitize=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/usr

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
: "${libdir:=lib}"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

expected=(
  bin/phonora
  "$libdir"/libVLNDetect.so.0
  "$libdir"/libVLNDetect.so
  "$libdir"/pkgconfig/vlndetect.pc
  include/VLNDetect.h
  share/man/man1/phonora.1.gz
  share/bash-completion/completions/phonora
  share/phonora/lang/fr/wxvoxa.mo
  share/doc/phonora/copyright
  share/doc/phonora/changelog.gz
  share/doc/libvlndetect0/copyright
  share/doc/libvlndetect0/changelog.gz
  share/doc/libvlndetect-dev/copyright
  share/doc/libvlndetect-dev/changelog.gz
)
if [ -e "$build/bin/VOXA" ]; then
  expected+=(
    bin/VOXA
    share/man/man1/VOXA.1.gz
    share/applications/phonora.desktop
    share/metainfo/invalid.phonora.Phonora.metainfo.xml
    share/icons/hicolor/scalable/apps/phonora.svg
    share/icons/hicolor/48x48/apps/phonora.png
  )
fi
for f in "${expected[@]}"; do
  [ -e "$prefix/$f" ] || fail "$f is not installed"
done
[ ! -e "$prefix/bin/phonesim" ] || fail "the simulated phone is installed with the programs"

if [ -e "$prefix/share/applications/phonora.desktop" ]; then
  desktop-file-validate "$prefix/share/applications/phonora.desktop" || fail "the desktop file is not valid"
fi

# The manual pages as man shows them: the name line and the commands.
for page in phonora VOXA; do
  [ -e "$prefix/share/man/man1/$page.1.gz" ] || continue
  text=$(MANWIDTH=80 man -l "$prefix/share/man/man1/$page.1.gz" 2>&1)
  grep -q "^NAME" <<<"$text" || fail "man $page has no NAME section"
  grep -q "$page" <<<"$text" || fail "man $page does not name the program"
done
text=$(MANWIDTH=80 man -l "$prefix/share/man/man1/phonora.1.gz" 2>/dev/null)
for command in detect info ports ls get put rm caps convert doctor; do
  grep -Eq "^ +$command\b" <<<"$text" || fail "man phonora does not describe '$command'"
done

# The changelog is valid gzip and names the packaged version.
zcat "$prefix/share/doc/phonora/changelog.gz" | head -1 | grep -Eq '^phonora \([0-9.]+\) ' ||
  fail "the changelog does not begin with the package's version"

# A C caller of the installed library.
cat >"$scratch/caller.c" <<'C'
#include <stdio.h>
#include <VLNDetect.h>
int main(void) {
    /* No phone, no port: the library answers without a connection. */
    VLNDetectAsync_Stop();
    printf("sent %d\n", Comm_GetSentCounter());
    return 0;
}
C
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
pc=(pkg-config --define-variable=prefix="$prefix")
# shellcheck disable=SC2046,SC2086
if "$cc" -std=c99 -Wall -Werror $sanitize $("${pc[@]}" --cflags vlndetect) "$scratch/caller.c" \
     -o "$scratch/caller" $("${pc[@]}" --libs vlndetect); then
  LD_LIBRARY_PATH=$prefix/$libdir "$scratch/caller" | grep -q '^sent ' || fail "the C caller did not run"
else
  fail "a C program does not build against the installed header and library"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "installed layout: all checks passed"
