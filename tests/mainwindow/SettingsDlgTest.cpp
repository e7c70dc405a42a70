// The settings dialog opened from the main dialog: the conversion modes it
// stores and the main dialog reads back at its next start, Cancel, the video
// row that needs an encoder, and the language switch.
#include "GuiTest.h"
#include "app/AppLocale.h"
#include "app/GtkCalls.h"
#include "app/HelpBook.h"
#include "app/LanguageChoice.h"
#include "base/ModalResults.h"
#include "app/Settings.h"
#include "app/Text.h"
#include "app/VideoEncoderSetting.h"
#include "mainwindow/MainDlg.h"
#include "mediawindows/SettingsDlg.h"
#include "transfer/VideoSending.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/display.h>
#include <wx/html/helpfrm.h>
#include <wx/uiaction.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// Makes an executable stand-in for an encoder.
std::string MakeExecutable(const wxString &folder, const std::string &name) {
    const std::string path = folder.ToStdString() + "/" + name;
    std::ofstream(path) << "#!/bin/sh\nexit 0\n";
    ::chmod(path.c_str(), 0755);
    return path;
}

class SettingsDialog : public testing::Test {
protected:
    void SetUp() override {
        wxGetEnv("PATH", &savedPath_);
        // No encoder unless a test installs one: ffmpeg is looked for on the
        // PATH, the maker's encoder through its own settings.
        wxSetEnv("PATH", noEncoder_.path());
        OpenConfiguration();
        locale_ = std::make_unique<AppLocale>(PHONORA_TEST_DATA_DIR);
        locale_->SelectLanguage(58);
        english_ = EntryLanguage("English");
        french_ = EntryLanguage("French");
        ASSERT_GT(english_, 0);
        ASSERT_EQ(french_, 78);
    }
    void TearDown() override {
        CloseMain();
        wxSetEnv("PATH", savedPath_);
        locale_.reset();
        CloseConfiguration();
    }
    // The language identifier the choice gives for an entry.
    int EntryLanguage(const wxString &name) {
        wxDialog scratch(nullptr, wxID_ANY, "scratch");
        auto *choice = new wxChoice(&scratch, wxID_ANY);
        FillLanguageChoice(choice, 0, locale_->CatalogFolder());
        const int n = choice->FindString(name);
        return LanguageOfChoiceEntry(choice, n);
    }
    void OpenMain() {
        main_ = new MainDlg(nullptr, MainDlg::ID_DIALOG, "Phonora");
        main_->Show();
        ProcessEvents();
    }
    void CloseMain() {
        if (main_ && MainDlg::Current() == main_)
            main_->Close(true);
        ProcessEvents();
        main_ = nullptr;
    }
    // Opens the settings dialog with the settings button; `act` runs inside it
    // and must end it.
    void WithSettings(const std::function<void(SettingsDlg *)> &act) {
        ModalDriver driver;
        driver.Expect([&](wxDialog *dialog) {
            auto *settings = dynamic_cast<SettingsDlg *>(dialog);
            ASSERT_NE(settings, nullptr);
            if (settings)
                act(settings);
            if (dialog->IsModal())
                dialog->EndModal(kResultCancel);
        });
        ClickButton(main_, MainDlg::ID_SETTINGS);
        EXPECT_EQ(driver.shown(), 1);
    }
    std::string Screenshot(const std::string &name) {
        // The screenshot program is found on the real PATH.
        wxString testPath;
        wxGetEnv("PATH", &testPath);
        wxSetEnv("PATH", savedPath_);
        const std::string path = SaveScreenshot(name);
        wxSetEnv("PATH", testPath);
        return path;
    }

    TempFolder noEncoder_;
    wxString savedPath_;
    std::unique_ptr<AppLocale> locale_;
    int english_ = 0;
    int french_ = 0;
    MainDlg *main_ = nullptr;
};

TEST_F(SettingsDialog, ModesAreStoredOnOkAndReadAtTheNextStart) {
    WriteConfigInt(Key::Language, english_);
    WriteConfigInt(Key::Amr2Pcm, 7);  // not a mode: read as ask
    WriteConfigInt(Key::Vdrx, 2);     // always, but no encoder is installed
    OpenMain();
    EXPECT_EQ(main_->adpcm2pcm.mode, ConverterChoice::Ask);
    EXPECT_EQ(main_->amr2pcm.mode, ConverterChoice::Ask);
    EXPECT_EQ(main_->vdrx.mode, ConverterChoice::Never);

    WithSettings([&](SettingsDlg *settings) {
        EXPECT_EQ(settings->GetId(), SettingsDlg::ID_DIALOG);
        EXPECT_EQ(settings->GetTitle(), "Settings");
        EXPECT_EQ(settings->amrChoice()->GetSelection(), ConverterChoice::Ask);
        EXPECT_EQ(settings->adpcmChoice()->GetSelection(), ConverterChoice::Ask);
        EXPECT_EQ(settings->amrChoice()->GetString(2), "Always");
        settings->amrChoice()->SetSelection(ConverterChoice::Always);
        settings->adpcmChoice()->SetSelection(ConverterChoice::Never);
        EXPECT_TRUE(settings->previewBox()->GetValue()) << "previews are on until switched off";
        settings->previewBox()->SetValue(false);
        ClickButton(settings, kResultOk);  // same language: no message box
        EXPECT_FALSE(settings->IsModal());
    });
    EXPECT_FALSE(PreviewSetting());
    EXPECT_EQ(main_->amr2pcm.mode, ConverterChoice::Always);
    EXPECT_EQ(main_->adpcm2pcm.mode, ConverterChoice::Never);
    EXPECT_EQ(ReadConfigInt(Key::Amr2Pcm, -1), 2);
    EXPECT_EQ(ReadConfigInt(Key::Adpcm2Pcm, -1), 0);
    // Without a video row the stored video mode is left as it was.
    EXPECT_EQ(ReadConfigInt(Key::Vdrx, -1), 2);

    // The next start reads them back (from the file, not this process's memory).
    CloseMain();
    CloseConfiguration();
    OpenConfiguration();
    OpenMain();
    EXPECT_EQ(main_->amr2pcm.mode, ConverterChoice::Always);
    EXPECT_EQ(main_->adpcm2pcm.mode, ConverterChoice::Never);
    EXPECT_EQ(main_->vdrx.mode, ConverterChoice::Never);
    WithSettings([&](SettingsDlg *settings) {
        EXPECT_FALSE(settings->previewBox()->GetValue());
        ClickButton(settings, kResultCancel);
    });
}

TEST_F(SettingsDialog, CancelChangesNothing) {
    WriteConfigInt(Key::Language, english_);
    OpenMain();
    for (bool closeBox : {false, true}) {
        WithSettings([&](SettingsDlg *settings) {
            settings->amrChoice()->SetSelection(ConverterChoice::Always);
            settings->adpcmChoice()->SetSelection(ConverterChoice::Never);
            settings->languageChoice()->SetSelection(settings->languageChoice()->FindString("French"));
            if (closeBox)
                settings->Close();
            else
                ClickButton(settings, kResultCancel);
            EXPECT_FALSE(settings->IsModal());
            EXPECT_EQ(settings->GetReturnCode(), kResultCancel);
        });
    }
    EXPECT_EQ(main_->amr2pcm.mode, ConverterChoice::Ask);
    EXPECT_EQ(main_->adpcm2pcm.mode, ConverterChoice::Ask);
    EXPECT_EQ(ReadConfigInt(Key::Amr2Pcm, -1), -1);
    EXPECT_EQ(ReadConfigInt(Key::Adpcm2Pcm, -1), -1);
    EXPECT_EQ(ReadConfigInt(Key::Language, -1), english_);
    EXPECT_EQ(locale_->Language28(), 58);
    EXPECT_EQ(Tr("Settings"), "Settings");
}

TEST_F(SettingsDialog, VideoRowOnlyWithAnEncoderNamingIt) {
    TempFolder tools;
    const std::string ffmpeg = MakeExecutable(tools.path(), "ffmpeg");
    const std::string maker = MakeExecutable(tools.path(), "vdrx");
    struct Case {
        const char *name;
        wxString path;        // the PATH while the dialogs are open
        std::string exePath;  // the maker's encoder setting, "" none
        const char *note;     // the encoder line, null: no video row
        std::string tooltip;
    } cases[] = {
        {"none", noEncoder_.path(), "", nullptr, ""},
        {"ffmpeg", tools.path(), "", "Video encoder: ffmpeg", ffmpeg},
        // The maker's encoder goes first, even with ffmpeg on the PATH.
        {"maker", tools.path(), maker, "Video encoder: Vidorix", maker},
        // A setting naming a missing file is no encoder.
        {"maker missing", noEncoder_.path(), maker + ".gone", nullptr, ""},
    };
    WriteConfigInt(Key::Language, english_);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        wxSetEnv("PATH", c.path);
        fs::remove(VideoEncoderUserConfigFile().ToStdString());
        if (!c.exePath.empty())
            std::ofstream(VideoEncoderUserConfigFile().ToStdString()) << "EXEPath=" << c.exePath << "\n";
        WriteConfigInt(Key::Vdrx, 2);
        OpenMain();
        // The main dialog's rule: never without an encoder, else as stored.
        EXPECT_EQ(main_->vdrx.mode, c.note ? ConverterChoice::Always : ConverterChoice::Never);
        WithSettings([&](SettingsDlg *settings) {
            if (!c.note) {
                EXPECT_EQ(settings->videoChoice(), nullptr);
                EXPECT_EQ(settings->encoderNote(), nullptr);
            } else {
                ASSERT_NE(settings->videoChoice(), nullptr);
                EXPECT_EQ(settings->videoChoice()->GetSelection(), ConverterChoice::Always);
                EXPECT_EQ(settings->videoChoice()->GetCount(), 3u);
                ASSERT_NE(settings->encoderNote(), nullptr);
                EXPECT_EQ(settings->encoderNote()->GetLabel(), c.note);
                EXPECT_EQ(settings->encoderNote()->GetToolTipText(), wxString(c.tooltip));
                settings->videoChoice()->SetSelection(ConverterChoice::Ask);
            }
            if (std::string(c.name) == "ffmpeg")
                Screenshot("settings_en");
            ClickButton(settings, kResultOk);
        });
        EXPECT_EQ(ReadConfigInt(Key::Vdrx, -1), c.note ? ConverterChoice::Ask : ConverterChoice::Always);
        CloseMain();
    }
}

// An encoder installed while the program runs: the settings dialog offers
// it, and the uploads' MP4 copies use it (they look it up each time).
TEST_F(SettingsDialog, AnEncoderInstalledLaterIsUsed) {
    WriteConfigInt(Key::Language, english_);
    OpenMain();
    EXPECT_EQ(main_->vdrx.mode, ConverterChoice::Never);
    EXPECT_FALSE(phonora::ConfiguredVideoEncoder());

    TempFolder tools;
    const std::string ffmpeg = MakeExecutable(tools.path(), "ffmpeg");
    wxSetEnv("PATH", tools.path());
    WithSettings([&](SettingsDlg *settings) {
        ASSERT_NE(settings->videoChoice(), nullptr);
        settings->videoChoice()->SetSelection(ConverterChoice::Always);
        ClickButton(settings, kResultOk);
    });
    EXPECT_EQ(main_->vdrx.mode, ConverterChoice::Always);
    const auto encoder = phonora::ConfiguredVideoEncoder();
    ASSERT_TRUE(encoder);
    EXPECT_EQ(encoder->path, ffmpeg);

    // Removed again: none, and the video goes as it is.
    wxSetEnv("PATH", noEncoder_.path());
    EXPECT_FALSE(phonora::ConfiguredVideoEncoder());
}

TEST_F(SettingsDialog, LanguageSwitchesOnOkAndWarnsOnce) {
    WriteConfigInt(Key::Language, english_);
    OpenMain();
    ModalDriver boxes;
    wxString warning, caption;
    WithSettings([&](SettingsDlg *settings) {
        EXPECT_EQ(settings->languageAtOpen(), english_);
        wxChoice *language = settings->languageChoice();
        EXPECT_EQ(language->GetStringSelection(), "English");
        language->SetSelection(language->FindString("French"));
        boxes.Answer([&](wxDialog *box) {
            if (auto *message = dynamic_cast<wxMessageDialog *>(box)) {
                warning = message->GetMessage();
                caption = message->GetTitle();
            }
            return wxID_OK;
        });
        ClickButton(settings, kResultOk);
    });
    EXPECT_EQ(boxes.shown(), 1);
    EXPECT_EQ(ReadConfigInt(Key::Language, -1), french_);
    EXPECT_EQ(locale_->Language28(), french_);
    // The warning and every window opened from now on are in French.
    EXPECT_EQ(warning, Tr("IDS_LANGUAGE_WARNING"));
    EXPECT_TRUE(warning.Contains("langue")) << warning;
    EXPECT_EQ(caption, "Phonora");
    EXPECT_EQ(Tr("Settings"), wxString::FromUTF8("Paramètres"));

    // Again, without a change: no warning (an unexpected box fails the test).
    TempFolder tools;
    MakeExecutable(tools.path(), "ffmpeg");
    wxSetEnv("PATH", tools.path());
    WithSettings([&](SettingsDlg *settings) {
        EXPECT_EQ(settings->GetTitle(), wxString::FromUTF8("Paramètres"));
        EXPECT_EQ(settings->languageChoice()->GetStringSelection(), "French");
        EXPECT_EQ(settings->amrChoice()->GetString(0), "Jamais");
        Screenshot("settings_fr");
        ClickButton(settings, kResultOk);
    });
    EXPECT_EQ(locale_->Language28(), french_);
}

// Help opened from the dialog comes up whole on the screen and above it, and
// the dialog still answers the mouse and the keyboard while help is open.
TEST_F(SettingsDialog, HelpComesUpOnTopAndLeavesTheDialogUsable) {
    for (const int language : {english_, french_}) {
        SCOPED_TRACE(language);
        WriteConfigInt(Key::Language, language);
        locale_->SelectLanguage(language);
        HelpBook help;
        ASSERT_TRUE(help.Open(PHONORA_TEST_DATA_DIR, locale_->Language28()));
        OpenMain();
        bool ended = false;
        WithSettings([&](SettingsDlg *settings) {
            ClickButton(settings, SettingsDlg::ID_HELP);
            wxFrame *frame = nullptr;
            ASSERT_TRUE(WaitUntil([&] {
                frame = FindTopLevel<wxHtmlHelpFrame>();
                return frame && frame->IsShown();
            }));
            ProcessEvents();
            const wxRect screen = wxDisplay(0u).GetClientArea();
            EXPECT_TRUE(screen.Contains(frame->GetScreenRect()))
                << frame->GetScreenRect().x << "," << frame->GetScreenRect().y << " "
                << frame->GetScreenRect().width << "x" << frame->GetScreenRect().height;
            // Kept above the dialog by the window manager.
            EXPECT_EQ(gtk::TransientFor(reinterpret_cast<void *>(frame->GetHandle())),
                      reinterpret_cast<void *>(settings->GetHandle()));
            Screenshot(language == english_ ? "settings_help_en" : "settings_help_fr");
            // A real click on the dialog's Cancel, where help does not cover it.
            wxWindow *cancel = settings->FindWindow(kResultCancel);
            ASSERT_NE(cancel, nullptr);
            frame->Move(settings->GetScreenRect().GetRight() + 10, 0);
            ProcessEvents();
            wxUIActionSimulator mouse;
            mouse.MouseMove(cancel->GetScreenRect().GetPosition() + wxPoint(5, 5));
            WaitUntil([] { return false; }, std::chrono::milliseconds(200));
            mouse.MouseClick();
            ended = WaitUntil([&] { return !settings->IsModal(); }, std::chrono::seconds(3));
        });
        EXPECT_TRUE(ended);
        help.Close();
        ProcessEvents();
        CloseMain();
    }
}

// A stored language that the choice shows under another identifier, or none
// at all, counts as a change on OK: the shown language is stored and switched to.
TEST_F(SettingsDialog, NoStoredLanguageIsStoredOnOk) {
    OpenMain();
    ModalDriver boxes;
    WithSettings([&](SettingsDlg *settings) {
        EXPECT_EQ(settings->languageAtOpen(), 0);
        boxes.Answer([](wxDialog *) { return wxID_OK; });
        ClickButton(settings, kResultOk);
    });
    EXPECT_EQ(boxes.shown(), 1);
    EXPECT_EQ(ReadConfigInt(Key::Language, -1), english_);
}

}  // namespace
