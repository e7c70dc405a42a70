// The questions a transfer asks while its worker waits: whether to replace an
// existing file (ConfirmOverwriteDlg) and whether to make a conversion, with
// a box for not asking again (DNAADialog).
//
// Both are made, shown and destroyed on the main thread: the transfer dialog
// runs them for its worker (ProgressDlg::RunModalFromWorker), and the worker
// gets back the plain answer of OverwriteReplyOf / ConvertReplyOf, never the
// window.
#pragma once

#include "transfer/TransferJob.h"

#include <wx/dialog.h>

class wxCheckBox;
class wxStaticText;

// A question built in two steps: the object keeps the question's data, and
// CreateFor makes the window with its parent just before it is shown.
class WorkerModalDialog : public wxDialog {
public:
    virtual bool CreateFor(wxWindow *parent) = 0;
};

class ConfirmOverwriteDlg : public WorkerModalDialog {
public:
    enum : int {
        ID_DIALOG = 10200,
        // The answers' buttons. Yes, Skip and Cancel end the dialog with the
        // toolkit's ids 5103, 5104 and 5101, but their windows carry ids of
        // their own: with a stock id, GTK would show its own untranslated
        // label instead of the catalog's.
        ID_YES = 10201,
        ID_ALL = 5040,
        ID_RENAME = 10203,
        ID_SKIP = 10204,
        ID_CANCEL = 10205,
    };

    ConfirmOverwriteDlg() = default;
    // `fileName`: the existing file's name, without folder; `folder`: where
    // the rename chooser starts.
    ConfirmOverwriteDlg(const wxString &fileName, const wxString &folder);

    bool CreateFor(wxWindow *parent) override;

    // After a rename (result 10203): the new name and its full path.
    const wxString &fileName() const { return fileName_; }
    const wxString &newPath() const { return newPath_; }

private:
    void OnRename(wxCommandEvent &event);

    wxStaticText *message_ = nullptr;
    wxString fileName_;
    wxString newPath_;
    wxString folder_;

    wxDECLARE_DYNAMIC_CLASS(ConfirmOverwriteDlg);
};

class DNAADialog : public WorkerModalDialog {
public:
    enum : int {
        ID_DIALOG = 10400,
        ID_CHECK = 10401,
        // Yes and No (results 5103 / 5104, or 5113 / 5114 with the box
        // ticked), with ids of their own for the same reason as above.
        ID_YES = 10402,
        ID_NO = 10403,
    };

    DNAADialog() = default;
    explicit DNAADialog(const wxString &question);

    bool CreateFor(wxWindow *parent) override;

private:
    wxCheckBox *check_ = nullptr;
    wxString question_;

    wxDECLARE_DYNAMIC_CLASS(DNAADialog);
};

// The worker's plain answers. A result the overwrite question does not give
// counts as Yes; the close box (cancel) stops the transfer.
phonora::OverwriteReply OverwriteReplyOf(int result, const wxString &newPath);
// Yes and No, with or without the box ticked; anything else is No.
phonora::ConvertReply ConvertReplyOf(int result);

// A file chooser's wildcard for a type's pattern ("*.jpg;*.jpeg"): each
// extension in lower and upper case, since the chooser tells letter case
// apart; every file ("*") when the pattern is empty.
wxString ChooserWildcard(const wxString &pattern);
