/*
 * Gives message boxes, buttons and file choosers the catalog's labels. Message boxes get them
 * through the toolkit's label setters. Chooser buttons are relabelled through GTK calls looked up
 * at run time, with the toolkit's "&" mnemonics rewritten as GTK's "_" ones. Native turns a window
 * into the handle those calls take.
 */
#include "app/CatalogLabels.h"

#include "app/GtkCalls.h"
#include "app/Text.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/msgdlg.h>

namespace {

// "&Save" as GTK writes mnemonics: "_Save"; a literal "_" doubles.
wxString GtkMnemonics(const wxString &label) {
    wxString out;
    for (size_t i = 0; i < label.length(); ++i) {
        const wxUniChar c = label[i];
        if (c == '&') {
            // A doubled "&&" is a literal ampersand, so one "&" is written and the second skipped:
            // "&&Save" stays "&Save", while "a_b&c" becomes "a__b_c".
            if (i + 1 < label.length() && label[i + 1] == '&') {
                out += '&';
                ++i;
            } else {
                out += '_';
            }
        } else if (c == '_') {
            out += "__";
        } else {
            out += c;
        }
    }
    return out;
}

// A null window gives a null handle, and each gtk call then does nothing or returns an empty
// label.
void *Native(wxWindow *window) { return window ? reinterpret_cast<void *>(window->GetHandle()) : nullptr; }

}  // namespace

wxButton *MakeCatalogButton(wxWindow *parent, wxWindowID id, const wxString &label) {
    auto *button = new wxButton(parent, wxID_ANY, label);
    // Giving the standard id at creation instead would let GTK replace the label with its own
    // stock one.
    button->SetId(id);
    return button;
}

void UseCatalogLabels(wxMessageDialog &box, long style) {
    if (style & wxYES_NO) {
        if (style & wxCANCEL)
            box.SetYesNoCancelLabels(Tr("&Yes"), Tr("&No"), Tr("&Cancel"));
        else
            box.SetYesNoLabels(Tr("&Yes"), Tr("&No"));
    } else if (style & wxCANCEL) {
        box.SetOKCancelLabels(Tr("&OK"), Tr("&Cancel"));
    } else {
        box.SetOKLabel(Tr("&OK"));
    }
}

int ShowMessageBox(const wxString &text, const wxString &caption, long style, wxWindow *parent) {
    // The return values of wxMessageBox.
    wxMessageDialog box(parent, text, caption, style);
    UseCatalogLabels(box, style);
    switch (box.ShowModal()) {
    case wxID_YES:
        return wxYES;
    case wxID_NO:
        return wxNO;
    case wxID_CANCEL:
        return wxCANCEL;
    // Any result other than yes, no or cancel, wxID_OK included, maps to wxOK.
    default:
        return wxOK;
    }
}

void SetChooserAcceptLabel(wxDialog &chooser, const wxString &label) {
    gtk::SetButtonLabel(gtk::AcceptButtonOf(Native(&chooser)), GtkMnemonics(label).utf8_string());
}

wxString ChooserAcceptLabel(wxDialog &chooser) {
    return wxString::FromUTF8(gtk::ButtonLabel(gtk::AcceptButtonOf(Native(&chooser))));
}

wxString NativeButtonLabel(wxWindow *button) { return wxString::FromUTF8(gtk::ButtonLabel(Native(button))); }
