// The main dialog under a display: layout, views, timers, commands, the
// message relay for worker threads.
#include "app/AppLocale.h"
#include "mainwindow/BackgroundColour.h"
#include "GuiTest.h"
#include "app/HelpBook.h"
#include "app/ImageButton.h"
#include "app/LicenseDlg.h"
#include "mainwindow/MainDlg.h"
#include "app/MainThread.h"
#include "mainwindow/MainDlgEvents.h"
#include "mainwindow/MainDlgHost.h"
#include "app/Settings.h"
#include "base/Version.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <gtest/gtest.h>
#include <thread>
#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/gauge.h>
#include <wx/html/helpfrm.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>
#include <wx/sizer.h>
#include <wx/simplebook.h>

namespace {

// Captures log lines to check what the commands report.
class LogCapture : public wxLog {
public:
    LogCapture() : previous_(wxLog::SetActiveTarget(this)) {}
    ~LogCapture() override { wxLog::SetActiveTarget(previous_); }
    bool Contains(const wxString &text) const { return lines_.find(text) != wxString::npos; }

protected:
    void DoLogTextAtLevel(wxLogLevel, const wxString &msg) override { lines_ += msg + "\n"; }

private:
    wxLog *previous_;
    wxString lines_;
};

class MainDialog : public testing::Test {
protected:
    void SetUp() override {
        OpenConfiguration();
        locale_ = std::make_unique<AppLocale>(PHONORA_TEST_DATA_DIR);
        locale_->SelectLanguage(language_);
        help_ = std::make_unique<HelpBook>();
        help_->Open(PHONORA_TEST_DATA_DIR, locale_->Language28());
        dialog_ = new MainDlg(nullptr, MainDlg::ID_DIALOG, "Phonora");
        dialog_->Show();
        ProcessEvents();
    }
    void TearDown() override {
        if (MainDlg::Current())
            dialog_->Destroy();
        ProcessEvents();
        help_.reset();
        locale_.reset();
        CloseConfiguration();
    }
    // Gauge ticks without waiting for the timer.
    void Tick(int times) {
        for (int i = 0; i < times; ++i) {
            wxTimerEvent tick(dialog_->gaugeTimer());
            dialog_->ProcessWindowEvent(tick);
        }
        ProcessEvents();
    }

    int language_ = 58;
    std::unique_ptr<AppLocale> locale_;
    std::unique_ptr<HelpBook> help_;
    MainDlg *dialog_ = nullptr;
};

TEST(BackgroundColour, TintFollowsTheButtonFace) {
    EXPECT_EQ(TintFromButtonFace({236, 233, 216}), (Rgb{255, 252, 197}));
    EXPECT_EQ(TintFromButtonFace({255, 255, 255}), (Rgb{255, 255, 255}));
    EXPECT_EQ(TintFromButtonFace({0, 0, 0}), (Rgb{0, 0, 0}));
    EXPECT_EQ(TintFromButtonFace({246, 245, 244}), (Rgb{255, 254, 235}));
    EXPECT_EQ(TintFromButtonFace({60, 60, 10}), (Rgb{70, 70, 0}));
}

TEST_F(MainDialog, TitleIdentifiersAndColours) {
    EXPECT_EQ(dialog_->GetTitle(), "Phonora " + wxString(GetVersionText()));
    EXPECT_EQ(dialog_->GetId(), 10008);
    EXPECT_EQ(dialog_->GetName(), "dialog");
    EXPECT_EQ(MainDlg::Current(), dialog_);

    auto *list = dynamic_cast<wxListBox *>(dialog_->FindWindow(10022));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetName(), "listBox");
    EXPECT_TRUE(list->HasFlag(wxLB_SORT));
    for (int id : {10011, 10012, 10015, 10016}) {
        auto *field = dynamic_cast<wxTextCtrl *>(dialog_->FindWindow(id));
        ASSERT_NE(field, nullptr) << id;
        EXPECT_FALSE(field->IsEditable()) << id;
        EXPECT_EQ(field->GetName(), "text");
        EXPECT_TRUE(field->GetValue().empty());
        EXPECT_EQ(field->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);
    }
    for (int id : {10009, 10010, 10013, 10014, 10017, 10018, 10019, 10020, 10023, 10024, 5101})
        EXPECT_NE(dialog_->FindWindow(id), nullptr) << id;

    const wxColour face = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
    const Rgb tint = TintFromButtonFace({face.Red(), face.Green(), face.Blue()});
    EXPECT_EQ(dialog_->GetBackgroundColour(), wxColour(tint.r, tint.g, tint.b));

    // The bottom band lies under "Settings": 5 pixels above it, 20 taller.
    const wxRect settings = dialog_->settingsButton()->GetRect();
    const wxRect band = dialog_->BottomBand();
    EXPECT_EQ(band.y, settings.y - 5);
    EXPECT_EQ(band.height, settings.height + 20);
    EXPECT_EQ(band.width, dialog_->GetClientSize().x);
    EXPECT_TRUE(band.Contains(dialog_->quitButton()->GetRect()));
}

TEST_F(MainDialog, StartsSearchingWithTheTransfersDisabled) {
    EXPECT_EQ(dialog_->CurrentView(), MainDlg::View::Detecting);
    EXPECT_TRUE(dialog_->gauge()->IsShownOnScreen());
    EXPECT_FALSE(dialog_->portList()->IsShownOnScreen());
    EXPECT_FALSE(dialog_->typeValue()->IsShownOnScreen());
    EXPECT_FALSE(dialog_->sendButton()->IsEnabled());
    EXPECT_FALSE(dialog_->receiveButton()->IsEnabled());
    EXPECT_FALSE(dialog_->capabilitiesButton()->IsEnabled());
    EXPECT_TRUE(dialog_->settingsButton()->IsEnabled());
    EXPECT_TRUE(dialog_->gaugeTimer().IsRunning());
    EXPECT_EQ(dialog_->gaugeTimer().GetInterval(), 100);
    EXPECT_FALSE(dialog_->stillCheckTimer().IsRunning());
    EXPECT_EQ(dialog_->gauge()->GetRange(), 100);
    SaveScreenshot("main_detecting_en");
}

TEST_F(MainDialog, PortListFollowsWhenTheGaugeIsFull) {
    dialog_->gaugeTimer().Stop();
    // A tick the timer queued before it stopped (a loaded machine) goes first.
    ProcessEvents();
    dialog_->gauge()->SetValue(0);
    Tick(99);
    EXPECT_EQ(dialog_->gauge()->GetValue(), 99);
    EXPECT_EQ(dialog_->CurrentView(), MainDlg::View::Detecting);
    Tick(1);
    EXPECT_EQ(dialog_->gauge()->GetValue(), 100);
    EXPECT_EQ(dialog_->CurrentView(), MainDlg::View::Detecting);
    Tick(1);  // at 100 the tick asks for the port list
    EXPECT_EQ(dialog_->CurrentView(), MainDlg::View::PortList);
    EXPECT_TRUE(dialog_->portList()->IsShownOnScreen());
    EXPECT_FALSE(dialog_->gauge()->IsShownOnScreen());
    EXPECT_FALSE(dialog_->gaugeTimer().IsRunning());
    EXPECT_FALSE(dialog_->sendButton()->IsEnabled());
    dialog_->portList()->Append("ttyUSB0: Looking for a phone...");
    dialog_->portList()->Append("ttyS0: Nothing seems to be connected");
    SaveScreenshot("main_port_list_en");

    // A new search does not reset the gauge: the list comes back at once.
    dialog_->ShowDetectingView();
    EXPECT_EQ(dialog_->CurrentView(), MainDlg::View::Detecting);
    EXPECT_EQ(dialog_->gauge()->GetValue(), 100);
    dialog_->gaugeTimer().Stop();
    Tick(1);
    EXPECT_EQ(dialog_->CurrentView(), MainDlg::View::PortList);
}

TEST_F(MainDialog, TheGaugeTimerShowsThePortListAfterAboutTenSeconds) {
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitUntil([&] { return dialog_->CurrentView() == MainDlg::View::PortList; },
                          std::chrono::seconds(30)));
    const auto took = std::chrono::steady_clock::now() - start;
    // Not a timing assertion: only that the timer, not something else,
    // moved the view (it takes at least 100 ticks of 100 ms).
    EXPECT_GE(took, std::chrono::milliseconds(9500));
}

TEST_F(MainDialog, ViewsShareOnePlaceAndKeepTheDialogsSize) {
    const wxSize size = dialog_->GetSize();
    const wxPoint sendAt = dialog_->sendButton()->GetPosition();
    auto *shown = new wxThreadEvent(ConnectionShownEvent, MainDlg::ID_DIALOG);
    shown->SetInt(1);
    wxQueueEvent(dialog_, shown);
    ProcessEvents();
    EXPECT_EQ(dialog_->CurrentView(), MainDlg::View::Phone);
    EXPECT_TRUE(dialog_->typeValue()->IsShownOnScreen());
    EXPECT_FALSE(dialog_->gauge()->IsShownOnScreen());
    EXPECT_FALSE(dialog_->portList()->IsShownOnScreen());
    EXPECT_FALSE(dialog_->gaugeTimer().IsRunning());
    EXPECT_EQ(dialog_->GetSize(), size);
    EXPECT_EQ(dialog_->sendButton()->GetPosition(), sendAt);

    // What the phone connection fills in, for the picture.
    dialog_->typeValue()->SetValue(" Quenzalore");
    dialog_->transfersValue()->SetValue(" Send and receive");
    dialog_->portValue()->SetValue(" ttyACM0");
    dialog_->speedValue()->SetValue(" USB");
    dialog_->sendButton()->Enable();
    dialog_->receiveButton()->Enable();
    dialog_->capabilitiesButton()->Enable();
    SaveScreenshot("main_phone_en");
    // The pointer over "Send...": the flat button stands out.
    wxUIActionSimulator pointer;
    pointer.MouseMove(dialog_->sendButton()->GetScreenRect().GetPosition() + wxPoint(20, 20));
    WaitUntil([] { return false; }, std::chrono::milliseconds(300));
    SaveScreenshot("main_phone_hover_en");
    pointer.MouseMove(wxPoint(2, 2));

    dialog_->ShowConnectionView(false);
    EXPECT_EQ(dialog_->CurrentView(), MainDlg::View::PortList);
    EXPECT_EQ(dialog_->GetSize(), size);
    EXPECT_EQ(dialog_->sendButton()->GetPosition(), sendAt);
    dialog_->ShowDetectingView();
    EXPECT_EQ(dialog_->GetSize(), size);
    EXPECT_EQ(dialog_->sendButton()->GetPosition(), sendAt);
    EXPECT_FALSE(dialog_->sendButton()->IsEnabled());
}

TEST_F(MainDialog, ImageButtonsActOnClickAndKeyboardOnlyWhenEnabled) {
    int clicks = 0;
    dialog_->Bind(
        wxEVT_BUTTON, [&](wxCommandEvent &) { ++clicks; }, MainDlg::ID_SEND);
    dialog_->sendButton()->Click();  // disabled in the detecting view
    EXPECT_EQ(clicks, 0);
    dialog_->sendButton()->Enable();
    dialog_->sendButton()->Click();
    EXPECT_EQ(clicks, 1);
    wxKeyEvent space(wxEVT_KEY_DOWN);
    space.m_keyCode = WXK_SPACE;
    dialog_->sendButton()->ProcessWindowEvent(space);
    EXPECT_EQ(clicks, 2);
    // Labels keep their mnemonic; the picture buttons are wider than tall.
    EXPECT_EQ(dialog_->settingsButton()->GetLabel(), "Se&ttings");
    EXPECT_GT(dialog_->sendButton()->GetSize().x, 96 + 5 * 2);
    EXPECT_GE(dialog_->sendButton()->GetSize().y, 48);
}

TEST_F(MainDialog, QuitClosesTheDialog) {
    ClickButton(dialog_, MainDlg::ID_QUIT);
    EXPECT_TRUE(WaitUntil([] { return MainDlg::Current() == nullptr; }));
    EXPECT_TRUE(WaitUntil([] { return FindTopLevel<MainDlg>() == nullptr; }));
}

// A close asked while a modal window is open ("[Quit]" from another
// process, the close box) is neither done under the window nor lost: it
// happens once the window is closed.
TEST_F(MainDialog, ClosingWaitsForAnOpenModalDialog) {
    for (const bool command : {true, false}) {
        SCOPED_TRACE(command ? "[Quit]" : "close");
        if (!MainDlg::Current()) {
            dialog_ = new MainDlg(nullptr, MainDlg::ID_DIALOG, "Phonora");
            dialog_->Show();
            ProcessEvents();
        }
        ModalDriver driver;
        bool closedUnderIt = true;
        driver.Expect([&](wxDialog *terms) {
            if (command)
                dialog_->CloseWhenFree();
            else
                EXPECT_FALSE(dialog_->Close(false));  // vetoed while the terms are open
            WaitUntil([] { return false; }, std::chrono::milliseconds(300));
            closedUnderIt = MainDlg::Current() == nullptr || !terms->IsModal();
            ClickButton(terms, wxID_OK);
        });
        ClickButton(dialog_, MainDlg::ID_TERMS_LINK);
        EXPECT_FALSE(closedUnderIt);
        EXPECT_TRUE(
            WaitUntil([] { return MainDlg::Current() == nullptr && FindTopLevel<MainDlg>() == nullptr; }));
    }
}

// "[Quit]" from another process (a normal close of the top window) or the
// quit button while a worker's message box is open: native boxes are not in
// the top-level list, so the close must wait for the box itself. The dialog
// stays until the box is answered, then closes.
void CloseWhileAMessageBoxIsOpen(MainDlg *dialog, const std::function<void()> &close) {
    ModalDriver driver;
    bool aliveWhileOpen = false;
    driver.Answer([&](wxDialog *) {
        close();
        ProcessEvents();
        aliveWhileOpen =
            MainDlg::Current() == dialog && !dialog->IsBeingDeleted() && FindTopLevel<MainDlg>() == dialog;
        return int(wxID_OK);
    });
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        ShowMessageOnMainThread("The mobile phone on ttyUSB0 has no SIM card.", 260);
        returned = true;
    });
    EXPECT_TRUE(WaitUntil([&] { return returned.load(); }));
    worker.join();
    EXPECT_TRUE(aliveWhileOpen);
    EXPECT_TRUE(
        WaitUntil([] { return MainDlg::Current() == nullptr && FindTopLevel<MainDlg>() == nullptr; }));
}

TEST_F(MainDialog, QuitCommandWaitsForAnOpenMessageBox) {
    CloseWhileAMessageBoxIsOpen(dialog_, [this] { dialog_->Close(false); });
}

TEST_F(MainDialog, QuitButtonWaitsForAnOpenMessageBox) {
    CloseWhileAMessageBoxIsOpen(dialog_, [this] { ClickButton(dialog_, MainDlg::ID_QUIT); });
}

// The port list keeps one line per port: a new port adds a line (sorted by
// name), a changed code replaces the line, the same code or code 0 leaves it
// as it is, code 4 removes it.
TEST_F(MainDialog, PortListMergeRules) {
    MainDlgHost host(false);
    wxListBox *list = dialog_->portList();
    const auto lineOf = [&](const wxString &port, intptr_t *code = nullptr) -> wxString {
        for (unsigned i = 0; i < list->GetCount(); ++i) {
            if (list->GetString(i).StartsWith(port + ": ")) {
                if (code)
                    *code = reinterpret_cast<intptr_t>(list->GetClientData(i));
                return list->GetString(i);
            }
        }
        return wxString();
    };
    const auto post = [&](int code, const char *port, const char *text) {
        host.PostStatusLine(code, port, text);
        ProcessEvents();
    };
    post(0, "zzPortB", "probing");
    post(0, "zzPortA", "probing");
    post(0, "zzPortAA", "probing");  // shares a beginning, not the prefix
    ASSERT_TRUE(WaitUntil([&] { return !lineOf("zzPortAA").empty(); }));
    EXPECT_LT(list->FindString("zzPortA: probing"), list->FindString("zzPortB: probing"));

    intptr_t code = -1;
    post(5, "zzPortA", "busy");
    EXPECT_EQ(lineOf("zzPortA", &code), "zzPortA: busy");
    EXPECT_EQ(code, 5);
    EXPECT_EQ(lineOf("zzPortAA"), "zzPortAA: probing");
    post(5, "zzPortA", "busy, said again");
    EXPECT_EQ(lineOf("zzPortA"), "zzPortA: busy");
    post(0, "zzPortA", "probing again");
    EXPECT_EQ(lineOf("zzPortA", &code), "zzPortA: busy");
    EXPECT_EQ(code, 5);
    post(98, "zzPortA", "no dialogue");
    EXPECT_EQ(lineOf("zzPortA", &code), "zzPortA: no dialogue");
    EXPECT_EQ(code, 98);

    const unsigned before = list->GetCount();
    post(4, "zzPortA", "removed");
    EXPECT_EQ(list->GetCount(), before - 1);
    EXPECT_TRUE(lineOf("zzPortA").empty());
    EXPECT_EQ(lineOf("zzPortAA"), "zzPortAA: probing");
    EXPECT_EQ(lineOf("zzPortB"), "zzPortB: probing");
    post(4, "zzPortC", "removed");  // a port without a line: nothing
    EXPECT_EQ(list->GetCount(), before - 1);
}

// A port name such as a link in /tmp widens its field and is shown whole; a
// name longer than the field can grow to keeps both ends around an ellipsis,
// and the whole name is the field's tooltip.
TEST_F(MainDialog, LongPortNamesKeepBothEnds) {
    MainDlgHost host(false);
    PhoneViewValues values;
    values.type = " PS-100";
    values.transfers = " Send and receive";
    values.speed = " 115200 bps";
    const wxString linkName = " /tmp/phonora-maindlg-test-123456/phone";
    values.port = linkName.utf8_string();
    dialog_->ShowConnectionView(true);
    host.FillPhoneView(values);
    // The window grows when the toolkit has given it its new size.
    EXPECT_TRUE(
        WaitUntil([&] { return dialog_->portValue()->GetValue() == linkName; }, std::chrono::seconds(5)))
        << dialog_->portValue()->GetValue();
    {
        wxClientDC dc(dialog_->portValue());
        dc.SetFont(dialog_->portValue()->GetFont());
        EXPECT_LE(dc.GetTextExtent(linkName).x, dialog_->portValue()->GetClientSize().x);
        // The speed with room to spare, not against the frame.
        dc.SetFont(dialog_->speedValue()->GetFont());
        EXPECT_LT(dc.GetTextExtent(" 115200 bps").x + 6, dialog_->speedValue()->GetClientSize().x);
    }
    const wxRect box = dialog_->speedValue()->GetParent()->GetClientRect();
    EXPECT_LE(dialog_->speedValue()->GetRect().GetRight(), box.GetRight());
    SaveScreenshot("main_long_port_en");

    const wxString longName = " /home/someone/devices/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0";
    values.port = longName.utf8_string();
    host.FillPhoneView(values);
    wxTextCtrl *field = dialog_->portValue();
    ASSERT_TRUE(WaitUntil([&] { return field->GetToolTipText() == longName; }));
    const wxString shown = field->GetValue();
    EXPECT_NE(shown, longName);
    // Both ends of the name, with an ellipsis between them.
    const int dots = shown.Find("...");
    ASSERT_GT(dots, 2) << shown;
    EXPECT_TRUE(longName.StartsWith(shown.Left(dots))) << shown;
    const wxString tail = shown.Mid(dots + 3);
    EXPECT_GE(tail.length(), 2u) << shown;
    EXPECT_TRUE(longName.EndsWith(tail)) << shown;
    wxClientDC dc(field);
    dc.SetFont(field->GetFont());
    EXPECT_LE(dc.GetTextExtent(shown).x, field->GetClientSize().x);

    values.port = " ttyS0";
    host.FillPhoneView(values);
    ASSERT_TRUE(WaitUntil([&] { return field->GetToolTipText() == " ttyS0"; }));
    EXPECT_EQ(field->GetValue(), " ttyS0");
    EXPECT_EQ(dialog_->typeValue()->GetValue(), " PS-100");
}

// While a worker holds connectionLock the main thread does not wait for it:
// a new detection is tried again a little later, and starts once the lock
// is free.
TEST_F(MainDialog, DetectionWaitsForAWorkerWithoutBlocking) {
    phonora::PhoneConnection &connection = dialog_->connection();
    connection.OnConnectionShown();  // the main thread's hold ends as when a phone is shown
    std::mutex m;
    std::condition_variable cv;
    bool holding = false, release = false;
    std::thread worker([&] {
        phonora::OperationLock lock(connection);
        std::unique_lock<std::mutex> g(m);
        holding = true;
        cv.notify_all();
        // A main thread blocked on the lock would never release it; give up
        // after a while so that the test ends (and fails).
        cv.wait_for(g, std::chrono::seconds(20), [&] { return release; });
    });
    {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return holding; });
    }
    MainDlgHost host(false);
    host.PostRestartDetection();
    EXPECT_TRUE(WaitUntil([&] { return dialog_->detectionRetryTimer().IsRunning(); }));
    {
        std::lock_guard<std::mutex> g(m);
        release = true;
        cv.notify_all();
    }
    worker.join();
    // Once the worker is gone, the retry takes the lock for the main thread.
    const auto heldByMain = [&] {
        bool free = false;
        std::thread probe([&] {
            free = connection.connectionLock().try_lock();
            if (free)
                connection.connectionLock().unlock();
        });
        probe.join();
        return !free;
    };
    EXPECT_TRUE(WaitUntil([&] { return !dialog_->detectionRetryTimer().IsRunning() && heldByMain(); }));
}

TEST_F(MainDialog, TermsLinkShowsTheTermsWithTheDialogAsParent) {
    ModalDriver driver;
    wxWindow *parent = nullptr;
    wxString title;
    int id = 0;
    driver.Expect([&](wxDialog *terms) {
        parent = terms->GetParent();
        title = terms->GetTitle();
        id = terms->GetId();
        EXPECT_NE(dynamic_cast<LicenseDlg *>(terms), nullptr);
        ClickButton(terms, wxID_CANCEL);
    });
    ClickButton(dialog_, MainDlg::ID_TERMS_LINK);
    EXPECT_EQ(parent, dialog_);
    EXPECT_EQ(title, "Terms of use of Phonora");
    EXPECT_EQ(id, 10000);
    EXPECT_EQ(MainDlg::Current(), dialog_);  // its result is ignored
}

TEST_F(MainDialog, HelpLinkOpensTheMainDialogsPage) {
    ClickButton(dialog_, MainDlg::ID_HELP_LINK);
    ASSERT_TRUE(WaitUntil([] { return FindTopLevel<wxHtmlHelpFrame>() != nullptr; }));
    wxHtmlHelpFrame *frame = FindTopLevel<wxHtmlHelpFrame>();
    EXPECT_GE(frame->GetSize().x, 800);
    ASSERT_TRUE(WaitUntil([&] {
        return frame->GetHelpWindow()->GetHtmlWindow()->GetOpenedPage().Contains("hidd_main_dialog.htm");
    }));
    // Read as HTML (its title comes from the page's markup), not as text.
    EXPECT_EQ(frame->GetHelpWindow()->GetHtmlWindow()->GetOpenedPageTitle(), "The main window");
    SaveScreenshot("help_main_en");
    // Closing the program closes its help window too.
    dialog_->Close(false);
    EXPECT_TRUE(WaitUntil([] { return FindTopLevel<wxHtmlHelpFrame>() == nullptr; }));
}

TEST_F(MainDialog, MessagesFromWorkersWaitForTheUser) {
    ModalDriver driver;
    std::atomic<bool> returned{false};
    wxString message, caption;
    long style = 0;
    bool workerWaitedForTheBox = false;
    driver.Answer([&](wxDialog *box) {
        auto *messageBox = dynamic_cast<wxMessageDialog *>(box);
        EXPECT_NE(messageBox, nullptr);
        if (!messageBox)
            return int(wxID_CANCEL);
        message = messageBox->GetMessage();
        caption = messageBox->GetTitle();
        style = messageBox->GetMessageDialogStyle();
        WaitUntil([] { return false; }, std::chrono::milliseconds(200));
        workerWaitedForTheBox = !returned;
        return int(wxID_OK);
    });
    std::thread worker([&] {
        ShowMessageOnMainThread("The mobile phone on ttyUSB0 has no SIM card.", 260);
        returned = true;
    });
    EXPECT_TRUE(WaitUntil([&] { return returned.load(); }));
    worker.join();
    EXPECT_TRUE(workerWaitedForTheBox);
    EXPECT_EQ(message, "The mobile phone on ttyUSB0 has no SIM card.");
    EXPECT_EQ(caption, "Phonora");
    EXPECT_TRUE(style & wxOK);
    EXPECT_TRUE(style & wxICON_EXCLAMATION);
}

TEST_F(MainDialog, OnTheMainThreadTheMessageIsShownDirectly) {
    // Waiting for itself would hang the program: the box is shown at once.
    ModalDriver driver;
    wxString message;
    driver.Answer([&](wxDialog *box) {
        message = dynamic_cast<wxMessageDialog *>(box)->GetMessage();
        return int(wxID_OK);
    });
    ShowMessageOnMainThread("Shown from the main thread", 516);
    EXPECT_EQ(message, "Shown from the main thread");
    EXPECT_EQ(MainThread::Pending(), 0u);
}

TEST_F(MainDialog, AWaitingWorkerIsReleasedWhenTheDialogCloses) {
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        ShowMessageOnMainThread("never shown", 516);
        returned = true;
    });
    // The request is queued, and the main thread closes the dialog before
    // handling it (no events are processed meanwhile).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (MainThread::Pending() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(MainThread::Pending(), 1u);
    dialog_->Close(true);
    EXPECT_TRUE(WaitUntil([&] { return returned.load(); }));
    worker.join();
    // Without a main dialog a worker's message is dropped at once.
    std::thread late([] { ShowMessageOnMainThread("dropped", 516); });
    late.join();
}

TEST_F(MainDialog, SaveConverterSettingsWritesTheFourKeys) {
    EXPECT_EQ(dialog_->adpcm2pcm.mode, 1);
    EXPECT_EQ(dialog_->amr2pcm.mode, 1);
    EXPECT_EQ(dialog_->vdrx.mode, 1);
    dialog_->adpcm2pcm.mode = 2;
    dialog_->amr2pcm.mode = 0;
    dialog_->disableSounds = 1;
    dialog_->SaveConverterSettings();
    EXPECT_EQ(ReadConfigInt(Key::Adpcm2Pcm, -1), 2);
    EXPECT_EQ(ReadConfigInt(Key::Amr2Pcm, -1), 0);
    EXPECT_EQ(ReadConfigInt(Key::Vdrx, -1), 1);
    EXPECT_EQ(ReadConfigInt(Key::DisableSounds, -1), 1);
}

TEST(MainDialogSettings, ReadAtCreation) {
    WriteUserConfig(
        "[Settings]\nAllowMultipleSend=0\nAllowVCardsVCals=1\nPath=/srv/phone files\nDisableSounds=3\n"
        "ADPCM2PCM=2\n");
    OpenConfiguration();
    auto *dialog = new MainDlg(nullptr, MainDlg::ID_DIALOG, "Phonora");
    EXPECT_FALSE(dialog->allowMultipleSend);
    EXPECT_TRUE(dialog->allowVCardsVCals);
    EXPECT_EQ(dialog->currentFolder, "/srv/phone files");
    EXPECT_EQ(dialog->disableSounds, 3);
    EXPECT_EQ(dialog->adpcm2pcm.mode, 2);  // stored modes are read back
    dialog->Destroy();
    ProcessEvents();
    CloseConfiguration();
}

class MainDialogFrench : public MainDialog {
protected:
    MainDialogFrench() { language_ = 78; }
};

TEST_F(MainDialogFrench, InFrench) {
    EXPECT_EQ(dialog_->settingsButton()->GetLabel(), wxString::FromUTF8("Para&mètres"));
    SaveScreenshot("main_detecting_fr");
    auto *shown = new wxThreadEvent(ConnectionShownEvent, MainDlg::ID_DIALOG);
    shown->SetInt(1);
    wxQueueEvent(dialog_, shown);
    ProcessEvents();
    dialog_->typeValue()->SetValue(" Quenzalore");
    dialog_->transfersValue()->SetValue(wxString::FromUTF8(" Envoi et réception"));
    dialog_->speedValue()->SetValue(" 115200 bps");
    dialog_->sendButton()->Enable();
    dialog_->receiveButton()->Enable();
    MainDlgHost host(false);
    PhoneViewValues values;
    values.type = " Quenzalore";
    values.transfers = " Envoi et réception";
    values.speed = " 115200 bps";
    const wxString linkName = " /tmp/phonora-maindlg-test-123456/phone";
    values.port = linkName.utf8_string();
    host.FillPhoneView(values);
    ASSERT_TRUE(WaitUntil([&] { return dialog_->portValue()->GetValue() == linkName; }));
    {
        wxClientDC dc(dialog_->speedValue());
        dc.SetFont(dialog_->speedValue()->GetFont());
        EXPECT_LT(dc.GetTextExtent(" 115200 bps").x + 6, dialog_->speedValue()->GetClientSize().x);
    }
    SaveScreenshot("main_phone_fr");

    ClickButton(dialog_, MainDlg::ID_HELP_LINK);
    ASSERT_TRUE(WaitUntil([] { return FindTopLevel<wxHtmlHelpFrame>() != nullptr; }));
    EXPECT_TRUE(help_->BookPath().EndsWith("Phonora FR.htb"));
    SaveScreenshot("help_main_fr");
}

}  // namespace
