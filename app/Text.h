// Text lookup and formatting for the toolkit side of the program.
//
// Every text the user sees is looked up by key at the moment it is shown
// (never cached), so a language chosen later applies to every window opened
// afterwards. Keys are "IDS_" identifiers, English texts, or the decimal
// numbers of the detection status lines. Lookup is read-only and may run on
// any thread (detection threads look up their status lines), also while the
// language is being switched.
#pragma once

#include "base/MessageCatalog.h"
#include "base/StringOps.h"
#include "base/TextFormat.h"

#include <shared_mutex>
#include <wx/string.h>
#include <wx/translation.h>

// Held shared by every lookup and exclusively while AppLocale replaces the
// locale and its catalogs, so that no lookup reads catalogs being freed.
std::shared_mutex &CatalogLock();

// The program's own catalog ("wxvoxa", read by base/MessageCatalog.h as the
// command line reads it) of the current language; null when none is loaded.
// Read under CatalogLock.
const phonora::MessageCatalog *ProgramCatalog();

// The current language's text for `key`: the program's catalog first, then
// the toolkit's own ("&Yes", "Cancel"); `key` itself when neither has it.
inline wxString Tr(const wxString &key) {
    std::shared_lock<std::shared_mutex> lock(CatalogLock());
    if (const phonora::MessageCatalog *catalog = ProgramCatalog()) {
        if (const std::string *text = catalog->Find(key.utf8_string()))
            return wxString::FromUTF8(*text);
    }
    return wxGetTranslation(key);
}

inline FormatArg MakeFormatArg(const wxString &s) { return FormatArg(s.ToStdWstring()); }
inline FormatArg MakeFormatArg(const char *s) { return FormatArg(s); }
inline FormatArg MakeFormatArg(const wchar_t *s) { return FormatArg(s); }
inline FormatArg MakeFormatArg(const std::string &s) { return FormatArg(std::string_view(s)); }
inline FormatArg MakeFormatArg(const std::wstring &s) { return FormatArg(s); }
template <typename T>
FormatArg MakeFormatArg(T value) {
    return FormatArg(value);
}

// Fills a format text (usually looked up with Tr) with arguments; positional
// references ("%2$s") let a translation reorder them. See TextFormat.h.
template <typename... Args>
wxString FormatText(const wxString &format, const Args &...args) {
    const FormatArg list[] = {MakeFormatArg(args)..., FormatArg(0)};
    const std::wstring text = format.ToStdWstring();
    return wxString(FormatText(std::wstring_view(text), std::span<const FormatArg>(list, sizeof...(Args))));
}

// Looks `key` up and fills it with the arguments.
template <typename... Args>
wxString TrFormat(const wxString &key, const Args &...args) {
    return FormatText(Tr(key), args...);
}

inline wxString LeadingCharsInSet(const wxString &text, const wxString &set) {
    const std::wstring t = text.ToStdWstring(), s = set.ToStdWstring();
    return wxString(LeadingCharsInSet(std::wstring_view(t), std::wstring_view(s)));
}

inline wxString LeadingCharsNotInSet(const wxString &text, const wxString &set) {
    const std::wstring t = text.ToStdWstring(), s = set.ToStdWstring();
    return wxString(LeadingCharsNotInSet(std::wstring_view(t), std::wstring_view(s)));
}
