// The application object: start-up and shutdown of the program.
//
// Start-up, in order: the monitoring hook, the command server, the picture
// and archive handlers, the configuration store, the language and its
// catalogs, the terms dialog (unless an argument was given or it was switched
// off), the help book, and the main dialog. Shutdown releases them in reverse.
#pragma once

#include "base/OutsideComponents.h"

#include <memory>
#include <wx/app.h>
#include <wx/weakref.h>

class AppLocale;
class CommandServer;
class HelpBook;
#include "mainwindow/MainDlg.h"

class VOXAApp : public wxApp {
public:
    VOXAApp();
    ~VOXAApp() override;

    bool OnInit() override;
    int OnRun() override;
    int OnExit() override;

    // The start-up and shutdown sequences themselves (OnInit and OnExit run
    // them; the tests run them again on the same object).
    bool Start();
    void Stop();

    AppLocale *locale() const { return locale_.get(); }
    HelpBook *helpController() const { return helpController_.get(); }
    const wxString &programFolder() const { return programFolder_; }
    CommandServer *commandServer() const { return commandServer_.get(); }
    // The terms dialog's final result (5100 when it was not shown).
    int termsOutcome() const { return termsOutcome_; }
    // The main dialog created at start-up (null when the terms were declined).
    MainDlg *mainDialog() const { return mainDialog_; }

private:
    std::unique_ptr<AppLocale> locale_;
    std::unique_ptr<HelpBook> helpController_;
    wxString programFolder_;
    MonitoringHook monitoringHook_;
    std::unique_ptr<CommandServer> commandServer_;
    int termsOutcome_ = 0;
    wxWeakRef<MainDlg> mainDialog_;

    wxDECLARE_CLASS(VOXAApp);
};
