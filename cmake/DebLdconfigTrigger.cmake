# Run by CPack once the packages are built (CPACK_POST_BUILD_SCRIPTS).
#
# CPack gives a package that installs a shared library into the loader's
# folders maintainer scripts that call ldconfig; Debian wants dpkg's ldconfig
# trigger instead (the library package carries it in its control member).
# This takes those generated scripts out of the library package again. A
# script that does anything besides the ldconfig call is left alone.

set(generated_postinst "#!/bin/sh\n\nset -e\n\nif [ \"$1\" = \"configure\" ]; then\n\tldconfig\nfi\n")
set(generated_postrm "#!/bin/sh\n\nset -e\n\nif [ \"$1\" = \"remove\" ]; then\n\tldconfig\nfi\n")

foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${deb}" NAME)
  if(NOT name MATCHES "^${CPACK_PHONORA_LIBRARY_PACKAGE}_.*\\.deb$")
    continue()
  endif()
  get_filename_component(folder "${deb}" DIRECTORY)
  set(tree "${folder}/_ldconfig_trigger")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb -R "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  if(NOT EXISTS "${tree}/DEBIAN/triggers")
    message(FATAL_ERROR "${name} has no triggers file")
  endif()
  foreach(script postinst postrm)
    if(EXISTS "${tree}/DEBIAN/${script}")
      file(READ "${tree}/DEBIAN/${script}" text)
      if(text STREQUAL generated_${script})
        file(REMOVE "${tree}/DEBIAN/${script}")
      else()
        message(STATUS "${name}: ${script} does more than call ldconfig; kept")
      endif()
    endif()
  endforeach()
  execute_process(COMMAND dpkg-deb --root-owner-group --build "${tree}" "${deb}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
  message(STATUS "${name}: ldconfig left to dpkg's trigger")
endforeach()
