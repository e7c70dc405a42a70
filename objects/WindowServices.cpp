/*
 * Window-side implementations of the core's text and message interfaces. CatalogTexts looks keys
 * up through Tr and fills them with FormatText, converting between UTF-8 and wxString at each
 * edge. WindowMessages logs and shows errors, asks what to do about unexpected errors, and logs a
 * lost phone.
 */
#include "objects/WindowServices.h"

#include "app/MainThread.h"
#include "app/ReportBox.h"
#include "app/Text.h"

#include <wx/log.h>
#include <wx/msgdlg.h>

std::string CatalogTexts::Text(const std::string &key) { return ToUtf8(Tr(FromUtf8(key))); }

std::string CatalogTexts::Format(const std::string &key, const std::vector<phonora::TextArg> &args) {
    std::vector<FormatArg> list;
    list.reserve(args.size());
    // Numbers are passed as long long and strings as views into args, which stays alive for the
    // whole call.
    for (const phonora::TextArg &arg : args) {
        if (const auto *number = std::get_if<int64_t>(&arg))
            list.emplace_back(static_cast<long long>(*number));
        else
            list.emplace_back(std::string_view(std::get<std::string>(arg)));
    }
    const std::wstring format = Tr(FromUtf8(key)).ToStdWstring();
    return ToUtf8(wxString(FormatText(std::wstring_view(format), std::span<const FormatArg>(list))));
}

// One shared instance, made on first use; C++11 makes this initialisation thread-safe.
CatalogTexts &CatalogTexts::Instance() {
    static CatalogTexts texts;
    return texts;
}

void WindowMessages::ShowError(const std::string &text, const std::string &) {
    const wxString message = FromUtf8(text);
    wxLogError("%s", message);
    ShowMessageOnMainThread(message, wxOK | wxICON_ERROR);
}

phonora::ReportAnswer WindowMessages::ReportUnexpectedError(const std::string &what, int error) {
    const std::wstring message = FromUtf8(what).ToStdWstring();
    // A true answer from the report box means retry; anything else means ignore.
    return ::ReportUnexpectedError(nullptr, 0, message.c_str(), error) ? phonora::ReportAnswer::Retry
                                                                       : phonora::ReportAnswer::Ignore;
}

void WindowMessages::NotifyPhoneLost(const std::string &text) { wxLogWarning("%s", FromUtf8(text)); }
