#!/usr/bin/env bash
# Builds the Debian packages from a release build of its own and checks them
# with lintian:
#   scripts/package.sh        -> build/package/phonora_*.deb, libvlndetect0_*.deb,
#                                libvlndetect-dev_*.deb
# For CI: PHONORA_WERROR=ON makes warnings errors, PHONORA_PACKAGE_TESTS=ON
# also builds the test suites (not run, not packaged) with the same flags.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

# Debian's hardening flags (fortified functions, stack protector, full RELRO
# with immediate binding) on top of the release build's own. The packages'
# files are stripped (CPACK_STRIP_FILES), so no debug information is compiled
# only to be thrown away: it is some 40 % of each file's compile time here.
# The libraries' files are compiled in batches (a unity build), as in the test
# runs.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
export DEB_CFLAGS_MAINT_STRIP=-g DEB_CXXFLAGS_MAINT_STRIP=-g
cmake -S . -B build/package -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_UNITY_BUILD=ON \
      -DPHONORA_BUILD_TESTS="${PHONORA_PACKAGE_TESTS:-OFF}" \
      -DPHONORA_BUILD_BENCH=OFF \
      -DPHONORA_WERROR="${PHONORA_WERROR:-OFF}" \
      -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
      -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
      -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
      -DCMAKE_SHARED_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
cmake --build build/package -j "$(nproc)"
rm -f build/package/*.deb
(cd build/package && cpack -G DEB)

# The helpers the programs use when they are there: recommended.
recommends=$(dpkg-deb -f build/package/phonora_*.deb Recommends)
for helper in libjpeg-turbo-progs fuse3; do
  [[ ", $recommends, " == *", $helper, "* ]] || { echo "package: phonora does not recommend $helper" >&2; exit 1; }
done

# lintian's own profile for Debian, every warning and error fatal.
lintian --fail-on error,warning --display-info build/package/*.deb
echo "packages:"
ls -l build/package/*.deb
