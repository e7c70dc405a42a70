// Objects handed to other programs of the desktop: the folders they are
// fetched into, and the desktop's opener ("xdg-open"), run with an argument
// vector (never through a shell) for a file or a folder.
//
// Main thread.
#pragma once

#include <wx/string.h>

// A fresh folder, the user's alone, for objects handed over (opened or
// dragged out): inside $XDG_RUNTIME_DIR when there is one (it goes when the
// user logs out), else in the temporary folder. Empty when none could be made.
wxString NewHandOverFolder();

// Opens `path` with the desktop's program for it, without waiting for it.
// False when the desktop's opener is not installed or could not be started.
bool OpenWithDesktop(const wxString &path);
