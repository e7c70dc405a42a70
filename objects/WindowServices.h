// The transfer core's texts and messages for the windowed program: texts
// from the catalogs (any thread: lookup is read-only), messages in message
// boxes on the main thread while the calling worker waits, and the lost-phone
// notice in the log. The windows give them to the operations they run.
#pragma once

#include "transfer/TransferJob.h"

#include <wx/string.h>

class CatalogTexts final : public phonora::TransferTexts {
public:
    std::string Text(const std::string &key) override;
    std::string Format(const std::string &key, const std::vector<phonora::TextArg> &args) override;

    // The same process-wide instance for every window.
    static CatalogTexts &Instance();
};

class WindowMessages final : public phonora::TransferMessages {
public:
    // Logged as an error and shown with the error icon ("Phonora" is the
    // caption of every message box of the program).
    void ShowError(const std::string &text, const std::string &caption) override;
    // The unexpected-error report box (Abort ends the program there).
    phonora::ReportAnswer ReportUnexpectedError(const std::string &what, int error) override;
    // A warning in the log, written as it is (never used as a format).
    void NotifyPhoneLost(const std::string &text) override;
};

// UTF-8 from the core to the toolkit's strings and back.
inline wxString FromUtf8(const std::string &text) { return wxString::FromUTF8(text.data(), text.size()); }
inline std::string ToUtf8(const wxString &text) { return text.utf8_string(); }
