// The toolkit's standard buttons labelled from the program's catalogs.
//
// GTK draws labels of its own, translated through the system's C locale, on
// a button with a standard id (OK, Cancel...) whose label is the standard
// one, and on the buttons of a message box that was given no labels: on a
// system without a French C locale a French window then says "Cancel" and
// "OK". A folder chooser's accepting button says "Open" whatever it is for.
// The helpers here give each of them the catalog's text instead.
//
// Main thread only.
#pragma once

#include <wx/string.h>
#include <wx/window.h>

class wxButton;
class wxDialog;
class wxMessageDialog;

// A button with the catalog's `label` that ends a dialog with `id`: made
// under another id and given `id` afterwards, so GTK keeps the label.
wxButton *MakeCatalogButton(wxWindow *parent, wxWindowID id, const wxString &label);

// Gives the buttons of a message box of that style ("&Yes", "&No", "&OK",
// "&Cancel") their catalog labels.
void UseCatalogLabels(wxMessageDialog &box, long style);

// A message box with the catalog's button labels; returns wxOK, wxYES, wxNO
// or wxCANCEL as wxMessageBox does.
int ShowMessageBox(const wxString &text, const wxString &caption, long style, wxWindow *parent);

// Labels the button that accepts a file or folder chooser (GTK's own: the
// toolkit gives no way to name it). Nothing on another toolkit.
void SetChooserAcceptLabel(wxDialog &chooser, const wxString &label);
// The label GTK shows on that button (mnemonics as GTK writes them, "_Save"),
// or "" when there is none to read; for the tests.
wxString ChooserAcceptLabel(wxDialog &chooser);
// The label GTK holds for a button: its text, or the name of GTK's stock
// item ("gtk-cancel") when GTK draws a label of its own; for the tests.
wxString NativeButtonLabel(wxWindow *button);
