// The terms-of-use dialog: the product's logo, its terms, the language
// choice and the option to show this screen at every start.
//
// Results: 5100 accepted, 5101 declined (Cancel, Escape), 5009 the language
// was changed at start-up and the dialog must be shown again in it. Shown
// from the main dialog (with a parent), a language change is only stored and
// takes effect at the next start.
#pragma once

#include <wx/dialog.h>

class wxCheckBox;
class wxChoice;

class LicenseDlg : public wxDialog {
public:
    enum : int {
        ID_DIALOG = 10000,
        ID_LOGO = 10001,
        ID_TERMS = 10002,
        ID_LANGUAGE_LABEL = 10003,
        ID_LANGUAGE = 10004,
        ID_SHOW_AT_STARTUP = 10005,
    };

    LicenseDlg() = default;
    LicenseDlg(wxWindow *parent, wxWindowID id, const wxString &title, const wxPoint &pos = wxDefaultPosition,
               const wxSize &size = wxSize(400, 300), long style = wxCAPTION | wxDIALOG_NO_PARENT);

    bool Create(wxWindow *parent, wxWindowID id, const wxString &title,
                const wxPoint &pos = wxDefaultPosition, const wxSize &size = wxSize(400, 300),
                long style = wxCAPTION | wxDIALOG_NO_PARENT);

    wxChoice *languageChoice() const { return language_; }
    wxCheckBox *showAtStartup() const { return showAtStartup_; }

private:
    void OnOk(wxCommandEvent &event);
    void OnCancel(wxCommandEvent &event);
    void OnLanguage(wxCommandEvent &event);

    wxChoice *language_ = nullptr;
    wxCheckBox *showAtStartup_ = nullptr;

    wxDECLARE_DYNAMIC_CLASS(LicenseDlg);
};
