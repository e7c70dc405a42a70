#include "app/DataFolder.h"

#include <wx/filename.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#ifndef PHONORA_INSTALLED_DATADIR
#error "PHONORA_INSTALLED_DATADIR must be defined by the build"
#endif

// Finds the program's data folder by trying, in order, an environment override, a share/phonora
// folder beside the program's folder, and the folder fixed by the build.
wxString FindDataFolder() {
    wxString fromEnvironment;
    if (wxGetEnv("PHONORA_DATA_DIR", &fromEnvironment) && wxFileName::DirExists(fromEnvironment)) {
        wxFileName folder = wxFileName::DirName(fromEnvironment);
        folder.MakeAbsolute();
        return folder.GetPath();
    }

    wxFileName besideProgram(wxStandardPaths::Get().GetExecutablePath());
    // For "/usr/bin/phonora" the "bin" folder is dropped, so the result is "/usr/share/phonora/".
    besideProgram.RemoveLastDir();
    besideProgram.AppendDir("share");
    besideProgram.AppendDir("phonora");
    besideProgram.SetFullName("");
    besideProgram.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE);
    if (besideProgram.DirExists())
        return besideProgram.GetPath();

    return PHONORA_INSTALLED_DATADIR;
}
