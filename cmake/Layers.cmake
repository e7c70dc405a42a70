# The tree is built in layers, one folder each: a target links and includes
# only what lies below it. phonora_check_layers() runs at the end of the
# configuration and stops it when a folder holds targets of two layers (or a
# target no layer), when a target links a project target of its own layer or
# above in another folder, when a source includes a header ("folder/Name.h")
# of such a folder (any source or header of the folder, built in this
# configuration or not), or when a GUI-free folder includes a toolkit header.

# Rank of each project target; equal ranks may not depend on each other,
# except targets of one folder, which is one layer.
set(PHONORA_LAYERS
  vlndetect_discovery=0 vlndetect_core=0 VLNDetect=0 detectdemo=0
  types_core=5
  base=10 media_core=10
  protocol_core=11
  connection_core=20
  transfer_core=30
  phonora_artwork=35
  app_core=40 app_gui=40
  objects_ui=50 mediawindows=50
  mainwindow=60
  phonora_mount=65
  phonora_cli=69 phonora=69
  voxa_shell=70 VOXA=70)

# The rank of each folder: every project target it holds has that rank, and
# what it includes from other folders lies below it.
set(PHONORA_FOLDER_LAYERS
  detect=0 types=5 base=10 media=10 protocol=11 connection=20 transfer=30
  resources=35 app=40 objects=50 mediawindows=50 mainwindow=60 mount=65 cli=69 voxa=70)

# Folders outside the layers: suites, benchmarks, fuzz targets, tools, data.
set(PHONORA_LAYER_EXEMPT tests bench fuzz tools resources)

# Folders that must stay free of the toolkit.
set(PHONORA_GUI_FREE_FOLDERS detect types base media protocol connection transfer mount)

function(_phonora_rank list name out)
  set(${out} "" PARENT_SCOPE)
  foreach(entry ${${list}})
    string(REPLACE "=" ";" pair ${entry})
    list(GET pair 0 key)
    if(key STREQUAL name)
      list(GET pair 1 value)
      set(${out} ${value} PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# Every library and program defined under `dir`, with the folder (relative to
# the project) that defines it: "target=folder".
function(_phonora_folder_targets dir out)
  set(found)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${dir})
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(target MATCHES "^phonora_pch_")
      # Precompiled headers of third-party code (cmake/Phonora.cmake): built
      # where first used, part of no layer.
      continue()
    endif()
    if(type MATCHES "LIBRARY$" OR type STREQUAL "EXECUTABLE")
      list(APPEND found "${target}=${folder}")
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    _phonora_folder_targets(${sub} more)
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(phonora_check_layers)
  set(problems)
  # One folder, one layer: each target of a folder has the folder's rank.
  _phonora_folder_targets(${PROJECT_SOURCE_DIR} folder_targets)
  foreach(entry ${folder_targets})
    string(REPLACE "=" ";" pair ${entry})
    list(GET pair 0 target)
    list(GET pair 1 folder)
    string(REGEX REPLACE "/.*" "" top ${folder})
    if(top IN_LIST PHONORA_LAYER_EXEMPT)
      continue()
    endif()
    _phonora_rank(PHONORA_LAYERS "${target}" rank)
    _phonora_rank(PHONORA_FOLDER_LAYERS "${top}" folder_rank)
    if(rank STREQUAL "" OR folder_rank STREQUAL "")
      list(APPEND problems "${target} of ${folder}/ has no layer (cmake/Layers.cmake)")
    elseif(NOT rank EQUAL folder_rank)
      list(APPEND problems
           "${folder}/ (layer ${folder_rank}) holds ${target} of layer ${rank}: one folder is one layer")
    endif()
  endforeach()
  foreach(entry ${PHONORA_LAYERS})
    string(REPLACE "=" ";" pair ${entry})
    list(GET pair 0 target)
    list(GET pair 1 rank)
    if(NOT TARGET ${target})
      continue()
    endif()
    get_target_property(links ${target} LINK_LIBRARIES)
    get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    foreach(dep ${links} ${interface})
      _phonora_rank(PHONORA_LAYERS "${dep}" dep_rank)
      if(dep_rank STREQUAL "" OR dep STREQUAL target)
        continue()
      endif()
      # Targets of one folder (one layer) may build on each other.
      get_target_property(dep_dir ${dep} SOURCE_DIR)
      if(dep_dir STREQUAL source_dir AND dep_rank EQUAL rank)
        continue()
      endif()
      if(NOT dep_rank LESS rank)
        list(APPEND problems "${target} (layer ${rank}) links ${dep} (layer ${dep_rank})")
      endif()
    endforeach()
  endforeach()

  # Includes, of every source and header of each folder, whether a target of
  # this configuration builds it or not.
  foreach(entry ${PHONORA_FOLDER_LAYERS})
    string(REPLACE "=" ";" pair ${entry})
    list(GET pair 0 own_folder)
    list(GET pair 1 rank)
    file(GLOB_RECURSE sources ${PROJECT_SOURCE_DIR}/${own_folder}/*.cpp ${PROJECT_SOURCE_DIR}/${own_folder}/*.h
         ${PROJECT_SOURCE_DIR}/${own_folder}/*.c)
    list(FIND PHONORA_GUI_FREE_FOLDERS ${own_folder} gui_free)
    foreach(source ${sources})
      file(STRINGS ${source} includes REGEX "^#include [\"<]")
      file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${source})
      foreach(line ${includes})
        if(gui_free GREATER -1 AND line MATCHES "^#include <wx/")
          list(APPEND problems "${shown}: a GUI-free folder includes ${line}")
        endif()
        if(line MATCHES "^#include \"([a-z]+)/")
          set(folder ${CMAKE_MATCH_1})
          _phonora_rank(PHONORA_FOLDER_LAYERS "${folder}" folder_rank)
          if(NOT folder_rank STREQUAL "" AND NOT folder STREQUAL own_folder AND NOT folder_rank LESS rank)
            list(APPEND problems "${shown}: ${own_folder}/ (layer ${rank}) includes ${line}")
          endif()
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(problems)
    list(REMOVE_DUPLICATES problems)
    list(JOIN problems "\n  " text)
    message(FATAL_ERROR "The layers do not hold:\n  ${text}")
  endif()
endfunction()
