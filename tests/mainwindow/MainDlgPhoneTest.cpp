// The main dialog with a phone: it finds the simulated phone by itself, shows
// it, keeps watching it, goes back to searching when it is gone, and finds it
// again when it comes back.
#include "app/AppLocale.h"
#include "MainDlgWithPhone.h"
#include "app/ImageButton.h"
#include "mainwindow/MainDlg.h"
#include "mainwindow/MainDlgHost.h"
#include "mainwindow/SendCommand.h"
#include "transfer/SendPlan.h"
#include "objects/ProgressDlg.h"
#include "objects/PhotosDlg.h"
#include "tools/phonesim/PhoneSim.h"
#include "app/Settings.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>
#include <utility>
#include <vector>
#include <wx/msgdlg.h>
#include <stdlib.h>
#include <unistd.h>
#include <wx/gauge.h>
#include <wx/listbox.h>
#include <wx/imaggif.h>
#include <wx/listctrl.h>
#include <wx/statbmp.h>
#include <wx/filedlg.h>
#include <wx/log.h>
#include <wx/notebook.h>
#include <wx/textctrl.h>

namespace {

class MainDialogWithPhone : public MainDlgWithPhone {
protected:
    std::unique_ptr<phonesim::Simulator> StartPhone(phonesim::Options options) {
        options.linkPath = link_;
        auto sim = std::make_unique<phonesim::Simulator>(options);
        std::string error;
        EXPECT_TRUE(sim->Start(&error)) << error;
        return sim;
    }
};

TEST_F(MainDialogWithPhone, FindsShowsLosesAndFindsAgain) {
    phonesim::Options options;
    options.model = "PS-100";
    options.protocolVersion = "3.10";
    auto phone = StartPhone(options);
    OpenDialog();

    ASSERT_TRUE(ShowsPhone());
    EXPECT_EQ(dialog_->typeValue()->GetValue(), " PS-100");
    EXPECT_EQ(dialog_->transfersValue()->GetValue(), " Send and receive");
    // An extra port is named by its path, shown whole as the field's tooltip.
    EXPECT_EQ(dialog_->portValue()->GetToolTipText(), " " + wxString(link_));
    EXPECT_TRUE(dialog_->speedValue()->GetValue().EndsWith(" bps"));
    EXPECT_TRUE(dialog_->sendButton()->IsEnabled());
    EXPECT_TRUE(dialog_->receiveButton()->IsEnabled());
    EXPECT_TRUE(dialog_->connection().connected());
    SaveScreenshot("main_phone_connected_en");

    // The still-there check runs every second and the phone answers it.
    phone->ClearReceivedCommands();
    ASSERT_TRUE(WaitUntil([&] {
        for (const auto &c : phone->ReceivedCommands())
            if (c.rfind("AT+CGSN", 0) == 0)
                return true;
        return false;
    }));
    EXPECT_EQ(dialog_->CurrentView(), MainDlg::View::Phone);

    // The phone goes away: the check fails and the dialog searches again.
    ASSERT_TRUE(phone->Disappear());
    ASSERT_TRUE(WaitUntil([&] { return dialog_->CurrentView() == MainDlg::View::Detecting; },
                          std::chrono::seconds(30)));
    EXPECT_FALSE(dialog_->connection().connected());
    EXPECT_FALSE(dialog_->sendButton()->IsEnabled());

    // It comes back and is found again.
    ASSERT_TRUE(phone->Reappear());
    ASSERT_TRUE(ShowsPhone());
    EXPECT_TRUE(dialog_->connection().connected());
}

TEST_F(MainDialogWithPhone, ReceiveOpensTheBrowserAndALostPhoneEndsIt) {
    phonesim::Options options;
    options.protocolVersion = "3.10";
    auto phone = StartPhone(options);
    OpenDialog();
    ASSERT_TRUE(ShowsPhone());

    ModalDriver driver;
    int listed = -1;
    driver.Expect([&](wxDialog *shown) {
        auto *browser = dynamic_cast<PhotosDlg *>(shown);
        ASSERT_NE(browser, nullptr);
        EXPECT_EQ(dialog_->browser(), browser);
        ASSERT_TRUE(WaitUntil([&] { return !browser->listing(); }));
        listed = browser->currentList()->GetItemCount();
        // The main window's browser previews through the cache in the user's
        // cache folder.
        if (!wxImage::FindHandler(wxBITMAP_TYPE_GIF))
            wxImage::AddHandler(new wxGIFHandler);
        ASSERT_GT(listed, 0);
        browser->currentList()->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        EXPECT_TRUE(WaitUntil([&] { return browser->preview()->GetBitmap().IsOk(); }));
        wxString cache;
        wxGetEnv("XDG_CACHE_HOME", &cache);
        EXPECT_FALSE(std::filesystem::is_empty(cache.utf8_string() + "/VELNO/Phonora/objects"));
        SaveScreenshot("main_receive_browser_en");
        // Unplugged: the main dialog's phone-lost handling ends the browser.
        EXPECT_TRUE(phone->Disappear());
    });
    ClickButton(dialog_, MainDlg::ID_RECEIVE);  // returns once the browser has ended
    EXPECT_GT(listed, 0);
    EXPECT_EQ(dialog_->browser(), nullptr);
    EXPECT_TRUE(WaitUntil([&] { return dialog_->CurrentView() == MainDlg::View::Detecting; }));
}

// The main window's close box during a transfer asks whether to stop it:
// No goes on; Yes stops the transfer and the program closes once it has.
TEST_F(MainDialogWithPhone, ClosingDuringATransferOffersToStopIt) {
    auto phone = StartPhone({});
    OpenDialog();
    ASSERT_TRUE(ShowsPhone());

    std::atomic<bool> running{false};
    phonora::TransferOperations operations;
    operations.sendOneFile = [&](phonora::TransferJob &job, phonora::PhoneConnection &) {
        running = true;
        while (!job.cancelled())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return false;
    };
    auto job = phonora::TransferJob::ForSend(phonora::PlanSend({phonora::SendFile{"/tmp/x.jpg", "x", 104}}),
                                             dialog_->JobServices());
    auto *transfer = new ProgressDlg(dialog_, std::move(job), dialog_->connection(), operations);
    ModalDriver driver;
    std::vector<wxString> questions;
    bool goesOnAfterNo = false;
    driver.Expect([&](wxDialog *) {
        ASSERT_TRUE(WaitUntil([&] { return running.load(); }));
        EXPECT_FALSE(dialog_->Close(false));
        WaitUntil([] { return false; }, std::chrono::milliseconds(200));
        goesOnAfterNo = !transfer->job().cancelled() && MainDlg::Current() == dialog_;
        dialog_->Close(false);  // the transfer then ends by itself
    });
    for (const int answer : {wxID_NO, wxID_YES})
        driver.Answer([&, answer](wxDialog *box) {
            questions.push_back(static_cast<wxMessageDialog *>(box)->GetMessage());
            return answer;
        });
    EXPECT_EQ(transfer->ShowModal(), phonora::TR_CANCELLED);
    EXPECT_TRUE(goesOnAfterNo);
    EXPECT_EQ(questions,
              std::vector<wxString>(2, "A transfer with the mobile phone is under way. Stop it and quit?"));
    transfer->Destroy();
    EXPECT_TRUE(
        WaitUntil([] { return MainDlg::Current() == nullptr && FindTopLevel<MainDlg>() == nullptr; }));
}

// Unplugged during a retrieval in the browser: the failure's message comes;
// while it is open the phone, plugged in again, is found; after OK the
// browser goes at once (it listed the phone that went), also when the main
// window has not noticed the loss yet.
TEST_F(MainDialogWithPhone, UnpluggedDuringARetrievalTheSearchGoesOnUnderTheMessage) {
    for (const bool comesBack : {true, false}) {
        SCOPED_TRACE(comesBack ? "plugged in again under the message" : "OK at once");
        if (MainDlg::Current())
            dialog_->Close(true);
        ProcessEvents();
        phonesim::Options options;
        options.protocolVersion = "3.10";
        options.baud = 19200;  // about 20 s for the object
        auto phone = StartPhone(options);
        phonesim::StoredObject big;
        big.category = "PICTURES";
        big.name = "big";
        big.typeName = "JPEG";
        big.typeId = 104;
        big.data = std::string(40000, 'x');
        ASSERT_TRUE(phone->PutObject(big));
        OpenDialog();
        ASSERT_TRUE(ShowsPhone());
        const uint64_t before = dialog_->connection().generation();
        TempFolder target;

        ModalDriver driver;
        driver.Expect([&](wxDialog *shown) {
            auto *browser = dynamic_cast<PhotosDlg *>(shown);
            ASSERT_NE(browser, nullptr);
            ASSERT_TRUE(WaitUntil([&] { return !browser->listing(); }, std::chrono::seconds(60)));
            browser->notebook()->SetSelection(0);
            ASSERT_TRUE(WaitUntil([&] { return !browser->listing(); }, std::chrono::seconds(60)));
            wxListCtrl *list = browser->currentList();
            const long row = list->FindItem(-1, "big");
            ASSERT_GE(row, 0);
            list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
            ProcessEvents();
            ClickButton(browser, PhotosDlg::ID_RETRIEVE);
        });
        driver.Expect([&](wxDialog *d) {  // the save chooser
            auto *chooser = static_cast<wxFileDialog *>(d);
            const wxString path = target.path() + "/big.jpg";
            chooser->SetPath(path);
            EXPECT_TRUE(WaitUntil([&] { return chooser->GetPath() == path; }, std::chrono::seconds(5)));
            chooser->EndModal(wxID_OK);
        });
        driver.Answer([](wxDialog *) { return static_cast<int>(wxID_NONE); });  // the chooser's second pass
        driver.Expect([&](wxDialog *d) {  // the transfer: unplugged once data flows
            auto *transfer = static_cast<ProgressDlg *>(d);
            ASSERT_TRUE(
                WaitUntil([&] { return transfer->gauge()->GetValue() > 8000; }, std::chrono::seconds(30)));
            // Without its check the main window cannot notice the loss: only
            // the transfer knows.
            if (!comesBack)
                dialog_->stillCheckTimer().Stop();
            ASSERT_TRUE(phone->Disappear());
        });
        bool foundUnderTheMessage = false;
        wxString message;
        // A browser that waits for the main window would wait for ever: the
        // check starts again after a while, and the test fails.
        wxTimer rescue;
        bool rescued = false;
        rescue.Bind(wxEVT_TIMER, [&](wxTimerEvent &) {
            rescued = true;
            dialog_->stillCheckTimer().Start(1000);
        });
        driver.Answer([&](wxDialog *box) {
            message = static_cast<wxMessageDialog *>(box)->GetMessage();
            if (comesBack) {
                EXPECT_TRUE(phone->Reappear());
                foundUnderTheMessage = WaitUntil(
                    [&] {
                        return dialog_->CurrentView() == MainDlg::View::Phone &&
                               dialog_->connection().generation() != before;
                    },
                    std::chrono::seconds(40));
            }
            if (!comesBack)
                rescue.StartOnce(20000);
            return static_cast<int>(wxID_OK);
        });
        ClickButton(dialog_, MainDlg::ID_RECEIVE);  // returns once the browser has ended
        rescue.Stop();
        EXPECT_FALSE(message.empty());
        EXPECT_EQ(foundUnderTheMessage, comesBack);
        EXPECT_FALSE(rescued) << "the browser waited for the main window";
        if (!comesBack) {
            EXPECT_EQ(dialog_->CurrentView(), MainDlg::View::Phone);  // it had not noticed
            // Back to a phone found again, as the other case ends.
            dialog_->stillCheckTimer().Start(1000);
            EXPECT_TRUE(phone->Reappear());
            EXPECT_TRUE(WaitUntil(
                [&] {
                    return dialog_->CurrentView() == MainDlg::View::Phone &&
                           dialog_->connection().generation() != before;
                },
                std::chrono::seconds(40)));
        }
        EXPECT_EQ(dialog_->browser(), nullptr);
        EXPECT_FALSE(wxFileExists(target.path() + "/big.jpg"));
    }
}

// Names of the objects the phone holds.
std::vector<std::string> StoredNames(const phonesim::Simulator &phone) {
    std::vector<std::string> names;
    for (const auto &object : phone.Objects())
        names.push_back(object.name);
    return names;
}

bool Holds(const phonesim::Simulator &phone, const std::string &name) {
    const auto names = StoredNames(phone);
    return std::find(names.begin(), names.end(), name) != names.end();
}

TEST_F(MainDialogWithPhone, CommandLineAndDroppedFilesGoToThePhone) {
    TempFolder folder;
    const auto file = [&](const char *name, const std::string &bytes) {
        const std::string path = (folder.path() + "/" + name).utf8_string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    };
    const std::string first = file("first.jpg", std::string(3000, 'a'));
    const std::string second = file("second.MID", std::string(500, 'b'));
    const std::string third = file("third.png", std::string(800, 'c'));
    const std::string notes = file("notes.xyz", "text");

    // Three files on the command line: sent once, through the provider,
    // after the first connection.
    SendCommand::SetCommandLineFiles({first, second, third});
    phonesim::Options options;
    options.protocolVersion = "3.10";
    options.baud = 115200;  // paced, so that a transfer can be seen going
    auto phone = StartPhone(options);
    ModalDriver driver;
    int result = 0;
    const auto waitForTheTransfer = [&](wxDialog *shown) {
        auto *progress = dynamic_cast<ProgressDlg *>(shown);
        ASSERT_NE(progress, nullptr);
        EXPECT_EQ(progress->job().mode, phonora::kSendFiles);
        EXPECT_TRUE(WaitUntil([&] { return !progress->IsModal(); }, std::chrono::seconds(60)));
        result = progress->GetReturnCode();
    };
    driver.Expect(waitForTheTransfer);
    OpenDialog();
    ASSERT_TRUE(ShowsPhone());
    ASSERT_TRUE(WaitUntil([&] { return driver.shown() == 1 && result != 0; }, std::chrono::seconds(60)));
    EXPECT_EQ(result, phonora::TR_DONE);
    EXPECT_TRUE(Holds(*phone, "first") && Holds(*phone, "second") && Holds(*phone, "third"))
        << ::testing::PrintToString(StoredNames(*phone));

    // Two files dropped: one transfer of several files.
    const std::string dropped = file("dropped.gif", std::string(700, 'd'));
    const std::string alsoDropped = file("also dropped.amr", "#!AMR\n" + std::string(100, 'e'));
    result = 0;
    driver.Expect(waitForTheTransfer);
    SendFileDropTarget target(*dialog_);
    wxArrayString two;
    two.Add(wxString::FromUTF8(dropped));
    two.Add(wxString::FromUTF8(alsoDropped));
    EXPECT_TRUE(target.OnDropFiles(0, 0, two));
    EXPECT_EQ(result, phonora::TR_DONE);
    EXPECT_TRUE(Holds(*phone, "dropped") && Holds(*phone, "also dropped"))
        << ::testing::PrintToString(StoredNames(*phone));

    // A paced upload, as the user sees it.
    const std::string big = file("holiday picture.jpg", std::string(40000, 'f'));
    result = 0;
    driver.Expect([&](wxDialog *shown) {
        auto *progress = dynamic_cast<ProgressDlg *>(shown);
        ASSERT_NE(progress, nullptr);
        EXPECT_TRUE(
            WaitUntil([&] { return progress->gauge()->GetValue() > progress->gauge()->GetRange() / 4; }));
        SaveScreenshot("send_paced_upload_en");
        EXPECT_TRUE(WaitUntil([&] { return !progress->IsModal(); }, std::chrono::seconds(60)));
        result = progress->GetReturnCode();
    });
    wxArrayString one;
    one.Add(wxString::FromUTF8(big));
    EXPECT_TRUE(target.OnDropFiles(0, 0, one));
    EXPECT_EQ(result, phonora::TR_DONE);
    EXPECT_TRUE(Holds(*phone, "holiday picture"));

    // One dropped file of no known type: the message, and the drop refused.
    driver.Answer([](wxDialog *) { return wxID_OK; });
    wxArrayString unknown;
    unknown.Add(wxString::FromUTF8(notes));
    EXPECT_FALSE(target.OnDropFiles(0, 0, unknown));
    SendCommand::SetCommandLineFiles({});
}

TEST_F(MainDialogWithPhone, SendOnlyPhoneAndPortListStatus) {
    phonesim::Options options;
    options.protocolVersion = "1.50";
    auto phone = StartPhone(options);
    OpenDialog();
    ASSERT_TRUE(ShowsPhone());
    EXPECT_EQ(dialog_->transfersValue()->GetValue(), " Send only");
    EXPECT_TRUE(dialog_->sendButton()->IsEnabled());
    EXPECT_FALSE(dialog_->receiveButton()->IsEnabled());
}

TEST_F(MainDialogWithPhone, PortWithoutPhoneShowsItsStatusLine) {
    phonesim::Options options;
    options.kdobjValue = 4;  // found, but refused: a message, then the status line
    ModalDriver driver;
    driver.Answer([](wxDialog *) { return wxID_OK; });
    auto phone = StartPhone(options);
    OpenDialog();
    const wxString prefix = wxString(link_) + ": ";
    // The port's line ends up with the found-but-refused code (after the message).
    ASSERT_TRUE(WaitUntil(
        [&] {
            wxListBox *list = dialog_->portList();
            for (unsigned i = 0; i < list->GetCount(); ++i)
                if (list->GetString(i).StartsWith(prefix) &&
                    reinterpret_cast<intptr_t>(list->GetClientData(i)) == DE_PHONE_READY)
                    return true;
            return false;
        },
        std::chrono::seconds(30)));
    EXPECT_NE(dialog_->CurrentView(), MainDlg::View::Phone);
    EXPECT_FALSE(dialog_->connection().connected());
}

}  // namespace

namespace {

// Keeps every log record with its level (records logged on other threads
// arrive when the main thread flushes the log).
class LogRecords : public wxLog {
public:
    LogRecords() : previous_(wxLog::SetActiveTarget(this)) {}
    ~LogRecords() override { wxLog::SetActiveTarget(previous_); }
    int Count(wxLogLevel level, const wxString &text) const {
        int n = 0;
        for (const auto &[l, m] : records_)
            n += l == level && m == text;
        return n;
    }

protected:
    void DoLogRecord(wxLogLevel level, const wxString &msg, const wxLogRecordInfo &) override {
        records_.emplace_back(level, msg);
    }

private:
    wxLog *previous_;
    std::vector<std::pair<wxLogLevel, wxString>> records_;
};

// A failed phone operation's message reaches the user from the worker thread,
// and the same text goes to the log at error level.
TEST(ProtocolMessagesOnScreen, WorkerMessageIsShownAndLogged) {
    OpenConfiguration();
    auto locale = std::make_unique<AppLocale>(PHONORA_TEST_DATA_DIR);
    locale->SelectLanguage(58);
    auto *dialog = new MainDlg(nullptr, MainDlg::ID_DIALOG, "Phonora");
    dialog->Show();

    const auto message = *phonora::MessageFor(-31, phonora::Operation::Retrieval, "/home/u/a.jpg", false);
    EXPECT_EQ(MainDlgMessageSink::TextOf(message),
              "This object is no longer in the mobile phone (error 65505).");
    const auto generic = *phonora::MessageFor(2, phonora::Operation::Retrieval, "/home/u/a.wav", false);
    EXPECT_EQ(MainDlgMessageSink::TextOf(generic), "The operation failed (error 2).");

    ModalDriver driver;
    wxString shown;
    long style = 0;
    driver.Answer([&](wxDialog *box) {
        if (auto *messageBox = dynamic_cast<wxMessageDialog *>(box)) {
            shown = messageBox->GetMessage();
            style = messageBox->GetMessageDialogStyle();
        }
        return wxID_OK;
    });
    std::atomic<bool> done{false};
    LogRecords log;
    std::thread worker([&] {
        MainDlgMessageSink sink;
        phonora::ReportProtocolError(-31, phonora::Operation::Retrieval, "/home/u/a.jpg", false, sink);
        done = true;
    });
    EXPECT_TRUE(WaitUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(shown, "This object is no longer in the mobile phone (error 65505).");
    EXPECT_TRUE(style & wxICON_ERROR);
    wxLog::FlushActive();
    EXPECT_EQ(log.Count(wxLOG_Error, "This object is no longer in the mobile phone (error 65505)."), 1);

    dialog->Close(true);
    ProcessEvents();
    locale.reset();
    CloseConfiguration();
}

}  // namespace
