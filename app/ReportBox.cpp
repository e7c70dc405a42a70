/*
 * Shows the unexpected-error report dialog with Abort, Retry and Ignore, and maps the button to a
 * ReportAnswer. On a worker thread, AskOnMainThread queues the dialog to the application with
 * CallAfter. The worker waits on that request's condition variable until Answer is called. Pending
 * requests are listed so that ShutdownReportBox can answer each one Ignore and turn away later
 * calls. ReportUnexpectedError builds the text and keeps the caller's errno; ReportLastSystemError
 * first turns errno into a message.
 */
#include "app/ReportBox.h"
#include "app/CatalogLabels.h"

#include "base/ErrorReportText.h"
#include "app/Text.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>
#include <wx/app.h>
#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/dialog.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/textctrl.h>
#include <wx/thread.h>

namespace {

class ReportBoxDialog : public wxDialog {
public:
    ReportBoxDialog(wxWindow *owner, const UnexpectedErrorText &text)
        : wxDialog(owner, wxID_ANY, text.caption, wxDefaultPosition, wxDefaultSize,
                   wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, "reportBox") {
        auto *top = new wxBoxSizer(wxVERTICAL);
        auto *row = new wxBoxSizer(wxHORIZONTAL);
        row->Add(new wxStaticBitmap(this, wxID_ANY,
                                    wxArtProvider::GetBitmapBundle(wxART_ERROR, wxART_MESSAGE_BOX)),
                 0, wxALL, 10);
        // A read-only text field: the user can select and copy the report,
        // as its last line promises; Ctrl-C without a selection copies all.
        text_ = new wxTextCtrl(this, wxID_ANY, text.text, wxDefaultPosition, wxSize(460, 170),
                               wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP, wxDefaultValidator, "text");
        row->Add(text_, 1, wxEXPAND | wxTOP | wxRIGHT | wxBOTTOM, 10);
        top->Add(row, 1, wxEXPAND);
        auto *buttons = new wxBoxSizer(wxHORIZONTAL);
        buttons->AddStretchSpacer();
        for (auto [id, label] : {std::pair{wxID_ABORT, "&Abort"}, std::pair{wxID_RETRY, "&Retry"},
                                 std::pair{wxID_IGNORE, "&Ignore"}}) {
            auto *button = MakeCatalogButton(this, id, Tr(label));
            buttons->Add(button, 0, wxALL, 5);
            // The init-capture copies the structured binding into the lambda. Each button ends the
            // modal loop with its own id, which ShowBox maps.
            button->Bind(wxEVT_BUTTON, [this, id = id](wxCommandEvent &) { EndModal(id); });
        }
        top->Add(buttons, 0, wxEXPAND | wxALL, 5);
        SetSizerAndFit(top);
        // Escape or closing the box gives Ignore; the affirmative id makes Enter mean Retry.
        SetEscapeId(wxID_IGNORE);
        SetAffirmativeId(wxID_RETRY);
        Centre();
        // The text field gets focus so the report can be selected and copied at once.
        text_->SetFocus();
        // A char hook sees keys before the text control does, so Ctrl-C can be handled here.
        Bind(wxEVT_CHAR_HOOK, &ReportBoxDialog::OnKey, this);
    }

    // Copies the whole report, as a system message box does with Ctrl-C.
    bool CopyAll() {
        // Holds the clipboard open for this scope; false if it cannot be opened. SetData takes
        // ownership of the data object.
        wxClipboardLocker open;
        if (!open)
            return false;
        return wxTheClipboard->SetData(new wxTextDataObject(text_->GetValue()));
    }

private:
    void OnKey(wxKeyEvent &event) {
        // Only plain Ctrl+C is handled, with no other modifier. With a selection the key is
        // skipped, so the text control copies just that part.
        if (event.GetKeyCode() == 'C' && event.GetModifiers() == wxMOD_CONTROL) {
            long from = 0, to = 0;
            text_->GetSelection(&from, &to);
            if (from == to) {
                CopyAll();
                return;
            }
        }
        event.Skip();
    }

    wxTextCtrl *text_;
};

// The owner of the box: the active window of the program, if any.
wxWindow *FindOwnerWindow() {
    // Uses the active window's top-level parent, else the shown top window, else no owner.
    if (wxWindow *active = wxGetActiveWindow())
        return wxGetTopLevelParent(active);
    if (wxTheApp && wxTheApp->GetTopWindow() && wxTheApp->GetTopWindow()->IsShown())
        return wxTheApp->GetTopWindow();
    return nullptr;
}

ReportAnswer ShowBox(const UnexpectedErrorText &text) {
    ReportBoxDialog box(FindOwnerWindow(), text);
    box.Raise();
    switch (box.ShowModal()) {
    case wxID_ABORT:
        return ReportAnswer::Abort;
    case wxID_RETRY:
        return ReportAnswer::Retry;
    // Ignore, Escape and any other result all become Ignore.
    default:
        return ReportAnswer::Ignore;
    }
}

// answered is set once; Answer drops any later answer, so a shutdown Ignore and the dialog's
// answer never both count.
struct ReportRequest {
    std::mutex lock;
    std::condition_variable done;
    bool answered = false;
    ReportAnswer answer = ReportAnswer::Ignore;
};

std::atomic<bool> g_shutDown{false};
std::mutex g_pendingLock;
std::vector<std::shared_ptr<ReportRequest>> g_pending;

void Answer(const std::shared_ptr<ReportRequest> &request, ReportAnswer answer) {
    {
        std::lock_guard<std::mutex> guard(request->lock);
        if (request->answered)
            return;
        request->answered = true;
        request->answer = answer;
    }
    request->done.notify_all();
}

ReportAnswer AskOnMainThread(const UnexpectedErrorText &text) {
    // On the main thread the box is shown directly, since waiting there would never end.
    if (wxIsMainThread())
        return ShowBox(text);
    auto request = std::make_shared<ReportRequest>();
    {
        std::lock_guard<std::mutex> guard(g_pendingLock);
        // Checked under the same lock that ShutdownReportBox takes, so shutdown cannot come
        // between this check and the push; after shutdown, or with no application, the report is
        // only logged.
        if (g_shutDown || !wxTheApp) {
            wxLogError("%s", text.text);
            return ReportAnswer::Ignore;
        }
        g_pending.push_back(request);
        wxTheApp->CallAfter([request, text] {
            {
                std::lock_guard<std::mutex> guard(request->lock);
                // If shutdown has already answered, the box is never shown.
                if (request->answered)  // answered Ignore at shutdown
                    return;
            }
            // ShowBox runs with no lock held.
            const ReportAnswer answer = ShowBox(text);
            Answer(request, answer);
        });
    }
    std::unique_lock<std::mutex> wait(request->lock);
    // Woken by the dialog's answer or by ShutdownReportBox.
    request->done.wait(wait, [&] { return request->answered; });
    const ReportAnswer answer = request->answer;
    wait.unlock();
    std::lock_guard<std::mutex> guard(g_pendingLock);
    // The request leaves the pending list only after it has been answered.
    std::erase(g_pending, request);
    return answer;
}

}  // namespace

bool ReportUnexpectedError(const char *sourcePath, int line, const wchar_t *message, std::int32_t value) {
    // errno is saved before the text is built and the box is shown, and restored before returning.
    const int savedErrno = errno;
    const UnexpectedErrorText text = BuildUnexpectedErrorText(
        sourcePath, line, message, value, RunningProgramName(), Tr(kUnexpectedErrorCaption).ToStdWstring(),
        Tr(kUnexpectedErrorBody).ToStdWstring(), Tr(kUnexpectedErrorDefaultMessage).ToStdWstring());
    // The answer goes through ApplyReportAnswer, whose result is the returned retry flag.
    const bool retry = ApplyReportAnswer(AskOnMainThread(text));
    errno = savedErrno;
    return retry;
}

bool ReportLastSystemError(const char *sourcePath, int line) {
    // errno is read before anything else can change it, and set back after the report.
    const int error = errno;
    const std::wstring message = SystemErrorText(error);
    const bool retry = ReportUnexpectedError(sourcePath, line, message.c_str(), error);
    errno = error;
    return retry;
}

void ShutdownReportBox() {
    std::lock_guard<std::mutex> guard(g_pendingLock);
    // The flag is set under the push lock. Each waiting request is then answered Ignore, and its
    // queued CallAfter later returns without showing anything.
    g_shutDown = true;
    for (const auto &request : g_pending)
        Answer(request, ReportAnswer::Ignore);
}
