// The program's help book: "Phonora.htb", or "Phonora FR.htb" for French,
// in the data folder, shown in the toolkit's HTML help window.
#pragma once

#include <memory>
#include <wx/string.h>

class HelpController;

class HelpBook {
public:
    HelpBook();
    ~HelpBook();
    HelpBook(const HelpBook &) = delete;
    HelpBook &operator=(const HelpBook &) = delete;

    // The one instance of the process, or null.
    static HelpBook *Current();

    // Loads the book for a language (2.8 numbering). A missing book leaves
    // the help empty and is logged; returns whether the book loaded.
    bool Open(const wxString &dataFolder, int language28);
    // Shows a page of the book, such as "html/hidd_main_dialog.htm": whole
    // on the screen, and above the modal dialog open now, if any, which stays
    // usable (the toolkit's help would take the input from it).
    bool Display(const wxString &page);
    // Closes the help window if it is open.
    void Close();

    const wxString &BookPath() const { return bookPath_; }

private:
    std::unique_ptr<HelpController> controller_;
    wxString bookPath_;
    bool loaded_ = false;
};

// Shows a page of the program's help book; logs when there is none.
void ShowHelpTopic(const wxString &page);

// Installs the toolkit's archive file system (the books are zip archives)
// and the reading of the pages as HTML, once per process.
void EnsureArchiveFileSystem();
