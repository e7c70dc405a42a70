// Language identifiers as the program stores them.
//
// "Settings/wxLanguage" and every language value of the program keep the
// numbering of the toolkit's 2.8 series (0 the system's language, 78 French),
// so that stored settings keep their meaning. The running toolkit numbers
// languages differently; the two are matched through the language's
// canonical name ("fr_FR"); the 2.8 table is app/Wx28Languages.h.
#pragma once

#include "base/Wx28Languages.h"

#include <wx/string.h>

// The running toolkit's identifier for a stored (2.8) identifier:
// wxLANGUAGE_DEFAULT for 0, wxLANGUAGE_UNKNOWN when the toolkit has no
// language of that canonical name.
int ToolkitLanguageFromWx28(int id28);

// The stored (2.8) identifier for a toolkit identifier: the entry with the
// same canonical name, else the first entry of the same base language
// ("fr_LU" unknown: any "fr"); 0 for wxLANGUAGE_DEFAULT; 1 when none.
int Wx28FromToolkitLanguage(int language);
