// The main dialog's image buttons and text links: a picture with its label
// to the right, flat until the pointer is over it, and the ordinary button
// command (wxEVT_BUTTON with the control's id) on a click, Space or Enter.
// Without a picture it is a text link: blue, underlined, hand cursor.
#pragma once

#include <wx/bmpbndl.h>
#include <wx/control.h>

class ImageButton : public wxControl {
public:
    ImageButton(wxWindow *parent, wxWindowID id, const wxString &label, const wxBitmapBundle &picture,
                const wxSize &margins = wxSize(5, 5), const wxString &name = "imageButton");

    bool IsLink() const { return !picture_.IsOk(); }
    bool Enable(bool enable = true) override;
    bool AcceptsFocus() const override { return IsEnabled(); }
    bool HasTransparentBackground() override { return false; }
    void SetLabel(const wxString &label) override;

    // Sends the button command, as a click does.
    void Click();
    // The focus mark is drawn only once the keyboard has been used (a key
    // pressed anywhere in the dialog); the dialog reports key presses here.
    static void NoteKeyboardUse() { s_keyboardInUse = true; }

protected:
    wxSize DoGetBestClientSize() const override;

private:
    void OnPaint(wxPaintEvent &event);
    void OnMouse(wxMouseEvent &event);
    void OnKey(wxKeyEvent &event);

    static bool s_keyboardInUse;

    wxBitmapBundle picture_;
    wxSize margins_;
    bool hover_ = false;
    bool pressed_ = false;
};
