// The capabilities report through the main dialog with the simulated phone:
// the "?" button once every query has succeeded, the report's window, and no
// button when a query fails or the phone goes away during the queries.
#include "MainDlgWithPhone.h"
#include "app/AppLocale.h"
#include "app/Settings.h"
#include "connection/PhoneQueries.h"
#include "mainwindow/MainDlg.h"
#include "tools/phonesim/PhoneSim.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/html/htmlwin.h>

namespace {

class CapabilitiesReport : public MainDlgWithPhone {
protected:
    void SetUp() override {
        MainDlgWithPhone::SetUp();
        options_.protocolVersion = "3.10";
        options_.categories = {"PICTURES", "SOUNDS", "VIDEOMUSIC", "VCARDS"};
    }
    void Start() {
        options_.linkPath = link_;
        phone_ = std::make_unique<phonesim::Simulator>(options_);
        std::string error;
        ASSERT_TRUE(phone_->Start(&error)) << error;
        OpenDialog();
    }
    int Queries() const {
        int count = 0;
        for (const std::string &command : phone_->ReceivedCommands())
            count += command.find("+KPSCAP") != std::string::npos;
        return count;
    }
    // Opens the report with the "?" button; returns the page's text.
    wxString OpenReport(const std::string &screenshot, wxString *title = nullptr) {
        wxString text;
        ModalDriver driver;
        driver.Expect([&](wxDialog *report) {
            EXPECT_EQ(report->GetId(), 10021);
            EXPECT_EQ(report->GetParent(), dialog_);
            if (title)
                *title = report->GetTitle();
            auto *html = dynamic_cast<wxHtmlWindow *>(report->FindWindow("htmlWindow"));
            EXPECT_NE(html, nullptr);
            if (html)
                text = html->ToText();
            SaveScreenshot(screenshot);
            if (html) {  // and the end of the page, with the sound table
                html->Scroll(0, html->GetScrollRange(wxVERTICAL));
                SaveScreenshot(screenshot + "_end");
            }
            report->EndModal(wxID_CANCEL);
        });
        ClickButton(dialog_, MainDlg::ID_CAPABILITIES);
        EXPECT_EQ(driver.shown(), 1);
        return text;
    }

    phonesim::Options options_;
    std::unique_ptr<phonesim::Simulator> phone_;
};

TEST_F(CapabilitiesReport, ButtonEnabledAndTablesShownAfterDetection) {
    Start();
    ASSERT_TRUE(ShowsPhone());
    ASSERT_TRUE(WaitUntil([&] { return dialog_->capabilitiesButton()->IsEnabled(); }));
    EXPECT_TRUE(dialog_->connection().phoneFlags() & phonora::kPhoneCapabilitiesKnown);
    // One query per category that is not a format category.
    EXPECT_EQ(Queries(), 3);
    EXPECT_TRUE(dialog_->pictureFormatRows.Contains("(*.jpg;*.jpeg;*.jpe;*.jif)"));
    EXPECT_TRUE(dialog_->otherFormatRows.Contains("(*.3gp"));
    EXPECT_TRUE(dialog_->soundFormatRows.Contains("(*.amr)"));
    EXPECT_FALSE(dialog_->pictureFormatRows.Contains("(*.amr)"));
    EXPECT_TRUE(dialog_->phoneFormatPatterns.Contains("*.jpg;*.jpeg;*.jpe;*.jif;"));
    EXPECT_TRUE(dialog_->phoneFormatPatterns.EndsWith(";"));

    wxString title;
    const wxString page = OpenReport("capabilities_en", &title);
    EXPECT_EQ(title, "Object formats accepted by this mobile phone");
    for (const char *expected :
         {"Pictures and animations", "Other objects", "Sounds", "*.jpg;*.jpeg", "*.amr", "*.3gp", "KB"})
        EXPECT_TRUE(page.Contains(expected)) << expected << " not in:\n" << page;
}

TEST_F(CapabilitiesReport, FrenchReport) {
    locale_->SelectLanguage(78);
    Start();
    ASSERT_TRUE(ShowsPhone());
    ASSERT_TRUE(WaitUntil([&] { return dialog_->capabilitiesButton()->IsEnabled(); }));
    wxString title;
    const wxString page = OpenReport("capabilities_fr", &title);
    EXPECT_EQ(title, wxString::FromUTF8("Formats d'objets acceptés par ce téléphone mobile"));
    for (const char *expected : {"Images et animations", "Autres objets", "Sons", "Ko"})
        EXPECT_TRUE(page.Contains(wxString::FromUTF8(expected))) << expected << " not in:\n" << page;
}

TEST_F(CapabilitiesReport, NoButtonWhenAQueryFails) {
    options_.errors = {{"+KPSCAP", "+CME ERROR: 4", false, 0}};
    Start();
    ASSERT_TRUE(ShowsPhone());
    ASSERT_TRUE(WaitUntil([&] { return Queries() >= 1 && !dialog_->CapabilitiesWorkerBusy(); }));
    ProcessEvents();
    EXPECT_EQ(Queries(), 1);  // the first failure ends the report
    EXPECT_FALSE(dialog_->capabilitiesButton()->IsEnabled());
    EXPECT_FALSE(dialog_->connection().phoneFlags() & phonora::kPhoneCapabilitiesKnown);
    EXPECT_TRUE(dialog_->phoneFormatPatterns.empty());
    EXPECT_TRUE(dialog_->connection().connected());  // the phone itself is fine
}

TEST_F(CapabilitiesReport, PhoneLostDuringTheQueriesThenFoundAgain) {
    // The phone hangs up on the second query and comes back a moment later.
    options_.cutoffs = {{"+KPSCAP", 2, -1, phonesim::CutAction::HangUp}};
    options_.reappearAfterMs = 500;
    Start();
    ASSERT_TRUE(ShowsPhone());
    ASSERT_TRUE(WaitUntil([&] { return dialog_->CurrentView() == MainDlg::View::Detecting; },
                          std::chrono::seconds(30)));
    EXPECT_FALSE(dialog_->capabilitiesButton()->IsEnabled());
    EXPECT_TRUE(dialog_->phoneFormatPatterns.empty());

    // Found again: the new connection's report comes in full.
    ASSERT_TRUE(ShowsPhone());
    ASSERT_TRUE(WaitUntil([&] { return dialog_->capabilitiesButton()->IsEnabled(); }));
    EXPECT_TRUE(dialog_->soundFormatRows.Contains("(*.amr)"));
}

TEST_F(CapabilitiesReport, ClosingDuringTheQueriesWaitsForTheWorker) {
    // The phone goes silent in the middle of a block: the worker is inside a
    // query when the dialog closes.
    options_.cutoffs = {{"+KPSCAP", 1, 5, phonesim::CutAction::Silence}};
    Start();
    ASSERT_TRUE(ShowsPhone());
    ASSERT_TRUE(WaitUntil([&] { return Queries() >= 1; }));
    dialog_->Close(true);
    ProcessEvents();
    EXPECT_EQ(MainDlg::Current(), nullptr);
    EXPECT_EQ(Queries(), 1);
}

}  // namespace
