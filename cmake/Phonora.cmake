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

# phonora_precompile(<target> <set> HEADERS <headers...> [LIBS <targets...>])
# Precompiled headers: the third-party headers that most files of a kind include
# (the test framework, the toolkit) take seconds to parse in every file. Each
# set is compiled once per build, in a small target of its own with the
# consumer's kind of code (position-independent executable or library), and
# reused by every target given the same set. HEADERS and LIBS are
# read on the set's first use. A consumer whose flags do not match falls back
# to parsing the headers, and -Winvalid-pch (an error in our runs) says so.
option(PHONORA_PCH "Precompile the third-party headers most files include" ON)
function(phonora_precompile target set)
  if(NOT PHONORA_PCH)
    return()
  endif()
  cmake_parse_arguments(P "" "" "HEADERS;LIBS" ${ARGN})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(pch phonora_pch_${set}_exe)
  else()
    set(pch phonora_pch_${set}_lib)
  endif()
  if(NOT TARGET ${pch})
    set(source ${PROJECT_SOURCE_DIR}/cmake/pch.cpp)
    if(type STREQUAL "EXECUTABLE")
      add_executable(${pch} EXCLUDE_FROM_ALL ${source})
    else()
      add_library(${pch} OBJECT ${source})
    endif()
    target_link_libraries(${pch} PRIVATE ${P_LIBS})
    target_precompile_headers(${pch} PRIVATE ${P_HEADERS})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${pch})
endfunction()

# The standard library's headers most files include, precompiled with each set.
set(PHONORA_PCH_STD <string> <vector> <map> <memory> <functional> <filesystem>
    <fstream> <thread> <atomic> <chrono> <mutex> <condition_variable> <algorithm>)

# phonora_add_gtest(<name> LABELS <labels...> SOURCES <files...> LIBS <targets...>
#                   [TIMEOUT <seconds>] [OWN_MAIN] [PCH gui|none] [SHARDS <n>]
#                   [LAUNCHER <command...>] [ENVIRONMENT <VAR=value...>])
# One GoogleTest program, registered with CTest carrying the labels (unit, pty,
# gui, threads, ...). The 'threads' label marks suites that the ThreadSanitizer
# build also runs; they are gathered in the target phonora_threads_suites.
# OWN_MAIN: the sources bring their own main (GUI suites that start the toolkit
# first). PCH: the precompiled headers, the framework's (default), with the
# toolkit's (gui), or none. SHARDS: a suite whose cases mostly wait on the
# simulated line is registered as n tests (<name>_1of<n>...), each running every
# n-th case, so that CTest runs them side by side. LAUNCHER: a command the
# program is run under. ENVIRONMENT: added to each test's environment.
function(phonora_add_gtest name)
  cmake_parse_arguments(T "OWN_MAIN" "TIMEOUT;PCH;SHARDS" "LABELS;SOURCES;LIBS;LAUNCHER;ENVIRONMENT" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(NOT T_SHARDS)
    set(T_SHARDS 1)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock Threads::Threads)
  if(NOT T_OWN_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  if(T_PCH STREQUAL "gui")
    phonora_precompile(${name} gui_tests HEADERS <gtest/gtest.h> <wx/wx.h> ${PHONORA_PCH_STD}
                       LIBS GTest::gtest Phonora::wxgui)
  elseif(NOT T_PCH STREQUAL "none")
    phonora_precompile(${name} tests HEADERS <gtest/gtest.h> ${PHONORA_PCH_STD} LIBS GTest::gtest)
  endif()
  if("threads" IN_LIST T_LABELS)
    set_property(GLOBAL APPEND PROPERTY PHONORA_THREADS_SUITES ${name})
  endif()

  foreach(shard RANGE 1 ${T_SHARDS})
    if(T_SHARDS EQUAL 1)
      set(test ${name})
    else()
      set(test ${name}_${shard}of${T_SHARDS})
    endif()
    add_test(NAME ${test} COMMAND ${T_LAUNCHER} $<TARGET_FILE:${name}>)
    set_tests_properties(${test} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
    if(PHONORA_REQUIRE_ALL_TESTS)
      # GoogleTest counts a skipped test as passed; here it fails the suite.
      set_tests_properties(${test} PROPERTIES FAIL_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
    endif()
    # Every sanitizer finding fails the run, also when ctest is run directly.
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
      "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
      "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1"
      ${T_ENVIRONMENT})
    if(T_SHARDS GREATER 1)
      math(EXPR index "${shard} - 1")
      set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
        "GTEST_TOTAL_SHARDS=${T_SHARDS}" "GTEST_SHARD_INDEX=${index}")
    endif()
  endforeach()
endfunction()
