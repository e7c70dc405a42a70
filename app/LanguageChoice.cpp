/*
 * Lists the languages found as sub-folders of the catalog folder in a choice control and selects
 * one of them. Each entry stores its 2.8-numbered identifier as client data, and
 * LanguageOfChoiceEntry reads it back. Selection takes two passes: first an exact match, then a
 * match on the base language only. If neither pass finds an entry, nothing is selected.
 */
#include "app/LanguageChoice.h"

#include "app/AppLocale.h"
#include "app/Languages.h"

#include <algorithm>
#include <cstdint>
#include <vector>
#include <wx/choice.h>
#include <wx/dir.h>
#include <wx/intl.h>

namespace {

// The canonical name cut at the first '_' and then at the first '@', so "sr_RS@latin" gives "sr".
wxString BaseOf(int toolkitLanguage) {
    return wxLocale::GetLanguageCanonicalName(toolkitLanguage).BeforeFirst('_').BeforeFirst('@');
}

}  // namespace

int LanguageOfChoiceEntry(const wxChoice *choice, int n) {
    // A null choice or an index out of range gives -1; GetSelection's -1 for no selection lands
    // here too.
    if (!choice || n < 0 || n >= static_cast<int>(choice->GetCount()))
        return -1;
    // The client data is the identifier itself, cast through intptr_t, not a pointer to anything.
    return static_cast<int>(reinterpret_cast<std::intptr_t>(choice->GetClientData(static_cast<unsigned>(n))));
}

void FillLanguageChoice(wxChoice *choice, int language28, const wxString &catalogFolder) {
    wxDir dir(catalogFolder);
    if (!dir.IsOpened())
        return;
    std::vector<wxString> names;
    wxString name;
    for (bool more = dir.GetFirst(&name, wxEmptyString, wxDIR_DIRS); more; more = dir.GetNext(&name))
        names.push_back(name);
    // Sorted so entries follow folder-name order, whatever order the directory listing returns.
    std::sort(names.begin(), names.end());

    for (const wxString &folder : names) {
        const wxLanguageInfo *info = wxLocale::FindLanguageInfo(folder);
        if (!info)
            continue;
        const int id28 = Wx28FromToolkitLanguage(info->Language);
        choice->Append(info->Description, reinterpret_cast<void *>(static_cast<std::intptr_t>(id28)));
    }

    int wanted = ToolkitLanguageFromWx28(language28);
    // A stored 0 becomes wxLANGUAGE_DEFAULT; the running locale's language is used instead, or the
    // system's when there is no locale.
    if (wanted == wxLANGUAGE_DEFAULT || wanted == wxLANGUAGE_UNKNOWN)
        wanted =
            AppLocale::Current() ? AppLocale::Current()->ToolkitLanguage() : wxLocale::GetSystemLanguage();
    const wxString wantedName = wxLocale::GetLanguageName(wanted);
    const unsigned count = choice->GetCount();
    for (unsigned n = 0; n < count; ++n) {
        // Exact pass: the entry's text equals the toolkit's name for the wanted language, or its
        // stored identifier equals language28.
        if (choice->GetString(n) == wantedName ||
            LanguageOfChoiceEntry(choice, static_cast<int>(n)) == language28) {
            choice->SetSelection(static_cast<int>(n));
            return;
        }
    }
    for (unsigned n = 0; n < count; ++n) {
        const int entry = ToolkitLanguageFromWx28(LanguageOfChoiceEntry(choice, static_cast<int>(n)));
        // Base pass: a wanted "fr_FR" selects the first entry whose language has base "fr".
        if (BaseOf(entry) == BaseOf(wanted)) {
            choice->SetSelection(static_cast<int>(n));
            return;
        }
    }
}
