// The two questions of a transfer: every answer, as the modal result and as
// the plain value the worker gets, and the rename of the overwrite question.
#include "ObjectsUiTest.h"
#include "base/ModalResults.h"
#include "objects/QuestionDialogs.h"

#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/uiaction.h>

namespace {

using namespace objects_ui_test;
using phonora::OverwriteAnswer;

// Fixture helpers that each turn a user gesture into an action. A ModalDriver runs that action
// once the dialog under test is modal, and host_ from WindowTest is the parent every question is
// created for.
class QuestionDialogs : public WindowTest {
protected:
    // Shows `dialog` and runs `action` inside its modal loop; the result.
    static int Ask(WorkerModalDialog &dialog, std::function<void(wxDialog *)> action) {
        // The driver must hold the action before ShowModal, because ShowModal blocks until the
        // action ends the dialog. The driver is destroyed when Ask returns, so each call queues
        // one action.
        ModalDriver driver;
        driver.Expect(std::move(action));
        return dialog.ShowModal();
    }
    static std::function<void(wxDialog *)> Click(int id) {
        // id is captured by value, so the returned action stays usable in the case tables long
        // after Click has returned.
        return [id](wxDialog *d) { ClickButton(d, id); };
    }
    // Close() goes through the same close event as the title-bar box, and both case tables expect
    // that to read as kResultCancel.
    static void CloseBox(wxDialog *d) { d->Close(); }
    // Escape as the window's key hook sees it.
    static void Escape(wxDialog *d) {
        // The event is built and processed directly on the dialog, so no real keyboard or focus is
        // involved, unlike Enter below.
        wxKeyEvent key(wxEVT_CHAR_HOOK);
        key.m_keyCode = WXK_ESCAPE;
        key.SetEventObject(d);
        d->ProcessWindowEvent(key);
    }
    // Enter pressed on the keyboard (GTK gives it to the default button).
    // A dialog that ignores it is ended with -1.
    static void Enter(wxDialog *d) {
        wxUIActionSimulator keyboard;
        // The pointer is moved onto the dialog, then a 200 ms pause (a predicate that never holds)
        // lets that settle before the Return key is sent.
        keyboard.MouseMove(d->GetScreenRect().GetPosition() + wxPoint(10, 10));
        WaitUntil([] { return false; }, std::chrono::milliseconds(200));
        keyboard.Char(WXK_RETURN);
        // If the dialog is still modal after three seconds it is ended with -1, so a missed key
        // fails the result comparison instead of hanging the test.
        if (!WaitUntil([d] { return !d->IsModal(); }, std::chrono::seconds(3)))
            d->EndModal(-1);
    }
};

// Each case builds a fresh question, since ShowModal ends it. The expected answer is derived from
// the result alone; the empty path matters only for Rename.
TEST_F(QuestionDialogs, OverwriteAnswers) {
    const struct {
        const char *name;
        std::function<void(wxDialog *)> action;
        int result;
        OverwriteAnswer answer;
    } cases[] = {
        {"yes", Click(ConfirmOverwriteDlg::ID_YES), kResultYes, OverwriteAnswer::Yes},
        {"all", Click(ConfirmOverwriteDlg::ID_ALL), kResultAll, OverwriteAnswer::YesToAll},
        {"skip", Click(ConfirmOverwriteDlg::ID_SKIP), kResultNo, OverwriteAnswer::No},
        {"cancel", Click(ConfirmOverwriteDlg::ID_CANCEL), kResultCancel, OverwriteAnswer::Cancel},
        {"close box", CloseBox, kResultCancel, OverwriteAnswer::Cancel},
        {"escape", Escape, kResultCancel, OverwriteAnswer::Cancel},
        {"enter", Enter, kResultYes, OverwriteAnswer::Yes},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ConfirmOverwriteDlg question("photo.jpg", "/tmp");
        ASSERT_TRUE(question.CreateFor(host_));
        EXPECT_EQ(question.GetTitle(), "Replace the file?");
        const int result = Ask(question, c.action);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(OverwriteReplyOf(result, "").answer, c.answer);
    }
    // A result the question does not give counts as Yes.
    EXPECT_EQ(OverwriteReplyOf(4242, "").answer, OverwriteAnswer::Yes);
}

// The tick counts only with Yes or No: a ticked box that is closed or escaped still gives
// kResultCancel with dontAskAgain false.
TEST_F(QuestionDialogs, ConvertAnswersWithAndWithoutTheBox) {
    const struct {
        const char *name;
        bool tick;
        std::function<void(wxDialog *)> action;
        int result;
        bool yes, dontAskAgain;
    } cases[] = {
        {"yes", false, Click(DNAADialog::ID_YES), kResultYes, true, false},
        {"yes ticked", true, Click(DNAADialog::ID_YES), kResultYesDontAsk, true, true},
        {"no", false, Click(DNAADialog::ID_NO), kResultNo, false, false},
        {"no ticked", true, Click(DNAADialog::ID_NO), kResultNoDontAsk, false, true},
        {"close box ticked", true, CloseBox, kResultCancel, false, false},
        {"escape ticked", true, Escape, kResultCancel, false, false},
        {"enter", false, Enter, kResultYes, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DNAADialog question("Make a PCM copy?");
        ASSERT_TRUE(question.CreateFor(host_));
        // The box is set inside the modal loop, just before the gesture, so the dialog reads the
        // tick when the button or key ends it. The cast relies on ID_CHECK naming a wxCheckBox.
        const int result = Ask(question, [&](wxDialog *d) {
            static_cast<wxCheckBox *>(d->FindWindow(DNAADialog::ID_CHECK))->SetValue(c.tick);
            c.action(d);
        });
        EXPECT_EQ(result, c.result);
        const phonora::ConvertReply reply = ConvertReplyOf(result);
        EXPECT_EQ(reply.yes, c.yes);
        EXPECT_EQ(reply.dontAskAgain, c.dontAskAgain);
    }
}

// The driver's handlers are used in the order they are queued: the question's action, the first
// chooser (cancelled), then the second chooser, which takes two entries as explained below.
TEST_F(QuestionDialogs, RenameChoosesANewNameAndACancelledChooserKeepsTheQuestion) {
    TempFolder folder;
    ConfirmOverwriteDlg question("photo.jpg", folder.path());
    ASSERT_TRUE(question.CreateFor(host_));
    ModalDriver driver;
    // Counts the chooser passes that reach a handler, one per Rename click, so 2 is expected.
    int choosers = 0;
    driver.Expect([&](wxDialog *d) {
        ClickButton(d, ConfirmOverwriteDlg::ID_RENAME);  // cancelled: the question stays
        EXPECT_TRUE(d->IsModal());
        ClickButton(d, ConfirmOverwriteDlg::ID_RENAME);
    });
    driver.Answer([&](wxDialog *d) {
        auto *chooser = static_cast<wxFileDialog *>(d);
        ++choosers;
        EXPECT_EQ(chooser->GetFilename(), "photo.jpg");
        EXPECT_EQ(chooser->GetDirectory(), folder.path());
        return wxID_CANCEL;
    });
    // Copied out of the chooser so the filter can be checked after the modal loop has ended.
    wxString wildcard;
    driver.Expect([&](wxDialog *d) {
        auto *chooser = static_cast<wxFileDialog *>(d);
        ++choosers;
        wildcard = chooser->GetWildcard();
        const wxString chosen = folder.path() + "/holiday.jpg";
        chooser->SetPath(chosen);
        // The new path may not show through GetPath at once, so the check waits up to five seconds
        // before ending the chooser with OK.
        EXPECT_TRUE(WaitUntil([&] { return chooser->GetPath() == chosen; }, std::chrono::seconds(5)));
        chooser->EndModal(wxID_OK);
    });
    // A chooser that is really shown passes the modal hook twice (its own
    // show and the dialog's); the second pass lets it show.
    driver.Answer([](wxDialog *) { return static_cast<int>(wxID_NONE); });
    EXPECT_EQ(question.ShowModal(), kResultRename);
    EXPECT_EQ(choosers, 2);
    // The chosen name replaces the question's file name, and newPath joins it to the folder.
    EXPECT_EQ(question.fileName(), "holiday.jpg");
    EXPECT_EQ(question.newPath(), folder.path() + "/holiday.jpg");
    // Both letter cases of every extension of the type.
    EXPECT_TRUE(wildcard.StartsWith("JPG (*.jpg")) << wildcard;
    EXPECT_TRUE(wildcard.Contains("|*.jpg;*.JPG")) << wildcard;
    // Only with kResultRename is the path carried into the reply, converted to UTF-8.
    const phonora::OverwriteReply reply = OverwriteReplyOf(kResultRename, question.newPath());
    EXPECT_EQ(reply.answer, OverwriteAnswer::Rename);
    EXPECT_EQ(reply.newPath, (folder.path() + "/holiday.jpg").utf8_string());
}

TEST(ChooserWildcard, BothLetterCasesAndEveryFile) {
    // Each pattern is followed directly by its upper-case form, rather than all upper-case forms
    // being grouped at the end.
    EXPECT_EQ(ChooserWildcard("*.jpg;*.jpeg"), "*.jpg;*.JPG;*.jpeg;*.JPEG");
    EXPECT_EQ(ChooserWildcard("*.xyz"), "*.xyz;*.XYZ");
    // An empty filter becomes "*", so any file can still be chosen.
    EXPECT_EQ(ChooserWildcard(""), "*");
}

}  // namespace
