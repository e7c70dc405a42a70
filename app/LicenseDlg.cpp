/*
 * Builds and runs the terms-of-use dialog. It starts from the stored language and show-at-startup
 * settings. OK saves the checkbox and ends with kResultOk, and Cancel ends with kResultCancel.
 * Picking a language stores it at once. With a parent window it only warns; without one it
 * switches the running locale and ends with kResultShowTermsAgain.
 */
#include "app/LicenseDlg.h"
#include "app/CatalogLabels.h"

#include "app/AppLocale.h"
#include "app/Artwork.h"
#include "app/LanguageChoice.h"
#include "base/ModalResults.h"
#include "app/Settings.h"
#include "app/Text.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

wxIMPLEMENT_DYNAMIC_CLASS(LicenseDlg, wxDialog);

LicenseDlg::LicenseDlg(wxWindow *parent, wxWindowID id, const wxString &title, const wxPoint &pos,
                       const wxSize &size, long style) {
    Create(parent, id, title, pos, size, style);
}

bool LicenseDlg::Create(wxWindow *parent, wxWindowID id, const wxString &title, const wxPoint &pos,
                        const wxSize &size, long style) {
    // If the base dialog fails, false is returned before any child control is made.
    if (!wxDialog::Create(parent, id, title, pos, size, style, "dialog"))
        return false;
    SetIcons(ProgramIcons());

    auto *top = new wxBoxSizer(wxVERTICAL);
    top->Add(new wxStaticBitmap(this, ID_LOGO, ArtworkBundle("LOGO_VOXA", wxSize(534, 34)), wxDefaultPosition,
                                wxSize(534, 34), 0, "staticBitmap"),
             0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

    // The license text is a format string filled by FormatText with three arguments; the last two
    // are the same catalog string.
    const wxString terms =
        FormatText(Tr("IDS_LICENSE"), Tr("IDS_VELNO"), Tr("IDS_VELNO_COM"), Tr("IDS_VELNO_COM"));
    top->Add(new wxTextCtrl(this, ID_TERMS, terms, wxDefaultPosition, wxSize(-1, 150),
                            wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH2, wxDefaultValidator, "text"),
             1, wxEXPAND | wxALL, 5);

    auto *row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticText(this, ID_LANGUAGE_LABEL, Tr("Language: ")), 0, wxALIGN_CENTER_VERTICAL | wxALL,
             5);
    language_ = new wxChoice(this, ID_LANGUAGE);
    row->Add(language_, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    showAtStartup_ = new wxCheckBox(this, ID_SHOW_AT_STARTUP, Tr("&Show this screen at startup"),
                                    wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "check");
    row->Add(showAtStartup_, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    // A 5×5 spacer separates the checkbox from the buttons.
    row->Add(5, 5);
    auto *ok = MakeCatalogButton(this, wxID_OK, Tr("&OK"));
    row->Add(ok, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    row->Add(MakeCatalogButton(this, wxID_CANCEL, Tr("&Cancel")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    top->Add(row, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    // OK is the default button, so Enter accepts the terms.
    ok->SetDefault();

    AppLocale *locale = AppLocale::Current();
    // The stored setting wins; without it, the running locale's 2.8 identifier is used, or 0 (the
    // system language) when there is no locale.
    const int running = locale ? locale->Language28() : 0;
    const int language = static_cast<int>(ReadConfigInt(Key::Language, running));
    if (locale)
        FillLanguageChoice(language_, language, locale->CatalogFolder());

    SetSizer(top);
    // Sets the dialog's minimum size from its children before the layout and centring.
    top->SetSizeHints(this);
    Layout();
    Centre(wxBOTH);

    showAtStartup_->SetValue(ReadConfigBool(Key::ShowSplash, true));
    SetFocus();
    // The dialog is focused first, then OK, so the keyboard starts on the OK button.
    ok->SetFocus();

    Bind(wxEVT_BUTTON, &LicenseDlg::OnOk, this, wxID_OK);
    Bind(wxEVT_BUTTON, &LicenseDlg::OnCancel, this, wxID_CANCEL);
    Bind(wxEVT_CHOICE, &LicenseDlg::OnLanguage, this, ID_LANGUAGE);
    return true;
}

void LicenseDlg::OnOk(wxCommandEvent &) {
    // The checkbox is stored only on OK; Cancel leaves the stored value as it was.
    WriteConfigBool(Key::ShowSplash, showAtStartup_->GetValue());
    EndModal(kResultOk);
}

void LicenseDlg::OnCancel(wxCommandEvent &) { EndModal(kResultCancel); }

void LicenseDlg::OnLanguage(wxCommandEvent &) {
    // -1 when nothing is selected, which leaves everything unchanged.
    const int language = LanguageOfChoiceEntry(language_, language_->GetSelection());
    if (language < 0)
        return;
    // The language is stored before OK or Cancel, so Cancel does not undo it.
    WriteConfigInt(Key::Language, language);
    // Opened from the main dialog: the running locale is not changed, only the warning is shown.
    if (GetParent()) {
        ShowMessageBox(Tr("IDS_LANGUAGE_WARNING"), wxEmptyString, wxOK | wxCENTRE, nullptr);
        return;
    }
    // At start-up: the catalogs are switched now and the caller is told to show the dialog again,
    // now in the new language.
    if (AppLocale *locale = AppLocale::Current())
        locale->SelectLanguage(language);
    EndModal(kResultShowTermsAgain);
}
