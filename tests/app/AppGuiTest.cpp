// The application shell's windowed pieces: the report box, the command
// server, the language choice.
#include "app/CommandServer.h"
#include "GuiTest.h"
#include "app/LanguageChoice.h"
#include "app/ReportBox.h"
#include "app/AppLocale.h"

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cstdio>
#include <sys/wait.h>
#include <thread>
#include <wx/choice.h>
#include <wx/clipbrd.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

extern char **environ;
namespace fs = std::filesystem;

namespace {

// --- Report box ---------------------------------------------------------

wxString DialogText(wxDialog *dialog) {
    auto *text = dynamic_cast<wxTextCtrl *>(dialog->FindWindow("text"));
    return text ? text->GetValue() : wxString();
}

// Each report blocks the worker until its box is answered on the main thread; the worker passes
// the results back through the atomics, and the main thread joins only after `finished` is seen.
TEST(ReportBox, AWorkerWaitsForTheAnswerGivenOnTheMainThread) {
    ModalDriver driver;
    wxString caption, text;
    bool shownOnMainThread = false;
    // `id` is captured by value because the outer lambda's parameter is gone by the time the box
    // shows; the captured strings and flag are shared by reference, so only the last box's values
    // survive.
    const auto answer = [&](int id) {
        return [&, id](wxDialog *box) {
            caption = box->GetTitle();
            text = DialogText(box);
            shownOnMainThread = wxIsMainThread();
            ClickButton(box, id);
        };
    };
    // The driver answers the boxes in the order they appear: the first report gets Retry, the
    // second Ignore.
    driver.Expect(answer(wxID_RETRY));
    driver.Expect(answer(wxID_IGNORE));

    // These values are written by the worker and read by the main thread, hence atomic.
    std::atomic<int> results{-1};
    std::atomic<bool> finished{false};
    std::atomic<int> errnoAfter{0};
    std::thread worker([&] {
        int r = 0;
        // Set before both reports so the test can check that showing them leaves errno as it was.
        errno = EIO;
        if (ReportUnexpectedError("/build/phonora/protocol/Retrieve.cpp", 1312, L"Disk on fire", 42))
            r |= 1;
        // A null file and a null message: the caption and text checks below are made on this
        // second box.
        if (ReportUnexpectedError(nullptr, 7, nullptr, -1))
            r |= 2;
        errnoAfter = errno;
        results = r;
        finished = true;
    });
    EXPECT_TRUE(WaitUntil([&] { return finished.load(); }));
    worker.join();
    // Bit 1 comes from Retry returning true; bit 2 stays clear because Ignore returns false.
    EXPECT_EQ(results, 1);  // Retry, then Ignore
    EXPECT_EQ(errnoAfter, EIO);
    EXPECT_TRUE(shownOnMainThread);
    EXPECT_EQ(driver.shown(), 2);
    EXPECT_EQ(caption, "app_gui_test - Unexpected error");
    // With no file name the report shows "source" in its place.
    EXPECT_TRUE(text.StartsWith("An unexpected error has occured !\nIn: source line 7\n")) << text;
    // The value is also shown in hex as a 32-bit pattern, so -1 reads 0xFFFFFFFF.
    EXPECT_NE(text.find("Value: -1 (0xFFFFFFFF)"), wxString::npos) << text;
}

TEST(ReportBox, RetryRepeatsTheOperationUntilItSucceeds) {
    ModalDriver driver;
    wxString firstText;
    driver.Expect([&](wxDialog *box) {
        firstText = DialogText(box);
        ClickButton(box, wxID_RETRY);
    });
    driver.Expect([](wxDialog *box) { ClickButton(box, wxID_RETRY); });

    // Two failures and one success: each failure shows a box, and Retry makes the loop run the
    // operation again.
    int attempts = 0;
    // The call-site pattern: repeat while the operation fails and the user
    // asks for a retry. Here the operation succeeds at its third attempt.
    const auto operation = [&] {
        ++attempts;
        if (attempts < 3) {
            errno = ENOENT;
            return false;
        }
        return true;
    };
    bool ok = false;
    // The report runs only when the operation fails, and `ok` keeps the last result; after the
    // third attempt succeeds no third box appears, so two are shown.
    while (!(ok = operation()) && ReportLastSystemError("protocol/Protocol.cpp", 708)) {
    }
    EXPECT_TRUE(ok);
    EXPECT_EQ(attempts, 3);
    EXPECT_EQ(driver.shown(), 2);
    // The text starts with the message for errno ENOENT, and only the file name is kept, without
    // its folder; the value line shows errno, 2 here.
    EXPECT_TRUE(firstText.StartsWith("No such file or directory\nIn: Protocol.cpp line 708\n")) << firstText;
    EXPECT_NE(firstText.find("Value: 2 (0x2)"), wxString::npos) << firstText;
}

TEST(ReportBox, CtrlCCopiesTheWholeReport) {
    ModalDriver driver;
    bool readOnly = false;
    wxString copied;
    driver.Expect([&](wxDialog *box) {
        auto *text = dynamic_cast<wxTextCtrl *>(box->FindWindow("text"));
        ASSERT_NE(text, nullptr);
        readOnly = !text->IsEditable();
        SaveScreenshot("report_box");
        // A Ctrl+C key event is built and sent straight to the read-only text control rather than
        // typed, so the report's own key handling copies it.
        wxKeyEvent key(wxEVT_CHAR_HOOK);
        key.m_keyCode = 'C';
        key.SetControlDown(true);
        key.SetEventObject(text);
        text->ProcessWindowEvent(key);
        // If the clipboard cannot be opened, `copied` stays empty and the check below fails.
        if (wxTheClipboard->Open()) {
            wxTextDataObject data;
            if (wxTheClipboard->GetData(data))
                copied = data.GetText();
            wxTheClipboard->Close();
        }
        // Ignore makes the report return false, as the EXPECT_FALSE call below checks.
        ClickButton(box, wxID_IGNORE);
    });
    EXPECT_FALSE(ReportUnexpectedError("a/b/Retrieve.cpp", 1609, L"No space left on device", 28));
    EXPECT_TRUE(readOnly);
    EXPECT_TRUE(copied.StartsWith("No space left on device\nIn: Retrieve.cpp line 1609\n")) << copied;
}

// --- Command server -----------------------------------------------------

int SendCommand(const wxString &socket, const char *topic, const char *command) {
    // In the checks below, a status of 0 means delivered and 2 means a refused topic.
    return SendProgramCommand(socket, topic, command);
}

TEST(CommandServer, TopicsAndCommands) {
    // A topic matches "System" whatever the case, but nothing longer, shorter or different does.
    for (const char *topic : {"System", "SYSTEM", "system"})
        EXPECT_TRUE(IsCommandTopic(topic)) << topic;
    for (const char *topic : {"", "Systems", "Other"})
        EXPECT_FALSE(IsCommandTopic(topic)) << topic;
    // "[Quit]" matches in any case, and one trailing NUL character is allowed.
    for (const wxString &command :
         {wxString("[Quit]"), wxString("[QUIT]"), wxString("[qUiT]"), wxString("[Quit]") + wxUniChar(0)})
        EXPECT_TRUE(IsQuitCommand(command));
    // Spaces before or after, extra characters or missing brackets make it no quit command.
    for (const char *command : {"[Quit] ", "[Quit]x", "Quit", "[Quit", "", " [Quit]"})
        EXPECT_FALSE(IsQuitCommand(command)) << command;
}

TEST(CommandServer, QuitFromAnotherProcessOnTopicSystemOnly) {
    int quits = 0;
    CommandServer server([&] { ++quits; });
    // Registering creates a socket named after the service in XDG_RUNTIME_DIR.
    ASSERT_TRUE(server.Register(kCommandService));
    wxString runtime;
    wxGetEnv("XDG_RUNTIME_DIR", &runtime);
    const wxString socket = runtime + "/" + kCommandService;

    // User-only: nobody else may send commands.
    struct stat st {};
    ASSERT_EQ(stat(socket.fn_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // No permission bit for group or others may be set on the socket.
    EXPECT_EQ(st.st_mode & 077, 0u);

    // A topic other than System is refused at connection time.
    EXPECT_EQ(SendCommand(socket, "Other", "[Quit]"), 2);
    // An execute request gets no answer over a socket: a refused command is
    // delivered, logged and ignored.
    EXPECT_EQ(SendCommand(socket, "System", "[Quit] now"), 0);
    EXPECT_EQ(SendCommand(socket, "System", "Quit"), 0);
    // The always-false predicate just waits a fixed 200 ms, giving a wrongly accepted quit time to
    // arrive before `quits` is checked.
    WaitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(SendCommand(socket, "System", "[QUIT]"), 0);
    EXPECT_TRUE(WaitUntil([&] { return quits == 1; }));
    // The lower-case topic and command are accepted too, and each delivered quit calls the
    // callback once more.
    EXPECT_EQ(SendCommand(socket, "system", "[quit]"), 0);
    EXPECT_TRUE(WaitUntil([&] { return quits == 2; }));
}

TEST(CommandServer, ASecondInstanceDoesNotTakeTheChannel) {
    int firstQuits = 0, secondQuits = 0;
    CommandServer first([&] { ++firstQuits; });
    ASSERT_TRUE(first.Register(kCommandService));
    {
        CommandServer second([&] { ++secondQuits; });
        // Registration fails while the first server holds the service.
        EXPECT_FALSE(second.Register(kCommandService));
    }
    wxString runtime;
    wxGetEnv("XDG_RUNTIME_DIR", &runtime);
    // The second server has been destroyed by now, and the first one's channel must still work
    // after that.
    EXPECT_EQ(SendCommand(runtime + "/" + kCommandService, "System", "[Quit]"), 0);
    EXPECT_TRUE(WaitUntil([&] { return firstQuits == 1; }));
    EXPECT_EQ(secondQuits, 0);
}

TEST(CommandServer, ASocketLeftByAnEndedInstanceIsReused) {
    wxString runtime;
    wxGetEnv("XDG_RUNTIME_DIR", &runtime);
    const std::string path = runtime.ToStdString() + "/" + kCommandService;
    // The socket file a killed instance leaves behind: bound, nobody listening.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path is copied with truncation to fit sun_path.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    // Binding creates the socket file; closing the descriptor leaves the file on disk with nobody
    // accepting connections.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    close(fd);
    ASSERT_TRUE(fs::exists(path));

    int quits = 0;
    CommandServer server([&] { ++quits; });
    // Register must succeed over the stale file, not fail as it does when a live server holds it.
    ASSERT_TRUE(server.Register(kCommandService));
    EXPECT_EQ(SendCommand(runtime + "/" + kCommandService, "System", "[Quit]"), 0);
    EXPECT_TRUE(WaitUntil([&] { return quits == 1; }));
}

TEST(CommandServer, OnlyAPrivateRuntimeFolderIsUsed) {
    TempFolder open;
    // A runtime folder readable by group and others is not private, so it must not be used.
    chmod(open.path().fn_str(), 0755);
    wxSetEnv("XDG_RUNTIME_DIR", open.path());
    const wxString path = CommandSocketPath(kCommandService);
    EXPECT_FALSE(path.StartsWith(open.path())) << path;
    // The fallback is a folder under /tmp named after the user's numeric id.
    EXPECT_EQ(path, wxString::Format("/tmp/phonora-%u/%s", static_cast<unsigned>(getuid()), kCommandService));
    wxUnsetEnv("XDG_RUNTIME_DIR");
    // With XDG_RUNTIME_DIR unset, the same fallback path results.
    EXPECT_EQ(CommandSocketPath(kCommandService), path);
}

// --- Language choice ----------------------------------------------------

TEST(LanguageChoice, OffersTheLanguagesThatHaveACatalogFolder) {
    TempFolder lang;
    // "notes" has no language behind it and must not be offered.
    for (const char *name : {"fr", "de", "notes"})
        fs::create_directories(lang.path().ToStdString() + "/" + name);
    wxFrame frame(nullptr, wxID_ANY, "test");
    auto *choice = new wxChoice(&frame, wxID_ANY);
    // 78 is the language to select; the test expects the entry shown as French to carry it.
    FillLanguageChoice(choice, 78, lang.path());
    ASSERT_EQ(choice->GetCount(), 2u);
    EXPECT_EQ(choice->GetString(0), "German");
    EXPECT_EQ(choice->GetString(1), "French");
    EXPECT_EQ(LanguageOfChoiceEntry(choice, 0), 87);
    EXPECT_EQ(LanguageOfChoiceEntry(choice, 1), 78);
    EXPECT_EQ(choice->GetSelection(), 1);

    auto *other = new wxChoice(&frame, wxID_ANY);
    // A regional variant selects the entry of its base language's catalog.
    FillLanguageChoice(other, 81 /* French (Luxembourg) */, lang.path());
    EXPECT_EQ(other->GetSelection(), 1);
    auto *none = new wxChoice(&frame, wxID_ANY);
    // A language with no catalog folder leaves nothing selected.
    FillLanguageChoice(none, 58 /* English (U.S.) */, lang.path());
    EXPECT_EQ(none->GetSelection(), wxNOT_FOUND);

    auto *missing = new wxChoice(&frame, wxID_ANY);
    missing->Append("kept");
    // With a folder that does not exist, the choice keeps its existing entry and gains none.
    FillLanguageChoice(missing, 78, lang.path() + "/none");
    EXPECT_EQ(missing->GetCount(), 1u);
}

TEST(LanguageChoice, TheRunningLanguageIsSelectedForTheSystemsChoice) {
    AppLocale locale(PHONORA_TEST_DATA_DIR);
    // Language 0 is the system's choice; filling with 0 must then select the language actually
    // running.
    locale.SelectLanguage(0);
    wxFrame frame(nullptr, wxID_ANY, "test");
    auto *choice = new wxChoice(&frame, wxID_ANY);
    FillLanguageChoice(choice, 0, locale.CatalogFolder());
    ASSERT_GE(choice->GetSelection(), 0);
    EXPECT_EQ(choice->GetStringSelection(), "English");
}

}  // namespace
