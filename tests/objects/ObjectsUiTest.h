// Shared set-up of the suites of the object windows: settings, the language
// (English or French), and a stand-in main window that serves the workers'
// requests to the main thread.
#pragma once

#include "GuiTest.h"
#include "app/AppLocale.h"
#include "app/MainThread.h"
#include "app/Settings.h"

#include <gtest/gtest.h>
#include <memory>
#include <wx/frame.h>
#include <wx/log.h>

namespace objects_ui_test {

constexpr int kEnglish = 58;
constexpr int kFrench = 78;

class WindowTest : public testing::Test {
protected:
    void SetUp() override {
        OpenConfiguration();
        locale_ = std::make_unique<AppLocale>(PHONORA_TEST_DATA_DIR);
        locale_->SelectLanguage(kEnglish);
        host_ = new wxFrame(nullptr, wxID_ANY, "host");
        MainThread::SetTarget(host_);
    }
    void TearDown() override {
        MainThread::ClearTarget(host_);
        host_->Destroy();
        ProcessEvents();
        locale_.reset();
        CloseConfiguration();
    }
    void SelectLanguage(int language28) { locale_->SelectLanguage(language28); }

    std::unique_ptr<AppLocale> locale_;
    wxFrame *host_ = nullptr;
};

// Collects the log's warnings while it exists (messages of worker threads
// reach it when the main thread flushes the log).
class WarningLog : public wxLog {
public:
    WarningLog() : previous_(wxLog::SetActiveTarget(this)) {}
    ~WarningLog() override { wxLog::SetActiveTarget(previous_); }
    std::vector<wxString> warnings() {
        wxLog::FlushActive();
        return warnings_;
    }

protected:
    void DoLogRecord(wxLogLevel level, const wxString &text, const wxLogRecordInfo &) override {
        if (level == wxLOG_Warning)
            warnings_.push_back(text);
    }

private:
    wxLog *previous_;
    std::vector<wxString> warnings_;
};

}  // namespace objects_ui_test
