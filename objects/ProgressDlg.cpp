/*
 * Runs one transfer job (retrieve, delete or send) on a worker thread while a modal dialog shows
 * its progress. The constructor points the job's progress, question and message services at the
 * dialog and supplies catalog texts and session-only converter settings when the starter gave
 * none; ShowModal starts the worker, whose RunTransfer result comes back as TransferDoneEvent and
 * ends the modal loop with it. Worker-side calls reach the window through CallAfter or queued
 * thread events, and questions run modally on the main thread through MainThread::RunAndWait while
 * the worker waits. TakeItemsFrom, used before ShowModal, makes a delete or send job take its
 * items from a caller's provider.
 */
#include "objects/ProgressDlg.h"
#include "app/CatalogLabels.h"

#include "objects/ProgressWords.h"

#include "app/MainThread.h"
#include "app/Text.h"
#include "base/DataFolder.h"
#include "objects/WindowServices.h"
#include "objects/QuestionDialogs.h"
#include "transfer/SendPlan.h"

#include <algorithm>
#include <climits>
#include <map>
#include <mutex>
#include <wx/animate.h>
#include <wx/button.h>
#include <wx/filename.h>
#include <wx/gauge.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

// Posted from other threads with the id ID_EVENTS, which the constructor's bindings require.
wxDEFINE_EVENT(TransferDoneEvent, wxThreadEvent);
wxDEFINE_EVENT(TransferProgressEvent, wxThreadEvent);
wxDEFINE_EVENT(TransferTextEvent, wxThreadEvent);

wxIMPLEMENT_CLASS(ProgressDlg, wxDialog);

namespace {

// Beside a window's title: its icon and the window manager's buttons.
constexpr int kTitleBarRoom = 100;

// The converter modes of a starter that keeps none: asked every time, and
// kept for the dialog's transfer only.
class SessionSettings final : public phonora::TransferSettings {
public:
    // A conversion never set answers Ask; the mutex guards the map because the transfer's worker
    // thread reads and writes it.
    phonora::ConverterMode GetConverterMode(phonora::Conversion which) override {
        std::lock_guard<std::mutex> guard(lock_);
        const auto found = modes_.find(which);
        return found == modes_.end() ? phonora::ConverterMode::Ask : found->second;
    }
    void SetConverterMode(phonora::Conversion which, phonora::ConverterMode mode) override {
        std::lock_guard<std::mutex> guard(lock_);
        modes_[which] = mode;
    }

private:
    std::mutex lock_;
    std::map<phonora::Conversion, phonora::ConverterMode> modes_;
};

}  // namespace

// Any mode other than retrieve or delete, such as the send modes, gets the send animation.
const char *ProgressDlg::AnimationName(int mode) {
    switch (mode) {
    case phonora::kRetrieve:
        return "recv.gif";
    case phonora::kDelete:
        return "delete.gif";
    default:
        return "send.gif";
    }
}

// Chosen by the same rule as the animation.
const char *ProgressDlg::TitleKey(int mode) {
    switch (mode) {
    case phonora::kRetrieve:
        return "IDS_DOWNLOAD_TITLE";
    case phonora::kDelete:
        return "IDS_DELETE_TITLE";
    default:
        return "IDS_UPLOAD_TITLE";
    }
}

// shared_from_this requires the connection to be owned by a shared_ptr already; the generation
// taken now is handed to RunTransfer later.
ProgressDlg::ProgressDlg(wxWindow *parent, phonora::TransferJob job, phonora::PhoneConnection &connection,
                         phonora::TransferOperations operations)
    : job_(std::move(job)),
      connection_(connection.shared_from_this()),
      generation_(connection.generation()),
      operations_(std::move(operations)) {
    // From here on the job's progress, questions and messages land on this dialog.
    job_.services.progress = this;
    job_.services.questions = this;
    job_.services.messages = this;
    if (!job_.services.texts)
        job_.services.texts = &CatalogTexts::Instance();
    // The fallback settings live as long as the dialog, so the job's pointer to them stays valid
    // for the transfer.
    if (!job_.services.settings) {
        ownSettings_ = std::make_unique<SessionSettings>();
        job_.services.settings = ownSettings_.get();
    }

    // Created only after the services are filled in, because BuildLayout measures texts through
    // job_.texts().
    Create(parent, wxID_ANY, Tr(TitleKey(job_.mode)), wxDefaultPosition, wxDefaultSize,
           wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX, "dialog");
    BuildLayout();

    Bind(TransferDoneEvent, &ProgressDlg::OnDone, this, ID_EVENTS);
    Bind(TransferProgressEvent, &ProgressDlg::OnPositionEvent, this, ID_EVENTS);
    Bind(TransferTextEvent, &ProgressDlg::OnText, this, ID_EVENTS);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent &) { Cancel(); }, ID_CANCEL);
    Bind(wxEVT_CLOSE_WINDOW, &ProgressDlg::OnClose, this);
    // Escape acts as the Cancel button, so it stops the transfer rather than closing the window.
    SetEscapeId(ID_CANCEL);
}

ProgressDlg::~ProgressDlg() {
    // The modal loop ends only with the worker's result, so the worker is
    // at its end here; a dialog destroyed early stops it first.
    if (worker_.joinable()) {
        // Without the cancel the join would wait until the transfer finished on its own.
        job_.Cancel();
        worker_.join();
    }
}

void ProgressDlg::BuildLayout() {
    auto *top = new wxBoxSizer(wxVERTICAL);

    animation_ = new wxAnimationCtrl(this, wxID_ANY, wxNullAnimation, wxDefaultPosition, wxSize(280, 70),
                                     wxAC_NO_AUTORESIZE | wxBORDER_NONE, "animationctrl");
    animation_->SetMinSize(wxSize(280, 70));
    top->Add(animation_, 0, wxEXPAND | wxALL, 1);

    // A long file name loses its middle rather than widening the window.
    topLine_ = new wxStaticText(this, ID_TOP_LINE, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_MIDDLE);
    top->Add(topLine_, 0, wxEXPAND | wxLEFT | wxRIGHT, 5);

    // The step and the counter side by side, never over each other: the
    // step's line is as wide as the longest step, the counter's as "(99/99)".
    auto *status = new wxBoxSizer(wxHORIZONTAL);
    statusLine_ = new wxStaticText(this, ID_STATUS_LINE, Tr("Preparing transfert..."), wxDefaultPosition,
                                   wxDefaultSize, wxST_NO_AUTORESIZE);
    counterLine_ = new wxStaticText(this, ID_COUNTER_LINE, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                    wxALIGN_RIGHT | wxST_NO_AUTORESIZE);
    // Every step text from phase 0 to Converting is measured so the line never needs to grow while
    // steps change.
    int stepWidth = 0;
    for (int phase = 0; phase <= static_cast<int>(phonora::TransferPhase::Converting); ++phase)
        stepWidth = std::max(stepWidth, statusLine_
                                            ->GetTextExtent(FromUtf8(phonora::PhaseText(
                                                static_cast<phonora::TransferPhase>(phase), job_.texts())))
                                            .x);
    stepWidth = std::max(stepWidth, statusLine_->GetTextExtent(Tr("IDS_TRANSFERT_STOPPING")).x);
    statusLine_->SetMinSize(wxSize(stepWidth, -1));
    counterLine_->SetMinSize(wxSize(counterLine_->GetTextExtent("(999/999)").x, -1));
    status->Add(statusLine_, 1, wxLEFT, 5);
    status->Add(counterLine_, 0, wxLEFT | wxRIGHT, 10);
    top->Add(status, 1, wxEXPAND | wxALL, 1);

    auto *progress = new wxBoxSizer(wxHORIZONTAL);
    gauge_ = new wxGauge(this, ID_GAUGE, 100, wxDefaultPosition, wxDefaultSize, wxGA_HORIZONTAL);
    gauge_->SetValue(1);
    progress->Add(gauge_, 1, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 10);
    progress->Add(new wxButton(this, ID_CANCEL, Tr("&Cancel")), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 10);
    top->Add(progress, 1, wxEXPAND | wxALL, 1);

    // The amounts and the time left: as wide as the longest of them.
    infoLine_ = new wxStaticText(this, ID_INFO_LINE, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                 wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END);
    // Sample values of 99999 KB and times of 55 minutes and 55 seconds measure the widest text the
    // info line should hold.
    const std::string amount = phonora::KilobytesText(99999 * 1024, job_.texts());
    int infoWidth = 0;
    for (const std::string &text :
         {job_.texts().Format("IDS_AMOUNT_RECEIVED", {amount, amount}),
          phonora::AmountAndTimeLeft(job_.texts().Format("IDS_AMOUNT_RECEIVED", {amount, amount}),
                                     phonora::TimeLeftText(55 * 60, job_.texts()), job_.texts()),
          phonora::TimeLeftText(55 * 60, job_.texts()), phonora::TimeLeftText(55, job_.texts())})
        infoWidth = std::max(infoWidth, infoLine_->GetTextExtent(FromUtf8(text)).x);
    infoLine_->SetMinSize(wxSize(infoWidth, -1));
    top->Add(infoLine_, 0, wxEXPAND | wxALL, 5);

    // Without its file the animation area stays empty.
    const wxString file = wxString::FromUTF8(phonora::DataFolder()) + "/anim/" + AnimationName(job_.mode);
    // A missing or unreadable file leaves the animation stopped and empty.
    if (wxFileName::FileExists(file) && animation_->LoadFile(file, wxANIMATION_TYPE_ANY))
        animation_->Play();

    SetSizer(top);
    top->SetSizeHints(this);
    // The title whole, with room for the window manager's buttons beside it.
    const wxFont titleFont = GetFont().Bold();
    int titleWidth = 0, titleHeight = 0;
    // The title is measured in the bold dialog font and the fixed room is converted to DIP for
    // high-density screens.
    GetTextExtent(GetTitle(), &titleWidth, &titleHeight, nullptr, nullptr, &titleFont);
    titleWidth += FromDIP(kTitleBarRoom);
    // The window is only ever widened, and its minimum is raised too so resizing cannot cut the
    // title again.
    if (GetClientSize().x < titleWidth) {
        SetMinClientSize(wxSize(titleWidth, GetClientSize().y));
        SetClientSize(wxSize(titleWidth, GetClientSize().y));
    }
}

// Takes effect only before ShowModal, since the worker hands operations_ to RunTransfer when it
// starts.
void ProgressDlg::TakeItemsFrom(ItemProvider provider) {
    // A copy of the operations from before the replacement, so the adapted operation calls the
    // original remove or send and not itself.
    const phonora::TransferOperations inner = operations_;
    const phonora::TransferOperation adapted = [provider = std::move(provider), inner](
                                                   phonora::TransferJob &job, phonora::PhoneConnection &connection) {
        const bool deletion = job.mode == phonora::kDelete;
        std::vector<int32_t> numbers;  // the job's items -> the provider's indexes
        std::vector<phonora::SendFile> files;
        TransferItem counted;
        // Index 0 returns the count; each index from 1 to n is asked and a nonzero reply skips it.
        // With n = 3 and item 2 refused, numbers becomes {1, 3}, so job item 1 is provider index
        // 3.
        const int32_t n = provider(0, counted);
        for (int32_t i = 1; i <= n; ++i) {
            TransferItem item;
            if (provider(i, item) != 0)
                continue;
            numbers.push_back(i);
            if (deletion)
                job.deleteItems.push_back(
                    phonora::DeleteItem{item.category, item.objectName, item.displayName, item.typeId, item.size});
            else
                files.push_back(phonora::SendFile{item.path, item.displayName, item.typeId, item.category});
        }
        if (!deletion) {
            // The first planned item's channel picks the mode, which must be set before
            // inner.For(job.mode) below chooses the operation.
            job.sendItems = phonora::PlanSend(files);
            const bool one = !job.sendItems.empty() &&
                             job.sendItems.front().channel == phonora::SendChannel::DownloadObject;
            job.mode = one ? phonora::kSendOneFile : phonora::kSendFiles;
        }
        // Any callback already on the job runs first; then a finished item is reported back as a
        // negative index, e.g. job item 1 done calls provider(-3). The bound check ignores indexes
        // the map does not cover.
        job.onItemDone = [provider, numbers, told = job.onItemDone](size_t index,
                                                                     const phonora::ItemOutcome &outcome) {
            if (told)
                told(index, outcome);
            if (outcome.result == phonora::ItemResult::Done && index < numbers.size()) {
                TransferItem item;
                provider(-numbers[index], item);
            }
        };
        const phonora::TransferOperation &operation = inner.For(job.mode);
        // A mode with no operation counts as a failed run.
        return operation && operation(job, connection);
    };
    // Retrieval jobs keep their operations; the provider is not used for them.
    if (job_.mode == phonora::kDelete) {
        operations_.remove = adapted;
    } else if (job_.mode != phonora::kRetrieve) {
        operations_.sendOneFile = adapted;
        operations_.sendFiles = adapted;
    }
}

int ProgressDlg::ShowModal() {
    // A second ShowModal reuses the running or finished worker instead of starting another.
    if (!worker_.joinable()) {
        worker_ = std::thread([this] {
            const phonora::TransferResult result =
                phonora::RunTransfer(job_, *connection_, operations_, generation_);
            // Posted for every run, cancelled or not, since it is what ends the modal loop.
            auto *event = new wxThreadEvent(TransferDoneEvent, ID_EVENTS);
            event->SetInt(result);
            wxQueueEvent(this, event);
        });
    }
    return wxDialog::ShowModal();
}

// Only the label changes here; OnProgress leaves it in place once the job is cancelled, and the
// dialog ends when the worker reports.
void ProgressDlg::Cancel() {
    statusLine_->SetLabel(Tr("IDS_TRANSFERT_STOPPING"));
    job_.Cancel();
}

void ProgressDlg::OnClose(wxCloseEvent &event) {
    // The close box never closes the dialog: it stops the transfer, whose
    // result then ends the dialog.
    if (event.CanVeto())
        event.Veto();
    Cancel();
}

// Outside the modal loop the result is only stored as the return code.
void ProgressDlg::OnDone(wxThreadEvent &event) {
    if (IsModal())
        EndModal(event.GetInt());
    else
        SetReturnCode(event.GetInt());
}

// The position is clamped to 0..range_. With range_ = 5,000,000,000 (above INT_MAX) a position of
// 2,500,000,000 shows as about INT_MAX / 2.
void ProgressDlg::ApplyPosition(int64_t position) {
    if (position < 0)
        position = 0;
    if (position > range_)
        position = range_;
    // A range beyond the gauge's int is shown in proportion.
    const int value = range_ <= INT_MAX ? static_cast<int>(position)
                                        : static_cast<int>(static_cast<double>(position) / range_ * INT_MAX);
    gauge_->SetValue(value);
}

// The payload type int64_t matches what PostTransferProgress sets.
void ProgressDlg::OnPositionEvent(wxThreadEvent &event) { ApplyPosition(event.GetPayload<int64_t>()); }

void ProgressDlg::OnText(wxThreadEvent &event) { infoLine_->SetLabel(event.GetString()); }

// The worker blocks until the question has run on the main thread, with this dialog as its parent.
bool ProgressDlg::RunModalFromWorker(const std::function<void(wxWindow *parent)> &ask) {
    return MainThread::RunAndWait([this, &ask] { ask(this); });
}

// Called on the worker: the texts are worded there and the window is updated later on the main
// thread. A total of 0 gives a range of 1, so the gauge never has an empty range.
void ProgressDlg::OnProgress(const phonora::TransferStatus &status) {
    const phonora::StatusLines lines = phonora::WordStatus(status, job_.texts());
    const int64_t range = status.total > 0 ? status.total : 1;
    const int64_t position = status.done;
    CallAfter([this, range, position, top = FromUtf8(lines.top), step = FromUtf8(lines.step),
               info = FromUtf8(lines.info), counter = FromUtf8(lines.counter)] {
        // The gauge's range is changed only when the total changes, and capped at INT_MAX for the
        // int gauge.
        if (range != range_) {
            range_ = range;
            gauge_->SetRange(range_ <= INT_MAX ? static_cast<int>(range_) : INT_MAX);
        }
        ApplyPosition(position);
        if (!job_.cancelled())  // "stopping" stays once Cancel was pressed
            statusLine_->SetLabel(step);
        infoLine_->SetLabel(info);
        if (!counter.empty())
            counterLine_->SetLabel(counter);
        // The layout is redone only when the top line's text actually changes.
        if (topLine_->GetLabel() != top) {
            topLine_->SetLabel(top);
            Layout();
        }
    });
}

// Stays at cancel when the question cannot be created; OverwriteReplyOf turns the button and any
// new path into the reply.
phonora::OverwriteReply ProgressDlg::AskOverwrite(const std::string &path) {
    const wxFileName file(FromUtf8(path));
    int result = wxID_CANCEL;
    wxString newPath;
    RunModalFromWorker([&](wxWindow *parent) {
        ConfirmOverwriteDlg question(file.GetFullName(), file.GetPath());
        if (!question.CreateFor(parent))
            return;
        result = question.ShowModal();
        newPath = question.newPath();
    });
    return OverwriteReplyOf(result, newPath);
}

// The kind of conversion is not used; only the text is shown.
phonora::ConvertReply ProgressDlg::AskConvert(phonora::Conversion, const std::string &text) {
    int result = wxID_CANCEL;
    RunModalFromWorker([&](wxWindow *parent) {
        DNAADialog question(FromUtf8(text));
        if (question.CreateFor(parent))
            result = question.ShowModal();
    });
    return ConvertReplyOf(result);
}

// Any answer other than Yes, including a closed box, declines the lower speed.
bool ProgressDlg::OfferLowerSpeed(const std::string &text) {
    int result = wxID_NO;
    RunModalFromWorker([&](wxWindow *parent) {
        wxMessageDialog box(parent, FromUtf8(text), "Phonora", wxYES_NO | wxICON_WARNING);
        UseCatalogLabels(box, wxYES_NO);
        result = box.ShowModal();
    });
    return result == wxID_YES;
}

void ProgressDlg::ShowError(const std::string &text, const std::string &caption) {
    WindowMessages().ShowError(text, caption);
}

phonora::ReportAnswer ProgressDlg::ReportUnexpectedError(const std::string &what, int error) {
    return WindowMessages().ReportUnexpectedError(what, error);
}

void ProgressDlg::NotifyPhoneLost(const std::string &text) { WindowMessages().NotifyPhoneLost(text); }

// Usable from any thread: the position is queued to the dialog and applied on the main thread by
// OnPositionEvent.
void PostTransferProgress(ProgressDlg *dialog, int64_t position) {
    auto *event = new wxThreadEvent(TransferProgressEvent, ProgressDlg::ID_EVENTS);
    event->SetPayload(position);
    wxQueueEvent(dialog, event);
}

// Queued like the progress event; OnText puts the string on the info line.
void PostTransferText(ProgressDlg *dialog, const wxString &text) {
    auto *event = new wxThreadEvent(TransferTextEvent, ProgressDlg::ID_EVENTS);
    event->SetString(text);
    wxQueueEvent(dialog, event);
}

void NotifyPhoneLost() { wxLogWarning("%s", Tr("IDS_MOBILE_LOST_DLG")); }
