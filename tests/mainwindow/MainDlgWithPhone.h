// What the tests of the main dialog with a simulated phone share: the
// settings store and the English catalog, an extra port of the test's own (a
// link the phone can be put on), the dialog opened, and a wait for the phone
// view. The dialog is closed and everything restored at the end.
#pragma once

#include "GuiTest.h"
#include "app/AppLocale.h"
#include "app/Settings.h"
#include "mainwindow/MainDlg.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

class MainDlgWithPhone : public testing::Test {
protected:
    void SetUp() override {
        OpenConfiguration();
        locale_ = std::make_unique<AppLocale>(PHONORA_TEST_DATA_DIR);
        locale_->SelectLanguage(58);
        link_ = "/tmp/phonora-maindlg-test-" + std::to_string(::getpid());
        ::setenv("PHONORA_EXTRA_PORTS", link_.c_str(), 1);
    }
    void TearDown() override {
        if (MainDlg::Current())
            dialog_->Close(true);
        ProcessEvents();
        ::unsetenv("PHONORA_EXTRA_PORTS");
        locale_.reset();
        CloseConfiguration();
    }
    void OpenDialog() {
        dialog_ = new MainDlg(nullptr, MainDlg::ID_DIALOG, "Phonora");
        dialog_->Show();
    }
    bool ShowsPhone(std::chrono::seconds within = std::chrono::seconds(30)) {
        return WaitUntil([&] { return dialog_->CurrentView() == MainDlg::View::Phone; }, within);
    }

    std::unique_ptr<AppLocale> locale_;
    std::string link_;
    MainDlg *dialog_ = nullptr;
};
