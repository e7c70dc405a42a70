// The transfer dialog with its worker: results, cancel and the close box,
// updates posted by the operation, no phone, and questions asked by the
// worker and answered on the main thread.
#include "ObjectsUiTest.h"
#include "base/ModalResults.h"
#include "objects/ProgressDlg.h"
#include "transfer/SendPlan.h"
#include "objects/QuestionDialogs.h"
#include "objects/WindowServices.h"
#include "app/Text.h"
#include "tests/support/ConnectedPhone.h"
#include "tests/support/TransferFakes.h"
#include "transfer/ObjectRetrieval.h"
#include "transfer/TransferPlan.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <wx/animate.h>
#include <wx/checkbox.h>
#include <wx/gauge.h>
#include <wx/stattext.h>

namespace {

using namespace objects_ui_test;
using phonora::TransferJob;
using phonora::TransferOperations;
using phonora::testing::ConnectedPhone;

// Tests the progress dialog that runs a transfer operation while its modal loop spins, against a
// simulated phone connected anew for each test. Each test builds a job, hands the dialog an
// operation lambda, and compares the dialog's end code with the TR_ results. Run registers a
// ModalDriver step that runs the test's action inside ShowModal, then appends the steps that
// answer dialogs the operation opens, in that order. Most tests fill all four operation slots with
// one lambda, so whichever mode a job has, that lambda runs.
class TransferDialog : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // Each test gets its own simulated phone with default options; the ASSERT stops the test
        // at once if it failed to connect.
        phone_ = std::make_unique<ConnectedPhone>(phonesim::Options{});
        ASSERT_TRUE(phone_->connected());
    }
    void TearDown() override {
        // The phone goes before the base class's teardown, the reverse of SetUp's order.
        phone_.reset();
        WindowTest::TearDown();
    }
    // A retrieve job with no items, built on the fakes' services.
    TransferJob RetrieveJob() {
        return TransferJob::ForRetrieve({}, fakes_.services());
    }
    // Every operation of every mode is `operation`.
    static TransferOperations All(phonora::TransferOperation operation) {
        // With the same lambda in every slot, a test need not know which slot a job's mode
        // selects.
        return TransferOperations{operation, operation, operation, operation};
    }
    // Shows the dialog; `action` runs inside its modal loop (it need not
    // end it). Dialogs the worker opens take the steps of `questions`, which
    // the dialog's own step must come before.
    static int Run(
        ProgressDlg &dialog, std::function<void()> action = [] {},
        std::function<void(ModalDriver &)> questions = {}) {
        // The driver must outlive ShowModal, so it is local to this call and registered before the
        // dialog is shown.
        ModalDriver driver;
        // Registered first, so this step is the one the dialog's own modal loop takes; the
        // question steps come after it.
        driver.Expect([action](wxDialog *) { action(); });
        if (questions)
            questions(driver);
        return dialog.ShowModal();
    }

    // Supplies the job's services; its texts yield keys and arguments instead of translations, as
    // the update test below shows.
    phonora::testing::TransferFakes fakes_;
    std::unique_ptr<ConnectedPhone> phone_;
};

TEST_F(TransferDialog, ModesResultsTitlesAndAnimations) {
    struct Case {
        const char *name;
        // Builds the job from the services of each iteration's fakes.
        std::function<TransferJob(phonora::TransferServices)> make;
        // Decides the operation's return: true gives TR_DONE, while false or a throw gives
        // TR_FAILED.
        std::function<bool()> outcome;
        int result;
        const char *title;
    };
    const auto send = [](auto s) {
        // One file with a size of 104, planned as a single send.
        return TransferJob::ForSend(phonora::PlanSend({phonora::SendFile{"/tmp/a.jpg", "a", 104}}), s);
    };
    const auto sendMany = [](auto s) {
        // Two paths, planned as a multi-file send.
        return TransferJob::ForSend(phonora::PlanSend(std::vector<std::string>{"/tmp/a.jpg", "/tmp/b.jpg"}), s);
    };
    const auto retrieve = [](auto s) { return TransferJob::ForRetrieve({}, s); };
    const auto remove = [](auto s) {
        return TransferJob::ForDelete({}, s);
    };
    const Case cases[] = {
        {"send one", send, [] { return true; }, phonora::TR_DONE, "Sending to the mobile phone"},
        {"send many", sendMany, [] { return false; }, phonora::TR_FAILED, "Sending to the mobile phone"},
        {"retrieve", retrieve, [] { return true; }, phonora::TR_DONE, "Receiving from the mobile phone"},
        {"retrieve throws", retrieve, []() -> bool { throw std::runtime_error("x"); }, phonora::TR_FAILED,
         "Receiving from the mobile phone"},
        {"delete", remove, [] { return false; }, phonora::TR_FAILED, "Deleting from the mobile phone"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // -1 is no mode, so it stays -1 if the operation never runs and the check after Run fails.
        int ranMode = -1;
        auto operation = [&](TransferJob &job, phonora::PhoneConnection &) {
            ranMode = job.mode;
            return c.outcome();
        };
        ProgressDlg dialog(host_, c.make(fakes_.services()), phone_->connection(), All(operation));
        EXPECT_EQ(dialog.GetTitle(), c.title);
        // On failure the animation's name for this mode is printed.
        EXPECT_TRUE(dialog.animation()->GetAnimation().IsOk())
            << ProgressDlg::AnimationName(dialog.job().mode);
        // Before ShowModal the status line already shows the preparing text.
        EXPECT_EQ(dialog.statusLine()->GetLabel(), "Preparing the transfer...");
        EXPECT_EQ(Run(dialog), c.result);
        EXPECT_EQ(ranMode, dialog.job().mode);
    }
}

// With no operations at all, the dialog shows a message box captioned with the application name,
// answered here with OK, and ends as a failure.
TEST_F(TransferDialog, MissingOperationIsAFailureWithItsMessage) {
    wxString caption;
    ProgressDlg dialog(host_, RetrieveJob(), phone_->connection(), TransferOperations{});
    const int result = Run(
        dialog, [] {},
        [&](ModalDriver &driver) {
            driver.Answer([&](wxDialog *box) {
                caption = box->GetTitle();
                return wxID_OK;
            });
        });
    EXPECT_EQ(result, phonora::TR_FAILED);
    EXPECT_EQ(caption, "Phonora");
}

TEST_F(TransferDialog, CancelBeforeTheLockEndsCancelledWithoutRunningTheOperation) {
    // Another operation holds the link while the user presses Cancel.
    std::mutex m;
    std::condition_variable cv;
    bool locked = false, release = false;
    // This thread takes the connection's recursive lock and keeps it until told to release, so the
    // dialog's worker must wait for the link.
    std::thread holder([&] {
        std::lock_guard<std::recursive_mutex> link(phone_->connection().connectionLock());
        std::unique_lock<std::mutex> lock(m);
        locked = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    });
    {
        std::unique_lock<std::mutex> lock(m);
        // Waits until the holder really has the link, so the dialog cannot take it first.
        cv.wait(lock, [&] { return locked; });
    }
    std::atomic<bool> ran{false};
    ProgressDlg dialog(host_, RetrieveJob(), phone_->connection(),
                       All([&](auto &, auto &) { return ran = true; }));
    // Both presses happen while the worker is still blocked on the lock; the dialog stays modal
    // and shows the stopping text.
    const int result = Run(dialog, [&] {
        ClickButton(&dialog, ProgressDlg::ID_CANCEL);
        EXPECT_EQ(dialog.statusLine()->GetLabel(), "Stopping...");
        ClickButton(&dialog, ProgressDlg::ID_CANCEL);  // a second press changes nothing
        EXPECT_EQ(dialog.statusLine()->GetLabel(), "Stopping...");
        EXPECT_TRUE(dialog.IsModal());
        // Releasing from inside the modal loop lets the worker get the lock, find the job
        // cancelled and end the dialog.
        std::lock_guard<std::mutex> lock(m);
        release = true;
        cv.notify_all();
    });
    // Joined only after ShowModal has returned; the holder has dropped the link by then.
    holder.join();
    EXPECT_EQ(result, phonora::TR_CANCELLED);
    // The operation was never called: the cancel was seen as soon as the lock was obtained.
    EXPECT_FALSE(ran);
}

TEST_F(TransferDialog, CloseBoxActsAsCancelAndDoesNotClose) {
    std::atomic<bool> started{false};
    auto operation = [&](TransferJob &job, phonora::PhoneConnection &) {
        started = true;
        // The 20-second limit keeps the test from hanging if the cancel never reaches the job.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!job.cancelled() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return false;
    };
    ProgressDlg dialog(host_, RetrieveJob(), phone_->connection(), All(operation));
    const int result = Run(dialog, [&] {
        // Waits for the operation to start, so the close arrives while the worker is running.
        ASSERT_TRUE(WaitUntil([&] { return started.load(); }));
        // Close returns false because the dialog vetoes it and turns it into a cancel.
        EXPECT_FALSE(dialog.Close());
        EXPECT_TRUE(dialog.IsModal());
        EXPECT_TRUE(dialog.IsShown());
        EXPECT_EQ(dialog.statusLine()->GetLabel(), "Stopping...");
    });
    // The operation returns false, yet the result is TR_CANCELLED: a cancelled job does not end as
    // a failure.
    EXPECT_EQ(result, phonora::TR_CANCELLED);
    EXPECT_TRUE(dialog.job().cancelled());
}

TEST_F(TransferDialog, UpdatesPostedBeforeTheResultAreApplied) {
    auto operation = [](TransferJob &job, phonora::PhoneConnection &) {
        job.ReportItem(1, 2, "photo.jpg", phonora::TransferPhase::Opening);
        job.ReportTotal(20480);
        job.ReportPhase(phonora::TransferPhase::Receiving);
        // Reports 0, 5120, 10240 and 15360, so the last amount is 15 KB of a 20 KB total.
        for (int64_t at = 0; at <= 15360; at += 5120)
            job.ReportDone(at);
        return true;
    };
    ProgressDlg dialog(host_, RetrieveJob(), phone_->connection(), All(operation));
    // Every update was posted before the operation returned, and all are applied by the time
    // ShowModal returns.
    EXPECT_EQ(Run(dialog), phonora::TR_DONE);
    EXPECT_EQ(dialog.gauge()->GetRange(), 20480);
    EXPECT_EQ(dialog.gauge()->GetValue(), 15360);
    EXPECT_EQ(dialog.topLine()->GetLabel(), "photo.jpg");
    // The job's texts are the fakes' (keys and arguments).
    EXPECT_EQ(dialog.statusLine()->GetLabel(), "IDS_TRANSFERT_RECV");
    EXPECT_EQ(dialog.counterLine()->GetLabel(), "(1/2)");
    // The fakes join a key and its arguments with bars: 15 and 20 are the kilobytes done and in
    // total.
    EXPECT_EQ(dialog.infoLine()->GetLabel(), "IDS_AMOUNT_RECEIVED|IDS_KILOBYTES_FORMAT|15|IDS_KILOBYTES_FORMAT|20");

    // A range beyond the gauge's own is shown in proportion.
    auto large = [](TransferJob &job, phonora::PhoneConnection &) {
        // 2^33 is beyond an int gauge range; with 2^32 done the scaled value must be near half the
        // scaled range, within 2.
        job.ReportTotal(int64_t(1) << 33);
        job.ReportDone(int64_t(1) << 32);
        return true;
    };
    ProgressDlg second(host_, RetrieveJob(), phone_->connection(), All(large));
    EXPECT_EQ(Run(second), phonora::TR_DONE);
    EXPECT_NEAR(second.gauge()->GetValue(), second.gauge()->GetRange() / 2, 2);
}

TEST_F(TransferDialog, QuestionsOfTheWorkerAreAnsweredOnTheMainThread) {
    TempFolder folder;
    phonora::OverwriteReply overwrite;
    bool first = false, second = false;
    auto operation = [&](TransferJob &job, phonora::PhoneConnection &) {
        // Asked from the operation, which the dialog runs off the main thread; the answer comes
        // back once the overwrite dialog closes.
        overwrite = job.questions().AskOverwrite((folder.path() + "/photo.jpg").utf8_string());
        first = job.ShouldConvert(phonora::Conversion::AmrToPcm, "Make a PCM copy?");
        // The same conversion question a second time; after the tick it is answered without a
        // dialog.
        second = job.ShouldConvert(phonora::Conversion::AmrToPcm, "Make a PCM copy?");
        return true;
    };
    ProgressDlg dialog(host_, RetrieveJob(), phone_->connection(), All(operation));
    int asked = 0;
    const int result = Run(
        dialog, [] {},
        [&](ModalDriver &driver) {
            // The overwrite question must open on the main thread, as a child of the progress
            // dialog, naming the file in quotes; All yields YesToAll.
            driver.Expect([&](wxDialog *shown) {
                ++asked;
                EXPECT_TRUE(wxIsMainThread());
                EXPECT_EQ(shown->GetParent(), &dialog);
                ASSERT_NE(dynamic_cast<ConfirmOverwriteDlg *>(shown), nullptr);
                EXPECT_TRUE(static_cast<wxStaticText *>(shown->FindWindow("staticText"))
                                ->GetLabel()
                                .Contains("'photo.jpg'"));
                ClickButton(shown, ConfirmOverwriteDlg::ID_ALL);
            });
            // The conversion question: ticking the box before Yes makes the answer stick.
            driver.Expect([&](wxDialog *shown) {
                ++asked;
                ASSERT_NE(dynamic_cast<DNAADialog *>(shown), nullptr);
                EXPECT_EQ(shown->GetParent(), &dialog);
                static_cast<wxCheckBox *>(shown->FindWindow(DNAADialog::ID_CHECK))->SetValue(true);
                ClickButton(shown, DNAADialog::ID_YES);
            });
        });
    EXPECT_EQ(result, phonora::TR_DONE);
    // Two dialogs for three questions.
    EXPECT_EQ(asked, 2);  // the ticked box answered the second question
    EXPECT_EQ(overwrite.answer, phonora::OverwriteAnswer::YesToAll);
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    // The ticked box is stored in the settings as Always for this conversion.
    EXPECT_EQ(fakes_.settings.GetConverterMode(phonora::Conversion::AmrToPcm),
              phonora::ConverterMode::Always);
}

// No phone fixture: the test builds an unconnected link itself.
class TransferDialogWithoutPhone : public WindowTest {};

TEST_F(TransferDialogWithoutPhone, EndsPhoneLostWithOneNotice) {
    // A connection on a quiet host that never connects.
    auto connection = std::make_shared<phonora::PhoneConnection>(
        phonora::ConnectionHost::Of(std::make_shared<phonora::testing::QuietConnectionHost>()));
    phonora::testing::TransferFakes fakes;
    WarningLog log;
    std::atomic<bool> ran{false};
    auto operation = [&](auto &, auto &) { return ran = true; };
    phonora::TransferServices services = fakes.services();
    // With no texts the job falls back to the catalogs, so the warning below is the English
    // catalog text.
    services.texts = nullptr;  // the catalogs'
    ProgressDlg dialog(host_, TransferJob::ForDelete({}, services),
                       *connection, TransferOperations{operation, operation, operation, operation});
    ModalDriver driver;
    // The step does nothing; the dialog ends by itself once it finds no phone.
    driver.Expect([](wxDialog *) {});
    // The missing phone is found before any operation runs, and exactly one warning is logged.
    EXPECT_EQ(dialog.ShowModal(), phonora::TR_PHONE_LOST);
    EXPECT_FALSE(ran);
    const auto warnings = log.warnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "The mobile phone is no longer connected.");
}

}  // namespace

namespace {

// The transfer dialog and the two questions in each language, for a look.
class TransferScreenshots : public TransferDialog, public testing::WithParamInterface<int> {};

TEST_P(TransferScreenshots, DialogAndQuestions) {
    // Only kFrench gives "fr"; every other parameter gives "en".
    const std::string language = GetParam() == kFrench ? "fr" : "en";
    SelectLanguage(GetParam());
    TempFolder folder;
    std::atomic<bool> shown{false};
    // The operation reports 40 KB of 100 KB, then waits for the screenshot before asking its two
    // questions.
    auto operation = [&](TransferJob &job, phonora::PhoneConnection &) {
        job.ReportItem(2, 3, "Café.jpg", phonora::TransferPhase::Opening);
        job.ReportTotal(100 * 1024);
        job.ReportPhase(phonora::TransferPhase::Receiving);
        job.ReportDone(40 * 1024);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!shown && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        job.questions().AskOverwrite((folder.path() + "/Café.jpg").utf8_string());
        job.ShouldConvert(phonora::Conversion::AdpcmToPcm,
                          job.texts().Format("IDS_CONVERT_TO_PCM", {"ADPCM"}));
        return true;
    };
    ProgressDlg dialog(host_, TransferJob::ForRetrieve({}, {}),
                       phone_->connection(), All(operation));
    const int result = Run(
        dialog,
        [&] {
            // Waiting for the gauge to reach 40 * 1024 shows the posted updates have been applied.
            EXPECT_TRUE(WaitUntil([&] { return dialog.gauge()->GetValue() == 40 * 1024; }));
            // The predicate is never true, so this always waits the full 500 ms.
            WaitUntil([] { return false; }, std::chrono::milliseconds(500));  // the bar's redraw
            SaveScreenshot("progress_retrieve_" + language);
            // Setting the flag after the screenshot lets the worker go on to its questions.
            shown = true;
        },
        [&](ModalDriver &driver) {
            driver.Expect([&](wxDialog *question) {
                SaveScreenshot("overwrite_" + language);
                // Yes, not All, for the overwrite question.
                ClickButton(question, ConfirmOverwriteDlg::ID_YES);
            });
            driver.Expect([&](wxDialog *question) {
                SaveScreenshot("convert_" + language);
                // No to the conversion; nothing is ticked.
                ClickButton(question, DNAADialog::ID_NO);
            });
        });
    EXPECT_EQ(result, phonora::TR_DONE);
}

// Each test of the suite runs once in English and once in French.
INSTANTIATE_TEST_SUITE_P(Languages, TransferScreenshots, testing::Values(kEnglish, kFrench));

// A question asked once the object is on disk (its PCM copy) finds the
// dialog telling the truth: every byte received, the gauge full.
TEST_F(TransferDialog, AQuestionAfterTheObjectFindsTheAmountsTrue) {
    phone_.reset();
    phonesim::Options options;
    phone_ = std::make_unique<ConnectedPhone>(options);
    ASSERT_TRUE(phone_->connected());
    // The simulator's voice memo among its sounds; the test needs it to exist.
    const auto amr = phone_->sim().FindObject("SOUNDS", "Voice memo");
    ASSERT_TRUE(amr);
    TempFolder folder;
    phonora::PhoneObject object;
    object.name = amr->name;
    object.typeId = amr->typeId;
    // The object is retrieved to a file in the temporary folder.
    phonora::RetrievalItem item =
        phonora::PlanRetrievalTo(object, "memo.amr", (folder.path() + "/memo.amr").utf8_string());
    // Asking for a PCM copy raises the conversion question once the object is on disk.
    item.pcmCopy = (folder.path() + "/memo.wav").utf8_string();
    ProgressDlg dialog(host_, TransferJob::ForRetrieve({item}, {}), phone_->connection(),
                       phonora::DefaultOperations());
    wxString info, step;
    int gauge = -1, range = -2;
    const int result = Run(
        dialog, [] {},
        [&](ModalDriver &driver) {
            driver.Expect([&](wxDialog *question) {
                // The predicate is never true, so this always waits 200 ms, letting updates posted
                // before the question reach the labels.
                WaitUntil([] { return false; }, std::chrono::milliseconds(200));
                info = dialog.infoLine()->GetLabel();
                step = dialog.statusLine()->GetLabel();
                gauge = dialog.gauge()->GetValue();
                range = dialog.gauge()->GetRange();
                ClickButton(question, DNAADialog::ID_NO);
            });
        });
    EXPECT_EQ(result, phonora::TR_DONE);
    // The gauge's range is what the phone announced.
    ASSERT_GE(range, static_cast<int>(amr->data.size()));
    // The expected text shows the gauge's range as both the amount received and the total.
    const std::string kilobytes = phonora::KilobytesText(range, CatalogTexts::Instance());
    EXPECT_EQ(info, FromUtf8(CatalogTexts::Instance().Format("IDS_AMOUNT_RECEIVED", {kilobytes, kilobytes})));
    // The step shown during the question is the closing phase.
    EXPECT_EQ(step, Tr("IDS_TRANSFERT_CLOSING"));
    // The gauge is full when the question appears.
    EXPECT_EQ(gauge, range);
}

// Every step's text fits beside the counter, and the title fits the window,
// in both languages and every mode. Screenshots with the longest step.
TEST_P(TransferScreenshots, TheDialogIsSizedToItsTexts) {
    const std::string language = GetParam() == kFrench ? "fr" : "en";
    SelectLanguage(GetParam());
    using Phase = phonora::TransferPhase;
    // Every phase whose text the status line can show.
    const Phase phases[] = {Phase::Preparing,        Phase::Opening,   Phase::Reading,
                            Phase::Asking,           Phase::Receiving, Phase::Sending,
                            Phase::SendingConverted, Phase::Naming,    Phase::WaitingForPhone,
                            Phase::Closing,          Phase::Deleting,  Phase::Converting};
    // Send, retrieve and delete each get their own title and layout.
    for (const int mode : {phonora::kSendOneFile, phonora::kRetrieve, phonora::kDelete}) {
        SCOPED_TRACE(mode);
        auto job =
            mode == phonora::kRetrieve ? TransferJob::ForRetrieve({}, {})
            : mode == phonora::kDelete
                ? TransferJob::ForDelete({}, {})
                : TransferJob::ForSend(phonora::PlanSend({phonora::SendFile{"/tmp/a.jpg", "a", 104}}), {});
        // No operations are given, and the dialog is shown without its modal loop, so nothing
        // runs; the labels are set by hand.
        ProgressDlg dialog(host_, std::move(job), phone_->connection(), {});
        dialog.Show();
        // Events are processed so the shown dialog has its real layout before anything is
        // measured.
        ProcessEvents();
        // A two-digit count on both sides, as wide a counter as the test checks.
        const wxString counter = "(12/12)";
        dialog.counterLine()->SetLabel(counter);
        wxString longest;
        // The widest phase text is measured in the status line's own font.
        for (const Phase phase : phases) {
            const wxString text = FromUtf8(phonora::PhaseText(phase, CatalogTexts::Instance()));
            if (dialog.statusLine()->GetTextExtent(text).x > dialog.statusLine()->GetTextExtent(longest).x)
                longest = text;
        }
        // Both the longest phase text and the stopping text must fit.
        for (const wxString &text : {longest, Tr("IDS_TRANSFERT_STOPPING")}) {
            dialog.statusLine()->SetLabel(text);
            dialog.Layout();
            const wxRect status = dialog.statusLine()->GetRect(), count = dialog.counterLine()->GetRect();
            // The text must end before the counter begins, so the two never overlap.
            EXPECT_LE(status.x + dialog.statusLine()->GetTextExtent(text).x, count.x) << text;
            EXPECT_GE(count.width, dialog.counterLine()->GetTextExtent(counter).x);
        }
        // The title with room for the window manager's buttons.
        const wxFont bold = dialog.GetFont().Bold();
        int titleWidth = 0, titleHeight = 0;
        dialog.GetTextExtent(dialog.GetTitle(), &titleWidth, &titleHeight, nullptr, nullptr, &bold);
        EXPECT_GE(dialog.GetClientSize().x, titleWidth + 100) << dialog.GetTitle();
        // The amounts and the time left fit too.
        const wxString info = FromUtf8(CatalogTexts::Instance().Format(
            "IDS_AMOUNT_RECEIVED", {std::string("99999 KB"), std::string("99999 KB")}));
        EXPECT_LE(dialog.infoLine()->GetTextExtent(info).x, dialog.infoLine()->GetSize().x) << info;
        dialog.statusLine()->SetLabel(longest);
        dialog.topLine()->SetLabel("Photo 2024-07-14 fireworks over the harbour.jpg");
        dialog.infoLine()->SetLabel(info);
        dialog.Layout();
        // Delete mode is checked but gets no screenshot.
        if (mode != phonora::kDelete)
            SaveScreenshot("progress_longest_" +
                           std::string(mode == phonora::kRetrieve ? "retrieve_" : "send_") + language);
        // Hidden before the dialog is destroyed at the end of the iteration.
        dialog.Hide();
    }
}

}  // namespace
