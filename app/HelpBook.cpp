#include "app/HelpBook.h"

#include "base/Startup.h"

#include <wx/filename.h>
#include <wx/filesys.h>
#include <wx/fs_arc.h>
#include <wx/frame.h>
#include <wx/html/helpctrl.h>
#include <wx/html/helpfrm.h>
#include <wx/html/htmlfilt.h>
#include <wx/stream.h>
#include <string>
#include <wx/html/htmlwin.h>
#include <wx/log.h>

namespace {
HelpBook *g_current = nullptr;
}

HelpBook::HelpBook() { g_current = this; }

HelpBook::~HelpBook() {
    Close();
    controller_.reset();
    if (g_current == this)
        g_current = nullptr;
}

HelpBook *HelpBook::Current() { return g_current; }

namespace {

// Desktops whose file-type database calls ".htm" files XHTML would make the
// HTML window show the help pages as plain text: this filter reads the
// book's pages (UTF-8, named .htm or .html) as HTML.
class HelpPageFilter : public wxHtmlFilter {
public:
    bool CanRead(const wxFSFile &file) const override {
        const wxString type = file.GetMimeType().Lower();
        const wxString location = file.GetLocation().Lower();
        return type.StartsWith("application/xhtml") || location.EndsWith(".htm") ||
               location.EndsWith(".html");
    }

    wxString ReadFile(const wxFSFile &file) const override {
        wxInputStream *in = file.GetStream();
        if (!in)
            return {};
        std::string bytes;
        char buffer[4096];
        while (!in->Eof()) {
            in->Read(buffer, sizeof buffer);
            const size_t n = in->LastRead();
            if (n == 0)
                break;
            bytes.append(buffer, n);
        }
        wxString text = wxString::FromUTF8(bytes.data(), bytes.size());
        if (text.empty() && !bytes.empty())
            text = wxString(bytes.data(), wxConvISO8859_1, bytes.size());
        return text;
    }
};

}  // namespace

void EnsureArchiveFileSystem() {
    static bool installed = false;
    if (!installed) {
        wxFileSystem::AddHandler(new wxArchiveFSHandler);
        wxHtmlWindow::AddFilter(new HelpPageFilter);
        installed = true;
    }
}

bool HelpBook::Open(const wxString &dataFolder, int language28) {
    EnsureArchiveFileSystem();
    controller_ = std::make_unique<wxHtmlHelpController>(wxHF_DEFAULT_STYLE);
    bookPath_ = dataFolder + "/" + wxString(HelpBookName(language28));
    loaded_ = false;
    if (!wxFileName::FileExists(bookPath_)) {
        wxLogWarning("Help book %s not found", bookPath_);
        return false;
    }
    loaded_ = controller_->AddBook(wxFileName(bookPath_), false);
    if (!loaded_)
        wxLogWarning("Help book %s could not be read", bookPath_);
    return loaded_;
}

bool HelpBook::Display(const wxString &page) {
    if (!controller_ || !loaded_) {
        wxLogWarning("No help book to show %s", page);
        return false;
    }
    const bool firstTime = controller_->GetFrame() == nullptr;
    const bool shown = controller_->Display(page);
    if (wxFrame *frame = controller_->GetFrame(); shown && firstTime && frame) {
        // Room for the contents beside a page.
        frame->SetSize(wxSize(900, 640));
        frame->Centre();
    }
    return shown;
}

void HelpBook::Close() {
    if (!controller_)
        return;
    if (wxFrame *frame = controller_->GetFrame())
        frame->Close(true);
}

void ShowHelpTopic(const wxString &page) {
    if (HelpBook *help = HelpBook::Current())
        help->Display(page);
    else
        wxLogWarning("No help book to show %s", page);
}
