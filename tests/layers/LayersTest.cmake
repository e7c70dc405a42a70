# cmake -DLAYERS=<Layers.cmake> -DWORK=<scratch folder> -DGENERATOR=<generator> -P LayersTest.cmake
#
# Each case is a tree of three folders (transfer/, mainwindow/, cli/) with a
# library each and a header each, configured on its own. A breach is put into
# one file of the sound tree (FILE, TEXT; CMakeLists.txt: the top one, before
# the check), or a file added (NEW_FILE, NEW_TEXT); EXPECT is the line the
# check must stop with, none when the tree must configure.

set(failures)

function(layers_case name)
  cmake_parse_arguments(CASE "" "EXPECT;FILE;TEXT;NEW_FILE;NEW_TEXT" "" ${ARGN})
  set(root ${WORK}/${name})
  file(REMOVE_RECURSE ${root})
  file(WRITE ${root}/CMakeLists.txt
       "cmake_minimum_required(VERSION 3.25)\nproject(LayersCase NONE)\n"
       "foreach(dir transfer mainwindow cli)\n  add_subdirectory(\${dir})\nendforeach()\n"
       "include(${LAYERS})\n@EXTRA@\nphonora_check_layers()\n")
  file(WRITE ${root}/transfer/CMakeLists.txt "add_library(transfer_core INTERFACE)\n")
  file(WRITE ${root}/transfer/Plan.h "#pragma once\n#include <string>\n")
  file(WRITE ${root}/mainwindow/CMakeLists.txt
       "add_library(mainwindow INTERFACE)\ntarget_link_libraries(mainwindow INTERFACE transfer_core)\n")
  file(WRITE ${root}/mainwindow/MainDlg.h "#pragma once\n#include \"transfer/Plan.h\"\n#include <wx/window.h>\n")
  file(WRITE ${root}/cli/CMakeLists.txt
       "add_library(phonora_cli INTERFACE)\ntarget_link_libraries(phonora_cli INTERFACE transfer_core)\n")
  file(WRITE ${root}/cli/Commands.h "#pragma once\n#include \"transfer/Plan.h\"\n")
  if(CASE_NEW_FILE)
    file(WRITE ${root}/${CASE_NEW_FILE} "${CASE_NEW_TEXT}\n")
  endif()
  set(extra "")
  if(CASE_FILE STREQUAL "CMakeLists.txt")
    set(extra "${CASE_TEXT}")
  elseif(CASE_FILE)
    file(APPEND ${root}/${CASE_FILE} "${CASE_TEXT}\n")
  endif()
  file(READ ${root}/CMakeLists.txt top)
  string(REPLACE "@EXTRA@" "${extra}" top "${top}")
  file(WRITE ${root}/CMakeLists.txt "${top}")

  execute_process(COMMAND ${CMAKE_COMMAND} -S ${root} -B ${root}/build -G ${GENERATOR}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \t\r\n]+" " " said "${out}${err}")
  if(NOT CASE_EXPECT)
    if(NOT result EQUAL 0)
      set(failures ${failures} "${name}: the sound tree was refused: ${said}" PARENT_SCOPE)
    endif()
    return()
  endif()
  if(result EQUAL 0)
    set(failures ${failures} "${name}: configured, but the check should have stopped it" PARENT_SCOPE)
    return()
  endif()
  string(FIND "${said}" "${CASE_EXPECT}" at)
  if(at EQUAL -1)
    set(failures ${failures} "${name}: stopped without \"${CASE_EXPECT}\": ${said}" PARENT_SCOPE)
  endif()
endfunction()

layers_case(sound)
layers_case(include_up FILE transfer/Plan.h TEXT "#include \"mainwindow/MainDlg.h\""
            EXPECT "transfer/Plan.h: transfer/ may not use mainwindow/")
layers_case(include_indented FILE cli/Commands.h TEXT "  #  include \"mainwindow/MainDlg.h\""
            EXPECT "cli/Commands.h: cli/ may not use mainwindow/")
layers_case(include_tests FILE cli/Commands.h TEXT "#include \"tests/support/Fake.h\""
            EXPECT "cli/Commands.h: cli/ may not use tests/")
layers_case(toolkit_header FILE cli/Commands.h TEXT "#include <wx/string.h>"
            EXPECT "cli/Commands.h: a GUI-free folder includes #include <wx/string.h>")
layers_case(link_windows FILE cli/CMakeLists.txt TEXT "target_link_libraries(phonora_cli INTERFACE mainwindow)"
            EXPECT "phonora_cli of cli/ links mainwindow of mainwindow/, which cli/ may not use")
layers_case(link_toolkit FILE cli/CMakeLists.txt
            TEXT "add_library(Phonora::wxgui INTERFACE IMPORTED)\ntarget_link_libraries(phonora_cli INTERFACE Phonora::wxgui)"
            EXPECT "phonora_cli of the GUI-free folder cli/ links the toolkit (Phonora::wxgui)")
layers_case(no_list FILE CMakeLists.txt TEXT "add_subdirectory(extra)"
            NEW_FILE extra/CMakeLists.txt NEW_TEXT "add_library(helper INTERFACE)"
            EXPECT "helper of extra/: the folder has no list")
layers_case(circle FILE CMakeLists.txt TEXT "list(APPEND PHONORA_FOLDER_USES \"aa:bb\" \"bb:aa\")"
            EXPECT "the lists of these folders run in a circle: aa, bb")

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "The layer check:\n  ${text}")
endif()
message(STATUS "The layer check stops each breach and passes the sound tree.")
