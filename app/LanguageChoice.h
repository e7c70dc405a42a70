// Offers the languages the program has catalogs for in a choice control.
#pragma once

#include <wx/string.h>

class wxChoice;

// Appends one entry per sub-folder of `catalogFolder` whose name is a
// language the toolkit knows ("fr", "de_CH"), as the language's English name,
// with its identifier (2.8 numbering) stored beside it; other sub-folders are
// skipped. Entries come in name order. Selects the entry of `language28`: the
// same language, else the same base language ("French (France)" selects
// "French"); 0 means the running language. Without the folder the choice is
// left unchanged.
void FillLanguageChoice(wxChoice *choice, int language28, const wxString &catalogFolder);

// The language identifier (2.8 numbering) stored with entry `n`, or -1.
int LanguageOfChoiceEntry(const wxChoice *choice, int n);
