# wxWidgets for the windowed program. Included by every folder that builds GUI
# code; defines two imported targets once:
#   Phonora::wxbase  the non-GUI base library (strings, config, translations)
#   Phonora::wxgui   core + html + net + base (windows, help, command server)
# Imported targets carry their include folders as system headers, so the
# project's -Werror does not apply to the toolkit's headers.

include_guard(GLOBAL)

find_package(wxWidgets 3.2 REQUIRED COMPONENTS base)
add_library(Phonora::wxbase INTERFACE IMPORTED GLOBAL)
target_include_directories(Phonora::wxbase SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
target_compile_definitions(Phonora::wxbase INTERFACE ${wxWidgets_DEFINITIONS})
target_compile_options(Phonora::wxbase INTERFACE ${wxWidgets_CXX_FLAGS})
target_link_libraries(Phonora::wxbase INTERFACE ${wxWidgets_LIBRARIES})

# The second search overwrites the wxWidgets_* variables with the larger set.
find_package(wxWidgets 3.2 REQUIRED COMPONENTS html net core base)
add_library(Phonora::wxgui INTERFACE IMPORTED GLOBAL)
target_include_directories(Phonora::wxgui SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
target_compile_definitions(Phonora::wxgui INTERFACE ${wxWidgets_DEFINITIONS})
target_compile_options(Phonora::wxgui INTERFACE ${wxWidgets_CXX_FLAGS})
target_link_libraries(Phonora::wxgui INTERFACE ${wxWidgets_LIBRARIES})

# The toolkit's headers precompiled for a library of windows (cmake/Phonora.cmake).
function(phonora_precompile_wx target)
  phonora_precompile(${target} gui HEADERS <wx/wx.h> ${PHONORA_PCH_STD} LIBS Phonora::wxgui)
endfunction()
