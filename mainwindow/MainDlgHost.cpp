/*
 * Implements the dialog's side of the phone connection. Each connection callback words what it has
 * from the catalogs, then wraps it in a wxThreadEvent addressed to the dialog's id and hands it to
 * MainThread::Post, so the dialog's handlers run on the main thread. Phone facts and status codes
 * become finished strings before they are posted. Messages are written to the wx log and also
 * shown in a message box on the main thread.
 */
#include "mainwindow/MainDlgHost.h"

#include "mainwindow/MainDlg.h"
#include "mainwindow/MainDlgEvents.h"
#include "app/MainThread.h"
#include "app/Settings.h"
#include "app/Text.h"
#include "objects/WindowServices.h"

#include <wx/log.h>

wxDEFINE_EVENT(PhoneViewEvent, wxThreadEvent);
wxDEFINE_EVENT(StartCapabilitiesEvent, wxThreadEvent);

namespace {

// Every event gets MainDlg::ID_DIALOG (10008) as its id, so it matches the dialog's handlers. The
// value goes in GetInt and is 0 unless given.
wxThreadEvent *NewEvent(const wxEventType &type, int value = 0) {
    auto *event = new wxThreadEvent(type, MainDlg::ID_DIALOG);
    event->SetInt(value);
    return event;
}

}  // namespace

namespace {

// A value of the phone view: its text after one space. Appended rather than
// inserted before a temporary, which g++ 12 at -O3 takes for an overflow.
std::string Spaced(const std::string &text) {
    std::string out(" ");
    out += text;
    return out;
}

}  // namespace

PhoneViewValues WordPhoneView(const phonora::PhoneFacts &facts) {
    PhoneViewValues view;
    view.type = Spaced(facts.model);
    view.transfers = Spaced(Tr(facts.sendReceive ? "IDS_SENDRECEIVE" : "IDS_SENDONLY").utf8_string());
    view.port = Spaced(facts.port);
    // A USB phone shows " USB" in place of a speed; otherwise a speed of 115200 becomes " 115200
    // bps".
    view.speed = facts.usb ? " USB" : Spaced(std::to_string(facts.speed) + " bps");
    return view;
}

wxString StatusLine(int code, long speed, const std::string &model) {
    // The catalog key comes from the connection's code; the format arguments are, in order, the
    // speed, the model and the vendor name.
    return TrFormat(FromUtf8(phonora::PhoneConnection::StatusKey(code)), speed, FromUtf8(model), wxString("VELNO"));
}

std::string MainDlgHost::Text(const std::string &key) { return Tr(FromUtf8(key)).utf8_string(); }

std::string MainDlgHost::MessageText(const std::string &key, const std::string &portName,
                                     const std::string &model) {
    return TrFormat(FromUtf8(key), FromUtf8(portName), FromUtf8(model)).utf8_string();
}

void MainDlgHost::ShowMessage(const std::string &text, phonora::MessageKind kind) {
    const wxString message = FromUtf8(text);
    // Error messages are logged at error level and anything else as a warning; the message box's
    // style follows the same choice.
    if (kind == phonora::MessageKind::Error)
        wxLogError("%s", message);
    else
        wxLogWarning("%s", message);
    ShowMessageOnMainThread(message, kind == phonora::MessageKind::Error ? kMessageStyleError : kMessageStyleWarning);
}

void MainDlgHost::PostStatus(int code, const std::string &portName, long speed, const std::string &model) {
    PostStatusLine(code, portName, StatusLine(code, speed, model));
}

void MainDlgHost::PostStatusLine(int code, const std::string &portName, const wxString &line) {
    auto *event = NewEvent(StatusEvent, code);
    event->SetPayload(StatusReport{FromUtf8(portName), line});
    MainThread::Post(event);
}

void MainDlgHost::PostConnectionShown(bool shown) {
    MainThread::Post(NewEvent(ConnectionShownEvent, shown ? 1 : 0));
}

void MainDlgHost::PostRestartStillTimer(int periodMs) {
    MainThread::Post(NewEvent(RestartStillTimerEvent, periodMs));
}

void MainDlgHost::PostPhoneLost() { MainThread::Post(NewEvent(PhoneLostEvent)); }

void MainDlgHost::PostRestartDetection() { MainThread::Post(NewEvent(RestartDetectionEvent)); }

// A retry differs from a plain restart only by kRetryDetection in GetInt; PostRestartDetection
// leaves it at 0.
void MainDlgHost::PostRetryDetection() { MainThread::Post(NewEvent(RestartDetectionEvent, kRetryDetection)); }

// The wording happens on the calling thread, so only finished strings travel in the event.
void MainDlgHost::PhoneTaken(const phonora::PhoneFacts &facts) { FillPhoneView(WordPhoneView(facts)); }

void MainDlgHost::FillPhoneView(const PhoneViewValues &values) {
    auto *event = NewEvent(PhoneViewEvent);
    event->SetPayload(values);
    MainThread::Post(event);
}

void MainDlgHost::StartCapabilitiesWorker() {
    // Called on the library's thread: the worker is started on the main thread,
    // where the desktop's file-type descriptions can be looked up.
    MainThread::Post(NewEvent(StartCapabilitiesEvent));
}

// The leading :: calls the global settings function of the same name rather than this member.
uint32_t MainDlgHost::ReadPerPhoneFlags(const std::string &imei) { return ::ReadPerPhoneFlags(imei); }

void MainDlgHost::WritePerPhoneFlags(const std::string &imei, uint32_t flags) {
    ::WritePerPhoneFlags(imei, flags);
}

wxString MainDlgMessageSink::TextOf(const phonora::ErrorMessage &message) {
    const wxString key = FromUtf8(message.key);
    // A message with a path is formatted with its code and the path; without one, with the code
    // only.
    if (message.path)
        return TrFormat(key, static_cast<long>(message.code), FromUtf8(*message.path));
    return TrFormat(key, static_cast<long>(message.code));
}

void MainDlgMessageSink::ShowErrorMessage(const phonora::ErrorMessage &message) {
    const wxString text = TextOf(message);
    wxLogError("%s", text);
    ShowMessageOnMainThread(text, kMessageStyleError);
}
