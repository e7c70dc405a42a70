#include "voxa/VOXAApp.h"

#include "mainwindow/SendCommand.h"

#include "app/AppLocale.h"
#include "app/CommandServer.h"
#include "app/HelpBook.h"
#include "app/LicenseDlg.h"
#include "base/DataFolder.h"
#include "mainwindow/MainDlg.h"
#include "base/ModalResults.h"
#include "app/ReportBox.h"
#include "app/Settings.h"
#include "base/Startup.h"
#include "app/Text.h"

#include <cstdio>
#include <unistd.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/sysopt.h>

wxIMPLEMENT_CLASS(VOXAApp, wxApp);

namespace {

// Debug checks of the toolkit go to standard error instead of a dialog.
void LogAssert(const wxString &file, int line, const wxString &function, const wxString &condition,
               const wxString &message) {
    std::fprintf(stderr, "%s:%d: %s: check failed: %s %s\n", static_cast<const char *>(file.utf8_str()), line,
                 static_cast<const char *>(function.utf8_str()),
                 static_cast<const char *>(condition.utf8_str()),
                 static_cast<const char *>(message.utf8_str()));
}

}  // namespace

VOXAApp::VOXAApp() = default;

VOXAApp::~VOXAApp() {
    commandServer_.reset();
    // monitoringHook_ calls InfoEnd as it goes.
}

bool VOXAApp::OnInit() {
    // Nothing may open a window to report a problem before the program's own
    // windows exist: the log and the toolkit's checks go to standard error.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxSetAssertHandler(LogAssert);
    return Start();
}

bool VOXAApp::Start() {
    mainDialog_ = nullptr;
    monitoringHook_.InfoApplication(static_cast<std::uint32_t>(getpid()));
    commandServer_ = std::make_unique<CommandServer>([this] {
        // The main dialog waits for whatever window is open above it.
        if (MainDlg *main = MainDlg::Current())
            main->CloseWhenFree();
        else if (wxWindow *top = GetTopWindow())
            top->Close(false);
    });
    commandServer_->Register(kCommandService);

    if (!wxImage::FindHandler(wxBITMAP_TYPE_JPEG))
        wxImage::AddHandler(new wxJPEGHandler);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_GIF))
        wxImage::AddHandler(new wxGIFHandler);
    EnsureArchiveFileSystem();

    programFolder_ = wxString::FromUTF8(phonora::DataFolder());
    SetAppName("Phonora");
    OpenConfiguration();
    const int language = static_cast<int>(LanguageSetting());
    wxSystemOptions::SetOption("mac.listctrl.always_use_generic", 1);
    locale_ = std::make_unique<AppLocale>(programFolder_);
    locale_->SelectLanguage(language);
    SetVendorName(Tr("IDS_VELNO"));

    // Files to send to each phone connected, made absolute now: the file
    // dialog moves the working folder later.
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i)
        files.push_back(argv[i].utf8_string());
    SendCommand::SetCommandLineFiles(std::move(files));

    termsOutcome_ = kResultOk;
    if (TermsDialogWanted(argc, ShowSplashSetting())) {
        termsOutcome_ = RunTermsLoop([] {
            LicenseDlg terms(nullptr, LicenseDlg::ID_DIALOG, Tr("Use of Phonora"), wxDefaultPosition,
                             wxSize(400, 300), wxCAPTION | wxDIALOG_NO_PARENT);
            return terms.ShowModal();
        });
    }

    helpController_ = std::make_unique<HelpBook>();
    helpController_->Open(programFolder_, locale_->Language28());

    if (termsOutcome_ == kResultOk) {
        mainDialog_ = new MainDlg(nullptr, MainDlg::ID_DIALOG, "Phonora");
        SetTopWindow(mainDialog_);
        mainDialog_->Show();
    }
    return true;
}

int VOXAApp::OnRun() {
    // Declined terms: no window was ever left open, so there is no event
    // loop to run.
    if (!mainDialog_)
        return 0;
    return wxApp::OnRun();
}

int VOXAApp::OnExit() {
    Stop();
    ShutdownReportBox();
    return wxApp::OnExit();
}

void VOXAApp::Stop() {
    locale_.reset();
    helpController_.reset();
    CloseConfiguration();
    commandServer_.reset();
    mainDialog_ = nullptr;
}
