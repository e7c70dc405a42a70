# Shared build helpers.

# Where the program's data live, both in the build tree and once installed:
# <prefix>/bin/VOXA and <prefix>/bin/phonora find <prefix>/share/phonora.
set(PHONORA_BUILD_DATADIR ${CMAKE_BINARY_DIR}/share/phonora)
set(PHONORA_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/phonora)

macro(phonora_apply_sanitizers)
  if(PHONORA_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
  elseif(PHONORA_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
  elseif(NOT PHONORA_SANITIZE STREQUAL "")
    message(FATAL_ERROR "PHONORA_SANITIZE must be empty, 'address' or 'thread'")
  endif()
endmacro()

# Adds every sub-folder of the current folder that has a CMakeLists.txt, so that
# areas of tests, benchmarks and fuzz targets can be added without editing a list.
function(phonora_add_subfolders)
  file(GLOB entries LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT entries)
  foreach(entry ${entries})
    if(IS_DIRECTORY ${entry} AND EXISTS ${entry}/CMakeLists.txt)
      add_subdirectory(${entry})
    endif()
  endforeach()
endfunction()

# A suite or check that cannot be set up because `what` is missing: a warning,
# or a configure error when every suite is required (PHONORA_REQUIRE_ALL_TESTS).
function(phonora_missing_suite what)
  if(PHONORA_REQUIRE_ALL_TESTS)
    message(FATAL_ERROR "${what} (every suite is required: PHONORA_REQUIRE_ALL_TESTS)")
  else()
    message(WARNING "${what}")
  endif()
endfunction()

# phonora_add_gtest(<name> LABELS <labels...> SOURCES <files...> LIBS <targets...>
#                   [TIMEOUT <seconds>] [OWN_MAIN])
# One GoogleTest program, registered with CTest as one test carrying the labels
# (unit, pty, gui, threads, ...). The 'threads' label marks suites that the
# ThreadSanitizer build also runs. OWN_MAIN: the sources bring their own main
# (GUI suites that start the toolkit first).
function(phonora_add_gtest name)
  cmake_parse_arguments(T "OWN_MAIN" "TIMEOUT" "LABELS;SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock Threads::Threads)
  if(NOT T_OWN_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
  if(PHONORA_REQUIRE_ALL_TESTS)
    # GoogleTest counts a skipped test as passed; here it fails the suite.
    set_tests_properties(${name} PROPERTIES FAIL_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  endif()
  # Every sanitizer finding fails the run, also when ctest is run directly.
  set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
    "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1")
endfunction()
