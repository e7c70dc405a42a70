/*
 * Lets the user set each sound and video conversion to never, ask or always, pick the program's
 * language, and switch the picture preview on or off. Create reads the caller's ConverterChoice
 * records and the stored settings into choice rows. OnOk writes them back and saves each record,
 * stores the preview flag and the language, and switches the running locale when the language
 * differs from the one read at opening. Cancel only ends the modal loop, so the records keep their
 * earlier modes.
 */
#include "mediawindows/SettingsDlg.h"
#include "app/CatalogLabels.h"

#include "app/AppLocale.h"
#include "app/Artwork.h"
#include "app/HelpBook.h"
#include "app/LanguageChoice.h"
#include "base/ModalResults.h"
#include "app/Settings.h"
#include "app/Text.h"
#include "base/DataFolder.h"
#include "app/VideoEncoderSetting.h"

#include <algorithm>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>

wxIMPLEMENT_DYNAMIC_CLASS(SettingsDlg, wxDialog);

namespace {

// Builds a three-item choice whose selection index is the record's mode. A null record, or a mode
// outside 0..2, starts at Ask: a stored mode of 5 selects index 1.
wxChoice *MakeModeChoice(wxWindow *parent, wxWindowID id, const ConverterChoice *record) {
    auto *choice = new wxChoice(parent, id);
    // The item index is the mode: 0 never, 1 ask, 2 always.
    for (const char *key : {"IDS_TSS_NEVER", "IDS_TSS_ASK", "IDS_TSS_ALWAYS"})
        choice->Append(Tr(key));
    const int mode = record ? record->mode : ConverterChoice::Ask;
    choice->SetSelection(mode >= 0 && mode <= 2 ? mode : ConverterChoice::Ask);
    return choice;
}

// An index outside the three modes counts as ask.
int ModeOfSelection(const wxChoice *choice) {
    // GetSelection gives wxNOT_FOUND (-1) when nothing is selected, so an empty selection maps to
    // Ask here.
    const int index = choice->GetSelection();
    return index >= 0 && index < 3 ? index : ConverterChoice::Ask;
}

}  // namespace

SettingsDlg::SettingsDlg(wxWindow *parent, const Records &records, wxWindowID id, const wxString &title,
                         const wxPoint &pos, const wxSize &size, long style) {
    // Runs the second step of two-step construction, so the default-constructed dialog and this
    // one end up built the same way.
    Create(parent, records, id, title, pos, size, style);
}

bool SettingsDlg::Create(wxWindow *parent, const Records &records, wxWindowID id, const wxString &title,
                         const wxPoint &pos, const wxSize &size, long style) {
    if (!wxDialog::Create(parent, id, title, pos, size, style, "dialog"))
        return false;
    SetIcons(ProgramIcons());
    // Only the three pointers are copied, so OnOk writes through them into the caller's records.
    records_ = records;

    auto *top = new wxBoxSizer(wxVERTICAL);
    // Puts a translated label and its choice on one horizontal line, right-aligned in the column,
    // so the choices form a right-hand edge.
    const auto row = [&](const char *label, wxChoice *choice) {
        auto *line = new wxBoxSizer(wxHORIZONTAL);
        line->Add(
            new wxStaticText(this, wxID_STATIC, Tr(label), wxDefaultPosition, wxDefaultSize, 0, "staticText"),
            0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
        line->Add(choice, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
        top->Add(line, 0, wxALIGN_RIGHT | wxALL, 1);
    };

    amr_ = MakeModeChoice(this, ID_AMR, records_.amr2pcm);
    adpcm_ = MakeModeChoice(this, ID_ADPCM, records_.adpcm2pcm);
    row("&Create a WAV/PCM version of AMR sounds:", amr_);
    row("Create a WAV/PCM version of A&DPCM sounds:", adpcm_);

    // With no encoder found, video_ stays null and OnOk skips the video record, so its stored mode
    // is left as it was.
    if (const auto encoder = FindInstalledVideoEncoder()) {
        video_ = MakeModeChoice(this, ID_VIDEO, records_.vdrx);
        row("Convert video to MP4:", video_);
        // Which encoder will do the work: the maker's, or ffmpeg in its place.
        const wxString name = encoder->kind == phonora::VideoEncoder::Kind::Maker ? "Vidorix" : "ffmpeg";
        encoderNote_ = new wxStaticText(this, wxID_STATIC, TrFormat("Video encoder: %s", name),
                                        wxDefaultPosition, wxDefaultSize, 0, "staticText");
        // The tooltip gives the full path of the encoder that was found.
        encoderNote_->SetToolTip(wxString::FromUTF8(encoder->path));
        top->Add(encoderNote_, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 6);
    }

    language_ = new wxChoice(this, ID_LANGUAGE);
    AppLocale *locale = AppLocale::Current();
    // The stored language, read with default 0, is what OnOk compares against. The list below
    // preselects the stored language, or the running locale's language when none is stored.
    languageAtOpen_ = static_cast<int>(ReadConfigInt(Key::Language, 0));
    const int running = locale ? locale->Language28() : 0;
    FillLanguageChoice(language_, static_cast<int>(ReadConfigInt(Key::Language, running)),
                       locale ? locale->CatalogFolder() : wxString::FromUTF8(phonora::DataFolder()) + "/lang");
    row("&Language:", language_);

    // The choices share one width, so that the right-aligned rows line up.
    int width = 0;
    // The first pass finds the widest best size and the second applies it as every choice's
    // minimum width. Null choices, such as a missing video row, are skipped in both passes.
    for (wxChoice *choice : {amr_, adpcm_, video_, language_})
        if (choice)
            width = std::max(width, choice->GetBestSize().x);
    for (wxChoice *choice : {amr_, adpcm_, video_, language_})
        if (choice)
            choice->SetMinSize(wxSize(width, -1));

    preview_ = new wxCheckBox(this, ID_PREVIEW, Tr("Show a &preview of the selected picture in the object list"));
    preview_->SetValue(PreviewSetting());
    top->Add(preview_, 0, wxALIGN_RIGHT | wxALL, 6);

    top->Add(new wxStaticLine(this, ID_LINE, wxDefaultPosition, wxSize(375, -1), wxLI_HORIZONTAL), 0,
             wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

    auto *buttons = new wxBoxSizer(wxHORIZONTAL);
    // The OK button's id is kResultOk, which is the id the wxEVT_BUTTON binding below listens for.
    wxButton *ok = MakeCatalogButton(this, kResultOk, Tr("&OK"));
    buttons->Add(new wxButton(this, ID_HELP, Tr("&Help")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 3);
    buttons->Add(ok, 0, wxALIGN_CENTER_VERTICAL | wxALL, 3);
    buttons->Add(MakeCatalogButton(this, kResultCancel, Tr("&Cancel")), 0, wxALIGN_CENTER_VERTICAL | wxALL,
                 3);
    top->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 5);
    // Makes Enter press OK.
    ok->SetDefault();

    SetSizer(top);
    // Sets the dialog's minimum size to what the sizer needs, so the 400x300 default never clips
    // the rows.
    top->SetSizeHints(this);
    Layout();
    Centre(wxBOTH | wxCENTRE_ON_SCREEN);

    Bind(wxEVT_BUTTON, &SettingsDlg::OnOk, this, kResultOk);
    Bind(wxEVT_BUTTON, &SettingsDlg::OnCancel, this, kResultCancel);
    Bind(wxEVT_BUTTON, &SettingsDlg::OnHelp, this, ID_HELP);
    return true;
}

void SettingsDlg::OnOk(wxCommandEvent &) {
    // A row whose choice or record is null is skipped, so a dialog without the video row never
    // writes the video record.
    const std::pair<wxChoice *, ConverterChoice *> rows[] = {
        {adpcm_, records_.adpcm2pcm}, {amr_, records_.amr2pcm}, {video_, records_.vdrx}};
    for (const auto &[choice, record] : rows) {
        if (!choice || !record)
            continue;
        record->mode = ModeOfSelection(choice);
        // Each record is saved as soon as its mode is set, one record at a time.
        record->Save();
    }

    WriteConfigBool(Key::Preview, preview_->GetValue());

    // A negative result leaves both the stored language and the running locale unchanged.
    const int language = LanguageOfChoiceEntry(language_, language_->GetSelection());
    if (language >= 0) {
        WriteConfigInt(Key::Language, language);
        if (language != languageAtOpen_) {
            if (AppLocale *locale = AppLocale::Current())
                locale->SelectLanguage(language);
            // Keeps the languageAtOpen() accessor in step with the language now in use.
            languageAtOpen_ = language;
            ShowMessageBox(Tr("IDS_LANGUAGE_WARNING"), Tr("Phonora"), wxOK | wxCENTRE, nullptr);
        }
    }
    EndModal(kResultOk);
}

// Ends the modal loop without touching the records or the stored settings.
void SettingsDlg::OnCancel(wxCommandEvent &) { EndModal(kResultCancel); }

void SettingsDlg::OnHelp(wxCommandEvent &) { ShowHelpTopic("html/hidd_settingsdlg_dialog.htm"); }
