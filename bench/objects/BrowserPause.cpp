// How long the main thread's event loop stops while a long listing arrives
// in the object browser: the simulated phone holds N pictures and paces its
// line at 115200 bit/s (and, second, not at all); a 2 ms timer on the main
// thread records the longest gap between two of its ticks from the opening
// of the window until the last item is shown.
//
// Beside the browser, a window that shows each object as it comes (insert,
// fit the three columns, scroll to it, ask the file-type database), as a
// list control fed object by object would, gives the figure to compare.
//
//   xvfb-run -a bench_browser_pause [objects]   (default 1000)
#include "BrowserBench.h"
#include "app/MainThread.h"
#include "connection/PhoneConnection.h"
#include "objects/PhotosDlg.h"
#include "objects/WindowServices.h"
#include "tools/phonesim/PhoneSim.h"
#include "transfer/ObjectListing.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>
#include <wx/app.h>
#include <wx/artprov.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/listctrl.h>
#include <wx/log.h>
#include <wx/mimetype.h>

using namespace phonora;

namespace {

// A simulated phone with `objects` pictures, pacing its line at `baud`.
bool StartPhone(BenchPhone &phone, int objects, long baud) {
    phonesim::Options options;
    options.samples = false;
    options.generatedObjects = objects;
    options.baud = baud;
    options.protocolVersion = "3.10";
    options.categories = {"PICTURES"};
    return phone.Start(options);
}

// Shows every object the moment its event arrives.
class OneByOneBrowser : public wxFrame {
public:
    explicit OneByOneBrowser(PhoneConnection &connection) : wxFrame(nullptr, wxID_ANY, "one by one") {
        list_ = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxSize(300, 200), wxLC_REPORT);
        list_->InsertColumn(0, "Name");
        list_->InsertColumn(1, "Size", wxLIST_FORMAT_RIGHT);
        list_->InsertColumn(2, "Type");
        list_->InsertItem(0, "Loading the list...");
        SetSize(450, 600);
        Show();
        Bind(ObjectListedEvent, [this](wxThreadEvent &event) {
            const auto listed = event.GetPayload<ListedObject>();
            std::unique_ptr<wxFileType> type(wxTheMimeTypesManager->GetFileTypeFromExtension("jpg"));
            wxString description;
            if (type)
                type->GetDescription(&description);
            const long item = list_->InsertItem(event.GetInt(), event.GetString());
            list_->SetItem(item, 1, wxString::Format("%d KB", listed.object.size / 1024));
            list_->SetItem(item, 2, description.empty() ? wxString("JPG file") : description);
            for (int column = 0; column < 3; ++column)
                list_->SetColumnWidth(column, wxLIST_AUTOSIZE);
            list_->EnsureVisible(item);
        });
        Bind(ListingDoneEvent, [this](wxThreadEvent &) {
            list_->DeleteItem(list_->GetItemCount() - 1);
            done_ = true;
        });
        worker_ = std::thread([this, &connection] {
            class Sink : public ObjectListSink {
            public:
                explicit Sink(wxEvtHandler *target) : target_(target) {}
                void OnObjectListed(const PhoneObject &object, const std::string &name,
                                    int32_t index) override {
                    auto *event = new wxThreadEvent(ObjectListedEvent);
                    event->SetString(wxString::FromUTF8(name));
                    event->SetInt(index);
                    event->SetPayload(ListedObject{0, object});
                    wxQueueEvent(target_, event);
                }
                wxEvtHandler *target_;
            } sink(this);
            {
                OperationLock lock(connection);
                ListObjects(lock.link(), {"PICTURES", "PHOTO"}, false, sink);
            }
            wxQueueEvent(this, new wxThreadEvent(ListingDoneEvent));
        });
    }
    ~OneByOneBrowser() override { worker_.join(); }
    bool done() const { return done_; }
    int items() const { return list_->GetItemCount(); }

private:
    wxListCtrl *list_;
    std::thread worker_;
    bool done_ = false;
};

struct Figures {
    double longestPauseMs = 0;
    double seconds = 0;
    int items = 0;
};

// The event loop watched until `finished` (at most 120 s), then the items shown.
Figures Watch(const std::function<bool()> &finished, const std::function<int()> &items) {
    const LoopWatch watch = WatchEventLoop(finished, std::chrono::seconds(120));
    return {watch.longestPauseMs, watch.elapsedMs / 1000, items()};
}

Figures MeasureBrowser(int objects, long baud) {
    BenchPhone phone;
    if (!StartPhone(phone, objects, baud))
        return {};
    PhotosDlg *browser = nullptr;
    Figures figures;
    {
        std::ostringstream trace;  // the listing's trace of every reply line
        std::streambuf *saved = std::clog.rdbuf(trace.rdbuf());
        browser = new PhotosDlg(nullptr, *phone.connection, {});
        browser->Show();
        figures = Watch([&] { return !browser->listing(); },
                        [&] { return browser->currentList()->GetItemCount(); });
        std::clog.rdbuf(saved);
    }
    browser->Destroy();
    wxTheApp->ProcessPendingEvents();
    return figures;
}

Figures MeasureOneByOne(int objects, long baud) {
    BenchPhone phone;
    if (!StartPhone(phone, objects, baud))
        return {};
    std::ostringstream trace;
    std::streambuf *saved = std::clog.rdbuf(trace.rdbuf());
    auto *window = new OneByOneBrowser(*phone.connection);
    const Figures figures = Watch([&] { return window->done(); }, [&] { return window->items(); });
    std::clog.rdbuf(saved);
    window->Destroy();
    wxTheApp->ProcessPendingEvents();
    return figures;
}

}  // namespace

int main(int argc, char **argv) {
    const int objects = argc > 1 ? std::atoi(argv[1]) : 1000;
    wxApp::SetInstance(new wxApp);
    int toolkitArgc = 1;
    if (!wxEntryStart(toolkitArgc, argv)) {
        std::fprintf(stderr, "no display (run it under xvfb-run)\n");
        return 1;
    }
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxFrame *host = new wxFrame(nullptr, wxID_ANY, "host");
    MainThread::SetTarget(host);

    // The file-type database and the icon theme load on their first use;
    // both windows are measured warm.
    {
        std::unique_ptr<wxFileType> type(wxTheMimeTypesManager->GetFileTypeFromExtension("jpg"));
        wxArtProvider::GetBitmap("image-jpeg", wxART_LIST, wxSize(16, 16));
    }
    std::printf("%-12s %-12s %8s %16s %10s\n", "line", "window", "items", "longest pause ms", "seconds");
    int status = 0;
    for (const long baud : {115200L, 0L}) {
        const char *line = baud ? "115200" : "unpaced pty";
        const Figures single = MeasureOneByOne(objects, baud);
        const Figures batched = MeasureBrowser(objects, baud);
        std::printf("%-12s %-12s %8d %16.1f %10.2f\n", line, "browser", batched.items, batched.longestPauseMs,
                    batched.seconds);
        std::printf("%-12s %-12s %8d %16.1f %10.2f\n", line, "one by one", single.items,
                    single.longestPauseMs, single.seconds);
        if (batched.items != objects || single.items != objects)
            status = 1;
    }
    MainThread::ClearTarget(host);
    host->Destroy();
    wxTheApp->ProcessPendingEvents();
    wxEntryCleanup();
    return status;
}
