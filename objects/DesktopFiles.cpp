/*
 * Finds a base folder and has mkdtemp make a fresh folder under it. It also looks up the desktop's
 * opener on PATH and starts it with one argument, returning at once.
 */
#include "objects/DesktopFiles.h"

#include "base/Spawn.h"

#include <cstdlib>
#include <wx/filefn.h>
#include <wx/utils.h>

wxString NewHandOverFolder() {
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    // Only an absolute path to a folder that exists is taken; an unset, relative or missing value
    // falls back to /tmp.
    std::string base = runtime != nullptr && runtime[0] == '/' && wxDirExists(wxString::FromUTF8(runtime))
                           ? std::string(runtime)
                           : std::string("/tmp");
    std::string pattern = base + "/phonora-objects-XXXXXX";
    // mkdtemp replaces the trailing XXXXXX in place, so the returned name is the folder actually
    // made, with owner-only permissions.
    if (::mkdtemp(pattern.data()) == nullptr)
        return wxString();
    return wxString::FromUTF8(pattern);
}

bool OpenWithDesktop(const wxString &path) {
    const char *pathVariable = std::getenv("PATH");
    const auto opener = phonora::FindOnPath("xdg-open", pathVariable ? pathVariable : "");
    if (!opener)
        return false;
    const std::string argument = path.utf8_string();
    const char *argv[] = {opener->c_str(), argument.c_str(), nullptr};
    return wxExecute(argv, wxEXEC_ASYNC) > 0;
}
