# phonora_add_gui_test(<name> SOURCES ... LIBS ... [TIMEOUT s]): a test suite
# that needs the toolkit and a display, with the shared GUI test main
# (tests/guisupport), labelled gui, run on a virtual display of its own.
# Included by the test folders that have such suites.
include(${CMAKE_CURRENT_LIST_DIR}/PhonoraWx.cmake)
include_guard(GLOBAL)

function(phonora_add_gui_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # Each suite runs on a virtual display of its own, so that its windows,
  # focus and screenshots are its own while other suites run beside it. The
  # toolkit's system libraries (GTK, GLib, fontconfig...) keep caches to the
  # end of the process; the leak checker is told about those, not ours.
  phonora_add_gtest(${name} LABELS gui OWN_MAIN PCH gui TIMEOUT ${T_TIMEOUT} SOURCES ${T_SOURCES}
                    LIBS gui_test_support ${T_LIBS}
                    LAUNCHER ${PROJECT_SOURCE_DIR}/tests/guisupport/own-display.sh
                    ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/guisupport/lsan.supp:print_suppressions=0")
endfunction()
