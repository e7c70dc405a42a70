// Language identifiers as the program stores them.
//
// "Settings/wxLanguage" and every language value of the program keep the
// numbering of the toolkit's 2.8 series (0 the system's language, 78 French),
// so that stored settings keep their meaning. The running toolkit numbers
// languages differently; the two are matched through the language's
// canonical name ("fr_FR"). The 2.8 table is compiled into the program from
// resources/data/wx28-languages.tsv.
#pragma once

#include <span>
#include <wx/string.h>

struct Wx28Language {
    int id;
    const wchar_t *canonical;    // empty for "default" and "unknown"
    const wchar_t *description;  // English name
};

constexpr int kLanguageDefault28 = 0;
constexpr int kLanguageUnknown28 = 1;
constexpr int kLanguageFrench28 = 78;

std::span<const Wx28Language> Wx28Languages();
const Wx28Language *FindWx28Language(int id28);

// The running toolkit's identifier for a stored (2.8) identifier:
// wxLANGUAGE_DEFAULT for 0, wxLANGUAGE_UNKNOWN when the toolkit has no
// language of that canonical name.
int ToolkitLanguageFromWx28(int id28);

// The stored (2.8) identifier for a toolkit identifier: the entry with the
// same canonical name, else the first entry of the same base language
// ("fr_LU" unknown: any "fr"); 0 for wxLANGUAGE_DEFAULT; 1 when none.
int Wx28FromToolkitLanguage(int language);
