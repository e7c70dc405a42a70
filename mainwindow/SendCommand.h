// The send command: files chosen in a file dialog, dropped on the main
// dialog, or named on the program's command line go to the phone under the
// transfer dialog (one file over the download-object channel, several as
// object writes).
#pragma once

#include "transfer/TransferRunner.h"

#include <string>
#include <vector>
#include <wx/arrstr.h>
#include <wx/dnd.h>

class MainDlg;
class wxWindow;

namespace SendCommand {

// The "Send..." button: the file dialog filtered by category (the phone's own
// formats first when they are known), then the transfer.
void SendFromFileDialog(MainDlg &dialog);

// Files dropped on the main dialog; false refuses the drop.
bool SendDropped(MainDlg &dialog, const wxArrayString &files);

// Dropped files sent as the main dialog's drop sends them, with the transfer
// dialog over `parent` (the main dialog when null): the transfer result, 0
// when nothing was sent (a single file of no known type is said so).
int SendFiles(MainDlg &dialog, const wxArrayString &files, wxWindow *parent);

// The files named on the command line (made absolute at start-up), sent each
// time a phone is shown: one file at every connection, several once.
void SetCommandLineFiles(std::vector<std::string> files);
void SendCommandLineFiles(MainDlg &dialog);

}  // namespace SendCommand

// Files dropped on the main dialog go to the phone.
class SendFileDropTarget : public wxFileDropTarget {
public:
    explicit SendFileDropTarget(MainDlg &dialog) : dialog_(dialog) {}
    bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString &files) override;

private:
    MainDlg &dialog_;
};
