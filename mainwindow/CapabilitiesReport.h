// The capabilities report of the main dialog: the worker that asks the
// connected phone which formats it accepts (transfer/Capabilities.h), the
// HTML rows made from the report's data, and the window that shows the three
// tables.
//
// Threads: Start, StopAll, Join and ShowCapabilitiesWindow run on the main
// thread. A worker writes nothing of the dialog: it hands its tables over in
// CapabilitiesReadyEvent, posted through the main-thread service, and the
// dialog takes them only when they are for the phone still connected.
#pragma once

#include "objects/WindowServices.h"

#include "connection/PhoneConnection.h"
#include "transfer/Capabilities.h"
#include "transfer/TransferJob.h"

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <wx/string.h>

class wxWindow;

// Payload of CapabilitiesReadyEvent.
struct CapabilitiesReady {
    phonora::CapabilityTables tables;
    uint64_t generation = 0;  // the phone they are for (PhoneConnection::generation())
};

// The rows of one table of the report's page: "<tr><td>...</td>...</tr>" per
// row, the lines of a cell separated by "<br>", an empty cell "&nbsp;". Every
// text is escaped: the phone's and the desktop's texts are never markup.
// Any thread.
std::string FormatRowsHtml(const std::vector<phonora::FormatRow> &rows);

// The desktop's description of every extension of the object type table.
// The toolkit's MIME manager is not safe to use from several threads (it
// loads its database on first use and caches it), so the table is made on the
// main thread and handed to the worker.
using ExtensionDescriptions = std::map<std::string, std::string>;
ExtensionDescriptions DescribeObjectExtensions();

class CapabilitiesWorkers {
public:
    CapabilitiesWorkers() = default;
    ~CapabilitiesWorkers();  // Join()
    CapabilitiesWorkers(const CapabilitiesWorkers &) = delete;
    CapabilitiesWorkers &operator=(const CapabilitiesWorkers &) = delete;

    // Starts the report for the phone of `generation`, unless one is already
    // running for it. Workers left from an earlier phone end by themselves
    // (they find their phone gone) and are joined here once finished.
    void Start(std::shared_ptr<phonora::PhoneConnection> connection, uint64_t generation);
    // Asks every worker to stop after its current query; does not wait.
    void StopAll();
    // StopAll, then waits for every worker. The caller must not hold the
    // connection lock (a worker may be waiting for it).
    void Join();
    // A worker has not finished yet.
    bool Busy() const;

private:
    struct Worker {
        std::thread thread;
        uint64_t generation = 0;
        std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
        std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
    };
    void Reap();

    std::list<Worker> workers_;
};

// The report window (id 10021): the catalog's page "IDR_HTML_KPSCAP" filled
// with the three tables, in an HTML window; modal.
constexpr int kCapabilitiesDialogId = 10021;
void ShowCapabilitiesWindow(wxWindow *parent, const wxString &pictureRows, const wxString &otherRows,
                            const wxString &soundRows);
