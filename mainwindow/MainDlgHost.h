// The main dialog's side of the phone connection: texts from the catalogs,
// settings, and every report posted to the main dialog as an event (id 10008),
// the connection's facts worded here (status lines, the phone view).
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

// The four value fields of the phone view, as shown.
struct PhoneViewValues {
    std::string type;       // " " + model
    std::string transfers;  // " " + "IDS_SENDRECEIVE" or "IDS_SENDONLY" text
    std::string port;       // " " + port name
    std::string speed;      // " USB" or " <n> bps"
};

// The phone view of a phone the connection has taken.
PhoneViewValues WordPhoneView(const phonora::PhoneFacts &facts);

// A port's status line: the text of its detection code's key with the port's
// speed, the model and the vendor name.
wxString StatusLine(int code, long speed, const std::string &model);

wxDECLARE_EVENT(PhoneViewEvent, wxThreadEvent);
// The phone is connected and offers categories: start the capabilities report.
wxDECLARE_EVENT(StartCapabilitiesEvent, wxThreadEvent);

class MainDlgHost final : public phonora::ConnectionTexts,
                          public phonora::ConnectionSettings,
                          public phonora::ConnectionEvents {
public:
    explicit MainDlgHost(bool allowVCardsVCals) : allowVCardsVCals_(allowVCardsVCals) {}

    std::string Text(const std::string &key) override;
    std::string MessageText(const std::string &key, const std::string &portName,
                            const std::string &model) override;
    void ShowMessage(const std::string &text, phonora::MessageKind kind) override;
    void PostStatus(int code, const std::string &portName, long speed, const std::string &model) override;
    // A port's status line as worded.
    void PostStatusLine(int code, const std::string &portName, const wxString &line);
    void PostConnectionShown(bool shown) override;
    void PostRestartStillTimer(int periodMs) override;
    void PostPhoneLost() override;
    void PostRestartDetection() override;
    void PostRetryDetection() override;
    void PhoneTaken(const phonora::PhoneFacts &facts) override;
    void FillPhoneView(const PhoneViewValues &values);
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
