// The picture viewer: a JPEG just fetched from the phone, scaled into the
// window, with five lossless transforms (turns, mirrors, grey) done by
// jpegtran on the file itself.
#pragma once

#include <wx/dialog.h>
#include <wx/image.h>

class wxStaticBitmap;

class ShowPicture : public wxDialog {
public:
    enum : int {
        ID_DIALOG = 10300,
        ID_ROT270 = 10301,
        ID_FLIP_H = 10302,
        ID_FLIP_V = 10303,
        ID_GREYSCALE = 10304,
        ID_ROT90 = 10305,
    };

    ShowPicture() = default;
    // `titleFormat` is filled with the picture's width and height.
    ShowPicture(const wxString &titleFormat, const wxString &path, wxWindow *parent);

    // Scales the picture into the picture control.
    void FitPicture();
    // Runs jpegtran with one option ("-rotate 90") and shows the result;
    // false when nothing changed.
    bool ApplyTransform(const wxString &option);

    wxStaticBitmap *pictureControl() const { return picture_; }
    const wxImage &image() const { return image_; }

    // Where jpegtran is looked for (the PATH by default; tests point it elsewhere).
    static void SetToolSearchPath(const wxString &path);

private:
    void OnButton(wxCommandEvent &event);

    wxStaticBitmap *picture_ = nullptr;
    wxString path_;
    wxImage image_;

    wxDECLARE_DYNAMIC_CLASS(ShowPicture);
};
