/*
 * Draws its own flat button: a picture with a label, or, when IsLink() holds, blue underlined
 * text. Mouse events track hover and press, with the mouse captured between press and release. A
 * release inside after a press, or Space or Enter, sends wxEVT_BUTTON through Click. OnPaint draws
 * everything from that state.
 */
#include "app/ImageButton.h"

#include <wx/dcbuffer.h>
#include <wx/settings.h>

// Shared by every image button: a mouse press on any of them clears it, which hides the focus
// rectangle on all of them.
bool ImageButton::s_keyboardInUse = false;

ImageButton::ImageButton(wxWindow *parent, wxWindowID id, const wxString &label,
                         const wxBitmapBundle &picture, const wxSize &margins, const wxString &name)
    : picture_(picture), margins_(margins) {
    // OnPaint clears and fills the whole area itself, so the toolkit does not erase the background
    // first.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Create(parent, id, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxWANTS_CHARS, wxDefaultValidator,
           name);
    // Calls wxControl's own SetLabel: this class's override would also invalidate the best size
    // and refresh before any size is set.
    wxControl::SetLabel(label);
    if (IsLink()) {
        SetForegroundColour(wxTheColourDatabase->Find("BLUE"));
        SetFont(GetFont().Underlined());
        SetCursor(wxCursor(wxCURSOR_HAND));
    }
    SetInitialSize();

    Bind(wxEVT_PAINT, &ImageButton::OnPaint, this);
    Bind(wxEVT_ENTER_WINDOW, &ImageButton::OnMouse, this);
    Bind(wxEVT_LEAVE_WINDOW, &ImageButton::OnMouse, this);
    Bind(wxEVT_LEFT_DOWN, &ImageButton::OnMouse, this);
    Bind(wxEVT_LEFT_DCLICK, &ImageButton::OnMouse, this);
    Bind(wxEVT_LEFT_UP, &ImageButton::OnMouse, this);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent &) {
        // A lost capture ends the press without a click.
        pressed_ = false;
        Refresh();
    });
    Bind(wxEVT_KEY_DOWN, &ImageButton::OnKey, this);

    Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent &e) {
        Refresh();
        e.Skip();
    });
    Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent &e) {
        Refresh();
        e.Skip();
    });
}

void ImageButton::SetLabel(const wxString &label) {
    wxControl::SetLabel(label);
    InvalidateBestSize();
    Refresh();
}

bool ImageButton::Enable(bool enable) {
    // Returns false, changing nothing, when the button was already in the requested state.
    if (!wxControl::Enable(enable))
        return false;
    if (!enable) {
        // A disabled button drops its hover and press and gives up the mouse capture, so it cannot
        // stay drawn pressed.
        hover_ = pressed_ = false;
        if (HasCapture())
            ReleaseMouse();
    }
    Refresh();
    return true;
}

wxSize ImageButton::DoGetBestClientSize() const {
    int textWidth = 0, textHeight = 0;
    GetTextExtent(wxControl::RemoveMnemonics(GetLabel()), &textWidth, &textHeight);
    if (IsLink())
        return wxSize(textWidth + 4, textHeight + 4);
    // With margins (4, 3), a 16×16 picture and a 60×15 label, the width is 4+16+4+60+8 = 92 and
    // the height is max(16, 15)+6 = 22.
    const wxSize pictureSize = picture_.GetPreferredLogicalSizeFor(this);
    // margin | picture | margin | label | margin, with the label's own margin
    // above and below.
    return wxSize(margins_.x + pictureSize.x + margins_.x + textWidth + margins_.x * 2,
                  std::max(pictureSize.y, textHeight) + margins_.y * 2);
}

void ImageButton::Click() {
    if (!IsEnabled())
        return;
    wxCommandEvent event(wxEVT_BUTTON, GetId());
    event.SetEventObject(this);
    ProcessWindowEvent(event);
}

void ImageButton::OnMouse(wxMouseEvent &event) {
    const wxEventType type = event.GetEventType();
    if (type == wxEVT_ENTER_WINDOW) {
        hover_ = IsEnabled();
    } else if (type == wxEVT_LEAVE_WINDOW) {
        hover_ = false;
    } else if (type == wxEVT_LEFT_DOWN || type == wxEVT_LEFT_DCLICK) {
        s_keyboardInUse = false;
        if (IsEnabled()) {
            pressed_ = true;
            // The capture sends the release here even when it happens off the button.
            if (!HasCapture())
                CaptureMouse();
            if (!IsLink())
                SetFocus();
        }
    } else if (type == wxEVT_LEFT_UP) {
        const bool wasPressed = pressed_;
        pressed_ = false;
        if (HasCapture())
            ReleaseMouse();
        // Clicks only when the press began here and the release lands inside, so dragging off the
        // button cancels the click.
        if (wasPressed && GetClientRect().Contains(event.GetPosition())) {
            Refresh();
            Click();
            // Returns at once, skipping the final Refresh, because the repaint was already queued
            // before the click's handlers ran.
            return;
        }
    }
    Refresh();
}

void ImageButton::OnKey(wxKeyEvent &event) {
    switch (event.GetKeyCode()) {
    case WXK_SPACE:
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER:
        // Space and Enter click on key down, with no pressed look.
        Click();
        return;
    default:
        // Let the dialog move the focus with Tab and the arrows.
        if (!HandleAsNavigationKey(event))
            event.Skip();
    }
}

void ImageButton::OnPaint(wxPaintEvent &) {
    wxAutoBufferedPaintDC dc(this);
    const wxRect area = GetClientRect();
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();

    const bool enabled = IsEnabled();
    // When the button is pressed with the pointer still over it, the picture and label shift one
    // pixel down and right.
    const int shift = pressed_ && hover_ ? 1 : 0;
    if (!IsLink() && (hover_ || pressed_)) {
        // Flat until the pointer is over it: then it stands out as a button.
        const wxColour face = GetBackgroundColour();
        const wxColour fill = pressed_ && hover_ ? face.ChangeLightness(88) : face.ChangeLightness(106);
        dc.SetBrush(wxBrush(fill));
        dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW)));
        dc.DrawRoundedRectangle(wxRect(area).Deflate(1), 4);
    }

    wxColour textColour = GetForegroundColour();
    if (!enabled)
        textColour = wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT);
    else if (IsLink() && hover_)
        textColour = textColour.ChangeLightness(70);
    dc.SetTextForeground(textColour);
    dc.SetFont(GetFont());

    wxRect textRect = area;
    if (!IsLink()) {
        const wxSize pictureSize = picture_.GetPreferredLogicalSizeFor(this);
        wxBitmap bitmap = picture_.GetBitmapFor(this);
        if (!enabled)
            bitmap = bitmap.ConvertToDisabled();
        const int y = area.y + (area.height - pictureSize.y) / 2 + shift;
        dc.DrawBitmap(bitmap, area.x + margins_.x + shift, y, true);
        // In the size example the text starts at 4+16+4 = 24.
        textRect.x = area.x + margins_.x * 2 + pictureSize.x + shift;
        textRect.width = area.GetRight() - textRect.x - margins_.x;
        textRect.y += shift;
    }
    // The mnemonic letter is underlined, the "&" itself not drawn.
    wxString text;
    // FindAccelIndex puts the label without its "&" into `text` and returns the index of the
    // letter to underline, or -1.
    const int accel = wxControl::FindAccelIndex(GetLabel(), &text);
    dc.DrawLabel(text, textRect, wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL, accel);

    if (HasFocus() && s_keyboardInUse) {
        const wxRect focus = IsLink() ? area : wxRect(area).Deflate(3);
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        dc.SetPen(wxPen(textColour, 1, wxPENSTYLE_DOT));
        dc.DrawRectangle(focus);
    }
}
