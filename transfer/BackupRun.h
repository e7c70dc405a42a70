// Whole backup and restore runs over the connected phone (the manifest and
// its planning are in Backup.h): the listing, the plan, the folders and the
// manifest kept up to date object by object, the fetches or sends. Nothing
// is worded here: the front end words the outcome.
//
// Both run on the caller's thread (never the main thread of a window: they
// wait for the connection lock), progress and questions through the
// services; RunControl::Cancel, from any thread, stops them.
#pragma once

#include "transfer/Backup.h"
#include "transfer/CategoryListing.h"
#include "transfer/TransferJob.h"
#include "transfer/TransferRunner.h"

#include <mutex>
#include <string>
#include <vector>

namespace phonora {

// Stops a run of several jobs: the job under way is cancelled and no other
// one starts. Cancel may be called from any thread.
class RunControl {
public:
    void Cancel();
    bool cancelled() const;
    // The run's job under way (null between jobs); the run sets it.
    void Attach(TransferJob *job);

private:
    mutable std::mutex lock_;
    TransferJob *job_ = nullptr;
    bool cancelled_ = false;
};

// How a run ended when an object's transfer stopped it: that job's result
// and outcome.
struct StoppedJob {
    TransferResult result = TR_DONE;
    TransferOutcome outcome;
};

struct BackupRequest {
    std::string folder;        // the phone's folder inside the backup folder (BackupFolderName)
    BackupManifest manifest;   // as read from it (empty on a first run), its phone filled in
    bool dryRun = false;       // plan only: nothing is made, written or fetched
    TransferServices services;  // progress of the whole run; nothing is asked
    RunControl *control = nullptr;
};

struct BackupFile {
    ListedObject object;
    std::string path;   // the file
    int64_t bytes = 0;  // its length (a dry run: the listed size)
};

struct BackupOutcome {
    enum class End {
        Done,            // every object fetched, or failed on its own (`failed`)
        ListingEnded,    // listing.end says how
        FolderFailed,    // `path` could not be made: `error`
        ManifestFailed,  // the manifest `path` could not be written: `error`
        Stopped,         // an object's failure or a cancel ended the run: `stopped`
    };
    End end = End::Done;
    CategoryListing listing;        // its refused stores and unreadable lines
    std::vector<BackupFile> files;  // fetched, in order (a dry run: those it would fetch)
    size_t skipped = 0;             // objects whose file is there already
    size_t gone = 0;                // entries marked gone
    size_t failed = 0;              // objects not fetched
    int64_t bytes = 0;
    std::string path;
    int error = 0;
    StoppedJob stopped;
};

// Backs up the phone's objects (CategoriesToBackUp) into request.folder.
BackupOutcome RunBackup(PhoneConnection &connection, BackupRequest request);

struct RestoreRequest {
    std::string folder;  // the phone's folder of the backup, where its manifest is
    const BackupManifest *manifest = nullptr;
    std::vector<int> asked;  // the categories to restore; empty: every one the backup holds
    bool dryRun = false;
    TransferServices services;
    RunControl *control = nullptr;
};

struct RestoreOutcome {
    enum class End { Done, ListingEnded, Stopped };
    // Why an entry of the backup is not sent.
    enum class Reason {
        FileChanged,        // its file is missing or not as it was saved
        UnknownType,        // its type cannot be told to the phone
        ListingIncomplete,  // the phone's listing of its category lacks objects: it may be there
    };
    struct NotSent {
        const BackupEntry *entry;
        std::string path;
        Reason reason;
    };
    End end = End::Done;
    CategoryListing listing;
    std::vector<int> missing;  // categories asked for that the phone does not have
    std::vector<const BackupEntry *> sent;  // in order (a dry run: those it would send)
    std::vector<NotSent> notSent;
    StoppedJob stopped;
};

// Sends back the entries of the backup the phone has no object for (PlanRestore).
RestoreOutcome RunRestore(PhoneConnection &connection, const RestoreRequest &request);

}  // namespace phonora
