// The program's language: the C locale for the chosen language and the
// message catalogs "wxstd" (the toolkit's texts, through its translations)
// and "wxvoxa" (ours, read by base/MessageCatalog.h as the command line reads
// it; see Tr in app/Text.h).
//
// Catalogs are searched only under the data folder's "lang" sub-folder, an
// absolute path: a prefix relative to the working folder would let whatever
// folder the program is started from supply its texts.
//
// The catalogs follow the chosen language even when the system has no C
// locale for it (a container often has only "C"); only the C locale then
// falls back to the system's. When the program has no catalog for a language
// at all, the English catalog is loaded, so that the user reads English texts
// and never the bare "IDS_" keys.
#pragma once

#include <memory>
#include <wx/string.h>

class wxLocale;

class AppLocale {
public:
    explicit AppLocale(const wxString &dataFolder);
    ~AppLocale();
    AppLocale(const AppLocale &) = delete;
    AppLocale &operator=(const AppLocale &) = delete;

    // The one instance of the process, or null.
    static AppLocale *Current();

    // Replaces the locale and catalogs by those of a language (2.8
    // numbering; 0 the system's). A language the toolkit does not know falls
    // back to the system's language.
    void SelectLanguage(int language28);

    // The language in effect (2.8 numbering): the chosen one, or the
    // system's when 0 was chosen or the choice could not be used.
    int Language28() const { return language28_; }
    // The same as a toolkit identifier (never wxLANGUAGE_DEFAULT).
    int ToolkitLanguage() const { return toolkitLanguage_; }
    // The catalog language actually loaded ("fr", "en"...).
    const wxString &CatalogLanguage() const { return catalogLanguage_; }
    // Folder holding one sub-folder of catalogs per language.
    wxString CatalogFolder() const { return dataFolder_ + "/lang"; }

private:
    wxString FindCatalogLanguage(int toolkitLanguage) const;

    wxString dataFolder_;
    std::unique_ptr<wxLocale> locale_;
    int language28_ = 0;
    int toolkitLanguage_ = 0;
    wxString catalogLanguage_;
};
