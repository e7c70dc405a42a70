/*
 * Provides the shared main and the helpers for the toolkit test suites. main builds the
 * application object from the registered factory or a plain wxApp, starts the toolkit, sends the
 * log to standard error, turns toolkit assertions into test failures, adds a listener that gives
 * each test fresh XDG folders, and registers the modal hook before it runs every test inside one
 * active event loop. ModalDriver objects push steps into the single ModalSteps queue, and the hook
 * takes one step for each modal dialog in the order the steps were added. WaitUntil polls events
 * and a condition, and RunProgram uses it to wait for child processes while events keep flowing.
 */
#include "GuiTest.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <csignal>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/filename.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/utils.h>
#include <deque>
#include <thread>
#include <wx/modalhook.h>

#include "app/ImageButton.h"

extern char **environ;
namespace fs = std::filesystem;

namespace {

// Set by PHONORA_GUI_TEST_APP during static initialisation, before main reads it; null means main
// creates a plain wxApp.
GuiTestAppFactory g_factory = nullptr;

}  // namespace

// The steps of all drivers, in the order they were given, and the hook that
// hands them to the dialogs.
class ModalSteps : public wxModalDialogHook {
public:
    // Exactly one of action and answer is set: Expect fills action and Answer fills answer.
    struct Step {
        ModalDriver *owner;
        std::function<void(wxDialog *)> action;
        std::function<int(wxDialog *)> answer;
    };
    static ModalSteps &Get() {
        // One queue shared by every driver, so steps from several drivers interleave in the order
        // they were added.
        static ModalSteps steps;
        return steps;
    }
    void Add(Step step) { steps_.push_back(std::move(step)); }
    // Drops the unused steps of a driver that goes away; returns how many.
    size_t Drop(ModalDriver *owner) {
        const size_t before = steps_.size();
        // erase_if keeps the other drivers' steps in their order; the size difference is what the
        // driver's destructor checks against zero.
        std::erase_if(steps_, [&](const Step &s) { return s.owner == owner; });
        return before - steps_.size();
    }

protected:
    int Enter(wxDialog *dialog) override {
        // With no step queued, the dialog gets wxID_CANCEL, which the hook makes ShowModal return
        // without showing it, so the test cannot hang.
        if (steps_.empty()) {
            ADD_FAILURE() << "unexpected modal dialog \"" << dialog->GetTitle().utf8_str() << "\" ("
                          << dialog->GetClassInfo()->GetClassName() << ")";
            return wxID_CANCEL;
        }
        Step step = std::move(steps_.front());
        steps_.pop_front();
        // Counted before the step runs, so shown() includes answered dialogs as well as driven
        // ones.
        ++step.owner->shown_;
        // An answer step returns its value, and the dialog is never shown unless that value is
        // wxID_NONE.
        if (step.answer)
            return step.answer(dialog);
        // Runs once the dialog's own loop is going.
        wxTheApp->CallAfter([action = step.action, dialog] { action(dialog); });
        // wxID_NONE lets ShowModal go on, show the dialog and run its loop.
        return wxID_NONE;
    }
    void Exit(wxDialog *) override {}

private:
    std::deque<Step> steps_;
};

namespace {

// Installed as the assert handler in main, so a failed toolkit check is recorded against the
// current test and the run continues.
void AssertIsFailure(const wxString &file, int line, const wxString &function, const wxString &condition,
                     const wxString &message) {
    ADD_FAILURE() << "toolkit check failed at " << file.utf8_str() << ":" << line << " in "
                  << function.utf8_str() << ": " << condition.utf8_str() << " " << message.utf8_str();
}

// Every test starts with empty settings and its own runtime and cache folders.
class FreshFolders : public testing::EmptyTestEventListener {
public:
    void OnTestStart(const testing::TestInfo &) override {
        config_ = std::make_unique<TempFolder>();
        runtime_ = std::make_unique<TempFolder>();
        cache_ = std::make_unique<TempFolder>();
        // XDG_RUNTIME_DIR must be private to its owner, hence mode 0700.
        chmod(runtime_->path().fn_str(), 0700);
        wxSetEnv("XDG_CONFIG_HOME", config_->path());
        wxSetEnv("XDG_RUNTIME_DIR", runtime_->path());
        wxSetEnv("XDG_CACHE_HOME", cache_->path());
    }
    void OnTestEnd(const testing::TestInfo &) override {
        // Windows a test left open go before its folders do.
        for (wxWindow *w : wxTopLevelWindows)
            w->Destroy();
        ProcessEvents();
        // Reset in the reverse order of creation; each TempFolder destructor removes its whole
        // tree.
        cache_.reset();
        runtime_.reset();
        config_.reset();
    }

private:
    std::unique_ptr<TempFolder> config_;
    std::unique_ptr<TempFolder> runtime_;
    std::unique_ptr<TempFolder> cache_;
};

}  // namespace

bool SetGuiTestAppFactory(GuiTestAppFactory factory) {
    g_factory = factory;
    return true;
}

void ProcessEvents() {
    if (wxTheApp)
        wxTheApp->ProcessPendingEvents();
    // YieldFor needs an active loop; without one, only the application's pending events are
    // handled.
    if (wxEventLoopBase *loop = wxEventLoopBase::GetActive())
        loop->YieldFor(wxEVT_CATEGORY_ALL);
}

bool WaitUntil(const std::function<bool()> &condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        ProcessEvents();
        if (condition())
            return true;
        // The condition is tested after each round of events and before the deadline check, so
        // even a zero limit tries it once.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // The 5 ms pause keeps the poll from spinning: the 15000 ms default allows at most about
        // 3000 rounds.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void ClickButton(wxWindow *parent, int id) {
    wxWindow *window = parent->FindWindow(id);
    ASSERT_NE(window, nullptr) << "no window " << id;
    // An ImageButton is clicked through its own Click; any other window gets a wxEVT_BUTTON sent
    // through its own handlers.
    if (auto *image = dynamic_cast<ImageButton *>(window)) {
        image->Click();
        return;
    }
    wxCommandEvent event(wxEVT_BUTTON, id);
    event.SetEventObject(window);
    window->ProcessWindowEvent(event);
}

std::string SaveScreenshot(const std::string &name) {
    wxString display;
    // Without a DISPLAY it takes no picture and returns an empty path.
    if (!wxGetEnv("DISPLAY", &display) || display.empty())
        return {};
    for (wxWindow *w : wxTopLevelWindows) {
        w->Refresh();
        w->Update();
    }
    // A condition that never holds turns WaitUntil into a 300 ms pause spent processing events, so
    // the repaints reach the screen.
    WaitUntil([] { return false; }, std::chrono::milliseconds(300));
    fs::create_directories(PHONORA_TEST_OUTPUT_DIR);
    const std::string path = std::string(PHONORA_TEST_OUTPUT_DIR) + "/" + name + ".png";
    // The root window is captured by the external import command; wxEXEC_NOEVENTS keeps this
    // process from handling events during it.
    const char *argv[] = {"import", "-window", "root", path.c_str(), nullptr};
    const long status = wxExecute(argv, wxEXEC_SYNC | wxEXEC_NOEVENTS);
    EXPECT_EQ(status, 0) << "screenshot " << path;
    return path;
}

ModalDriver::ModalDriver() = default;

ModalDriver::~ModalDriver() {
    // The steps this driver never used leave the shared queue, so a later test's dialogs cannot
    // take them.
    const size_t unused = ModalSteps::Get().Drop(this);
    EXPECT_EQ(unused, 0u) << "expected dialog(s) never shown";
}

void ModalDriver::Expect(std::function<void(wxDialog *)> action) {
    ModalSteps::Get().Add({this, std::move(action), {}});
}

void ModalDriver::Answer(std::function<int(wxDialog *)> answer) {
    ModalSteps::Get().Add({this, {}, std::move(answer)});
}

TempFolder::TempFolder() {
    char pattern[] = "/tmp/phonora-gui-test-XXXXXX";
    path_ = mkdtemp(pattern);
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    // Errors go to ignored, so a failed removal does not throw from the destructor.
    fs::remove_all(path_.ToStdString(), ignored);
}

int RunProgram(const std::vector<std::string> &args, std::chrono::milliseconds limit) {
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // argv[0] is used as the program path with no PATH search. The child inherits this
    // environment, including the test's XDG folders.
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = -1;
    // WNOHANG lets WaitUntil keep handling events while it polls. On timeout the child is killed
    // and reaped, so no zombie is left, and -1 is returned.
    if (!WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    // A child ended by a signal also gives -1, the same as a timeout or a failed spawn.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int SendProgramCommand(const wxString &socket, const char *topic, const char *command) {
    return RunProgram({PHONORA_TEST_COMMAND_CLIENT, socket.ToStdString(), topic, command});
}

void WriteUserConfig(const std::string &text) {
    wxString home;
    wxGetEnv("XDG_CONFIG_HOME", &home);
    // The file goes under XDG_CONFIG_HOME, which FreshFolders points at the running test's own
    // folder.
    fs::create_directories(home.ToStdString() + "/VELNO");
    std::ofstream(home.ToStdString() + "/VELNO/Phonora.conf") << text;
}

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    wxSetEnv("PHONORA_DATA_DIR", PHONORA_TEST_DATA_DIR);
    // The application instance must exist before wxEntryStart.
    wxApp::SetInstance(g_factory ? g_factory() : new wxApp);
    // Only the program name goes to the toolkit; InitGoogleTest has already taken the test options
    // out of argv.
    int toolkitArgc = 1;
    if (!wxEntryStart(toolkitArgc, argv)) {
        std::fprintf(stderr, "The toolkit could not start (is there a display?)\n");
        return 1;
    }
    // SetActiveTarget returns the previous target, and that target is deleted here.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxSetAssertHandler(AssertIsFailure);
    testing::UnitTest::GetInstance()->listeners().Append(new FreshFolders);
    // From now until exit, every modal dialog passes through the step queue.
    ModalSteps::Get().Register();

    int result;
    {
        // The loop stays active for the whole run, so YieldFor, CallAfter and timers work inside
        // tests.
        wxEventLoop loop;
        wxEventLoopActivator active(&loop);
        result = RUN_ALL_TESTS();
        // Windows left open are destroyed while the loop is still active, before OnExit and
        // wxEntryCleanup.
        for (wxWindow *w : wxTopLevelWindows)
            w->Destroy();
        ProcessEvents();
    }
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
