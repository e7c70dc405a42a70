#include "app/AppLocale.h"

#include "app/Languages.h"
#include "app/Text.h"

#include <mutex>
#include <shared_mutex>
#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/translation.h>

namespace {
AppLocale *g_current = nullptr;
constexpr const char *kCatalog = "wxvoxa";

// The program's catalog comes only from its own data folder (given as an
// absolute path); the toolkit's catalogs from the system's usual places.
class ProgramCatalogLoader : public wxTranslationsLoader {
public:
    explicit ProgramCatalogLoader(const wxString &folder) : folder_(folder) {}

    wxMsgCatalog *LoadCatalog(const wxString &domain, const wxString &lang) override {
        if (domain != kCatalog)
            return system_.LoadCatalog(domain, lang);
        const wxString path = folder_ + "/" + lang + "/" + kCatalog + ".mo";
        if (!wxFileName::FileExists(path))
            return nullptr;
        return wxMsgCatalog::CreateFromFile(path, domain);
    }

    wxArrayString GetAvailableTranslations(const wxString &domain) const override {
        if (domain != kCatalog)
            return system_.GetAvailableTranslations(domain);
        wxArrayString languages;
        wxDir dir(folder_);
        wxString name;
        for (bool more = dir.IsOpened() && dir.GetFirst(&name, wxEmptyString, wxDIR_DIRS); more;
             more = dir.GetNext(&name)) {
            if (wxFileName::FileExists(folder_ + "/" + name + "/" + kCatalog + ".mo"))
                languages.push_back(name);
        }
        return languages;
    }

private:
    wxString folder_;
    wxFileTranslationsLoader system_;
};

}  // namespace

std::shared_mutex &CatalogLock() {
    static std::shared_mutex lock;
    return lock;
}

AppLocale::AppLocale(const wxString &dataFolder) : dataFolder_(dataFolder) { g_current = this; }

AppLocale::~AppLocale() {
    {
        std::unique_lock<std::shared_mutex> lock(CatalogLock());
        locale_.reset();
    }
    if (g_current == this)
        g_current = nullptr;
}

AppLocale *AppLocale::Current() { return g_current; }

wxString AppLocale::FindCatalogLanguage(int toolkitLanguage) const {
    const wxString canonical = wxLocale::GetLanguageCanonicalName(toolkitLanguage);
    // The same order in which the toolkit looks: "fr_CA", then "fr".
    for (const wxString &name : {canonical, canonical.BeforeFirst('_').BeforeFirst('@')}) {
        if (!name.empty() && wxFileName::FileExists(CatalogFolder() + "/" + name + "/" + kCatalog + ".mo"))
            return name;
    }
    return "en";
}

void AppLocale::SelectLanguage(int language28) {
    int language = ToolkitLanguageFromWx28(language28);
    if (language == wxLANGUAGE_UNKNOWN) {
        wxLogMessage("Language %d is unknown to the toolkit; using the system's language", language28);
        language = wxLANGUAGE_DEFAULT;
    }
    int effective = language;
    if (effective == wxLANGUAGE_DEFAULT) {
        effective = wxLocale::GetSystemLanguage();
        if (effective == wxLANGUAGE_UNKNOWN || effective == wxLANGUAGE_DEFAULT)
            effective = wxLANGUAGE_ENGLISH_US;
    }

    // Other threads may be looking texts up: they wait while the catalogs
    // are replaced.
    std::unique_lock<std::shared_mutex> lookups(CatalogLock());
    // The old locale goes first: destroying it also drops the translations
    // it installed.
    locale_.reset();
    locale_ = std::make_unique<wxLocale>();
    bool ok;
    {
        wxLogNull quiet;  // the toolkit would warn for every missing C locale
        ok = locale_->Init(language, wxLOCALE_DONT_LOAD_DEFAULT);
    }
    if (!ok) {
        wxLogMessage("The system has no C locale for %s; keeping the system's",
                     wxLocale::GetLanguageCanonicalName(effective));
        locale_ = std::make_unique<wxLocale>();
        wxLogNull quiet;
        locale_->Init(wxLANGUAGE_DEFAULT, wxLOCALE_DONT_LOAD_DEFAULT);
    }

    catalogLanguage_ = FindCatalogLanguage(effective);
    auto *translations = new wxTranslations;
    translations->SetLoader(new ProgramCatalogLoader(CatalogFolder()));
    translations->SetLanguage(catalogLanguage_);
    translations->AddStdCatalog();
    if (!translations->AddCatalog(kCatalog))
        wxLogWarning("No \"%s\" catalog for %s under %s: texts show as their keys", kCatalog,
                     catalogLanguage_, CatalogFolder());
    wxTranslations::Set(translations);
    lookups.unlock();

    toolkitLanguage_ = effective;
    language28_ = Wx28FromToolkitLanguage(effective);
}
