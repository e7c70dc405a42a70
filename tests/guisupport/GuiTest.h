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
#include <deque>
#include <functional>
#include <string>
#include <wx/app.h>
#include <wx/modalhook.h>
#include <wx/string.h>
#include <wx/toplevel.h>

class wxDialog;
class wxWindow;

// A suite that needs another application object than wxApp defines, at
// namespace scope in one of its files:  PHONORA_GUI_TEST_APP(VOXAApp)
using GuiTestAppFactory = wxApp* (*)();
bool SetGuiTestAppFactory(GuiTestAppFactory factory);
#define PHONORA_GUI_TEST_APP(AppClass)                                                                      \
    namespace {                                                                                             \
    const bool phonoraGuiTestApp = SetGuiTestAppFactory([]() -> wxApp* { return new AppClass; });          \
    }

// Processes events until `condition` holds or `limit` has passed.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::milliseconds(15000));
// Processes the events that are pending now.
void ProcessEvents();

// Clicks a button (toolkit button or image button) by sending its command.
void ClickButton(wxWindow* parent, int id);

// The first shown top-level window of that class, or null.
template <typename T>
T* FindTopLevel()
{
    for (wxWindow* w : wxTopLevelWindows)
        if (T* t = dynamic_cast<T*>(w); t && !w->IsBeingDeleted())
            return t;
    return nullptr;
}

// Saves a picture of the whole virtual screen as <test output>/<name>.png
// (nothing without a display). Returns the path.
std::string SaveScreenshot(const std::string& name);

// Drives modal dialogs: each dialog shown modally takes the next expected
// step. Expect: the action runs inside the dialog's own event loop and must
// end it (the program's own dialogs). Answer: the dialog is not shown at all
// and ShowModal returns what the function gives (the toolkit's native message
// boxes, which only the user can end). A dialog that nobody expected is
// recorded as a test failure and cancelled, so that a test never hangs on it.
class ModalDriver : public wxModalDialogHook {
public:
    ModalDriver();
    ~ModalDriver() override;
    void Expect(std::function<void(wxDialog*)> action);
    void Answer(std::function<int(wxDialog*)> answer);
    int shown() const { return shown_; }
    bool idle() const { return actions_.empty(); }

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;

private:
    struct Step {
        std::function<void(wxDialog*)> action;
        std::function<int(wxDialog*)> answer;
    };
    std::deque<Step> actions_;
    int shown_ = 0;
};

// A folder that is removed with everything in it at the end of the scope.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const wxString& path() const { return path_; }

private:
    wxString path_;
};

// Writes the per-user configuration file of the program's store before it is
// opened: lines such as "[Settings]", "ShowSplash=0".
void WriteUserConfig(const std::string& text);
