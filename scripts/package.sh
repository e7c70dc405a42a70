#!/usr/bin/env bash
# Builds the Debian packages from a release build of its own and checks them
# with lintian:
#   scripts/package.sh        -> build/package/phonora_*.deb, libvlndetect0_*.deb,
#                                libvlndetect-dev_*.deb
# For CI: PHONORA_WERROR=ON makes warnings errors, PHONORA_PACKAGE_TESTS=ON
# also builds the test suites (not run, not packaged) with the same flags, less
# the debug information.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
if ! command -v lintian >/dev/null; then
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends lintian
fi

# Debian's hardening flags (fortified functions, stack protector, full RELRO
# with immediate binding) on top of the release build's own.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B build/package -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
      -DPHONORA_BUILD_TESTS="${PHONORA_PACKAGE_TESTS:-OFF}" -DPHONORA_TESTS_DEBUG_INFO=OFF \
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
