# phonora_add_gui_test(<name> SOURCES ... LIBS ... [TIMEOUT s]): a test suite
# that needs the toolkit and a display, with the shared GUI test main
# (tests/guisupport), labelled gui. Included by the test folders that have
# such suites.
include(${CMAKE_CURRENT_LIST_DIR}/PhonoraWx.cmake)
include_guard(GLOBAL)

function(phonora_add_gui_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  phonora_add_gtest(${name} LABELS gui OWN_MAIN TIMEOUT ${T_TIMEOUT} SOURCES ${T_SOURCES}
                    LIBS gui_test_support ${T_LIBS})
  # The toolkit's system libraries (GTK, GLib, fontconfig...) keep caches to
  # the end of the process; the leak checker is told about those, not ours.
  set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
    "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/guisupport/lsan.supp:print_suppressions=0")
  # The suites share one virtual display: alone on it, their windows, focus
  # and screenshots are their own.
  set_property(TEST ${name} PROPERTY RUN_SERIAL TRUE)
endfunction()
