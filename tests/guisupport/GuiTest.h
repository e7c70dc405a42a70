// Support for the suites that need the toolkit and a display (label "gui",
// run under xvfb-run).
//
// The suites share GuiTestMain.cpp: it starts the toolkit (wxEntryStart),
// sends the log to standard error, makes the toolkit's debug checks test
// failures, gives every test a private configuration folder, runtime folder
// and the build's data folder, and keeps an event loop active so that tests
// can wait for timers and posted events with WaitUntil.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>
#include <wx/app.h>
#include <wx/string.h>
#include <wx/toplevel.h>

class wxDialog;
class wxWindow;

// A suite that needs another application object than wxApp defines, at
// namespace scope in one of its files:  PHONORA_GUI_TEST_APP(VOXAApp)
using GuiTestAppFactory = wxApp *(*)();
bool SetGuiTestAppFactory(GuiTestAppFactory factory);
#define PHONORA_GUI_TEST_APP(AppClass)                                                             \
    namespace {                                                                                    \
    const bool phonoraGuiTestApp = SetGuiTestAppFactory([]() -> wxApp * { return new AppClass; }); \
    }

// Processes events until `condition` holds or `limit` has passed.
bool WaitUntil(const std::function<bool()> &condition,
               std::chrono::milliseconds limit = std::chrono::milliseconds(15000));
// Processes the events that are pending now.
void ProcessEvents();

// Clicks a button (toolkit button or image button) by sending its command.
void ClickButton(wxWindow *parent, int id);

// The first shown top-level window of that class, or null.
template <typename T>
T *FindTopLevel() {
    for (wxWindow *w : wxTopLevelWindows)
        if (T *t = dynamic_cast<T *>(w); t && !w->IsBeingDeleted())
            return t;
    return nullptr;
}

// Saves a picture of the whole virtual screen as <test output>/<name>.png
// (nothing without a display). Returns the path.
std::string SaveScreenshot(const std::string &name);

// Drives modal dialogs. Every dialog shown modally takes the next expected
// step, in the order the steps were given (by any driver alive):
//  - Expect: the action runs inside the dialog's own event loop and must end
//    it (the program's own dialogs);
//  - Answer: the dialog is not shown at all and ShowModal returns what the
//    function gives (the toolkit's native message boxes, which only a user
//    can end).
// A dialog that nobody expected is a test failure and is cancelled at once,
// so a test never hangs on it; a step never used is a failure too.
class ModalDriver {
public:
    ModalDriver();
    ~ModalDriver();
    ModalDriver(const ModalDriver &) = delete;
    ModalDriver &operator=(const ModalDriver &) = delete;
    void Expect(std::function<void(wxDialog *)> action);
    void Answer(std::function<int(wxDialog *)> answer);
    // Dialogs that took one of this driver's steps.
    int shown() const { return shown_; }

private:
    friend class ModalSteps;
    int shown_ = 0;
};

// A folder that is removed with everything in it at the end of the scope.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const wxString &path() const { return path_; }

private:
    wxString path_;
};

// Sends a command to a program's command server from another process (the
// command client, tests/app/CommandClient.cpp) while this process keeps
// handling events; returns the client's exit status (-1 when it failed).
int SendProgramCommand(const wxString &socket, const char *topic, const char *command);

// Runs a program with arguments while this process keeps handling events;
// returns its exit status (-1 when it did not end in `limit`).
int RunProgram(const std::vector<std::string> &argv,
               std::chrono::milliseconds limit = std::chrono::milliseconds(15000));

// Writes the per-user configuration file of the program's store before it is
// opened: lines such as "[Settings]", "ShowSplash=0".
void WriteUserConfig(const std::string &text);
