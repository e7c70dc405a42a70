# Debian packages of what `cmake --install` installs, built by CPack through
#   scripts/package.sh
# (a release build configured for /usr with Debian's hardening flags, then
# `cpack -G DEB` and lintian).
# Three packages, one per install component:
#   phonora            the programs, their data, manual pages, completion,
#                      desktop file and icons
#   libvlndetect0      the detection library (named after its soname)
#   libvlndetect-dev   its header, unversioned link and pkg-config file
# The simulated phone (component "simulator") is not packaged.
# Dependencies on other libraries come from dpkg-shlibdeps, so they follow
# the build machine's Debian release.

set(PHONORA_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

# The package's changelog names the version it describes: a version bump
# without its changelog entry stops the configuration.
file(STRINGS ${PHONORA_PACKAGING_DIR}/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^phonora \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog does not begin with version ${PROJECT_VERSION}: ${changelog_head}")
endif()

# Debian's documentation rules: every package carries the copyright file and
# the changelog, compressed reproducibly (no name, no time stamp).
find_program(GZIP_PROGRAM gzip REQUIRED)
set(changelog_gz ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${changelog_gz}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND ${GZIP_PROGRAM} -9 -n -c ${PHONORA_PACKAGING_DIR}/changelog > ${changelog_gz}
  DEPENDS ${PHONORA_PACKAGING_DIR}/changelog
  VERBATIM)
add_custom_target(phonora_changelog ALL DEPENDS ${changelog_gz})

function(phonora_package_docs component package)
  install(FILES ${PHONORA_PACKAGING_DIR}/copyright ${changelog_gz}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endfunction()
phonora_package_docs(programs phonora)
phonora_package_docs(library libvlndetect0)
phonora_package_docs(development libvlndetect-dev)

set(CPACK_GENERATOR "DEB")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs library development)
set(CPACK_PACKAGE_NAME "phonora")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Phonora maintainers <maintainers@phonora.invalid>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://www.velno.com")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME "phonora")
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION "comm")
set(CPACK_COMPONENT_PROGRAMS_DEPENDS library)
set(CPACK_COMPONENT_PROGRAMS_DESCRIPTION "desktop companion for older mobile phones
Finds a phone on a serial, USB, IrDA or Bluetooth serial port, identifies
it, and fetches, sends and deletes its pictures, sounds, videos, ringtones,
vCards and vCalendars. It holds the windowed program (VOXA) and the
command-line program (phonora), which also keeps incremental backups of a
phone, shows a phone as a folder (phonora mount, through FUSE) and explains
why a port cannot be used (phonora doctor).")
# Recommended rather than required:
# - jpegtran (libjpeg-turbo-progs): the picture viewer's lossless turns and
#   mirrors;
# - fusermount3 (fuse3), which users other than root mount and unmount with:
#   `phonora mount` is one command of a program in this package, not a
#   package of its own; the FUSE library comes with the shared-library
#   dependencies.
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_RECOMMENDS "libjpeg-turbo-progs, fuse3")
# The library is found in this package's shlibs when the programs' package
# is built, so the programs depend on it by version.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/detect)

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME "libvlndetect0")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION "libs")
# dpkg's ldconfig trigger refreshes the loader's cache; the maintainer
# scripts CPack writes to call ldconfig are taken out once it has built the
# package.
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${PHONORA_PACKAGING_DIR}/libvlndetect0/triggers)
set(CPACK_PHONORA_LIBRARY_PACKAGE ${CPACK_DEBIAN_LIBRARY_PACKAGE_NAME})
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebLdconfigTrigger.cmake)
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION "serial link and mobile phone detection library
Owns the serial link to a mobile phone and finds phones on the machine's
serial, USB modem, infrared and Bluetooth serial ports, noticing ports that
come and go. Plain C functions.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME "libvlndetect-dev")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION "libdevel")
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS library)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "serial link and mobile phone detection library - development files
The header, the link to the library and its pkg-config file, for programs
that find and talk to mobile phones through the detection library.")

include(CPack)
