// The program's start-up and shutdown, run in-process with the real
// application object: the terms dialog's decisions, the language loop, the
// help book, the main dialog and the "[Quit]" command.
#include "app/AppLocale.h"
#include "app/CommandServer.h"
#include "GuiTest.h"
#include "app/HelpBook.h"
#include "app/ImageButton.h"
#include "app/LicenseDlg.h"
#include "mainwindow/MainDlg.h"
#include "base/ModalResults.h"
#include "app/Settings.h"
#include "app/Text.h"
#include "voxa/VOXAApp.h"

#include <gtest/gtest.h>
#include <wx/choice.h>
#include <wx/utils.h>

// Puts the real application object in place for the tests below, and App() reaches it through
// wxTheApp.
PHONORA_GUI_TEST_APP(VOXAApp)

namespace {

// Casts the global wxWidgets application object to the application class, so every test below
// needs it to be of that class.
VOXAApp &App() { return *static_cast<VOXAApp *>(wxTheApp); }

// Each test starts with a command line holding only the program name (SetUp). Each ends by closing
// any main dialog, handling the pending events and stopping the application, so the next test's
// Start begins with nothing running.
class StartUp : public testing::Test {
protected:
    // The program's command line: the program itself and `files`.
    void SetArguments(std::vector<std::string> files) {
        // The program name comes first, so one file gives argc 2. With argc 2 or more the start-up
        // decision skips the terms dialog.
        args_ = {"VOXA"};
        args_.insert(args_.end(), files.begin(), files.end());
        // pointers_ points into the strings of args_. It is rebuilt after args_ is replaced, since
        // its old entries would point into the discarded strings.
        pointers_.clear();
        for (std::string &a : args_)
            pointers_.push_back(a.data());
        // Ends the pointer list with a null, as argv is ended, while argc below counts only the
        // real arguments.
        pointers_.push_back(nullptr);
        App().argc = static_cast<int>(args_.size());
        App().argv.Init(App().argc, pointers_.data());
    }
    void SetUp() override { SetArguments({}); }
    void TearDown() override {
        // The close is done before ProcessEvents so that the close's events are handled before
        // Stop.
        if (MainDlg *dialog = MainDlg::Current())
            dialog->Close(true);
        ProcessEvents();
        App().Stop();
    }
    // The command server's socket is a file named kCommandService in the directory given by
    // XDG_RUNTIME_DIR.
    wxString SocketPath() const {
        wxString runtime;
        wxGetEnv("XDG_RUNTIME_DIR", &runtime);
        return runtime + "/" + kCommandService;
    }

    std::vector<std::string> args_;
    std::vector<char *> pointers_;
};

// A file argument makes argc 2, so no terms dialog is shown, yet termsOutcome still reads
// kResultOk and the main dialog becomes the top window.
TEST_F(StartUp, AnArgumentSkipsTheTerms) {
    SetArguments({"/home/user/picture.jpg"});
    ASSERT_TRUE(App().Start());  // no dialog is expected: one would fail the test
    EXPECT_EQ(App().termsOutcome(), kResultOk);
    ASSERT_NE(App().mainDialog(), nullptr);
    EXPECT_EQ(App().GetTopWindow(), App().mainDialog());
    EXPECT_TRUE(App().mainDialog()->IsShown());
    EXPECT_EQ(App().GetAppName(), "Phonora");
    EXPECT_EQ(App().GetVendorName(), "VELNO");
}

// With ShowSplash=0 in the user's settings the dialog is not shown, even with a bare command line.
TEST_F(StartUp, SwitchedOffTermsAreSkipped) {
    WriteUserConfig("[Settings]\nShowSplash=0\n");
    ASSERT_TRUE(App().Start());
    EXPECT_NE(App().mainDialog(), nullptr);
}

TEST_F(StartUp, FirstStartShowsTheTermsThenTheMainDialog) {
    ModalDriver driver;
    wxString title;
    int id = 0;
    // Starts as a non-null placeholder, so the later check against nullptr passes only if the
    // callback ran and read a real null parent.
    wxWindow *parent = reinterpret_cast<wxWindow *>(1);
    driver.Expect([&](wxDialog *terms) {
        title = terms->GetTitle();
        id = terms->GetId();
        parent = terms->GetParent();
        // The main dialog does not exist yet.
        EXPECT_EQ(MainDlg::Current(), nullptr);
        ClickButton(terms, wxID_OK);
    });
    ASSERT_TRUE(App().Start());
    EXPECT_EQ(driver.shown(), 1);
    EXPECT_EQ(title, "Terms of use of Phonora");
    EXPECT_EQ(id, 10000);
    EXPECT_EQ(parent, nullptr);
    EXPECT_EQ(App().termsOutcome(), kResultOk);
    ASSERT_NE(App().mainDialog(), nullptr);
    EXPECT_TRUE(App().helpController()->BookPath().EndsWith("/Phonora.htb"));
}

// The first showing picks French through the choice control, which ends it and shows the dialog
// again. The second showing is accepted, so the driver counts two dialogs.
TEST_F(StartUp, ChangingTheLanguageShowsTheTermsAgainInThatLanguage) {
    ModalDriver driver;
    driver.Expect([](wxDialog *d) {
        auto *terms = dynamic_cast<LicenseDlg *>(d);
        wxChoice *choice = terms->languageChoice();
        choice->SetSelection(choice->FindString("French"));
        // The event is built and sent by hand because wxChoice::SetSelection does not send
        // wxEVT_CHOICE by itself.
        wxCommandEvent event(wxEVT_CHOICE, LicenseDlg::ID_LANGUAGE);
        event.SetEventObject(choice);
        choice->ProcessWindowEvent(event);
    });
    wxString secondTitle;
    driver.Expect([&](wxDialog *terms) {
        secondTitle = terms->GetTitle();
        ClickButton(terms, wxID_OK);
    });
    ASSERT_TRUE(App().Start());
    EXPECT_EQ(driver.shown(), 2);
    EXPECT_EQ(secondTitle, wxString::FromUTF8("Conditions d'utilisation de Phonora"));
    EXPECT_EQ(App().termsOutcome(), kResultOk);
    // The language choice is stored as 78. HelpBookName maps that same value to the second help
    // book.
    EXPECT_EQ(LanguageSetting(), 78);
    // The help book and the main dialog follow the new language.
    EXPECT_TRUE(App().helpController()->BookPath().EndsWith("/Phonora FR.htb"));
    ASSERT_NE(App().mainDialog(), nullptr);
    EXPECT_EQ(App().mainDialog()->quitButton()->GetLabel(), "&Quitter");
}

TEST_F(StartUp, StoredFrenchStartsInFrench) {
    WriteUserConfig("[Settings]\nShowSplash=0\nwxLanguage=78\n");
    ASSERT_TRUE(App().Start());
    EXPECT_EQ(App().locale()->Language28(), 78);
    EXPECT_EQ(Tr("IDS_ABOUTBOX"), wxString::FromUTF8("Conditions d'utilisation"));
    EXPECT_TRUE(App().helpController()->BookPath().EndsWith("/Phonora FR.htb"));
}

// Cancel leaves no main dialog, makes OnRun return 0 and stores nothing.
TEST_F(StartUp, DeclinedTermsEndTheProgramWithoutTheMainDialog) {
    ModalDriver driver;
    driver.Expect([](wxDialog *terms) { ClickButton(terms, wxID_CANCEL); });
    ASSERT_TRUE(App().Start());
    EXPECT_EQ(App().termsOutcome(), kResultCancel);
    EXPECT_EQ(App().mainDialog(), nullptr);
    EXPECT_EQ(MainDlg::Current(), nullptr);
    // No event loop is run: the program ends at once, successfully.
    EXPECT_EQ(App().OnRun(), 0);
    // -1 is the fallback given to ReadConfigInt, so getting it back shows that ShowSplash was
    // never written.
    EXPECT_EQ(ReadConfigInt(Key::ShowSplash, -1), -1);
}

// A command from the sender "Other" gets 2 and leaves the dialog open. One from "System" gets 0
// and closes it, even with the command written in capitals.
TEST_F(StartUp, QuitCommandFromAnotherProcessClosesTheMainDialog) {
    SetArguments({"file.jpg"});
    ASSERT_TRUE(App().Start());
    ASSERT_NE(App().mainDialog(), nullptr);
    EXPECT_EQ(SendProgramCommand(SocketPath(), "Other", "[Quit]"), 2);
    // The predicate is never true, so this waits the full 200 ms and gives the refused command
    // time to take effect before the dialog is checked.
    WaitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_NE(MainDlg::Current(), nullptr);
    EXPECT_EQ(SendProgramCommand(SocketPath(), "System", "[QUIT]"), 0);
    // Checks both the current-dialog pointer and the top-level windows, so the dialog must have
    // gone from both.
    EXPECT_TRUE(WaitUntil([] { return MainDlg::Current() == nullptr; }));
    EXPECT_TRUE(WaitUntil([] { return FindTopLevel<MainDlg>() == nullptr; }));
}

TEST_F(StartUp, QuitDuringTheTermsDeclinesThem) {
    ModalDriver driver;
    int client = -1;
    // The command is sent from inside the modal callback, so "[Quit]" arrives while the terms are
    // on screen. It gets 0 and counts as declining them.
    driver.Expect([&](wxDialog *) { client = SendProgramCommand(SocketPath(), "System", "[Quit]"); });
    ASSERT_TRUE(App().Start());
    EXPECT_EQ(client, 0);
    EXPECT_EQ(App().termsOutcome(), kResultCancel);
    EXPECT_EQ(App().mainDialog(), nullptr);
}

}  // namespace
