# The tree is built in layers, one folder each, and each folder names the
# folders it may use (PHONORA_FOLDER_USES): the house is that graph, and the
# lists themselves may not run in a circle. phonora_check_layers() runs at the
# end of the configuration and stops it when
#   - a target links a project target of another folder that its folder's
#     list does not name;
#   - a source or header of a folder (built in this configuration or not)
#     includes a header of another project folder ("folder/Name.h") that the
#     list does not name;
#   - a folder that defines targets has no list;
#   - a GUI-free folder includes a toolkit header (<wx/...>) or links the
#     toolkit.
# A folder uses what it names directly; naming a folder does not hand on that
# folder's own list.

# "folder:used,used,...", bottom up.
set(PHONORA_FOLDER_USES
  "detect:"
  "types:"
  "base:"
  "media:base"
  "protocol:detect"
  "connection:detect,types,base,protocol"
  "transfer:detect,types,base,media,protocol,connection"
  "mount:detect,types,base,media,protocol,connection,transfer"
  "cli:detect,types,base,media,protocol,connection,transfer,mount"
  "resources:"
  "app:types,base,media,resources"
  "objects:types,base,media,protocol,connection,transfer,app"
  "mediawindows:base,media,app"
  "mainwindow:types,base,media,protocol,connection,transfer,app,objects,mediawindows"
  "voxa:base,app,mainwindow")

# Folders outside the layers: suites, benchmarks, fuzz targets, tools.
set(PHONORA_LAYER_EXEMPT tests bench fuzz tools)

# Folders that must stay free of the toolkit.
set(PHONORA_GUI_FREE_FOLDERS detect types base media protocol connection transfer mount cli)

# The folders `folder` may use, into `out`; `known` is set to whether the
# folder has a list at all.
function(_phonora_folder_uses folder out known)
  set(${out} "" PARENT_SCOPE)
  set(${known} FALSE PARENT_SCOPE)
  foreach(entry ${PHONORA_FOLDER_USES})
    string(FIND "${entry}" ":" colon)
    string(SUBSTRING "${entry}" 0 ${colon} name)
    if(name STREQUAL folder)
      math(EXPR start "${colon} + 1")
      string(SUBSTRING "${entry}" ${start} -1 uses)
      string(REPLACE "," ";" uses "${uses}")
      set(${out} "${uses}" PARENT_SCOPE)
      set(${known} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# Every folder with a list.
function(_phonora_layered_folders out)
  set(folders)
  foreach(entry ${PHONORA_FOLDER_USES})
    string(REGEX REPLACE ":.*" "" name "${entry}")
    list(APPEND folders ${name})
  endforeach()
  set(${out} ${folders} PARENT_SCOPE)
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

# Problems of the lists themselves: a name that is no folder with a list, and
# circles (what is left once every folder whose uses are all placed has been
# placed, floor by floor).
function(_phonora_check_lists out)
  set(problems)
  _phonora_layered_folders(folders)
  foreach(folder ${folders})
    _phonora_folder_uses(${folder} uses known)
    foreach(used ${uses})
      if(NOT used IN_LIST folders)
        list(APPEND problems "${folder}/ names ${used}/, which has no list of its own (cmake/Layers.cmake)")
      endif()
    endforeach()
  endforeach()
  set(placed)
  set(left ${folders})
  set(progress TRUE)
  while(left AND progress)
    set(progress FALSE)
    set(still)
    foreach(folder ${left})
      _phonora_folder_uses(${folder} uses known)
      set(ready TRUE)
      foreach(used ${uses})
        if(used IN_LIST folders AND NOT used IN_LIST placed)
          set(ready FALSE)
        endif()
      endforeach()
      if(ready)
        list(APPEND placed ${folder})
        set(progress TRUE)
      else()
        list(APPEND still ${folder})
      endif()
    endforeach()
    set(left ${still})
  endwhile()
  if(left)
    list(JOIN left ", " text)
    list(APPEND problems "the lists of these folders run in a circle: ${text}")
  endif()
  set(${out} ${problems} PARENT_SCOPE)
endfunction()

function(phonora_check_layers)
  _phonora_check_lists(problems)
  _phonora_layered_folders(layered)

  # Links: each target's project libraries lie in its own folder or in one
  # its folder names.
  _phonora_folder_targets(${PROJECT_SOURCE_DIR} folder_targets)
  set(owners)
  foreach(entry ${folder_targets})
    string(REPLACE "=" ";" pair ${entry})
    list(GET pair 0 target)
    list(GET pair 1 folder)
    string(REGEX REPLACE "/.*" "" top ${folder})
    set(owner_of_${target} ${top})
    list(APPEND owners ${target})
  endforeach()
  foreach(target ${owners})
    set(top ${owner_of_${target}})
    if(top IN_LIST PHONORA_LAYER_EXEMPT)
      continue()
    endif()
    _phonora_folder_uses(${top} uses known)
    if(NOT known)
      list(APPEND problems "${target} of ${top}/: the folder has no list of what it may use (cmake/Layers.cmake)")
      continue()
    endif()
    get_target_property(links ${target} LINK_LIBRARIES)
    get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
    foreach(dep ${links} ${interface})
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" dep "${dep}")
      if(top IN_LIST PHONORA_GUI_FREE_FOLDERS AND dep MATCHES "^Phonora::wx|^wx")
        list(APPEND problems "${target} of the GUI-free folder ${top}/ links the toolkit (${dep})")
      endif()
      if(NOT DEFINED owner_of_${dep})
        continue()
      endif()
      set(dep_top ${owner_of_${dep}})
      if(NOT dep_top STREQUAL top AND NOT dep_top IN_LIST uses)
        list(APPEND problems "${target} of ${top}/ links ${dep} of ${dep_top}/, which ${top}/ may not use")
      endif()
    endforeach()
  endforeach()

  # Includes, of every source and header of each folder, whether a target of
  # this configuration builds it or not.
  foreach(own_folder ${layered})
    _phonora_folder_uses(${own_folder} uses known)
    file(GLOB_RECURSE sources ${PROJECT_SOURCE_DIR}/${own_folder}/*.cpp ${PROJECT_SOURCE_DIR}/${own_folder}/*.h
         ${PROJECT_SOURCE_DIR}/${own_folder}/*.c)
    set(gui_free FALSE)
    if(own_folder IN_LIST PHONORA_GUI_FREE_FOLDERS)
      set(gui_free TRUE)
    endif()
    foreach(source ${sources})
      file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
      file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${source})
      foreach(line ${includes})
        if(gui_free AND line MATCHES "#[ \t]*include[ \t]*<wx/")
          list(APPEND problems "${shown}: a GUI-free folder includes ${line}")
        endif()
        if(line MATCHES "#[ \t]*include[ \t]*\"([A-Za-z0-9_]+)/")
          set(folder ${CMAKE_MATCH_1})
          if(NOT folder STREQUAL own_folder AND NOT folder IN_LIST uses
             AND (folder IN_LIST layered OR folder IN_LIST PHONORA_LAYER_EXEMPT))
            list(APPEND problems "${shown}: ${own_folder}/ may not use ${folder}/ (${line})")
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
