// How long a picture takes from its selection in the object browser to its
// preview, beside the time its bytes take on the line, and how long the main
// thread's event loop stops meanwhile: the simulated phone holds a JPEG of
// about 10 KB and paces its line at 115200 bit/s (11520 bytes a second); a
// 2 ms timer on the main thread records the longest gap between two ticks
// from the selection until the picture is shown.
//
// Each round empties the cache first (the picture comes from the phone),
// then selects the picture again once the cache holds it.
//
//   xvfb-run -a bench_preview_latency [rounds]   (default 5)
#include "BrowserBench.h"
#include "app/MainThread.h"
#include "connection/PhoneConnection.h"
#include "objects/PhotosDlg.h"
#include "tools/phonesim/PhoneSim.h"
#include "transfer/ObjectCache.h"
#include "transfer/ObjectRetrieval.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/imagjpeg.h>
#include <wx/init.h>
#include <wx/listctrl.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

using namespace phonora;
namespace fs = std::filesystem;

namespace {

constexpr long kBaud = 115200;

// A JPEG of at least `bytes` (noise does not compress).
std::string MakeJpeg(size_t bytes) {
    for (int side = 48;; side += 8) {
        wxImage image(side, side * 5 / 4);
        uint32_t random = 7;
        unsigned char *data = image.GetData();
        for (int i = 0; i < image.GetWidth() * image.GetHeight() * 3; ++i) {
            random = random * 1103515245u + 12345u;
            data[i] = static_cast<unsigned char>(random >> 16);
        }
        wxMemoryOutputStream out;
        image.SaveFile(out, wxBITMAP_TYPE_JPEG);
        if (out.GetSize() >= bytes) {
            std::string jpeg(out.GetSize(), '\0');
            out.CopyTo(jpeg.data(), jpeg.size());
            return jpeg;
        }
    }
}

// The simulated phone at kBaud with the picture as "photo".
bool StartPhone(BenchPhone &phone, const std::string &picture) {
    phonesim::Options options;
    options.samples = false;
    options.baud = kBaud;
    options.protocolVersion = "3.10";
    options.categories = {"PICTURES"};
    return phone.Start(options, {phonesim::StoredObject{"PICTURES", "photo", "JPEG", 104, picture, false}});
}

struct Figures {
    double milliseconds = -1;  // selection to preview; -1: never shown
    double longestPauseMs = 0;
};

// The event loop watched until `finished` (at most 30 s).
Figures Watch(const std::function<bool()> &finished) {
    const LoopWatch watch = WatchEventLoop(finished, std::chrono::seconds(30));
    return {watch.finished ? watch.elapsedMs : -1, watch.longestPauseMs};
}

// Selects the picture in the browser's list and waits for its preview.
Figures SelectAndWait(PhotosDlg &browser) {
    wxListCtrl *list = browser.currentList();
    const long row = list->FindItem(-1, "photo");
    for (long item = 0; item < list->GetItemCount(); ++item)
        list->SetItemState(item, 0, wxLIST_STATE_SELECTED);
    // The cleared selection empties the area first.
    Watch([&] { return !browser.preview()->GetBitmap().IsOk(); });
    list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    return Watch([&] {
        return browser.preview()->GetBitmap().IsOk() && browser.previewText()->GetLabel().Contains("pixels");
    });
}

}  // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    wxApp::SetInstance(new wxApp);
    int toolkitArgc = 1;
    if (!wxEntryStart(toolkitArgc, argv)) {
        std::fprintf(stderr, "no display (run it under xvfb-run)\n");
        return 1;
    }
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxImage::AddHandler(new wxJPEGHandler);
    wxFrame *host = new wxFrame(nullptr, wxID_ANY, "host");
    MainThread::SetTarget(host);

    const std::string picture = MakeJpeg(10 * 1024);
    const std::string cacheFolder = fs::temp_directory_path() / ("phonora-bench-preview-" + std::to_string(::getpid()));
    int status = 0;
    {
        BenchPhone phone;
        if (!StartPhone(phone, picture))
            return 1;
        std::ostringstream trace;  // the listing's trace of every reply line
        std::streambuf *saved = std::clog.rdbuf(trace.rdbuf());
        PhotosDlg::Setup setup;
        setup.cache = std::make_shared<const ObjectCache>(cacheFolder);
        auto *browser = new PhotosDlg(nullptr, *phone.connection, std::move(setup));
        browser->Show();
        Watch([&] { return !browser->listing(); });

        // Object bytes as the phone sends them at protocol 3.10: the framed
        // object (its name block and the content) on a line of baud/10 bytes a second.
        const double lineMs = static_cast<double>(picture.size()) * 1000.0 / (kBaud / 10);
        std::printf("picture %zu bytes; its line time at %ld bit/s: %.0f ms (content only)\n", picture.size(), kBaud,
                    lineMs);
        std::printf("%-6s %-8s %22s %18s %20s\n", "round", "source", "select -> preview ms", "line time ms",
                    "longest pause ms");
        for (int round = 1; round <= rounds; ++round) {
            std::error_code error;
            fs::remove_all(cacheFolder, error);
            for (const char *source : {"phone", "cache"}) {
                const Figures figures = SelectAndWait(*browser);
                std::printf("%-6d %-8s %22.0f %18.0f %20.1f\n", round, source, figures.milliseconds, lineMs,
                            figures.longestPauseMs);
                if (figures.milliseconds < 0) {
                    std::fprintf(stderr, "no preview: \"%s\" (%d rows)\n", browser->previewText()->GetLabel().utf8_str().data(),
                                 browser->currentList()->GetItemCount());
                    status = 1;
                }
            }
        }
        std::clog.rdbuf(saved);
        browser->Destroy();
        wxTheApp->ProcessPendingEvents();
    }
    std::error_code error;
    fs::remove_all(cacheFolder, error);
    MainThread::ClearTarget(host);
    host->Destroy();
    wxTheApp->ProcessPendingEvents();
    wxEntryCleanup();
    return status;
}
