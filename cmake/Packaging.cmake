# A Debian package of everything `cmake --install` installs, built by CPack:
#   cmake --build build/release --target package
# Dependencies come from the shared libraries the programs link
# (dpkg-shlibdeps), so they follow the build machine's Debian release.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "phonora")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Phonora maintainers <maintainers@phonora.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop companion for older mobile phones")
set(CPACK_PACKAGE_DESCRIPTION "Finds a phone on a serial, USB, IrDA or Bluetooth serial port,
identifies it, and fetches, sends and deletes its pictures, sounds,
videos, ringtones, vCards and vCalendars; a windowed program (VOXA) and a
command-line program (phonora).")
set(CPACK_DEBIAN_PACKAGE_SECTION "comm")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
include(CPack)
