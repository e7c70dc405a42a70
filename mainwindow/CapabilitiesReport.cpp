/*
 * Turns a phone's capabilities into the report the main dialog shows. Workers collect the tables
 * off the main thread, each with its own shared stop and done flags, and post
 * CapabilitiesReadyEvent tagged with the phone's generation, but only for a complete report that
 * was not stopped. The desktop's extension descriptions are looked up on the main thread when the
 * worker is started and handed to it by value. FormatRowsHtml escapes every text into table rows,
 * and ShowCapabilitiesWindow puts three such row strings into the catalog page inside a modal
 * dialog.
 */
#include "mainwindow/CapabilitiesReport.h"

#include "app/MainThread.h"
#include "app/Text.h"
#include "mainwindow/MainDlgEvents.h"
#include "types/ObjectTypes.h"

#include <string_view>
#include <variant>
#include <vector>
#include <wx/dialog.h>
#include <wx/html/htmlwin.h>
#include <wx/log.h>
#include <wx/mimetype.h>
#include <wx/sizer.h>

namespace {

// A text of the page: markup characters as entities, and the sign of a size
// without limit as the character reference the page has always carried.
std::string Html(const std::string &text) {
    static constexpr std::string_view kInfinity = "\xE2\x88\x9E";  // U+221E
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        switch (text[i]) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            // Any other byte may begin the three-byte UTF-8 infinity sign. On a match it becomes
            // one character reference, and i skips the sign's remaining bytes (the loop's ++i
            // takes the last one), so "a∞" gives "a&#x221E;". A shorter tail compares unequal and
            // is copied byte by byte.
            if (text.compare(i, kInfinity.size(), kInfinity) == 0) {
                out += "&#x221E;";
                i += kInfinity.size() - 1;
            } else {
                out += text[i];
            }
        }
    }
    return out;
}

}  // namespace

// A cell {"JPEG", "<640"} becomes "<td>JPEG<br>&lt;640</td>". A cell with no lines, or with a
// single empty one, becomes "&nbsp;", so that the row keeps its column.
std::string FormatRowsHtml(const std::vector<phonora::FormatRow> &rows) {
    std::string html;
    for (const phonora::FormatRow &row : rows) {
        html += "<tr>";
        for (const phonora::FormatCell &cell : row.cells) {
            std::string text;
            for (size_t line = 0; line < cell.size(); ++line)
                text += (line == 0 ? "" : "<br>") + Html(cell[line]);
            html += "<td>" + (text.empty() ? std::string("&nbsp;") : text) + "</td>";
        }
        html += "</tr>";
    }
    return html;
}

// Without a MIME manager the table is empty. An extension that is empty or already in the table is
// skipped, so the first type with a given extension decides. An extension with no description gets
// no entry, and the worker's lookup then gives an empty string.
ExtensionDescriptions DescribeObjectExtensions() {
    ExtensionDescriptions table;
    wxMimeTypesManager *manager = wxTheMimeTypesManager;
    if (!manager)
        return table;
    wxLogNull quiet;  // a desktop without a MIME database is no error
    for (const phonora::ObjectType &type : phonora::GetObjectTypes()) {
        const wxString extension(type.extension);
        const std::string key = extension.utf8_string();
        if (extension.empty() || table.count(key))
            continue;
        // The lookup gives a new object or null, and unique_ptr deletes it when the loop moves on.
        std::unique_ptr<wxFileType> fileType(manager->GetFileTypeFromExtension(extension));
        wxString description;
        if (fileType && fileType->GetDescription(&description) && !description.empty())
            table[key] = description.utf8_string();
    }
    return table;
}

CapabilitiesWorkers::~CapabilitiesWorkers() { Join(); }

// Reap first removes finished workers, so a generation whose earlier run has ended gets a fresh
// worker, while one still running returns here without a second.
void CapabilitiesWorkers::Start(std::shared_ptr<phonora::PhoneConnection> connection, uint64_t generation) {
    Reap();
    for (const Worker &worker : workers_)
        if (worker.generation == generation && !worker.done->load())
            return;

    Worker &worker = workers_.emplace_back();
    worker.generation = generation;
    // A std::list keeps the new Worker's address while other workers are added or erased. The
    // lambda holds the connection and its own copies of the flag pointers, and the descriptions
    // are built now, on the calling thread.
    worker.thread =
        std::thread([connection = std::move(connection), generation,
                     descriptions = DescribeObjectExtensions(), stop = worker.stop, done = worker.done] {
            CatalogTexts texts;
            const auto describe = [&descriptions](const std::string &extension) {
                const auto found = descriptions.find(extension);
                return found == descriptions.end() ? std::string() : found->second;
            };
            auto report = phonora::CollectCapabilities(*connection, generation, texts, describe,
                                                       [&stop] { return !stop->load(); });
            // A failed report leaves the "?" button off: nothing is shown.
            if (report.complete() && !stop->load()) {
                auto *event = new wxThreadEvent(CapabilitiesReadyEvent, kMainDialogEventId);
                event->SetPayload(CapabilitiesReady{std::move(report.tables), generation});
                MainThread::Post(event);
            }
            // Set last, after any post, so that Reap joins only a thread that has nothing left to
            // do but return.
            done->store(true);
        });
}

void CapabilitiesWorkers::StopAll() {
    for (Worker &worker : workers_)
        worker.stop->store(true);
}

// Every worker is asked to stop before any is waited for, so the waits overlap instead of adding
// up.
void CapabilitiesWorkers::Join() {
    StopAll();
    for (Worker &worker : workers_)
        if (worker.thread.joinable())
            worker.thread.join();
    workers_.clear();
}

bool CapabilitiesWorkers::Busy() const {
    for (const Worker &worker : workers_)
        if (!worker.done->load())
            return true;
    return false;
}

// Only workers marked done are joined, so Reap never blocks on a query still running.
void CapabilitiesWorkers::Reap() {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

void ShowCapabilitiesWindow(wxWindow *parent, const wxString &pictureRows, const wxString &otherRows,
                            const wxString &soundRows) {
    // The dialog lives on this stack frame. It owns the HTML window and the sizer, and ShowModal
    // returns once the user closes it.
    wxDialog dialog(parent, kCapabilitiesDialogId, Tr("Object formats supported by this mobile"),
                    wxDefaultPosition, wxSize(540, 600), wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX, "dialog");
    auto *html = new wxHtmlWindow(&dialog, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxHW_SCROLLBAR_AUTO,
                                  "htmlWindow");
    auto *sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(html, 1, wxEXPAND);
    dialog.SetSizer(sizer);
    dialog.Layout();
    html->SetPage(FormatText(Tr("IDR_HTML_KPSCAP"), pictureRows, otherRows, soundRows));
    dialog.ShowModal();
}
