// The pictures built into the program (resources/art), rendered by the
// toolkit at the size asked for.
#pragma once

#include <wx/bmpbndl.h>
#include <wx/iconbndl.h>

// `name` is the picture's file name without extension ("LOGO_VOXA", "send").
// An unknown name gives an empty bundle (and a log line).
wxBitmapBundle ArtworkBundle(const char *name, const wxSize &size);

// The program's icon "ICO_VOXA" at the usual icon sizes.
wxIconBundle ProgramIcons();
