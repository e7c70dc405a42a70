// The few GTK calls the toolkit offers no way to make: naming a chooser's
// accepting button, reading a button's label, and keeping a window above
// another without the modal grab that would hold it.
//
// They are looked up in the process at run time: the toolkit is built on
// GTK, whose headers the program does not build against. On a toolkit
// without them each call does nothing (and the queries give nothing).
// Handles are the toolkit's native ones (wxWindow::GetHandle()).
//
// Main thread only.
#pragma once

#include <string>

namespace gtk {

// The button of a GtkDialog that accepts it (GTK_RESPONSE_ACCEPT), or null.
void *AcceptButtonOf(void *dialog);
// A button's label; `label` uses GTK's mnemonics ("_Save").
void SetButtonLabel(void *button, const std::string &label);
// The label GTK holds for a button: its text, or the name of a stock item
// ("gtk-cancel") when GTK draws a label of its own.
std::string ButtonLabel(void *button);

// Keeps `window` above `parent` (the window manager's "transient for").
void SetTransientFor(void *window, void *parent);
void *TransientFor(void *window);
// Moves a window into a window group of its own: the modal grab of a dialog
// of another group then leaves it usable, and its own leaves the dialog so.
void PutInOwnGroup(void *window);

}  // namespace gtk
