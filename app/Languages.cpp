#include "app/Languages.h"

#include <wx/intl.h>

namespace {

// Later 2.8 releases and the current toolkit spell Serbian sr_RS.
wxString CurrentSpelling(const wxString &canonical28) {
    if (canonical28.StartsWith("sr_SR"))
        return "sr_RS" + canonical28.Mid(5);
    return canonical28;
}

wxString BaseLanguage(const wxString &canonical) { return canonical.BeforeFirst('_').BeforeFirst('@'); }

}  // namespace

int ToolkitLanguageFromWx28(int id28) {
    if (id28 == kLanguageDefault28)
        return wxLANGUAGE_DEFAULT;
    const Wx28Language *row = FindWx28Language(id28);
    if (!row || !*row->canonical)
        return wxLANGUAGE_UNKNOWN;
    const wxString name = CurrentSpelling(row->canonical);
    // The toolkit prefers an exact canonical match and otherwise takes the
    // first language of the same base ("xx_YY" unknown: "xx"). It also
    // matches English descriptions ("yi" finds the language described "Yi",
    // which is not Yiddish): only a match on the name counts.
    const wxLanguageInfo *info = wxLocale::FindLanguageInfo(name);
    if (info && BaseLanguage(info->CanonicalName).IsSameAs(BaseLanguage(name), false))
        return info->Language;
    return wxLANGUAGE_UNKNOWN;
}

int Wx28FromToolkitLanguage(int language) {
    if (language == wxLANGUAGE_DEFAULT)
        return kLanguageDefault28;
    const wxLanguageInfo *info = wxLocale::GetLanguageInfo(language);
    if (!info || info->CanonicalName.empty())
        return kLanguageUnknown28;
    const wxString name = info->CanonicalName;
    for (const auto &row : Wx28Languages())
        if (*row.canonical && CurrentSpelling(row.canonical).IsSameAs(name, false))
            return row.id;
    const wxString base = BaseLanguage(name);
    for (const auto &row : Wx28Languages())
        if (*row.canonical && BaseLanguage(CurrentSpelling(row.canonical)).IsSameAs(base, false))
            return row.id;
    return kLanguageUnknown28;
}
