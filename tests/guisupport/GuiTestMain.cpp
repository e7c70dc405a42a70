#include "GuiTest.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/filename.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/utils.h>
#include <thread>

#include "ImageButton.h"

namespace fs = std::filesystem;

namespace {

GuiTestAppFactory g_factory = nullptr;
int g_drivers = 0;

// Without a ModalDriver of the test, any modal dialog is a failure and is
// cancelled at once: a test must never hang on a window nobody will close.
class UnexpectedModalHook : public wxModalDialogHook {
protected:
    int Enter(wxDialog* dialog) override
    {
        if (g_drivers > 0)
            return wxID_NONE;
        ADD_FAILURE() << "unexpected modal dialog \"" << dialog->GetTitle().utf8_str() << "\" ("
                      << dialog->GetClassInfo()->GetClassName() << ")";
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}
};

void AssertIsFailure(const wxString& file, int line, const wxString& function, const wxString& condition,
                     const wxString& message)
{
    ADD_FAILURE() << "toolkit check failed at " << file.utf8_str() << ":" << line << " in "
                  << function.utf8_str() << ": " << condition.utf8_str() << " " << message.utf8_str();
}

// Every test starts with empty settings and its own runtime folder.
class FreshFolders : public testing::EmptyTestEventListener {
public:
    void OnTestStart(const testing::TestInfo&) override
    {
        config_ = std::make_unique<TempFolder>();
        runtime_ = std::make_unique<TempFolder>();
        chmod(runtime_->path().fn_str(), 0700);
        wxSetEnv("XDG_CONFIG_HOME", config_->path());
        wxSetEnv("XDG_RUNTIME_DIR", runtime_->path());
    }
    void OnTestEnd(const testing::TestInfo&) override
    {
        // Windows a test left open go before its folders do.
        for (wxWindow* w : wxTopLevelWindows)
            w->Destroy();
        ProcessEvents();
        runtime_.reset();
        config_.reset();
    }

private:
    std::unique_ptr<TempFolder> config_;
    std::unique_ptr<TempFolder> runtime_;
};

} // namespace

bool SetGuiTestAppFactory(GuiTestAppFactory factory)
{
    g_factory = factory;
    return true;
}

void ProcessEvents()
{
    if (wxTheApp)
        wxTheApp->ProcessPendingEvents();
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive())
        loop->YieldFor(wxEVT_CATEGORY_ALL);
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        ProcessEvents();
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void ClickButton(wxWindow* parent, int id)
{
    wxWindow* window = parent->FindWindow(id);
    ASSERT_NE(window, nullptr) << "no window " << id;
    if (auto* image = dynamic_cast<ImageButton*>(window)) {
        image->Click();
        return;
    }
    wxCommandEvent event(wxEVT_BUTTON, id);
    event.SetEventObject(window);
    window->ProcessWindowEvent(event);
}

std::string SaveScreenshot(const std::string& name)
{
    wxString display;
    if (!wxGetEnv("DISPLAY", &display) || display.empty())
        return {};
    for (wxWindow* w : wxTopLevelWindows) {
        w->Refresh();
        w->Update();
    }
    WaitUntil([] { return false; }, std::chrono::milliseconds(300));
    fs::create_directories(PHONORA_TEST_OUTPUT_DIR);
    const std::string path = std::string(PHONORA_TEST_OUTPUT_DIR) + "/" + name + ".png";
    const char* argv[] = {"import", "-window", "root", path.c_str(), nullptr};
    const long status = wxExecute(argv, wxEXEC_SYNC | wxEXEC_NOEVENTS);
    EXPECT_EQ(status, 0) << "screenshot " << path;
    return path;
}

ModalDriver::ModalDriver()
{
    ++g_drivers;
    Register();
}

ModalDriver::~ModalDriver()
{
    Unregister();
    --g_drivers;
    EXPECT_TRUE(actions_.empty()) << actions_.size() << " expected dialog(s) never shown";
}

void ModalDriver::Expect(std::function<void(wxDialog*)> action)
{
    actions_.push_back({std::move(action), {}});
}

void ModalDriver::Answer(std::function<int(wxDialog*)> answer)
{
    actions_.push_back({{}, std::move(answer)});
}

int ModalDriver::Enter(wxDialog* dialog)
{
    ++shown_;
    if (actions_.empty()) {
        ADD_FAILURE() << "unexpected modal dialog \"" << dialog->GetTitle().utf8_str() << "\" ("
                      << dialog->GetClassInfo()->GetClassName() << ")";
        return wxID_CANCEL;
    }
    Step step = std::move(actions_.front());
    actions_.pop_front();
    if (step.answer)
        return step.answer(dialog);
    // Runs once the dialog's own loop is going.
    wxTheApp->CallAfter([action = step.action, dialog] { action(dialog); });
    return wxID_NONE;
}

void ModalDriver::Exit(wxDialog*) {}

TempFolder::TempFolder()
{
    char pattern[] = "/tmp/phonora-gui-test-XXXXXX";
    path_ = mkdtemp(pattern);
}

TempFolder::~TempFolder()
{
    std::error_code ignored;
    fs::remove_all(path_.ToStdString(), ignored);
}

void WriteUserConfig(const std::string& text)
{
    wxString home;
    wxGetEnv("XDG_CONFIG_HOME", &home);
    fs::create_directories(home.ToStdString() + "/VELNO");
    std::ofstream(home.ToStdString() + "/VELNO/Phonora.conf") << text;
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    wxSetEnv("PHONORA_DATA_DIR", PHONORA_TEST_DATA_DIR);
    wxApp::SetInstance(g_factory ? g_factory() : new wxApp);
    int toolkitArgc = 1;
    if (!wxEntryStart(toolkitArgc, argv)) {
        std::fprintf(stderr, "The toolkit could not start (is there a display?)\n");
        return 1;
    }
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxSetAssertHandler(AssertIsFailure);
    testing::UnitTest::GetInstance()->listeners().Append(new FreshFolders);
    UnexpectedModalHook unexpected;
    unexpected.Register();

    int result;
    {
        wxEventLoop loop;
        wxEventLoopActivator active(&loop);
        result = RUN_ALL_TESTS();
        for (wxWindow* w : wxTopLevelWindows)
            w->Destroy();
        ProcessEvents();
    }
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
