// The commands of the `phonora` program. Each returns the process's exit
// status; data goes to standard output, messages to standard error.
#pragma once

#include "cli/ConsoleServices.h"
#include "cli/ConsoleSettings.h"
#include "cli/PhoneSession.h"
#include "transfer/CategoryListing.h"
#include "transfer/ObjectListing.h"
#include "transfer/SendPlan.h"
#include "transfer/TransferPlan.h"
#include "transfer/TransferRunner.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

namespace phonora::cli {

enum ExitStatus : int {
    kExitDone = 0,
    kExitFailed = 1,     // the operation failed; its message was shown
    kExitUsage = 2,      // unknown command, option or category
    kExitNoPhone = 3,    // no phone found within the whole time-out
    kExitPhoneLost = 4,  // the phone went away or stopped answering
    kExitLocalFile = 5,  // a local file missing, unreadable or not writable
    kExitInterrupted = 130,
};

struct Options {
    std::string port;
    double timeout = 20;
    bool timeoutGiven = false;
    // doctor's quick probe: a few seconds unless --timeout says otherwise.
    double doctorTimeout() const { return timeoutGiven ? timeout : 8; }
    std::string output = ".";
    bool yes = false;
    std::optional<std::string> convert;  // never, ask, always
    bool json = false;
    bool quiet = false;
    bool verbose = false;  // the core's log lines on standard error
    std::vector<std::string> args;  // the command's own arguments
    bool all = false;               // get --all
    bool dryRun = false;            // backup, restore: only say what would be done
    bool foreground = false;        // mount: serve in this process
    std::vector<std::string> programArgs;  // the whole command line, for mount to start itself again
    std::string in, out;            // convert IN OUT
};

// The storage category of a CATEGORY word or one of the phone's own names
// (letter case ignored): 1..7, or 0 when it names none.
int CategoryOfWord(const std::string &word);
// The categories of CATEGORY words, added to `categories`: kExitDone, or
// kExitUsage with the message when a word names none.
int CategoriesOfWords(const std::vector<std::string> &words, std::vector<int> &categories);

// The commands. Each has an optional check, run before any phone is sought
// (arguments, local files), and its work; a command that needs a phone
// finds it in session(), which the runner (cli/main.cpp) connected once.
class Commands {
public:
    Commands(Options options, ConsoleSettings &settings, ConsoleTexts &texts)
        : options_(std::move(options)), settings_(settings), texts_(texts) {}

    void SetSession(PhoneSession *session) { session_ = session; }
    const Options &options() const { return options_; }
    bool ShowProgress() const;
    bool Interactive() const;

    int Detect();
    int Info();
    int CheckList();
    int List();
    int Caps();
    int Ports();
    int Doctor();
    int Convert();
    // get OBJECT... | get --all [CATEGORY...]
    int CheckGet();
    int Get();
    // put FILE...
    int CheckPut();
    int Put();
    // rm OBJECT...
    int CheckRemove();
    int Remove();
    // backup DIR
    int CheckBackup();
    int Backup();
    // restore DIR [CATEGORY...]
    int CheckRestore();
    int Restore();
    // mount DIR
    int CheckMount();
    int Mount();

private:
    int Describe(bool withCategories);
    // get's steps: the objects named (or all of the categories), the user's
    // yes for files already there, the fetches (their files into `files`).
    int ObjectsToGet(CategoryListing &listing, std::vector<ListedObject> &objects);
    int AskReplacements(std::vector<RetrievalItem> &plan, std::vector<ListedObject> &objects);
    // restore's manifest: the one the check found, the phone's own, or the
    // only one in the folder; "" (restoreStatus_ set, the message said) when none.
    std::string RestoreManifestPath();
    int FetchPlanned(const std::vector<RetrievalItem> &plan, const std::vector<ListedObject> &objects,
                     nlohmann::ordered_json &files);

    Options options_;
    ConsoleSettings &settings_;
    ConsoleTexts &texts_;
    PhoneSession *session_ = nullptr;
    std::vector<int> asked_;      // categories named on the command line
    std::vector<SendFile> files_;  // put's files, checked
    std::string manifestPath_;     // restore's manifest, when the check found one
    int restoreStatus_ = 0;        // why RestoreManifestPath found none
};

// The exit status of an operation's outcome: done, 4 when the phone was
// lost, 5 for a local file, 130 after Ctrl-C, 1 for any other failure.
int StatusOf(const TransferOutcome &outcome);

// Runs one job with Ctrl-C bound to its Cancel. The core shows a failure's
// message; the exit status comes from the job's outcome (StatusOf).
int RunJob(TransferJob &job, PhoneConnection &connection, const TransferOperations &operations);

// Lists `categories` of the connected phone through the core
// (transfer/CategoryListing.h) and words what it skipped on standard error:
// a line per store the phone refused (with `json` an entry of
// AddSkippedJson instead) and per object line that could not be read.
// kExitDone, or the status of the failure (its message shown): 4 when the
// phone went away, 130 after Ctrl-C.
int ListForCommand(PhoneConnection &connection, const std::vector<int> &categories, ConsoleTexts &texts,
                   bool json, CategoryListing &listing);
// The words and status of a listing that did not end whole (ListingEnded).
int ListingEndStatus(const CategoryListing &listing, PhoneConnection &connection, ConsoleTexts &texts);
// Words the refused stores (unless `json`) and the unreadable lines.
void WordSkipped(const CategoryListing &listing, ConsoleTexts &texts, bool json);
// After a command whose result is a listing's whole: kExitDone, or, when
// object lines could not be read, kExitFailed with the message said.
int UnreadableStatus(const CategoryListing &listing, ConsoleTexts &texts);
// Adds "skippedStores" (refused stores) and "unreadable" (hexadecimal bytes) to a
// JSON document when the listing has any.
void AddSkippedJson(const CategoryListing &listing, nlohmann::ordered_json &document);

// The exit status of a job's run: 4 when the phone was lost, else
// StatusOf(outcome), 1 for a run that did not end done without a failed item.
int StatusOfRun(TransferResult result, const TransferOutcome &outcome);

// Writes a JSON document on standard output (texts that are not UTF-8 have
// their bad bytes replaced).
void PrintJson(const nlohmann::ordered_json &document);

// Makes `folder` (and its parents) when it is not there and checks that
// files can be made in it: kExitDone, or kExitLocalFile with the message shown.
int CheckWritableFolder(const std::string &folder, ConsoleTexts &texts);
// Why `path` cannot be used as a folder: 0 when it is one, else the errno
// (ENOTDIR for a file that is not a folder).
int FolderError(const std::string &path);

// Writes `bytes` to `path` through a part file in the same folder put in
// place once complete (base/LocalFiles.h): over an existing file only
// with `replace`. 0, EEXIST when a file is there and may not be replaced, or
// the errno of the failure.
int WriteFileReplacing(const std::string &path, const std::vector<uint8_t> &bytes, bool replace);

}  // namespace phonora::cli
