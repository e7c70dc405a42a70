// The main dialog's side of the phone connection: texts from the catalogs,
// settings, and every report posted to the main dialog as an event (id 10008).
// It lives as long as the connection that calls it; once the dialog is gone,
// posts are dropped and messages return at once.
#pragma once

#include "connection/PhoneConnection.h"
#include "protocol/ProtocolMessages.h"

#include <wx/event.h>
#include <wx/string.h>

// Payloads of the connection's events.
struct StatusReport {
    wxString portName;
    wxString line;
};

wxDECLARE_EVENT(PhoneViewEvent, wxThreadEvent);
// The phone is connected and offers categories: start the capabilities report.
wxDECLARE_EVENT(StartCapabilitiesEvent, wxThreadEvent);

class MainDlgHost final : public phonora::ConnectionTexts,
                          public phonora::ConnectionSettings,
                          public phonora::ConnectionEvents {
public:
    explicit MainDlgHost(bool allowVCardsVCals) : allowVCardsVCals_(allowVCardsVCals) {}

    std::string Text(const std::string &key) override;
    std::string StatusText(const std::string &key, long speed, const std::string &model) override;
    std::string MessageText(const std::string &key, const std::string &portName,
                            const std::string &model) override;
    void ShowMessage(const std::string &text, phonora::MessageKind kind) override;
    void PostStatus(int code, const std::string &portName, const std::string &line) override;
    void PostConnectionShown(bool shown) override;
    void PostRestartStillTimer(int periodMs) override;
    void PostPhoneLost() override;
    void PostRestartDetection() override;
    void PostRetryDetection() override;
    void FillPhoneView(const phonora::PhoneViewValues &values) override;
    void StartCapabilitiesWorker() override;
    bool AllowVCardsVCals() override { return allowVCardsVCals_; }
    uint32_t ReadPerPhoneFlags(const std::string &imei) override;
    void WritePerPhoneFlags(const std::string &imei, uint32_t flags) override;

private:
    const bool allowVCardsVCals_;
};

// Shows the message of a failed phone operation: the catalog text of its key
// formatted with the code (argument 1) and, for transfers, the file path
// (argument 2), in a message box with the error icon (style 516) on the main
// thread, and written to the log at error level. Called on the operation's
// worker thread; returns when the user has closed the box.
class MainDlgMessageSink final : public phonora::MessageSink {
public:
    void ShowErrorMessage(const phonora::ErrorMessage &message) override;
    // The text shown for a message (also used by the tests).
    static wxString TextOf(const phonora::ErrorMessage &message);
};
