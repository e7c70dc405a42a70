/*
 * Builds the two questions a transfer's worker asks and turns their results into the worker's
 * plain replies. Each dialog keeps its data from the constructor and makes its window in
 * CreateFor. Every answer button, the close box and Escape end the modal loop with a kResult
 * value, so the caller reads ShowModal's result and, after a rename, newPath. OverwriteReplyOf and
 * ConvertReplyOf translate those results, and ChooserWildcard builds the rename chooser's filter
 * from a type's pattern.
 */
#include "objects/QuestionDialogs.h"

#include "app/Artwork.h"
#include "base/ModalResults.h"
#include "app/Text.h"
#include "types/ObjectTypes.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/tokenzr.h>

wxIMPLEMENT_DYNAMIC_CLASS(ConfirmOverwriteDlg, wxDialog);
wxIMPLEMENT_DYNAMIC_CLASS(DNAADialog, wxDialog);

namespace {

// Both questions can be resized by the user.
constexpr long kQuestionStyle = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER;

}  // namespace

ConfirmOverwriteDlg::ConfirmOverwriteDlg(const wxString &fileName, const wxString &folder)
    : fileName_(fileName), folder_(folder) {}

// Returns false when the window cannot be made, before any control exists.
bool ConfirmOverwriteDlg::CreateFor(wxWindow *parent) {
    if (!Create(parent, ID_DIALOG, Tr("Confirm file replace"), wxDefaultPosition, wxSize(400, 300),
                kQuestionStyle, "dialog"))
        return false;

    auto *top = new wxBoxSizer(wxVERTICAL);
    auto *question = new wxBoxSizer(wxHORIZONTAL);
    question->Add(new wxStaticBitmap(this, wxID_ANY, ArtworkBundle("replace", wxSize(32, 32)),
                                     wxDefaultPosition, wxSize(32, 32), 0, "staticBitmap"),
                  0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    message_ =
        new wxStaticText(this, wxID_STATIC, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, "staticText");
    question->Add(message_, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    top->Add(question, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

    auto *buttons = new wxBoxSizer(wxHORIZONTAL);
    const struct {
        int id;
        const char *label;
    } answers[] = {{ID_YES, "&Yes"},
                   {ID_ALL, "&All"},
                   {ID_RENAME, "&Rename"},
                   {ID_SKIP, "&Skip"},
                   {ID_CANCEL, "&Cancel"}};
    // The table always holds ID_YES, so yes is set before SetDefault is called.
    wxButton *yes = nullptr;
    for (const auto &answer : answers) {
        auto *button = new wxButton(this, answer.id, Tr(answer.label));
        buttons->Add(button, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
        if (answer.id == ID_YES)
            yes = button;
    }
    top->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL);
    // Enter answers the question as it is put: replace this file.
    yes->SetDefault();
    yes->SetFocus();

    SetSizer(top);
    top->SetSizeHints(this);
    Centre(wxBOTH);
    message_->SetLabel(
        TrFormat("This directory already contains a file named '%s'.\nDo you want to replace the "
                 "existing file with the file from the mobile ?",
                 fileName_));
    Fit();

    // Rename is left out of this table because its button runs OnRename, which ends the dialog
    // only once a path has been chosen.
    const std::pair<int, int> results[] = {
        {ID_YES, kResultYes}, {ID_ALL, kResultAll}, {ID_SKIP, kResultNo}, {ID_CANCEL, kResultCancel}};
    for (const auto &[id, result] : results)
        Bind(
            wxEVT_BUTTON, [this, result](wxCommandEvent &) { EndModal(result); }, id);
    // Escape acts as the Cancel button and ends with kResultCancel.
    SetEscapeId(ID_CANCEL);
    Bind(wxEVT_BUTTON, &ConfirmOverwriteDlg::OnRename, this, ID_RENAME);
    // The close box ends with kResultCancel rather than the default close handling.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent &) { EndModal(kResultCancel); });
    return true;
}

// The filter is built from the existing file's extension: its type id, that type's pattern, and
// the upper-case extension. wxFD_OVERWRITE_PROMPT lets the chooser itself confirm replacing a file
// at the chosen path.
void ConfirmOverwriteDlg::OnRename(wxCommandEvent &) {
    const wxString extension = wxFileName(fileName_).GetExt();
    const std::wstring wideExtension = extension.ToStdWstring();
    const std::int32_t typeId = phonora::GetTypeIdFromExtension(wideExtension.c_str());
    const wxString pattern(phonora::GetPatternForTypeId(typeId, wideExtension.c_str()));
    const wxString filter =
        TrFormat("IDS_SAVE_FILTERS", extension.Upper(), pattern, ChooserWildcard(pattern));
    wxFileDialog chooser(this, Tr("IDS_SAVE_OBJECT_AS"), folder_, fileName_, filter,
                         wxFD_SAVE | wxFD_OVERWRITE_PROMPT, wxDefaultPosition, wxDefaultSize, "filedlg");
    if (chooser.ShowModal() != wxID_OK || chooser.GetPath().empty())
        return;  // the question stays open
    // On success fileName_ becomes the chosen name, so fileName() and newPath() both describe the
    // renamed target.
    newPath_ = chooser.GetPath();
    fileName_ = wxFileName(newPath_).GetFullName();
    EndModal(kResultRename);
}

DNAADialog::DNAADialog(const wxString &question) : question_(question) {}

bool DNAADialog::CreateFor(wxWindow *parent) {
    if (!Create(parent, ID_DIALOG, Tr("Phonora"), wxDefaultPosition, wxSize(400, 300), kQuestionStyle,
                "dialog"))
        return false;

    auto *top = new wxBoxSizer(wxHORIZONTAL);
    auto *column = new wxBoxSizer(wxVERTICAL);
    column->Add(
        new wxStaticText(this, wxID_STATIC, question_, wxDefaultPosition, wxDefaultSize, 0, "staticText"), 0,
        wxALL, 5);
    // The box is read only when Yes or No ends the dialog.
    check_ = new wxCheckBox(this, ID_CHECK, Tr("&Do not ask this question anymore"), wxDefaultPosition,
                            wxDefaultSize, 0, wxDefaultValidator, "check");
    column->Add(check_, 0, wxALL, 5);
    auto *buttons = new wxBoxSizer(wxHORIZONTAL);
    auto *yes = new wxButton(this, ID_YES, Tr("&Yes"));
    buttons->Add(yes, 0, wxALIGN_BOTTOM | wxALL, 5);
    buttons->Add(new wxButton(this, ID_NO, Tr("&No")), 0, wxALIGN_BOTTOM | wxALL, 5);
    yes->SetDefault();  // Enter says yes, as the button under the question
    yes->SetFocus();
    column->Add(buttons, 0, wxALIGN_RIGHT | wxTOP, 5);
    top->Add(column, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    SetSizer(top);
    top->SetSizeHints(this);
    Centre(wxBOTH);

    // A ticked box turns Yes into kResultYesDontAsk and No into kResultNoDontAsk.
    Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent &) { EndModal(check_->IsChecked() ? kResultYesDontAsk : kResultYes); }, ID_YES);
    Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent &) { EndModal(check_->IsChecked() ? kResultNoDontAsk : kResultNo); }, ID_NO);
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent &) { EndModal(kResultCancel); });
    // Escape is the close box: no, and the box is not read.
    SetEscapeId(wxID_NONE);
    // Any other key is passed on, so Enter and Tab still reach the buttons.
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent &event) {
        if (event.GetKeyCode() == WXK_ESCAPE)
            EndModal(kResultCancel);
        else
            event.Skip();
    });
    return true;
}

// Only Rename carries a path, and that path is given as UTF-8. Every other reply leaves it empty.
phonora::OverwriteReply OverwriteReplyOf(int result, const wxString &newPath) {
    using phonora::OverwriteAnswer;
    switch (result) {
    case kResultAll:
        return {OverwriteAnswer::YesToAll, {}};
    case kResultNo:
        return {OverwriteAnswer::No, {}};
    case kResultCancel:
        return {OverwriteAnswer::Cancel, {}};
    case kResultRename:
        return {OverwriteAnswer::Rename, newPath.utf8_string()};
    default:
        return {OverwriteAnswer::Yes, {}};
    }
}

// The first value is the yes answer and the second records whether the box was ticked. For
// example, kResultNoDontAsk gives {false, true}.
phonora::ConvertReply ConvertReplyOf(int result) {
    switch (result) {
    case kResultYes:
        return {true, false};
    case kResultYesDontAsk:
        return {true, true};
    case kResultNoDontAsk:
        return {false, true};
    default:
        return {false, false};
    }
}

// Example: "*.jpg;*.jpeg" gives "*.jpg;*.JPG;*.jpeg;*.JPEG". Empty parts from repeated separators
// are skipped, so a pattern of only ";" falls back to "*".
wxString ChooserWildcard(const wxString &pattern) {
    wxString wildcard;
    wxStringTokenizer parts(pattern, ";", wxTOKEN_STRTOK);
    while (parts.HasMoreTokens()) {
        const wxString part = parts.GetNextToken();
        for (const wxString &form : {part.Lower(), part.Upper()}) {
            // Wrapping both sides in ';' matches whole entries only, so "*.jp" is not taken as
            // already present in "*.jpg". A part without letters, such as "*", is added once.
            if (wildcard.empty())
                wildcard = form;
            else if (!(";" + wildcard + ";").Contains(";" + form + ";"))
                wildcard += ";" + form;
        }
    }
    return wildcard.empty() ? wxString("*") : wildcard;
}
