// The capabilities report through the main dialog with the simulated phone:
// the page's rows made from the report's data, the "?" button once every
// query has succeeded, the report's window, and no button when a query fails
// or the phone goes away during the queries.
#include "MainDlgWithPhone.h"
#include "app/AppLocale.h"
#include "app/Settings.h"
#include "connection/PhoneQueries.h"
#include "mainwindow/CapabilitiesReport.h"
#include "mainwindow/MainDlg.h"
#include "tests/support/TransferFakes.h"
#include "tools/phonesim/PhoneSim.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/html/htmlwin.h>

namespace {

// The rows are built from phone format lines of the form
// name;properties:size:width:height:colours. In the WBMP case an empty size gives the infinity
// sign, a width of 65537 gives unlimited dimensions and one colour gives black-and-white only; in
// the JPEG case a property led by "-" is listed as unsupported.
TEST(CapabilityRowsHtml, FromFormatLines) {
    struct Case {
        const char *line;
        std::string html;
    } cases[] = {
        {"JPEG;PROGRESSIVE;-VECTOR:100:640:480:2;4;16",
         "<tr><td>IDS_FILE_FORMAT|JPG<br>(*.jpg;*.jpeg;*.jpe;*.jif)</td><td>IDS_KILOBYTES_FORMAT|100</td><td>"
         "IDS_KPSCAP_DIMENSIONS_UPTO|640|480</"
         "td><td>IDS_KPSCAP_COLORS_AVAILABLE|2IDS_KPSCAP_COLORS_SEPARATOR4"
         "IDS_KPSCAP_COLORS_SEPARATOR16<br>IDS_KPSCAP_PROPERTY_SUPPORTED|IDS_KPSCAP_PROPERTY_PROGRESSIVE"
         "<br>IDS_KPSCAP_PROPERTY_UNSUPPORTED|IDS_KPSCAP_PROPERTY_VECTOR</td></tr>"},
        {"WBMP::65537:10:1",
         "<tr><td>IDS_FILE_FORMAT|WBMP<br>(*.wbmp)</td><td>&#x221E;</td><td>IDS_KPSCAP_DIMENSIONS_UNLIMITED"
         "</td><td>IDS_KPSCAP_COLORS_BWONLY</td></tr>"},
        {"PNG:1",  // fields missing: empty or 0, the last cell blank
         "<tr><td>IDS_FILE_FORMAT|PNG<br>(*.png)</td><td>IDS_KILOBYTES_FORMAT|1</td><td>"
         "IDS_KPSCAP_DIMENSIONS_UPTO|0|0</td><td>&nbsp;</td></tr>"},
        {"GIF;VECTOR:1:2:3:",
         "<tr><td>IDS_FILE_FORMAT|GIF<br>(*.gif)</td><td>IDS_KILOBYTES_FORMAT|1</td><td>"
         "IDS_KPSCAP_DIMENSIONS_UPTO|2|3</td><td><br>IDS_KPSCAP_PROPERTY_SUPPORTED|IDS_KPSCAP_PROPERTY_VECTOR"
         "</td></tr>"},
        {"MIDI:64:1:8000M16;16000S16",
         "<tr><td>IDS_FILE_FORMAT|MID<br>(*.mid;*.midi)</td><td>IDS_KILOBYTES_FORMAT|64</td><td>"
         "IDS_KPSCAP_SOUND_SINGLE_TRACK<br>IDS_KPSCAP_SAMPLING|8000|IDS_KPSCAP_SAMPLING_MONO|16<br>"
         "IDS_KPSCAP_SAMPLING|16000|IDS_KPSCAP_SAMPLING_STEREO|16<br></td></tr>"},
        {"AMR;FREQUENCY=8000-48000::",
         "<tr><td>IDS_FILE_FORMAT|AMR<br>(*.amr)</td><td>&#x221E;</td><td>"
         "IDS_KPSCAP_SOUNDS_FREQUENCY_RANGE|8000|48000</td></tr>"},
        {"AMR::", "<tr><td>IDS_FILE_FORMAT|AMR<br>(*.amr)</td><td>&#x221E;</td><td>&nbsp;</td></tr>"},
        {"VCRD:4:",
         "<tr><td>IDS_FILE_FORMAT|VCF<br>(*.vcf)</td><td>IDS_KILOBYTES_FORMAT|4</td><td>&nbsp;</td>"
         "<td>&nbsp;</td></tr>"},
        // Phone text is escaped, never markup.
        {"JPEG;<b>x</b>:1:1:1:<script>",
         "<tr><td>IDS_FILE_FORMAT|JPG<br>(*.jpg;*.jpeg;*.jpe;*.jif)</td><td>IDS_KILOBYTES_FORMAT|1</td><td>"
         "IDS_KPSCAP_DIMENSIONS_UPTO|1|1</td><td>IDS_KPSCAP_COLORS_AVAILABLE|&lt;script&gt;<br>"
         "IDS_KPSCAP_PROPERTY_SUPPORTED|&lt;b&gt;x&lt;/b&gt;</td></tr>"},
        {"JPEG;A&B=\"1\":1:1:1:",
         "<tr><td>IDS_FILE_FORMAT|JPG<br>(*.jpg;*.jpeg;*.jpe;*.jif)</td><td>IDS_KILOBYTES_FORMAT|1</td><td>"
         "IDS_KPSCAP_DIMENSIONS_UPTO|1|1</td><td><br>IDS_KPSCAP_PROPERTY_SUPPORTED|a&amp;b=&quot;1&quot;"
         "</td></tr>"},
    };
    // KeyTexts shows each text as its key followed by its arguments after "|", so each expected
    // cell names the text it uses and the arguments it got.
    phonora::testing::KeyTexts texts;
    // An empty description makes the first cell fall back to the IDS_FILE_FORMAT text with the
    // format's name.
    const auto noDescription = [](const std::string &) { return std::string(); };
    std::vector<phonora::FormatRow> all;
    std::string expected;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // Each row is checked alone and then kept, so the concatenation check below uses exactly
        // the same rows.
        const phonora::FormatRow row = phonora::MakeFormatRow(c.line, texts, noDescription);
        EXPECT_EQ(FormatRowsHtml({row}), c.html);
        all.push_back(row);
        expected += c.html;
    }
    EXPECT_EQ(FormatRowsHtml(all), expected);  // a table: its rows one after the other
    // An empty list gives an empty string, with no table markup around it.
    EXPECT_EQ(FormatRowsHtml({}), "");
    // The desktop's description, escaped.
    const phonora::FormatRow described = phonora::MakeFormatRow("PNG:1", texts, [](const std::string &ext) {
        // Only the "png" extension has a description; the first cell then begins with that
        // description, escaped, instead of IDS_FILE_FORMAT.
        return ext == "png" ? std::string("PNG <image>") : std::string();
    });
    // The first 30 characters cover the first cell up to "(": 8 for "<tr><td>", 4 for "PNG ", 9
    // for "&lt;image", 4 for "&gt;", 4 for "<br>" and 1 for "(".
    EXPECT_EQ(FormatRowsHtml({described}).substr(0, 30), "<tr><td>PNG &lt;image&gt;<br>(");
}

// Tests change options_ after SetUp and before Start, because the simulator reads them only when
// it is built.
class CapabilitiesReport : public MainDlgWithPhone {
protected:
    void SetUp() override {
        MainDlgWithPhone::SetUp();
        options_.protocolVersion = "3.10";
        // With these four categories, the first test expects three +KPSCAP queries.
        options_.categories = {"PICTURES", "SOUNDS", "VIDEOMUSIC", "VCARDS"};
    }
    // Must come after every option change. The dialog opens only once the simulator has started on
    // link_.
    void Start() {
        options_.linkPath = link_;
        phone_ = std::make_unique<phonesim::Simulator>(options_);
        std::string error;
        ASSERT_TRUE(phone_->Start(&error)) << error;
        OpenDialog();
    }
    int Queries() const {
        int count = 0;
        // Counts every received command that contains "+KPSCAP"; the bool adds 0 or 1.
        for (const std::string &command : phone_->ReceivedCommands())
            count += command.find("+KPSCAP") != std::string::npos;
        return count;
    }
    // Opens the report with the "?" button; returns the page's text.
    wxString OpenReport(const std::string &screenshot, wxString *title = nullptr) {
        wxString text;
        // Scoped to this call, so its destructor fails the test if the report never opened.
        ModalDriver driver;
        // Runs inside the report's modal loop, which ends only at EndModal, and ClickButton does
        // not return until it does.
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
                // Scrolls to the full vertical range for a second picture showing the end of the
                // page.
                html->Scroll(0, html->GetScrollRange(wxVERTICAL));
                SaveScreenshot(screenshot + "_end");
            }
            report->EndModal(wxID_CANCEL);
        });
        // The command is handled at once, so the report opens and closes within this call and
        // shown() is already final below.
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
    // The button is enabled only once every query has succeeded.
    ASSERT_TRUE(WaitUntil([&] { return dialog_->capabilitiesButton()->IsEnabled(); }));
    EXPECT_TRUE(dialog_->connection().phoneFlags() & phonora::kPhoneCapabilitiesKnown);
    // One query per category that is not a format category.
    EXPECT_EQ(Queries(), 3);
    EXPECT_TRUE(dialog_->pictureFormatRows.Contains("(*.jpg;*.jpeg;*.jpe;*.jif)"));
    EXPECT_TRUE(dialog_->otherFormatRows.Contains("(*.3gp"));
    EXPECT_TRUE(dialog_->soundFormatRows.Contains("(*.amr)"));
    EXPECT_FALSE(dialog_->pictureFormatRows.Contains("(*.amr)"));
    EXPECT_TRUE(dialog_->phoneFormatPatterns.Contains("*.jpg;*.jpeg;*.jpe;*.jif;"));
    // Each pattern list in phoneFormatPatterns is followed by ";", so the whole string ends with
    // one.
    EXPECT_TRUE(dialog_->phoneFormatPatterns.EndsWith(";"));

    wxString title;
    const wxString page = OpenReport("capabilities_en", &title);
    EXPECT_EQ(title, "Object formats accepted by this mobile phone");
    for (const char *expected :
         {"Pictures and animations", "Other objects", "Sounds", "*.jpg;*.jpeg", "*.amr", "*.3gp", "KB"})
        EXPECT_TRUE(page.Contains(expected)) << expected << " not in:\n" << page;
}

TEST_F(CapabilitiesReport, FrenchReport) {
    // Chosen before Start, so the dialog and its report are built in that language.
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
    // Every +KPSCAP command gets a CME error instead of its answer.
    options_.errors = {{"+KPSCAP", "+CME ERROR: 4", false, 0}};
    Start();
    ASSERT_TRUE(ShowsPhone());
    // Waits for the first query and an idle worker; ProcessEvents then handles whatever the worker
    // left pending before the checks.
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
    // The phone comes back 500 ms after the hang-up.
    options_.reappearAfterMs = 500;
    Start();
    ASSERT_TRUE(ShowsPhone());
    // 30 s is allowed for the loss to be noticed and the view to go back to detecting.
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
    // Once the first query has arrived, the silent phone keeps the worker inside it.
    ASSERT_TRUE(WaitUntil([&] { return Queries() >= 1; }));
    dialog_->Close(true);
    ProcessEvents();
    // A null Current() means the forced close finished, which requires the busy worker to have
    // ended.
    EXPECT_EQ(MainDlg::Current(), nullptr);
    // No query went out after the one the phone left unanswered.
    EXPECT_EQ(Queries(), 1);
}

}  // namespace
