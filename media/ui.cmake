# The media folder's dialogs (toolkit GUI). Included by media/CMakeLists.txt
# when the GUI is built.
include(${PROJECT_SOURCE_DIR}/cmake/PhonoraWx.cmake)

add_library(media_ui STATIC LicenseDlg.cpp)
target_include_directories(media_ui PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(media_ui PUBLIC app_gui Phonora::wxgui)
