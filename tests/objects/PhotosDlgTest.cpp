// The object browser against the simulated phone: tabs, the listing with
// icons, types and sizes, the remembered tab, the item providers of the
// transfers, and the phone going away while the browser is open.
#include "ObjectsUiTest.h"
#include "app/CatalogLabels.h"
#include "base/ModalResults.h"
#include "objects/PhotosDlg.h"
#include "objects/ProgressDlg.h"
#include "objects/QuestionDialogs.h"
#include "tests/support/ConnectedPhone.h"
#include "transfer/DownloadObject.h"
#include "transfer/ObjectDeletion.h"
#include "transfer/ObjectRetrieval.h"
#include "transfer/SendPlan.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <wx/button.h>
#include <wx/dirdlg.h>
#include <wx/dnd.h>
#include <wx/filename.h>
#include <wx/imagjpeg.h>
#include <wx/imagpng.h>
#include <wx/menu.h>
#include <wx/mstream.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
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
        options.baud = baud_;
        phone_ = std::make_unique<ConnectedPhone>(options);
        ASSERT_TRUE(phone_->connected());
        phonora::testing::TurnOnExtendedErrors(phone_->connection());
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
    long baud_ = 0;  // the phone's pace; 0: as fast as it goes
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
    phonora::testing::TurnOnExtendedErrors(phone.connection());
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

    const auto plan = browser->PlanSelection(target.path().utf8_string());
    ASSERT_EQ(plan.size(), 2u);
    auto job = phonora::TransferJob::ForRetrieve(plan, {});
    ProgressDlg progress(browser, std::move(job), phone_->connection(), phonora::DefaultOperations());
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
    std::vector<int> categories;
    PhotosDlg::Setup setup;
    setup.operations.remove = [&](phonora::TransferJob &job, phonora::PhoneConnection &) {
        for (size_t i = 0; i < job.deleteItems.size(); ++i) {
            const phonora::DeleteItem &item = job.deleteItems[i];
            deleted.emplace_back(item.objectName, item.size);
            categories.push_back(item.category);
            job.SetItemOutcome(i, phonora::ItemOutcome{phonora::ItemResult::Done, 0, 0, "", {}, 0});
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
    EXPECT_EQ(categories, (std::vector<int>{1, 1})) << "the pictures' tab";
    EXPECT_EQ(browser->currentList()->GetItemCount(), 0);
    EXPECT_FALSE(browser->FindWindow(PhotosDlg::ID_SELECT_ALL)->IsEnabled());
    browser->Destroy();
}

// Retrieval and deletion with the real operations: the selected objects
// saved whole through the browser's provider, an object deleted in the phone
// and gone from the view.
TEST_F(ObjectBrowser, RetrieveAndDeleteReachThePhone) {
    PhotosDlg *browser = Open();
    browser->notebook()->SetSelection(0);
    ASSERT_TRUE(WaitUntil([&] { return !browser->listing(); }));
    wxListCtrl *list = browser->currentList();
    ClickButton(browser, PhotosDlg::ID_SELECT_ALL);

    TempFolder target;
    auto job = phonora::TransferJob::ForRetrieve(browser->PlanSelection(target.path().utf8_string()), {});
    ProgressDlg progress(browser, std::move(job), phone_->connection(), phonora::DefaultOperations());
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
    phonora::testing::TurnOnExtendedErrors(phone.connection());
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

// A picture of `width` by `height` in `type`, as a phone would store it;
// `noise` makes one that does not compress.
std::string MakePicture(wxBitmapType type, int width, int height, bool noise = false) {
    wxImage image(width, height);
    uint32_t random = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            random = random * 1103515245u + 12345u;
            image.SetRGB(x, y, static_cast<unsigned char>(x * 255 / width), static_cast<unsigned char>(y * 255 / height),
                         noise ? static_cast<unsigned char>(random >> 16)
                               : static_cast<unsigned char>((x / 16 + y / 16) % 2 ? 200 : 40));
        }
    wxMemoryOutputStream out;
    EXPECT_TRUE(image.SaveFile(out, type));
    std::string bytes(out.GetSize(), '\0');
    out.CopyTo(bytes.data(), bytes.size());
    return bytes;
}

// A key as the user presses it: the window's key hook sees it first.
void PressKey(wxWindow *window, int key, int modifiers = wxMOD_NONE) {
    wxKeyEvent event(wxEVT_CHAR_HOOK);
    event.m_keyCode = key;
    event.m_controlDown = (modifiers & wxMOD_CONTROL) != 0;
    event.SetEventObject(window);
    window->ProcessWindowEvent(event);
}

size_t CommandsStartingWith(phonesim::Simulator &sim, const std::string &start) {
    size_t count = 0;
    for (const std::string &command : sim.ReceivedCommands())
        count += command.starts_with(start) ? 1 : 0;
    return count;
}

std::string ReadFile(const wxString &path) {
    std::ifstream in(path.utf8_string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The browser with real pictures on the phone (a JPEG of 120 by 160 and a
// PNG), a cache of its own and the real retrieval.
class PreviewBrowser : public ObjectBrowser {
protected:
    void SetUp() override {
        if (!wxImage::FindHandler(wxBITMAP_TYPE_JPEG))
            wxImage::AddHandler(new wxJPEGHandler);
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
            wxImage::AddHandler(new wxPNGHandler);
        ObjectBrowser::SetUp();
        photo_ = MakePicture(wxBITMAP_TYPE_JPEG, 120, 160);
        drawing_ = MakePicture(wxBITMAP_TYPE_PNG, 64, 48);
        PutObject("photo", "JPEG", 104, photo_);
        PutObject("drawing", "PNG", 103, drawing_);
        cache_ = std::make_shared<const phonora::ObjectCache>(cacheFolder_.path().utf8_string());
    }
    void PutObject(const std::string &name, const std::string &typeName, int typeId, const std::string &data) {
        phonesim::StoredObject object;
        object.category = "PICTURES";
        object.name = name;
        object.typeName = typeName;
        object.typeId = typeId;
        object.data = data;
        std::string error;
        ASSERT_TRUE(phone_->sim().PutObject(object, &error)) << error;
    }
    PhotosDlg::Setup WithCache() {
        PhotosDlg::Setup setup;
        setup.cache = cache_;
        return setup;
    }
    // The browser on the pictures' tab.
    PhotosDlg *OpenPictures(PhotosDlg::Setup setup) {
        PhotosDlg *browser = Open(std::move(setup));
        browser->notebook()->SetSelection(0);
        EXPECT_TRUE(WaitUntil([&] { return !browser->listing(); }));
        return browser;
    }
    phonora::CacheKey KeyOf(const char *name, const std::string &data, int typeId) {
        return {phone_->connection().imei(), name, typeId, static_cast<int64_t>(data.size())};
    }
    // Retrieves the selection to `path` through the chooser; the phone's
    // record of commands starts afresh first.
    void RetrieveTo(PhotosDlg *browser, const wxString &path) {
        phone_->sim().ClearReceivedCommands();
        ModalDriver driver;
        ExpectChooser(driver, path);
        driver.Expect([](wxDialog *) {});  // the transfer dialog ends by itself
        ClickButton(browser, PhotosDlg::ID_RETRIEVE);
    }
    static bool PreviewShows(PhotosDlg *browser, const wxString &size) {
        return browser->preview()->GetBitmap().IsOk() && browser->previewText()->GetLabel().Contains(size);
    }

    TempFolder cacheFolder_;
    std::shared_ptr<const phonora::ObjectCache> cache_;
    std::string photo_, drawing_;
};

// Selecting a picture fetches it in the background and shows it; the list
// shows it as its own small picture from then on, and a retrieval of it
// copies it from the cache without asking the phone.
TEST_F(PreviewBrowser, APictureIsPreviewedThenRetrievedFromTheCache) {
    std::vector<wxString> shown;
    PhotosDlg::Setup setup = WithCache();
    setup.showPicture = [&](wxWindow *, const wxString &path) { shown.push_back(path); };
    PhotosDlg *browser = OpenPictures(std::move(setup));
    wxListCtrl *list = browser->currentList();
    const long photo = Find(list, "photo");
    ASSERT_GE(photo, 0);
    const int typeIcon = ImageOf(list, photo);
    const int pngIcon = ImageOf(list, Find(list, "drawing"));
    EXPECT_EQ(browser->previewText()->GetLabel(), "Select one picture to see it here.");

    phone_->sim().ClearReceivedCommands();
    SelectOnly(list, "photo");
    ASSERT_TRUE(WaitUntil([&] { return PreviewShows(browser, wxString::FromUTF8("120 × 160 pixels")); }));
    EXPECT_EQ(browser->previewText()->GetLabel(), wxString::FromUTF8("photo\n120 × 160 pixels"));
    EXPECT_EQ(CommandsStartingWith(phone_->sim(), "AT+KPSR"), 1u);
    EXPECT_TRUE(cache_->Read(KeyOf("photo", photo_, 104)));
    EXPECT_NE(ImageOf(list, photo), typeIcon) << "the list shows the picture itself";
    EXPECT_EQ(browser->images()->GetBitmap(ImageOf(list, photo)).GetSize(), wxSize(16, 16));
    // Nothing is held up meanwhile or after.
    EXPECT_TRUE(browser->FindWindow(PhotosDlg::ID_RETRIEVE)->IsEnabled());
    SaveScreenshot("browser_preview_en");

    // What turns out not to be a picture shows none.
    SelectOnly(list, "small");  // 'x' bytes listed as a JPEG: fetched, not a picture
    ASSERT_TRUE(WaitUntil([&] { return browser->previewText()->GetLabel() == "No preview for this object."; }));
    EXPECT_FALSE(browser->previewPending());
    EXPECT_FALSE(browser->preview()->GetBitmap().IsOk());

    // The retrieval of the previewed picture: the same file, not a byte asked of the phone.
    SelectOnly(list, "photo");
    ASSERT_TRUE(WaitUntil([&] { return PreviewShows(browser, wxString::FromUTF8("120 × 160")); }));
    TempFolder target;
    const wxString path = target.path() + "/photo.jpg";
    RetrieveTo(browser, path);
    EXPECT_TRUE(ReadFile(path) == photo_);
    EXPECT_EQ(CommandsStartingWith(phone_->sim(), "AT+KPSR"), 0u);
    EXPECT_EQ(shown, std::vector<wxString>{path});
    // The note says where it went and offers the folder.
    EXPECT_TRUE(browser->note()->IsShown());
    EXPECT_EQ(browser->note()->GetLabel(), "Saved in " + target.path());
    EXPECT_TRUE(browser->openFolderButton()->IsShown());
    EXPECT_EQ(browser->lastFolder(), target.path());

    // A browser opened later shows the cached pictures at once, without
    // fetching them.
    browser->Destroy();
    phone_->sim().ClearReceivedCommands();
    PhotosDlg *again = OpenPictures(WithCache());
    ASSERT_TRUE(WaitUntil([&] { return ImageOf(again->currentList(), Find(again->currentList(), "photo")) != typeIcon; }));
    EXPECT_EQ(ImageOf(again->currentList(), Find(again->currentList(), "drawing")), pngIcon);
    EXPECT_EQ(CommandsStartingWith(phone_->sim(), "AT+KPSR"), 0u);
    again->Destroy();
}

// A picture edited on the phone with its size kept: once the list is read
// again (F5), its retrieval asks the phone and saves the new bytes, though
// the cache still holds the previewed ones.
TEST_F(PreviewBrowser, AnEditedPictureIsSavedFreshAfterAReload) {
    PhotosDlg *browser = OpenPictures(WithCache());
    SelectOnly(browser->currentList(), "photo");
    ASSERT_TRUE(WaitUntil([&] { return PreviewShows(browser, wxString::FromUTF8("120 × 160 pixels")); }));
    ASSERT_TRUE(cache_->Read(KeyOf("photo", photo_, 104)));

    std::string edited = photo_;
    edited[edited.size() / 2] = static_cast<char>(edited[edited.size() / 2] ^ 0x55);
    PutObject("photo", "JPEG", 104, edited);
    PressKey(browser, WXK_F5);
    ASSERT_TRUE(WaitUntil([&] { return !browser->listing(); }));
    SelectOnly(browser->currentList(), "photo");
    TempFolder target;
    const wxString path = target.path() + "/photo.jpg";
    RetrieveTo(browser, path);
    EXPECT_EQ(CommandsStartingWith(phone_->sim(), "AT+KPSR=\"photo\""), 1u) << "the phone was not asked";
    EXPECT_TRUE(ReadFile(path) == edited) << "older contents were saved";
    browser->Destroy();
}

// The phone at 115200 bit/s: a picture of tens of kilobytes takes seconds.
class SlowPreviewBrowser : public PreviewBrowser {
protected:
    void SetUp() override {
        baud_ = 115200;
        PreviewBrowser::SetUp();
    }
};

// Another selection while a preview arrives cancels it: the phone is taken
// out of the transfer, nothing of it is kept, and the new selection shows.
TEST_F(SlowPreviewBrowser, ASelectionChangeCancelsThePreviewUnderWay) {
    const std::string large = MakePicture(wxBITMAP_TYPE_PNG, 160, 160, true);
    ASSERT_GT(large.size(), 20000u);
    PutObject("large", "PNG", 103, large);
    PhotosDlg *browser = OpenPictures(WithCache());
    wxListCtrl *list = browser->currentList();
    const int typeIcon = ImageOf(list, Find(list, "large"));
    phone_->sim().ClearReceivedCommands();
    SelectOnly(list, "large");
    ASSERT_TRUE(WaitUntil([&] { return CommandsStartingWith(phone_->sim(), "AT+KPSR=\"large\"") == 1; }));
    EXPECT_TRUE(browser->previewPending());
    EXPECT_EQ(browser->previewText()->GetLabel(), "Loading the preview...");
    // The window is not held up: the list and its commands answer.
    EXPECT_TRUE(list->IsEnabled());
    EXPECT_TRUE(browser->FindWindow(PhotosDlg::ID_RETRIEVE)->IsEnabled());

    SelectOnly(list, "drawing");
    ASSERT_TRUE(WaitUntil([&] { return PreviewShows(browser, wxString::FromUTF8("64 × 48 pixels")); }));
    EXPECT_FALSE(cache_->Read(KeyOf("large", large, 103))) << "the cancelled object was kept";
    EXPECT_TRUE(cache_->Read(KeyOf("drawing", drawing_, 103)));
    EXPECT_EQ(ImageOf(list, Find(list, "large")), typeIcon);
    browser->Destroy();
}

// With previews switched off the area is gone and selecting fetches nothing.
TEST_F(PreviewBrowser, PreviewsCanBeSwitchedOff) {
    WriteConfigBool(Key::Preview, false);
    PhotosDlg *browser = OpenPictures(WithCache());
    EXPECT_FALSE(browser->preview()->IsShownOnScreen());
    phone_->sim().ClearReceivedCommands();
    SelectOnly(browser->currentList(), "photo");
    WaitUntil([] { return false; }, std::chrono::milliseconds(400));
    EXPECT_FALSE(browser->previewPending());
    EXPECT_EQ(CommandsStartingWith(phone_->sim(), "AT+KPSR"), 0u);
    browser->Destroy();
}

// The keys and the context menu, each doing what its button does and
// nothing when that button could not be pressed.
TEST_F(PreviewBrowser, KeysAndContextMenu) {
    PhotosDlg *browser = OpenPictures(WithCache());
    wxListCtrl *list = browser->currentList();
    auto Enabled = [&](int id) {
        const std::unique_ptr<wxMenu> menu = browser->BuildContextMenu();
        return menu->FindItem(id)->IsEnabled();
    };
    // Nothing selected: Delete and Enter do nothing (the driver fails on any window).
    {
        ModalDriver none;
        PressKey(browser, WXK_DELETE);
        wxListEvent activated(wxEVT_LIST_ITEM_ACTIVATED, PhotosDlg::ID_LIST);
        activated.SetEventObject(list);
        list->ProcessWindowEvent(activated);
        EXPECT_EQ(none.shown(), 0);
    }
    EXPECT_FALSE(Enabled(PhotosDlg::ID_RETRIEVE));
    EXPECT_FALSE(Enabled(PhotosDlg::ID_OPEN));
    EXPECT_FALSE(Enabled(PhotosDlg::ID_DELETE));
    EXPECT_FALSE(Enabled(PhotosDlg::ID_SHOW_IN_FOLDER));
    EXPECT_TRUE(Enabled(PhotosDlg::ID_RELOAD));

    PressKey(browser, 'A', wxMOD_CONTROL);
    EXPECT_EQ(list->GetSelectedItemCount(), list->GetItemCount());
    EXPECT_TRUE(Enabled(PhotosDlg::ID_RETRIEVE));
    EXPECT_FALSE(Enabled(PhotosDlg::ID_OPEN)) << "Open takes one object";
    EXPECT_TRUE(Enabled(PhotosDlg::ID_DELETE));

    // Delete asks the Part's question; No keeps the objects.
    SelectOnly(list, "photo");
    ModalDriver driver;
    wxString question;
    driver.Answer([&](wxDialog *box) {
        question = static_cast<wxMessageDialog *>(box)->GetMessage();
        return wxID_NO;
    });
    PressKey(browser, WXK_DELETE);
    EXPECT_EQ(question, "Do you really want to delete \"photo\" from the mobile phone?");
    EXPECT_NE(Find(list, "photo"), -1);

    // Enter (a double click is the same event) retrieves: the save chooser opens.
    wxString proposed;
    driver.Answer([&](wxDialog *chooser) {
        proposed = static_cast<wxFileDialog *>(chooser)->GetFilename();
        return wxID_CANCEL;
    });
    wxListEvent activated(wxEVT_LIST_ITEM_ACTIVATED, PhotosDlg::ID_LIST);
    activated.SetEventObject(list);
    list->ProcessWindowEvent(activated);
    EXPECT_EQ(proposed, "photo");

    // F5 lists the tab again; Escape closes.
    phone_->sim().ClearReceivedCommands();
    PressKey(browser, WXK_F5);
    EXPECT_TRUE(browser->listing());
    ASSERT_TRUE(WaitUntil([&] { return !browser->listing(); }));
    EXPECT_EQ(CommandsStartingWith(phone_->sim(), "AT+KPSL"), 1u);
    PressKey(browser, WXK_ESCAPE);
    EXPECT_FALSE(browser->IsShown());
    browser->Destroy();
}

// Open and Show in folder run the desktop's opener with the path as its one
// argument (a stand-in on PATH records it); without an opener the user is told.
TEST_F(PreviewBrowser, OpenAndShowInFolderRunTheDesktopOpener) {
    TempFolder bin;
    const wxString record = bin.path() + "/argument";
    const wxString script = bin.path() + "/xdg-open";
    std::ofstream(script.utf8_string()) << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" << record.utf8_string()
                                        << ".tmp' && mv '" << record.utf8_string() << ".tmp' '"
                                        << record.utf8_string() << "'\n";
    fs::permissions(script.utf8_string(), fs::perms::owner_all);
    wxString path;
    wxGetEnv("PATH", &path);
    wxSetEnv("PATH", bin.path() + ":" + path);

    PhotosDlg *browser = OpenPictures(WithCache());
    SelectOnly(browser->currentList(), "photo");
    ModalDriver driver;
    driver.Expect([](wxDialog *) {});  // the transfer dialog
    wxCommandEvent open(wxEVT_MENU, PhotosDlg::ID_OPEN);
    browser->ProcessWindowEvent(open);
    ASSERT_TRUE(WaitUntil([&] { return wxFileExists(record); }));
    const wxString argument = wxString::FromUTF8(ReadFile(record));
    ASSERT_TRUE(argument.StartsWith("1|")) << argument;
    const wxString opened = argument.Mid(2);
    EXPECT_TRUE(opened.EndsWith("/photo.jpg")) << opened;
    EXPECT_TRUE(ReadFile(opened) == photo_);
    wxRemoveFile(record);

    // After a retrieval, the folder it went to.
    TempFolder target;
    ExpectChooser(driver, target.path() + "/photo.jpg");
    driver.Expect([](wxDialog *) {});
    ClickButton(browser, PhotosDlg::ID_RETRIEVE);
    ASSERT_EQ(browser->lastFolder(), target.path());
    ClickButton(browser, PhotosDlg::ID_OPEN_FOLDER);
    ASSERT_TRUE(WaitUntil([&] { return wxFileExists(record); }));
    EXPECT_EQ(wxString::FromUTF8(ReadFile(record)), "1|" + target.path());

    // No opener on the path: a message instead.
    wxSetEnv("PATH", "/nonexistent");
    wxString message;
    driver.Answer([&](wxDialog *box) {
        message = static_cast<wxMessageDialog *>(box)->GetMessage();
        return wxID_OK;
    });
    wxCommandEvent show(wxEVT_MENU, PhotosDlg::ID_SHOW_IN_FOLDER);
    browser->ProcessWindowEvent(show);
    wxSetEnv("PATH", path);
    EXPECT_EQ(message, "No program to open files was found (xdg-open).");
    browser->Destroy();
}

// What a drag out of the list hands over: the selected objects fetched, as
// the phone holds them, into a fresh folder of their own.
TEST_F(PreviewBrowser, DraggingOutFetchesTheSelectionIntoFiles) {
    PhotosDlg *browser = OpenPictures(WithCache());
    wxListCtrl *list = browser->currentList();
    for (long item = 0; item < list->GetItemCount(); ++item)
        list->SetItemState(item,
                           list->GetItemText(item) == "photo" || list->GetItemText(item) == "drawing"
                               ? wxLIST_STATE_SELECTED
                               : 0,
                           wxLIST_STATE_SELECTED);
    ProcessEvents();
    ModalDriver driver;
    driver.Expect([](wxDialog *) {});  // the transfer dialog
    const wxArrayString files = browser->FetchForHandOver();
    ASSERT_EQ(files.size(), 2u);
    std::map<wxString, std::string> contents;
    for (const wxString &file : files)
        contents[wxFileName(file).GetFullName()] = ReadFile(file);
    EXPECT_TRUE(contents["photo.jpg"] == photo_);
    EXPECT_TRUE(contents["drawing.png"] == drawing_);
    const wxString folder = wxFileName(files[0]).GetPath();
    EXPECT_EQ(wxFileName(files[1]).GetPath(), folder);
    wxString runtime;
    wxGetEnv("XDG_RUNTIME_DIR", &runtime);
    EXPECT_TRUE(folder.StartsWith(runtime + "/phonora-objects-")) << folder;
    // The next hand-over gets a folder of its own: nothing is asked about files there.
    driver.Expect([](wxDialog *) {});
    const wxArrayString again = browser->FetchForHandOver();
    ASSERT_EQ(again.size(), 2u);
    EXPECT_NE(wxFileName(again[0]).GetPath(), folder);
    browser->Destroy();
}

// Files dropped on the list are sent to the phone (here by the real
// download-object transfer, as the main window sends one file), then the
// list is read again and shows the new object, and a note says so.
TEST_F(PreviewBrowser, DroppedFilesAreSentAndTheListReloaded) {
    TempFolder source;
    const wxString file = source.path() + "/dropped.jpg";
    std::ofstream(file.utf8_string(), std::ios::binary) << photo_;
    std::vector<wxArrayString> sent;
    PhotosDlg::Setup setup = WithCache();
    setup.sendFiles = [&](wxWindow *parent, const wxArrayString &files) {
        sent.push_back(files);
        const phonora::SendFile described = phonora::DescribeSendFile(files[0].utf8_string());
        ProgressDlg progress(parent, phonora::TransferJob::ForSend(phonora::PlanSend({described}), {}),
                             phone_->connection(), phonora::DefaultOperations());
        return progress.ShowModal();
    };
    PhotosDlg *browser = OpenPictures(std::move(setup));
    wxListCtrl *list = browser->currentList();
    ASSERT_EQ(Find(list, "dropped"), -1);
    ModalDriver driver;
    driver.Expect([](wxDialog *) {});  // the transfer dialog
    wxDropTarget *target = list->GetDropTarget();
    ASSERT_NE(target, nullptr);
    wxArrayString files;
    files.Add(file);
    EXPECT_TRUE(static_cast<wxFileDropTarget *>(target)->OnDropFiles(10, 10, files));
    ASSERT_TRUE(WaitUntil([&] { return !sent.empty() && !browser->listing() && Find(list, "dropped") >= 0; }));
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(browser->note()->GetLabel(), "Sent to the phone: dropped.jpg");
    EXPECT_FALSE(browser->openFolderButton()->IsShown());
    EXPECT_TRUE(phone_->sim().FindObject("PICTURES", "dropped"));
    browser->Destroy();
}

// The window's size and the widths the user gave the columns come back.
TEST_F(PreviewBrowser, SizeAndColumnWidthsAreRemembered) {
    PhotosDlg *browser = OpenPictures(WithCache());
    browser->SetSize(wxSize(720, 690));
    wxListCtrl *list = browser->currentList();
    list->SetColumnWidth(0, 233);
    wxListEvent dragged(wxEVT_LIST_COL_END_DRAG, PhotosDlg::ID_LIST);
    dragged.SetEventObject(list);
    dragged.m_col = 0;
    list->ProcessWindowEvent(dragged);
    ProcessEvents();
    ClickButton(browser, PhotosDlg::ID_CLOSE);
    browser->Destroy();

    PhotosDlg *again = OpenPictures(WithCache());
    EXPECT_EQ(again->GetSize(), wxSize(720, 690));
    EXPECT_EQ(again->currentList()->GetColumnWidth(0), 233);
    again->Destroy();
}

// The French window with a preview and the note of a retrieval.
TEST_F(PreviewBrowser, FrenchPreviewAndNote) {
    SelectLanguage(kFrench);
    PhotosDlg *browser = OpenPictures(WithCache());
    wxListCtrl *list = browser->currentList();
    SelectOnly(list, "drawing");
    ASSERT_TRUE(WaitUntil([&] { return PreviewShows(browser, wxString::FromUTF8("64 × 48 pixels")); }));
    TempFolder target;
    ModalDriver driver;
    ExpectChooser(driver, target.path() + "/drawing.png");
    driver.Expect([](wxDialog *) {});
    ClickButton(browser, PhotosDlg::ID_RETRIEVE);
    EXPECT_EQ(browser->note()->GetLabel(), wxString::FromUTF8("Enregistré dans ") + target.path());
    EXPECT_EQ(browser->openFolderButton()->GetLabel(), "Ouvrir le &dossier");
    SaveScreenshot("browser_preview_fr");
    browser->Destroy();
}

}  // namespace
