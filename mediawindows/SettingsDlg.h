// The settings dialog: for each conversion (PCM copies of AMR and ADPCM
// sounds, MP4 copies of videos) never, ask or always, the program's
// language, and whether the object browser previews the selected picture.
//
// It edits the main dialog's ConverterChoice records in place. OK stores the
// modes of the rows it shows (a video row only when an encoder is installed,
// so a stored video mode survives an encoder that is missing for a while) and
// the language; a new language is switched to at once, so windows opened
// afterwards use it. Cancel and the close box change nothing.
//
// Main thread only; modal over the main dialog, so no transfer uses the
// records while it is open.
#pragma once

#include "app/ConverterChoice.h"

#include <wx/dialog.h>

class wxCheckBox;
class wxChoice;
class wxStaticText;

class SettingsDlg : public wxDialog {
public:
    enum : int {
        ID_DIALOG = 10021,
        ID_AMR = 10022,
        ID_ADPCM = 10023,
        ID_VIDEO = 10023,  // shares the ADPCM choice's id: controls are reached through members
        ID_LANGUAGE = 10024,
        ID_PREVIEW = 10025,
        ID_HELP = 10027,
        ID_LINE = 5105,
    };

    // The three records of the main dialog.
    struct Records {
        ConverterChoice *adpcm2pcm = nullptr;
        ConverterChoice *amr2pcm = nullptr;
        ConverterChoice *vdrx = nullptr;
    };

    SettingsDlg() = default;
    SettingsDlg(wxWindow *parent, const Records &records, wxWindowID id, const wxString &title,
                const wxPoint &pos = wxDefaultPosition, const wxSize &size = wxSize(400, 300),
                long style = wxDEFAULT_DIALOG_STYLE);

    bool Create(wxWindow *parent, const Records &records, wxWindowID id, const wxString &title,
                const wxPoint &pos = wxDefaultPosition, const wxSize &size = wxSize(400, 300),
                long style = wxDEFAULT_DIALOG_STYLE);

    wxChoice *adpcmChoice() const { return adpcm_; }
    wxChoice *amrChoice() const { return amr_; }
    // Null when no video encoder is installed.
    wxChoice *videoChoice() const { return video_; }
    // The line naming the encoder under the video row, or null.
    wxStaticText *encoderNote() const { return encoderNote_; }
    wxChoice *languageChoice() const { return language_; }
    wxCheckBox *previewBox() const { return preview_; }
    int languageAtOpen() const { return languageAtOpen_; }

private:
    void OnOk(wxCommandEvent &event);
    void OnCancel(wxCommandEvent &event);
    void OnHelp(wxCommandEvent &event);

    Records records_;
    wxChoice *adpcm_ = nullptr;
    wxChoice *amr_ = nullptr;
    wxChoice *video_ = nullptr;
    wxChoice *language_ = nullptr;
    wxCheckBox *preview_ = nullptr;
    wxStaticText *encoderNote_ = nullptr;
    int languageAtOpen_ = 0;

    wxDECLARE_DYNAMIC_CLASS(SettingsDlg);
};
