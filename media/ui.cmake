# The windows of the media tools: the settings dialog. Included from
# media/CMakeLists.txt when the windowed program is built.
include(${PROJECT_SOURCE_DIR}/cmake/PhonoraWx.cmake)

add_library(media_ui STATIC
  SettingsDlg.cpp
  SettingsDlg.h)
target_include_directories(media_ui PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(media_ui PUBLIC app_gui media_core Phonora::wxgui)
