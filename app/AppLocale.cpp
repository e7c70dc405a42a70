#include "app/AppLocale.h"

#include "app/Languages.h"
#include "app/Text.h"

#include <mutex>
#include <shared_mutex>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/translation.h>

namespace {
AppLocale *g_current = nullptr;
constexpr const char *kCatalog = "wxvoxa";
// The program's catalog of the current language, under CatalogLock.
std::unique_ptr<phonora::MessageCatalog> g_catalog;

// Reads the program's catalog from the data folder and the toolkit's from
// the system's places.
class ProgramCatalogLoader : public wxFileTranslationsLoader {
public:
    explicit ProgramCatalogLoader(const wxString &folder) : folder_(folder) {}

    wxMsgCatalog *LoadCatalog(const wxString &domain, const wxString &language) override {
        if (domain != kCatalog)
            return wxFileTranslationsLoader::LoadCatalog(domain, language);
        const wxString file = folder_ + "/" + language + "/" + domain + ".mo";
        return wxFileName::FileExists(file) ? wxMsgCatalog::CreateFromFile(file, domain) : nullptr;
    }

private:
    wxString folder_;
};

}  // namespace

const phonora::MessageCatalog *ProgramCatalog() { return g_catalog.get(); }

std::shared_mutex &CatalogLock() {
    static std::shared_mutex lock;
    return lock;
}

AppLocale::AppLocale(const wxString &dataFolder) : dataFolder_(dataFolder) { g_current = this; }

AppLocale::~AppLocale() {
    {
        std::unique_lock<std::shared_mutex> lock(CatalogLock());
        locale_.reset();
        g_catalog.reset();
    }
    if (g_current == this)
        g_current = nullptr;
}

AppLocale *AppLocale::Current() { return g_current; }

wxString AppLocale::FindCatalogLanguage(int toolkitLanguage) const {
    // The same order in which the command line looks: "fr_CA", then "fr",
    // then English.
    return wxString::FromUTF8(phonora::CatalogLanguageFor(
        CatalogFolder().utf8_string(), wxLocale::GetLanguageCanonicalName(toolkitLanguage).utf8_string()));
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
    // The toolkit's own texts through its translations; the program's
    // through the catalog reader both programs share.
    auto *translations = new wxTranslations;
    translations->SetLanguage(catalogLanguage_);
    translations->AddStdCatalog();
    // The toolkit's own labels ("&Cancel" and "&Open" of the choosers) from
    // the program's catalog first: the toolkit's catalogs may be missing.
    translations->SetLoader(new ProgramCatalogLoader(CatalogFolder()));
    translations->AddCatalog(kCatalog);
    wxTranslations::Set(translations);
    const wxString catalogFile = CatalogFolder() + "/" + catalogLanguage_ + "/" + kCatalog + ".mo";
    auto catalog = phonora::MessageCatalog::Load(catalogFile.utf8_string());
    g_catalog = catalog ? std::make_unique<phonora::MessageCatalog>(std::move(*catalog)) : nullptr;
    if (!g_catalog)
        wxLogWarning("No \"%s\" catalog for %s under %s: texts show as their keys", kCatalog,
                     catalogLanguage_, CatalogFolder());
    lookups.unlock();

    toolkitLanguage_ = effective;
    language28_ = Wx28FromToolkitLanguage(effective);
}
