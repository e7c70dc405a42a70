/*
 * Shows a picture file scaled to fit a resizable dialog, with five buttons that rewrite the file
 * in place through jpegtran and then reload and refit it. The constructor loads the image, builds
 * one button per kButtons entry, and refits after every resize. When jpegtran cannot be found, the
 * buttons are disabled and their tooltips say why. ApplyTransform runs the tool on a worker thread
 * while every window is disabled and the event loop keeps turning. The tool search path is
 * process-wide state behind a mutex, and SetToolSearchPath replaces the PATH variable for every
 * later lookup.
 */
#include "mediawindows/ShowPicture.h"
#include "app/CatalogLabels.h"

#include "app/Artwork.h"
#include "app/Text.h"
#include "base/Spawn.h"
#include "media/PictureTools.h"

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/utils.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

wxIMPLEMENT_DYNAMIC_CLASS(ShowPicture, wxDialog);

namespace {

// Guards g_searchPath and g_searchSet together, since SetToolSearchPath and SearchPath may run on
// different threads.
std::mutex g_searchLock;
wxString g_searchPath;  // empty: the PATH
// Once true, SearchPath returns g_searchPath exactly as set, even when empty, instead of reading
// PATH.
bool g_searchSet = false;

struct TransformButton {
    int id;
    const char *picture;
    const char *option;
    const char *tip;  // what it does, for its tooltip
};

// The array order is the left-to-right order of the buttons. Each option string is handed to
// TransformJpeg as the tool's arguments, and each tip is translated with Tr for the tooltip.
const TransformButton kButtons[] = {
    {ShowPicture::ID_FLIP_H, "flip_h", "-flip horizontal", "Mirror left to right"},
    {ShowPicture::ID_ROT270, "rot270", "-rotate 270", "Turn a quarter turn anticlockwise"},
    {ShowPicture::ID_GREYSCALE, "greyscale", "-grayscale", "Make the picture grey"},
    {ShowPicture::ID_ROT90, "rot90", "-rotate 90", "Turn a quarter turn clockwise"},
    {ShowPicture::ID_FLIP_V, "flip_v", "-flip vertical", "Mirror top to bottom"},
};

// Until a path is set, PATH is read again on every call; an unset PATH gives an empty string.
wxString SearchPath() {
    std::lock_guard<std::mutex> guard(g_searchLock);
    if (g_searchSet)
        return g_searchPath;
    const char *path = std::getenv("PATH");
    return path ? wxString::FromUTF8(path) : wxString();
}

}  // namespace

void ShowPicture::SetToolSearchPath(const wxString &path) {
    std::lock_guard<std::mutex> guard(g_searchLock);
    g_searchPath = path;
    g_searchSet = true;
}

ShowPicture::ShowPicture(const wxString &titleFormat, const wxString &path, wxWindow *parent)
    : path_(wxFileName(path).GetAbsolutePath()) {
    {
        wxLogNull quiet;  // an unreadable picture just shows nothing
        // On failure image_ is not Ok, so the title shows 0 x 0 and FitPicture shows an empty
        // bitmap.
        image_.LoadFile(path_, wxBITMAP_TYPE_ANY);
    }
    const int width = image_.IsOk() ? image_.GetWidth() : 0;
    const int height = image_.IsOk() ? image_.GetHeight() : 0;
    // The title format is filled with the width and height in that order, for example 640 and 480.
    Create(parent, ID_DIALOG, FormatText(titleFormat, width, height), wxDefaultPosition, wxSize(400, 300),
           wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, "dialog");

    auto *top = new wxBoxSizer(wxVERTICAL);
    picture_ = new wxStaticBitmap(this, wxID_STATIC, wxBitmap(), wxDefaultPosition, wxSize(240, 320), 0,
                                  "staticBitmap");
    top->Add(picture_, 1, wxEXPAND | wxALL, 5);
    auto *row = new wxBoxSizer(wxHORIZONTAL);
    // The transforms are jpegtran's: without it the buttons say why they
    // cannot be used.
    const bool tool = phonora::FindOnPath("jpegtran", SearchPath().utf8_string()).has_value();
    for (const TransformButton &b : kButtons) {
        auto *button = new wxBitmapButton(this, b.id, ArtworkBundle(b.picture, wxSize(16, 16)));
        button->SetToolTip(
            tool ? Tr(b.tip)
                 : TrFormat("%1$s: jpegtran is needed (package libjpeg-turbo-progs) and is not installed.",
                            Tr(b.tip)));
        // The buttons are enabled only when jpegtran was found on the search path.
        button->Enable(tool);
        row->Add(button, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
        Bind(wxEVT_BUTTON, &ShowPicture::OnButton, this, b.id);
    }
    top->Add(row, 0, wxALIGN_CENTER_HORIZONTAL);
    top->Add(MakeCatalogButton(this, wxID_OK, Tr("&OK")), 0, wxALIGN_CENTER_HORIZONTAL | wxBOTTOM, 5);
    SetSizer(top);
    top->SetSizeHints(this);
    Centre(wxBOTH);
    // Skip lets the sizer handle the resize as usual, and CallAfter delays the refit until that
    // layout has given picture_ its new size.
    Bind(wxEVT_SIZE, [this](wxSizeEvent &event) {
        event.Skip();
        CallAfter([this] { FitPicture(); });
    });
    FitPicture();
}

void ShowPicture::FitPicture() {
    // Layout runs first so that picture_'s size is the room the sizer gives it now.
    Layout();
    const wxSize room = picture_->GetSize();
    if (!image_.IsOk()) {
        picture_->SetBitmap(wxBitmap());
        return;
    }
    // When FitPictureSize returns nothing, the bitmap already shown is kept.
    const auto fitted = phonora::FitPictureSize({image_.GetWidth(), image_.GetHeight()}, {room.x, room.y});
    if (!fitted)
        return;
    picture_->SetBitmap(wxBitmap(image_.Scale(fitted->width, fitted->height, wxIMAGE_QUALITY_NORMAL)));
    // The control keeps the room the sizer gave it, not the picture's size.
    picture_->SetMinSize(wxSize(240, 320));
}

bool ShowPicture::ApplyTransform(const wxString &option) {
    // The tool is looked up again on each call, so a changed search path takes effect without
    // reopening the dialog.
    const auto jpegtran = phonora::FindOnPath("jpegtran", SearchPath().utf8_string());
    if (!jpegtran)
        return false;
    // The tool runs beside the event loop: the windows are disabled meanwhile.
    std::atomic<bool> done{false};
    // Written by the worker thread and read only after join, so the read sees the worker's result.
    bool changed = false;
    const std::string path = path_.utf8_string();
    const std::string words = option.utf8_string();
    {
        // Disables every window while the tool runs, so a button pressed during wxYield cannot
        // start a second transform.
        wxWindowDisabler disabled;
        std::thread tool([&] {
            changed = phonora::TransformJpeg(*jpegtran, words, path);
            done = true;
        });
        // Polls every 10 ms and keeps repainting and other events going through wxYield until the
        // worker sets done.
        while (!done) {
            wxYield();
            wxMilliSleep(10);
        }
        tool.join();
    }
    if (!changed)
        return false;
    // Reload errors are silenced. If the file no longer loads, FitPicture shows an empty bitmap.
    wxLogNull quiet;
    image_.LoadFile(path_, wxBITMAP_TYPE_ANY);
    FitPicture();
    return true;
}

void ShowPicture::OnButton(wxCommandEvent &event) {
    // The button ids are distinct, so each event runs at most one transform.
    for (const TransformButton &b : kButtons)
        if (b.id == event.GetId())
            ApplyTransform(b.option);
}
