// The object browser against the simulated phone: tabs, the listing with
// icons, types and sizes, the remembered tab, the item providers of the
// transfers, and the phone going away while the browser is open.
#include "ObjectsUiTest.h"
#include "app/CatalogLabels.h"
#include "base/ModalResults.h"
#include "objects/PhotosDlg.h"
#include "objects/ProgressDlg.h"
#include "objects/QuestionDialogs.h"
#include "protocol/AtChannel.h"
#include "tests/support/ConnectedPhone.h"
#include "transfer/ObjectDeletion.h"
#include "transfer/ObjectRetrieval.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <wx/button.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>

namespace {

using namespace objects_ui_test;
using phonora::testing::ConnectedPhone;
namespace fs = std::filesystem;

class ObjectBrowser : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // The phone's store: sizes either side of a kilobyte, one object per
        // other category.
        Put("PICTURES/small.jpg", 1023);
        Put("PICTURES/big.jpg", 2048);
        Put("SOUNDS/tone.mid", 40);
        Put("VCARDS/Anna.vcf", 60);
        phonesim::Options options;
        options.storageDir = store_.path().utf8_string();
        options.protocolVersion = "3.10";  // announces its categories
        options.categories = {"PICTURES", "SOUNDS", "VCARDS"};
        phone_ = std::make_unique<ConnectedPhone>(options);
        ASSERT_TRUE(phone_->connected());
        // Extended errors, as detection leaves the phone.
        std::lock_guard<std::recursive_mutex> lock(phone_->connection().connectionLock());
        phonora::AtChannel::Instance().Clear();
        phonora::AtChannel::Instance().SendCommand("AT+CMEE=1");
        phonora::AtChannel::Instance().WaitFor("OK", 4000);
    }
    void TearDown() override {
        phone_.reset();
        WindowTest::TearDown();
    }
    void Put(const std::string &relative, size_t size) {
        const fs::path path = fs::path(store_.path().utf8_string()) / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    }
    PhotosDlg *Open(PhotosDlg::Setup setup = {}) {
        auto *browser = new PhotosDlg(host_, phone_->connection(), std::move(setup));
        browser->Show();
        EXPECT_TRUE(WaitUntil([&] { return !browser->listing(); }));
        return browser;
    }
    static std::vector<std::vector<wxString>> Rows(wxListCtrl *list) {
        std::vector<std::vector<wxString>> rows;
        for (long item = 0; item < list->GetItemCount(); ++item)
            rows.push_back(
                {list->GetItemText(item, 0), list->GetItemText(item, 1), list->GetItemText(item, 2)});
        return rows;
    }
    static int ImageOf(wxListCtrl *list, long item) {
        wxListItem info;
        info.SetId(item);
        info.SetMask(wxLIST_MASK_IMAGE);
        list->GetItem(info);
        return info.GetImage();
    }
    static long Find(wxListCtrl *list, const wxString &name) { return list->FindItem(-1, name); }

    TempFolder store_;
    std::unique_ptr<ConnectedPhone> phone_;
};

TEST_F(ObjectBrowser, TabsItemsIconsTypesAndSizes) {
    PhotosDlg *browser = Open();
    wxNotebook *tabs = browser->notebook();
    // vCards are left out unless allowed; the first run shows the second tab.
    ASSERT_EQ(tabs->GetPageCount(), 2u);
    EXPECT_EQ(tabs->GetPageText(0), "Pictures");
    EXPECT_EQ(tabs->GetPageText(1), "Sounds");
    EXPECT_EQ(tabs->GetSelection(), 1);
    EXPECT_EQ(Rows(browser->currentList()),
              (std::vector<std::vector<wxString>>{{"tone", "0 KB", "MID file"}}));

    tabs->SetSelection(0);  // every change of tab lists it again
    ASSERT_TRUE(WaitUntil([&] { return !browser->listing(); }));
    wxListCtrl *list = browser->currentList();
    ASSERT_EQ(list->GetItemCount(), 2);  // the loading line is gone
    const long small = Find(list, "small"), big = Find(list, "big");
    ASSERT_GE(small, 0);
    ASSERT_GE(big, 0);
    EXPECT_EQ(list->GetItemText(small, 1), "0 KB");
    EXPECT_EQ(list->GetItemText(big, 1), "2 KB");
    EXPECT_EQ(list->GetItemText(big, 2), "JPG file");
    EXPECT_EQ(browser->ObjectAt(big)->size, 2048);
    EXPECT_EQ(browser->ObjectAt(big)->typeId, 104);
    // The desktop's picture icon, shared by the two pictures; 0 is the
    // generic file icon.
    EXPECT_GT(ImageOf(list, big), 0);
    EXPECT_EQ(ImageOf(list, small), ImageOf(list, big));
    EXPECT_TRUE(list->IsEnabled());
    EXPECT_TRUE(tabs->IsEnabled());
    EXPECT_TRUE(browser->FindWindow(PhotosDlg::ID_SELECT_ALL)->IsEnabled());
    EXPECT_FALSE(browser->FindWindow(PhotosDlg::ID_RETRIEVE)->IsEnabled());
    ClickButton(browser, PhotosDlg::ID_SELECT_ALL);
    EXPECT_EQ(list->GetSelectedItemCount(), 2);
    EXPECT_TRUE(browser->FindWindow(PhotosDlg::ID_RETRIEVE)->IsEnabled());
    EXPECT_TRUE(browser->FindWindow(PhotosDlg::ID_DELETE)->IsEnabled());
    SaveScreenshot("browser_en");

    // Close remembers the tab; the next browser opens on it.
    ClickButton(browser, PhotosDlg::ID_CLOSE);
    browser->Destroy();
    EXPECT_EQ(CategorySetting(), 0);
    PhotosDlg::Setup withFormats;
    withFormats.allowVCardsVCals = true;
    PhotosDlg *again = Open(withFormats);
    EXPECT_EQ(again->notebook()->GetPageCount(), 3u);
    EXPECT_EQ(again->notebook()->GetSelection(), 0);
    EXPECT_EQ(again->currentList()->GetItemCount(), 2);
    again->Destroy();
}

TEST_F(ObjectBrowser, FrenchScreenshot) {
    SelectLanguage(kFrench);
    PhotosDlg *browser = Open();
    wxNotebook *tabs = browser->notebook();
    ASSERT_EQ(tabs->GetPageCount(), 2u);
    EXPECT_EQ(tabs->GetPageText(0), "Images");
    EXPECT_EQ(tabs->GetPageText(1), "Sons");
    tabs->SetSelection(0);
    ASSERT_TRUE(WaitUntil([&] { return !browser->listing(); }));
    EXPECT_EQ(browser->currentList()->GetItemCount(), 2);
    SaveScreenshot("browser_fr");
    browser->Destroy();
}

// The folder chooser of several objects says on its button what it does,
// and the deletion question's buttons carry the catalog's labels (GTK's own
// stay English without a French C locale on the system).
TEST_F(ObjectBrowser, ChooserAndQuestionButtonsSayWhatTheyDo) {
    for (const int language : {kEnglish, kFrench}) {
        SCOPED_TRACE(language);
        SelectLanguage(language);
        PhotosDlg *browser = Open();
        browser->notebook()->SetSelection(0);
        ASSERT_TRUE(WaitUntil([&] { return !browser->listing(); }));
        ClickButton(browser, PhotosDlg::ID_SELECT_ALL);
        ModalDriver driver;
        wxString accept, message;
        driver.Answer([&](wxDialog *chooser) {
            accept = ChooserAcceptLabel(*chooser);
            message = static_cast<wxDirDialog *>(chooser)->GetMessage();
            return wxID_CANCEL;
        });
        ClickButton(browser, PhotosDlg::ID_RETRIEVE);
        EXPECT_EQ(accept, language == kEnglish ? "_Save" : "_Enregistrer") << message;

        wxString yes, no;
        driver.Answer([&](wxDialog *box) {
            yes = static_cast<wxMessageDialog *>(box)->GetYesLabel();
            no = static_cast<wxMessageDialog *>(box)->GetNoLabel();
            return wxID_NO;
        });
        ClickButton(browser, PhotosDlg::ID_DELETE);
        // As GTK writes mnemonics; the toolkit's defaults have none.
        EXPECT_EQ(yes, language == kEnglish ? "_Yes" : "_Oui");
        EXPECT_EQ(no, language == kEnglish ? "_No" : "_Non");
        browser->Destroy();
    }
}

// A listing longer than one batch keeps the phone's order and ends with
// every object shown and the loading line gone.
TEST_F(WindowTest, LongListingKeepsItsOrder) {
    phonesim::Options options;
    options.samples = false;
    options.generatedObjects = 150;
    options.protocolVersion = "3.10";
    options.categories = {"PICTURES"};
    ConnectedPhone phone(options);
    ASSERT_TRUE(phone.connected());
    {
        std::lock_guard<std::recursive_mutex> lock(phone.connection().connectionLock());
        phonora::AtChannel::Instance().Clear();
        phonora::AtChannel::Instance().SendCommand("AT+CMEE=1");
        phonora::AtChannel::Instance().WaitFor("OK", 4000);
    }
    auto *browser = new PhotosDlg(host_, phone.connection(), {});
    browser->Show();
    ASSERT_TRUE(WaitUntil([&] { return !browser->listing(); }));
    wxListCtrl *list = browser->currentList();
    ASSERT_EQ(list->GetItemCount(), 150);
    for (long item = 0; item < 150; ++item)
        ASSERT_EQ(list->GetItemText(item), wxString::Format("Picture %04ld", item + 1)) << item;
    browser->Destroy();
}

// The selection planned into files and fetched by the real retrieval: an
// existing file is asked about (and kept), the other object saved whole.
TEST_F(ObjectBrowser, RetrievalOfTheSelectionAsksAndSkips) {
    PhotosDlg *browser = Open();
    browser->notebook()->SetSelection(0);
    ASSERT_TRUE(WaitUntil([&] { return !browser->listing(); }));
    ClickButton(browser, PhotosDlg::ID_SELECT_ALL);
    TempFolder target;
    std::ofstream((target.path() + "/small.jpg").utf8_string()) << "mine";

    phonora::TransferOperations operations;
    operations.retrieve = phonora::RetrieveObjects;
    const auto plan = browser->PlanSelection(target.path().utf8_string());
    ASSERT_EQ(plan.size(), 2u);
    auto job = phonora::TransferJob::ForRetrieve(plan, phonora::RetrievalKind::Objects, {});
    ProgressDlg progress(browser, std::move(job), phone_->connection(), operations);
    ModalDriver driver;
    driver.Expect([](wxDialog *) {});
    driver.Expect([](wxDialog *question) {
        ClickButton(question, ConfirmOverwriteDlg::ID_SKIP);
    });  // the existing file
    EXPECT_EQ(progress.ShowModal(), phonora::TR_DONE);
    std::map<std::string, phonora::ItemResult> results;
    for (size_t i = 0; i < plan.size(); ++i)
        results[plan[i].objectName] = progress.job().outcome.items.at(i).result;
    EXPECT_EQ(results, (std::map<std::string, phonora::ItemResult>{{"big", phonora::ItemResult::Done},
                                                                   {"small", phonora::ItemResult::Skipped}}));
    std::ifstream big((target.path() + "/big.jpg").utf8_string(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(big), {}), std::string(2048, 'x'));
    std::ifstream kept((target.path() + "/small.jpg").utf8_string());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "mine");
    browser->Destroy();
}

TEST_F(ObjectBrowser, DeletionEmptiesTheListThroughTheProvider) {
    std::vector<std::pair<std::string, int32_t>> deleted;
    PhotosDlg::Setup setup;
    setup.operations.remove = [&](phonora::TransferJob &job, phonora::PhoneConnection &) {
        phonora::TransferItem item;
        const int32_t count = job.itemProvider(job, 0, item);
        for (int32_t i = 1; i <= count; ++i) {
            if (job.itemProvider(job, i, item) == 0)
                deleted.emplace_back(item.objectName, item.size);
            job.itemProvider(job, -i, item);
        }
        return true;
    };
    PhotosDlg *browser = Open(std::move(setup));
    browser->notebook()->SetSelection(0);
    ASSERT_TRUE(WaitUntil([&] { return !browser->listing(); }));
    ClickButton(browser, PhotosDlg::ID_SELECT_ALL);
    ModalDriver driver;
    wxString question;
    driver.Answer([&](wxDialog *box) {
        question = static_cast<wxMessageDialog *>(box)->GetMessage();
        return wxID_YES;
    });
    driver.Expect([](wxDialog *) {});  // the transfer dialog
    ClickButton(browser, PhotosDlg::ID_DELETE);
    EXPECT_EQ(question, "Do you really want to delete these 2 objects from the mobile phone?");
    EXPECT_EQ(deleted.size(), 2u);
    using Deleted = std::set<std::pair<std::string, int32_t>>;
    EXPECT_EQ(Deleted(deleted.begin(), deleted.end()), (Deleted{{"big", 2048}, {"small", 1023}}));
    EXPECT_EQ(browser->currentList()->GetItemCount(), 0);
    EXPECT_FALSE(browser->FindWindow(PhotosDlg::ID_SELECT_ALL)->IsEnabled());
    browser->Destroy();
}

// Retrieval and deletion with the real operations: the selected objects
// saved whole through the browser's provider, an object deleted in the phone
// and gone from the view.
TEST_F(ObjectBrowser, RetrieveAndDeleteReachThePhone) {
    PhotosDlg::Setup setup;
    setup.operations.retrieve = phonora::RetrieveObjects;
    setup.operations.remove = phonora::DeleteObjects;
    PhotosDlg *browser = Open(std::move(setup));
    browser->notebook()->SetSelection(0);
    ASSERT_TRUE(WaitUntil([&] { return !browser->listing(); }));
    wxListCtrl *list = browser->currentList();
    ClickButton(browser, PhotosDlg::ID_SELECT_ALL);

    TempFolder target;
    phonora::TransferOperations operations;
    operations.retrieve = phonora::RetrieveObjects;
    auto job = phonora::TransferJob::ForRetrieve(browser->PlanSelection(target.path().utf8_string()),
                                                 phonora::RetrievalKind::Objects, {});
    ProgressDlg progress(browser, std::move(job), phone_->connection(), operations);
    ModalDriver driver;
    driver.Expect([](wxDialog *) {});  // the transfer dialog ends by itself
    EXPECT_EQ(progress.ShowModal(), phonora::TR_DONE);
    for (const auto &[name, size] : {std::pair<const char *, size_t>{"big.jpg", 2048}, {"small.jpg", 1023}}) {
        std::ifstream in((target.path() + "/" + name).utf8_string(), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string(size, 'x')) << name;
    }

    for (long item = 0; item < list->GetItemCount(); ++item)
        list->SetItemState(item, list->GetItemText(item, 0) == "small" ? wxLIST_STATE_SELECTED : 0,
                           wxLIST_STATE_SELECTED);
    ProcessEvents();
    driver.Answer([](wxDialog *) { return wxID_YES; });  // "Do you really want to delete..."
    driver.Expect([](wxDialog *) {});
    ClickButton(browser, PhotosDlg::ID_DELETE);
    EXPECT_FALSE(phone_->sim().FindObject("PICTURES", "small"));
    EXPECT_TRUE(phone_->sim().FindObject("PICTURES", "big"));
    EXPECT_EQ(Find(list, "small"), -1);
    EXPECT_NE(Find(list, "big"), -1);
    // Nothing is selected any more: nothing to retrieve or delete, and Delete
    // asks nothing (the driver would fail on a question).
    EXPECT_EQ(list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED), -1);
    EXPECT_FALSE(browser->FindWindow(PhotosDlg::ID_RETRIEVE)->IsEnabled());
    EXPECT_FALSE(browser->FindWindow(PhotosDlg::ID_DELETE)->IsEnabled());
    ClickButton(browser, PhotosDlg::ID_DELETE);
    ClickButton(browser, PhotosDlg::ID_RETRIEVE);
    browser->Destroy();
}

// Escape as the user presses it: the window's key hook sees it first.
void PressEscape(wxWindow *window) {
    wxKeyEvent key(wxEVT_CHAR_HOOK);
    key.m_keyCode = WXK_ESCAPE;
    key.SetEventObject(window);
    window->ProcessWindowEvent(key);
}

// The save chooser of a single object: `path` is chosen.
void ExpectChooser(ModalDriver &driver, const wxString &path) {
    driver.Expect([path](wxDialog *d) {
        auto *chooser = static_cast<wxFileDialog *>(d);
        chooser->SetPath(path);
        EXPECT_TRUE(WaitUntil([&] { return chooser->GetPath() == path; }, std::chrono::seconds(5)));
        chooser->EndModal(wxID_OK);
    });
    driver.Answer([](wxDialog *) { return static_cast<int>(wxID_NONE); });  // the chooser's second pass
}

// Only `name` selected in the list.
void SelectOnly(wxListCtrl *list, const wxString &name) {
    for (long item = 0; item < list->GetItemCount(); ++item)
        list->SetItemState(item, list->GetItemText(item, 0) == name ? wxLIST_STATE_SELECTED : 0,
                           wxLIST_STATE_SELECTED);
    ProcessEvents();
}

// One object fetched on its own: a JPEG is shown once fetched, a sound is
// not; an object the phone no longer has is reported and the list read
// again, without it.
TEST_F(ObjectBrowser, SingleRetrievalShowsAPictureOrReloadsAGoneObject) {
    struct Case {
        const char *what;
        int tab;
        const char *object;
        const char *file;
        bool gone;   // deleted on the phone after the listing
        bool shown;  // given to the picture viewer
    } cases[] = {
        {"a JPEG", 0, "big", "big.jpg", false, true},
        {"a sound", 1, "tone", "tone.mid", false, false},
        {"an object gone from the phone", 0, "small", "small.jpg", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<wxString> shown;
        PhotosDlg::Setup setup;
        setup.operations.retrieve = phonora::RetrieveObjects;
        setup.showPicture = [&](wxWindow *, const wxString &path) { shown.push_back(path); };
        PhotosDlg browser(host_, phone_->connection(), std::move(setup));
        TempFolder target;
        const wxString path = target.path() + "/" + c.file;
        std::vector<std::vector<wxString>> before, after;
        ModalDriver driver;
        driver.Expect([&](wxDialog *) {
            ASSERT_TRUE(WaitUntil([&] { return !browser.listing(); }));
            browser.notebook()->SetSelection(c.tab);
            ASSERT_TRUE(WaitUntil([&] { return !browser.listing(); }));
            before = Rows(browser.currentList());
            if (c.gone) {
                ASSERT_TRUE(phone_->sim().RemoveObject(c.object));
            }
            SelectOnly(browser.currentList(), c.object);
            ClickButton(&browser, PhotosDlg::ID_RETRIEVE);
            ASSERT_TRUE(WaitUntil([&] { return !browser.listing(); }));
            after = Rows(browser.currentList());
            browser.EndModal(kResultOk);
        });
        ExpectChooser(driver, path);
        driver.Expect([](wxDialog *) {});  // the transfer dialog ends by itself
        wxString error;
        if (c.gone)
            driver.Answer([&](wxDialog *box) {
                error = static_cast<wxMessageDialog *>(box)->GetMessage();
                return wxID_OK;
            });
        EXPECT_EQ(browser.ShowModal(), kResultOk);
        EXPECT_EQ(shown, c.shown ? std::vector<wxString>{path} : std::vector<wxString>{});
        EXPECT_EQ(wxFileExists(path), !c.gone);
        std::vector<std::vector<wxString>> expected = before;
        if (c.gone) {
            EXPECT_FALSE(error.empty());
            std::erase_if(expected, [&](const auto &row) { return row[0] == c.object; });
            ASSERT_NE(expected.size(), before.size());
        }
        EXPECT_EQ(after, expected);
    }
}

// A listing under way cannot be closed from the window's frame; once it has
// ended the window closes.
TEST_F(WindowTest, ClosingWaitsForTheListing) {
    phonesim::Options options;
    options.samples = false;
    options.generatedObjects = 40;
    options.baud = 9600;  // a few seconds of listing
    options.protocolVersion = "3.10";
    options.categories = {"PICTURES"};
    ConnectedPhone phone(options);
    ASSERT_TRUE(phone.connected());
    {
        std::lock_guard<std::recursive_mutex> lock(phone.connection().connectionLock());
        phonora::AtChannel::Instance().Clear();
        phonora::AtChannel::Instance().SendCommand("AT+CMEE=1");
        phonora::AtChannel::Instance().WaitFor("OK", 4000);
    }
    auto *browser = new PhotosDlg(host_, phone.connection(), {});
    browser->Show();
    ASSERT_TRUE(WaitUntil([&] { return browser->listing() && browser->currentList()->GetItemCount() > 1; }));
    EXPECT_FALSE(browser->FindWindow(PhotosDlg::ID_CLOSE)->IsEnabled());
    EXPECT_FALSE(browser->Close()) << "refused while listing";
    PressEscape(browser);
    EXPECT_TRUE(browser->IsShown());
    ASSERT_TRUE(browser->listing()) << "the listing ended before the close was tried";
    ASSERT_TRUE(WaitUntil([&] { return !browser->listing(); }));
    EXPECT_EQ(browser->currentList()->GetItemCount(), 40);
    PressEscape(browser);  // as Close: the tab is remembered
    EXPECT_FALSE(browser->IsShown());
    EXPECT_EQ(CategorySetting(), 0);
    browser->Destroy();
}

TEST_F(ObjectBrowser, PhoneGoneEndsTheBrowserOnceItsChooserIsClosed) {
    PhotosDlg browser(host_, phone_->connection(), {});
    bool stillOpenUnderTheChooser = false;
    ModalDriver driver;
    driver.Expect([&](wxDialog *) {
        ASSERT_TRUE(WaitUntil([&] { return !browser.listing(); }));
        browser.currentList()->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        ClickButton(&browser, PhotosDlg::ID_RETRIEVE);  // the save chooser opens
    });
    driver.Expect([&](wxDialog *chooser) {
        ASSERT_TRUE(phone_->sim().Disappear());
        browser.EndForPhoneLost();
        WaitUntil([] { return false; }, std::chrono::milliseconds(300));
        stillOpenUnderTheChooser = browser.IsModal() && chooser->IsModal();
        chooser->EndModal(wxID_CANCEL);
    });
    driver.Answer([](wxDialog *) { return static_cast<int>(wxID_NONE); });  // the chooser's second pass
    EXPECT_EQ(browser.ShowModal(), kResultCancel);
    EXPECT_TRUE(stillOpenUnderTheChooser);
}

}  // namespace
