// The transfer dialog: an animation, four text lines, a gauge and Cancel,
// shown modally while a worker thread runs one transfer (send, retrieve or
// delete) on the phone.
//
// The starter builds the job (TransferJob::ForSend, ForRetrieve or
// ForDelete, with its texts and settings), gives it to the dialog with the
// operations to run, and calls ShowModal, which starts the worker and
// returns the transfer result (TR_DONE .. TR_PHONE_LOST). The dialog never
// destroys itself: the starter does, after ShowModal (it may keep the dialog
// as a local). A window that hands out its items one by one (the browser's
// selection, the send command's list) gives the dialog an item provider
// instead of filling the job (TakeItemsFrom).
//
// The dialog is the job's progress observer, question asker and message
// shower. Its worker reaches the window only by posting events to it (the
// lines and the gauge) and by running questions on the main thread while it
// waits (RunModalFromWorker); Cancel and the close box only set the job's
// cancel flag, and the dialog always waits for the worker's result.
#pragma once

#include "connection/PhoneConnection.h"
#include "transfer/TransferJob.h"
#include "transfer/TransferRunner.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <wx/dialog.h>

// One item as a window hands it out. Which fields it fills depends on the
// job: a send fills displayName (the name the phone stores), path and typeId;
// a deletion displayName, objectName (the phone's bytes, as listed), size,
// typeId and category.
struct TransferItem {
    std::string displayName;
    std::string path;
    std::string objectName;
    int32_t typeId = -1;
    int category = 0;
    int64_t size = 0;
};

// Index 0: returns the number of items. Index i (1..n): fills `item` and
// returns 0, or 1 to leave item i out. Index -i: item i is done (the window
// updates its view); the result is ignored. Called on the worker.
using ItemProvider = std::function<int32_t(int32_t index, TransferItem &item)>;

class wxAnimationCtrl;
class wxGauge;
class wxStaticText;
class wxThreadEvent;

// Posted to the dialog (id 10020) from any thread.
//   TransferDoneEvent      GetInt(): the transfer result; ends the modal loop
//   TransferProgressEvent  GetPayload<int64_t>(): the gauge's position
//   TransferTextEvent      GetString(): the info line
wxDECLARE_EVENT(TransferDoneEvent, wxThreadEvent);
wxDECLARE_EVENT(TransferProgressEvent, wxThreadEvent);
wxDECLARE_EVENT(TransferTextEvent, wxThreadEvent);

class ProgressDlg : public wxDialog,
                    public phonora::TransferProgress,
                    public phonora::TransferQuestions,
                    public phonora::TransferMessages {
public:
    enum : int {
        ID_EVENTS = 10020,
        ID_GAUGE = 10029,
        ID_CANCEL = 10030,
        ID_TOP_LINE = 11000,
        ID_STATUS_LINE = 11001,
        ID_INFO_LINE = 11002,
        ID_COUNTER_LINE = 11003,
    };

    // `job`'s texts default to the catalogs when it has none; its progress,
    // questions and messages become this dialog. The worker runs the job on
    // the phone connected now (a phone taken later is not touched).
    ProgressDlg(wxWindow *parent, phonora::TransferJob job, phonora::PhoneConnection &connection,
                phonora::TransferOperations operations);
    ~ProgressDlg() override;

    // Starts the worker and returns its result (1 to 4).
    int ShowModal() override;

    phonora::TransferJob &job() { return job_; }

    // The job's items come from `provider`, asked on the worker once the
    // operation is about to run (with the lock held and the phone there): a
    // send's files are planned (PlanSend) and a deletion's objects taken as
    // they are; each item the operation reports done is told back (index
    // -i) at once. For a send or delete job made without items; call before
    // ShowModal.
    void TakeItemsFrom(ItemProvider provider);

    // What Cancel and the close box do: the stopping text and the job's
    // cancel flag. The dialog stays until the worker's result arrives.
    void Cancel();

    // Worker thread: runs `ask` on the main thread, with this dialog as the
    // parent of whatever it shows, and returns once it has run. `ask` makes,
    // shows and destroys its window there and leaves plain values for the
    // worker. False, without running it, when the program's main window is
    // gone.
    bool RunModalFromWorker(const std::function<void(wxWindow *parent)> &ask);

    // Controls, for the tests.
    wxGauge *gauge() const { return gauge_; }
    wxStaticText *topLine() const { return topLine_; }
    wxStaticText *statusLine() const { return statusLine_; }
    wxStaticText *infoLine() const { return infoLine_; }
    wxStaticText *counterLine() const { return counterLine_; }
    wxAnimationCtrl *animation() const { return animation_; }
    // The animation file of the mode ("recv.gif"...).
    static const char *AnimationName(int mode);
    static const char *TitleKey(int mode);

    // TransferProgress (worker thread): the status is worded here
    // (objects/ProgressWords.h) and the lines and gauge posted.
    void OnProgress(const phonora::TransferStatus &status) override;

    // TransferQuestions (worker thread): asked on the main thread. Without
    // a main window the answers are the safe ones (cancel, no, no).
    phonora::OverwriteReply AskOverwrite(const std::string &path) override;
    phonora::ConvertReply AskConvert(phonora::Conversion which, const std::string &text) override;
    bool OfferLowerSpeed(const std::string &text) override;

    // TransferMessages (worker thread).
    void ShowError(const std::string &text, const std::string &caption) override;
    phonora::ReportAnswer ReportUnexpectedError(const std::string &what, int error) override;
    void NotifyPhoneLost(const std::string &text) override;

private:
    void BuildLayout();
    void ApplyPosition(int64_t position);
    void OnDone(wxThreadEvent &event);
    void OnPositionEvent(wxThreadEvent &event);
    void OnText(wxThreadEvent &event);
    void OnClose(wxCloseEvent &event);

    phonora::TransferJob job_;
    std::shared_ptr<phonora::PhoneConnection> connection_;
    uint64_t generation_ = 0;
    phonora::TransferOperations operations_;
    std::unique_ptr<phonora::TransferSettings> ownSettings_;
    std::thread worker_;

    wxAnimationCtrl *animation_ = nullptr;
    wxStaticText *topLine_ = nullptr;
    wxStaticText *statusLine_ = nullptr;
    wxStaticText *counterLine_ = nullptr;
    wxGauge *gauge_ = nullptr;
    wxStaticText *infoLine_ = nullptr;
    int64_t range_ = 100;  // the operation's unit; the gauge may count in a coarser one

    wxDECLARE_CLASS(ProgressDlg);
};

// Posts the gauge's position / the info line to the dialog (any thread).
void PostTransferProgress(ProgressDlg *dialog, int64_t position);
void PostTransferText(ProgressDlg *dialog, const wxString &text);

// The lost-phone notice: the translated "IDS_MOBILE_LOST_DLG", written as a
// warning to the log (standard error), never in a window.
void NotifyPhoneLost();
