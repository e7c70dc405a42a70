// The terms-of-use dialog under a display.
#include "app/AppLocale.h"
#include "app/CatalogLabels.h"
#include "GuiTest.h"
#include "app/LicenseDlg.h"
#include "base/ModalResults.h"
#include "app/Settings.h"
#include "app/Text.h"

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/msgdlg.h>
#include <wx/statbmp.h>
#include <wx/textctrl.h>

namespace {

// Each test opens the configuration and selects the stored language, so the dialog starts in that
// language; TearDown drops the locale before closing the configuration, the reverse of SetUp.
class TermsDialog : public testing::Test {
protected:
    void SetUp() override {
        OpenConfiguration();
        locale_ = std::make_unique<AppLocale>(PHONORA_TEST_DATA_DIR);
        locale_->SelectLanguage(static_cast<int>(LanguageSetting()));
    }
    void TearDown() override {
        locale_.reset();
        CloseConfiguration();
    }
    // Shows the dialog as the program does and runs `action` in it.
    int Show(wxWindow *parent, std::function<void(LicenseDlg *)> action) {
        ModalDriver driver;
        driver.Expect([action](wxDialog *d) { action(dynamic_cast<LicenseDlg *>(d)); });
        LicenseDlg terms(parent, LicenseDlg::ID_DIALOG, Tr("Use of Phonora"), wxDefaultPosition,
                         wxSize(400, 300), wxCAPTION | wxDIALOG_NO_PARENT);
        return terms.ShowModal();
    }
    // SetSelection alone sends no wxEVT_CHOICE, so the event is built with the dialog's language
    // id and the chosen index, and sent as a user's choice would be.
    void ChooseLanguage(LicenseDlg *terms, const wxString &name) {
        wxChoice *choice = terms->languageChoice();
        const int n = choice->FindString(name);
        ASSERT_NE(n, wxNOT_FOUND) << name;
        choice->SetSelection(n);
        wxCommandEvent event(wxEVT_CHOICE, LicenseDlg::ID_LANGUAGE);
        event.SetEventObject(choice);
        event.SetInt(n);
        choice->ProcessWindowEvent(event);
    }

    std::unique_ptr<AppLocale> locale_;
};

TEST_F(TermsDialog, LayoutAndFirstStart) {
    // With no parent this is the start-up case.
    const int result = Show(nullptr, [](LicenseDlg *terms) {
        EXPECT_EQ(terms->GetName(), "dialog");
        EXPECT_EQ(terms->GetTitle(), "Terms of use of Phonora");
        auto *logo = dynamic_cast<wxStaticBitmap *>(terms->FindWindow(LicenseDlg::ID_LOGO));
        ASSERT_NE(logo, nullptr);
        EXPECT_EQ(logo->GetName(), "staticBitmap");
        EXPECT_EQ(logo->GetSize(), wxSize(534, 34));
        auto *text = dynamic_cast<wxTextCtrl *>(terms->FindWindow(LicenseDlg::ID_TERMS));
        ASSERT_NE(text, nullptr);
        EXPECT_FALSE(text->IsEditable());
        EXPECT_TRUE(text->IsMultiLine());
        EXPECT_NE(text->GetValue().find("provided by VELNO"), wxString::npos);
        EXPECT_NE(text->GetValue().find("www.velno.com"), wxString::npos);
        EXPECT_EQ(terms->FindWindow(LicenseDlg::ID_LANGUAGE_LABEL)->GetLabel(), "Language: ");
        EXPECT_EQ(terms->showAtStartup()->GetName(), "check");
        // With nothing stored yet, the box starts ticked.
        EXPECT_TRUE(terms->showAtStartup()->GetValue());  // nothing stored yet
        wxChoice *choice = terms->languageChoice();
        ASSERT_EQ(choice->GetCount(), 2u);
        EXPECT_EQ(choice->GetString(0), "English");
        EXPECT_EQ(choice->GetString(1), "French");
        EXPECT_EQ(choice->GetStringSelection(), "English");
        SaveScreenshot("terms_en");
        ClickButton(terms, wxID_OK);
    });
    EXPECT_EQ(result, kResultOk);
    // OK stores the tick as 1; ReadConfigInt's default of -1 would show that nothing was written.
    EXPECT_EQ(ReadConfigInt(Key::ShowSplash, -1), 1);
}

TEST_F(TermsDialog, UntickedAndAcceptedIsStored) {
    const int result = Show(nullptr, [](LicenseDlg *terms) {
        terms->showAtStartup()->SetValue(false);
        ClickButton(terms, wxID_OK);
    });
    EXPECT_EQ(result, kResultOk);
    // The unticked box is stored as 0 on OK.
    EXPECT_EQ(ShowSplashSetting(), 0);
    // The next time the box shows what is stored.
    Show(nullptr, [](LicenseDlg *terms) {
        EXPECT_FALSE(terms->showAtStartup()->GetValue());
        // Cancel here only closes the second showing; its result is not checked.
        ClickButton(terms, wxID_CANCEL);
    });
}

TEST_F(TermsDialog, CancelStoresNothing) {
    const int result = Show(nullptr, [](LicenseDlg *terms) {
        terms->showAtStartup()->SetValue(false);
        ClickButton(terms, wxID_CANCEL);
    });
    EXPECT_EQ(result, kResultCancel);
    // The key stays absent, so the -1 default comes back.
    EXPECT_EQ(ReadConfigInt(Key::ShowSplash, -1), -1);
}

TEST_F(TermsDialog, AtStartUpALanguageChangeSwitchesAndAsksToShowAgain) {
    // At start-up, choosing another language ends the dialog with a request to show it again
    // instead of OK or Cancel.
    const int result = Show(nullptr, [&](LicenseDlg *terms) { ChooseLanguage(terms, "French"); });
    EXPECT_EQ(result, kResultShowTermsAgain);
    EXPECT_EQ(LanguageSetting(), 78);
    // Both the stored setting and the running locale switch to 78 at once.
    EXPECT_EQ(locale_->Language28(), 78);
    EXPECT_EQ(Tr("IDS_ABOUTBOX"), wxString::FromUTF8("Conditions d'utilisation"));

    // Shown again: in French, with French chosen.
    Show(nullptr, [](LicenseDlg *terms) {
        EXPECT_EQ(terms->GetTitle(), wxString::FromUTF8("Conditions d'utilisation de Phonora"));
        EXPECT_EQ(terms->languageChoice()->GetStringSelection(), "French");
        EXPECT_EQ(terms->showAtStartup()->GetLabel(), wxString::FromUTF8("&Afficher cet écran au démarrage"));
        // The catalog's labels, not GTK's own (English without a French C
        // locale on the system).
        EXPECT_EQ(NativeButtonLabel(terms->FindWindow(wxID_CANCEL)), "_Annuler");
        EXPECT_EQ(NativeButtonLabel(terms->FindWindow(wxID_OK)), "_OK");
        SaveScreenshot("terms_fr");
        ClickButton(terms, wxID_OK);
    });
}

TEST_F(TermsDialog, FromTheMainDialogALanguageChangeOnlyWarns) {
    wxFrame owner(nullptr, wxID_ANY, "owner");
    ModalDriver dialogs;
    wxString warning;
    bool stayedOpen = false;
    // The terms, then the warning they show.
    const auto inTerms = [&](LicenseDlg *terms) {
        ChooseLanguage(terms, "French");
        // Lets the warning box appear and be answered before the dialog's state is read.
        ProcessEvents();
        // The language change must not close the terms when they have an owner.
        stayedOpen = terms->IsModal();
        ClickButton(terms, wxID_CANCEL);
    };
    dialogs.Expect([&](wxDialog *d) { inTerms(dynamic_cast<LicenseDlg *>(d)); });
    // The warning is answered with OK, and its text is kept when it is a wxMessageDialog.
    dialogs.Answer([&](wxDialog *box) {
        if (auto *message = dynamic_cast<wxMessageDialog *>(box))
            warning = message->GetMessage();
        return int(wxID_OK);
    });
    LicenseDlg terms(&owner, LicenseDlg::ID_DIALOG, Tr("Use of Phonora"), wxDefaultPosition, wxSize(400, 300),
                     wxCAPTION | wxDIALOG_NO_PARENT);
    const int result = terms.ShowModal();
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(result, kResultCancel);
    EXPECT_EQ(warning, "The new language will be used the next time Phonora starts.");
    // Here the change is stored for the next start but not applied now.
    EXPECT_EQ(LanguageSetting(), 78);               // stored...
    EXPECT_EQ(Tr("IDS_ABOUTBOX"), "Terms of use");  // ...but the running language stays
}

}  // namespace
