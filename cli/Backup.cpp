// backup and restore: every object of the phone kept in a folder of its own
// with a manifest (transfer/Backup.h), fetched again only when new or
// changed, and sent back to a phone that lacks them. Both move the objects'
// bytes exactly as they are and never change or delete anything on the
// phone but what restore adds.

#include "base/PathParts.h"
#include "cli/Commands.h"

#include "transfer/Backup.h"
#include "transfer/BackupRun.h"
#include "base/LocalFiles.h"
#include "transfer/PhoneNames.h"
#include "transfer/TransferErrors.h"
#include "types/ObjectTypes.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace phonora::cli {
namespace {

using Json = nlohmann::ordered_json;

// Reads the manifest at `path` into `manifest` (empty when there is none
// yet): kExitDone, or kExitLocalFile with the message shown. A manifest that
// cannot be used stops the command before anything is written.
int LoadManifest(const std::string &path, ConsoleTexts &texts, BackupManifest &manifest) {
    // A missing file is not an error: it yields an empty manifest, as for a first backup. Any
    // other read error is worded and gives kExitLocalFile.
    std::vector<uint8_t> bytes;
    int error = 0;
    if (!ReadWholeFile(path, bytes, error)) {
        if (error == ENOENT) {
            manifest = {};
            return kExitDone;
        }
        Console::Get().Message(
            texts.Fill("The backup manifest %1$s could not be read: %2$s.",
                       {std::string_view(path), std::string_view(FileErrorCause(error, texts))}));
        return kExitLocalFile;
    }
    std::string problem;
    size_t dropped = 0;
    // Parsing either fails as a whole, with the reason in `problem`, or succeeds after leaving out
    // entries it cannot use, counted in `dropped`.
    std::optional<BackupManifest> parsed = ParseManifest(
        std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()), problem, dropped);
    if (!parsed) {
        Console::Get().Message(
            texts.Fill("The backup manifest %1$s cannot be used: %2$s. Nothing was changed; move "
                       "it away to start this phone's backup afresh.",
                       {std::string_view(path), std::string_view(problem)}));
        return kExitLocalFile;
    }
    // Left-out entries are reported, but the remaining manifest is still used.
    if (dropped > 0)
        Console::Get().Message(
            texts.Fill("%1$s: %2$d entries were left out (a file outside its category's folder, "
                       "or fields that are not what they should be).",
                       {std::string_view(path), dropped}));
    manifest = std::move(*parsed);
    return kExitDone;
}

void ManifestWriteFailed(const std::string &path, int error, ConsoleTexts &texts) {
    Console::Get().Message(
        texts.Fill("The backup manifest %1$s could not be written: %2$s.",
                   {std::string_view(path), std::string_view(FileErrorCause(error, texts))}));
}

// The exit status of a run an object's transfer stopped.
int StoppedStatus(const StoppedJob &stopped) { return StatusOfRun(stopped.result, stopped.outcome); }

// Ctrl-C bound to a run's control while it lives.
class InterruptRun {
public:
    // The action captures `this`; the destructor clears it, so Ctrl-C never reaches a control that
    // no longer exists.
    InterruptRun() {
        Interrupt::SetAction([this] { control.Cancel(); });
    }
    ~InterruptRun() { Interrupt::SetAction({}); }
    RunControl control;
};

// Along with the display name, the object's name is given as hex of its bytes.
Json BackupFileJson(const BackupFile &f) {
    return Json{{"category", CategoryWord(f.object.category)},
                {"displayName", f.object.displayName},
                {"nameHex", HexOfBytes(f.object.object.name)},
                {"path", f.path},
                {"bytes", f.bytes}};
}

// The status of a backup's outcome, its failure worded.
int BackupStatus(const BackupOutcome &outcome, PhoneConnection &c, ConsoleTexts &texts) {
    // Each end other than Done returns its own status at once. After Done, any failed object gives
    // kExitFailed; otherwise UnreadableStatus decides from the listing.
    switch (outcome.end) {
    case BackupOutcome::End::Done:
        break;
    case BackupOutcome::End::ListingEnded:
        return ListingEndStatus(outcome.listing, c, texts);
    case BackupOutcome::End::FolderFailed:
        Console::Get().Message(texts.Fill("The folder %1$s cannot be written into: %2$s.",
                                          {std::string_view(outcome.path),
                                           std::string_view(FileErrorCause(outcome.error, texts))}));
        return kExitLocalFile;
    case BackupOutcome::End::ManifestFailed:
        ManifestWriteFailed(outcome.path, outcome.error, texts);
        return kExitLocalFile;
    case BackupOutcome::End::Stopped:
        return StoppedStatus(outcome.stopped);
    }
    if (outcome.failed > 0)
        return kExitFailed;
    return UnreadableStatus(outcome.listing, texts);
}

}  // namespace

int Commands::CheckBackup() {
    // Exactly one argument, the folder that holds the backups.
    if (options_.args.size() != 1) {
        Console::Get().Message("phonora: backup needs one DIR\nTry 'phonora --help'.");
        return kExitUsage;
    }
    // A dry run makes nothing, not even the folder.
    return options_.dryRun ? kExitDone : CheckWritableFolder(options_.args[0], texts_);
}

int Commands::Backup() {
    PhoneConnection &c = session_->connection();
    BackupRequest request;
    // Each phone's backup lives in a subfolder named from its model and IMEI.
    request.folder = JoinPath(options_.args[0], BackupFolderName(c.modelName(), c.imei()));
    const std::string manifestPath = JoinPath(request.folder, kManifestName);
    // A manifest that cannot be used stops the run here, before anything is fetched.
    if (const int status = LoadManifest(manifestPath, texts_, request.manifest); status != kExitDone)
        return status;
    // An empty stored IMEI, as in a new manifest, passes; a different one means the folder belongs
    // to another phone.
    if (!request.manifest.phone.imei.empty() && request.manifest.phone.imei != c.imei()) {
        Console::Get().Message(
            texts_.Fill("%1$s holds the backup of another phone (IMEI %2$s).",
                        {std::string_view(request.folder), std::string_view(request.manifest.phone.imei)}));
        return kExitFailed;
    }
    // The manifest's phone record is overwritten with the connected phone's current facts.
    request.manifest.phone = {c.modelName(), session_->facts().manufacturer, session_->facts().version,
                              c.imei()};
    request.dryRun = options_.dryRun;

    ConsoleMessages messages;
    ConsoleProgress progress(ShowProgress(), true);
    progress.CountWholeRun();
    // Nothing is asked: every destination is free or the object's own file.
    ConsoleQuestions questions(false, false);
    request.services = {&progress, &questions, &messages, &texts_, &settings_};
    InterruptRun interrupt;
    request.control = &interrupt.control;
    // Copied before `request` is moved into RunBackup.
    const std::string folder = request.folder;
    const BackupOutcome outcome = RunBackup(c, std::move(request));
    progress.Finish();
    WordSkipped(outcome.listing, texts_, options_.json);
    // A listing that ended early gets only its status, with no summary.
    if (outcome.end == BackupOutcome::End::ListingEnded)
        return BackupStatus(outcome, c, texts_);

    Json files = Json::array();
    for (const BackupFile &f : outcome.files) {
        files.push_back(BackupFileJson(f));
        if (options_.dryRun && !options_.json)
            std::printf("%s\n", EscapeForTerminal(f.path).c_str());
    }
    // Worked out, and any failure worded, before the summary is printed.
    const int status = BackupStatus(outcome, c, texts_);
    // A folder that could not be prepared: nothing was fetched or planned to be.
    if (outcome.end == BackupOutcome::End::FolderFailed ||
        (outcome.end == BackupOutcome::End::ManifestFailed && outcome.files.empty()))
        return status;
    if (options_.json) {
        Json document{{"folder", folder},        {"dryRun", options_.dryRun},   {"fetched", outcome.files.size()},
                      {"skipped", outcome.skipped}, {"gone", outcome.gone},      {"failed", outcome.failed},
                      {"bytes", outcome.bytes},   {"files", files}};
        AddSkippedJson(outcome.listing, document);
        PrintJson(document);
    } else {
        // For example: "fetched 3, skipped 10, gone 1, failed 0, 52311 bytes: DIR/...".
        std::printf("%s %zu, skipped %zu, gone %zu, failed %zu, %lld bytes: %s\n",
                    options_.dryRun ? "would fetch" : "fetched", outcome.files.size(), outcome.skipped, outcome.gone,
                    outcome.failed, static_cast<long long>(outcome.bytes), EscapeForTerminal(folder).c_str());
    }
    return status;
}

int Commands::CheckRestore() {
    if (options_.args.empty()) {
        Console::Get().Message("phonora: restore needs a DIR\nTry 'phonora --help'.");
        return kExitUsage;
    }
    // Any further arguments are category words, kept in asked_ to limit what is restored.
    if (const int status = CategoriesOfWords({options_.args.begin() + 1, options_.args.end()}, asked_);
        status != kExitDone)
        return status;
    // The folder of one phone's backup, or the folder of backups that holds
    // it; which phone's is known once the phone is.
    const std::string &dir = options_.args[0];
    if (const int error = FolderError(dir); error != 0) {
        Console::Get().Message(
            texts_.Fill("The backup %1$s could not be read: %2$s.",
                        {std::string_view(dir), std::string_view(FileErrorCause(error, texts_))}));
        return kExitLocalFile;
    }
    manifestPath_.clear();
    // A manifest right in DIR is remembered, so that folder is used whichever phone connects.
    if (PathTaken(JoinPath(dir, kManifestName)))
        manifestPath_ = JoinPath(dir, kManifestName);
    BackupManifest manifest;
    // The manifest is read only so that one that cannot be used stops the command now; Restore
    // reads it again.
    return manifestPath_.empty() ? kExitDone : LoadManifest(manifestPath_, texts_, manifest);
}

// Tries, in order: the manifest found by CheckRestore, the subfolder named after the connected
// phone, then any subfolder of DIR that holds a manifest. Only exactly one match is used. With
// none or several, it words the problem, sets restoreStatus_ and returns an empty string.
std::string Commands::RestoreManifestPath() {
    if (!manifestPath_.empty())
        return manifestPath_;
    PhoneConnection &c = session_->connection();
    const std::string own =
        JoinPath(JoinPath(options_.args[0], BackupFolderName(c.modelName(), c.imei())), kManifestName);
    if (PathTaken(own))
        return own;
    std::vector<std::string> found;
    std::error_code error;
    // With the error_code form, a folder that cannot be listed just yields no entries and ends up
    // as "no backup".
    for (const auto &entry : std::filesystem::directory_iterator(options_.args[0], error)) {
        const std::string candidate = JoinPath(entry.path().string(), kManifestName);
        if (PathTaken(candidate))
            found.push_back(candidate);
    }
    if (found.size() == 1)
        return found.front();
    // Sorted so the list of candidate folders comes out in a fixed order.
    std::sort(found.begin(), found.end());
    std::string list;
    for (const std::string &f : found)
        list += "\n  " + EscapeForTerminal(FolderOf(f));
    Console::Get().Message(found.empty()
                               ? texts_.Fill("There is no backup in %1$s.", {std::string_view(options_.args[0])})
                               : texts_.Fill("%1$s holds the backups of several phones; name one of them:",
                                             {std::string_view(options_.args[0])}) +
                                     list);
    // No backup is a local file problem; several backups mean the user must name one.
    restoreStatus_ = found.empty() ? kExitLocalFile : kExitUsage;
    return std::string();
}

namespace {

// Words why the entries of a restore's outcome were not sent.
void WordNotSent(const RestoreOutcome &outcome, ConsoleTexts &texts) {
    // Each entry that was not sent gets one message, worded by its reason.
    for (const RestoreOutcome::NotSent &n : outcome.notSent) {
        const std::string path = EscapeForTerminal(n.path);
        switch (n.reason) {
        case RestoreOutcome::Reason::FileChanged:
            Console::Get().Message(texts.Fill(
                "%1$s is missing from the backup or is not as it was saved: it is not sent.", {std::string_view(path)}));
            break;
        case RestoreOutcome::Reason::UnknownType:
            Console::Get().Message(path + ": " + texts.Text("IDS_UNKNOWN_FORMAT"));
            break;
        case RestoreOutcome::Reason::ListingIncomplete:
            Console::Get().Message(texts.Fill(
                "%1$s is not sent: the mobile phone's list of %2$s could not be read whole, it may have it.",
                {std::string_view(path), CategoryWord(n.entry->category)}));
            break;
        }
    }
}

}  // namespace

int Commands::Restore() {
    PhoneConnection &c = session_->connection();
    // Reset first, because RestoreManifestPath sets it only when it fails.
    restoreStatus_ = kExitDone;
    const std::string manifestPath = RestoreManifestPath();
    if (manifestPath.empty())
        return restoreStatus_;
    RestoreRequest request;
    // Entries' files are resolved against the folder that holds the manifest.
    request.folder = FolderOf(manifestPath);
    BackupManifest manifest;
    if (const int status = LoadManifest(manifestPath, texts_, manifest); status != kExitDone)
        return status;
    request.manifest = &manifest;
    request.asked = asked_;
    request.dryRun = options_.dryRun;
    ConsoleMessages messages;
    ConsoleProgress progress(ShowProgress(), true);
    ConsoleQuestions questions(false, false);
    request.services = {&progress, &questions, &messages, &texts_, &settings_};
    InterruptRun interrupt;
    request.control = &interrupt.control;
    const RestoreOutcome outcome = RunRestore(c, request);
    progress.Finish();

    // One message for each category the phone lacks; those entries are not restored.
    for (const int n : outcome.missing)
        Console::Get().Message(texts_.Fill("The mobile phone has no %1$s: they are not restored.", {CategoryWord(n)}));
    WordSkipped(outcome.listing, texts_, options_.json);
    // As in backup, a listing that ended early gets only its status.
    if (outcome.end == RestoreOutcome::End::ListingEnded)
        return ListingEndStatus(outcome.listing, c, texts_);
    WordNotSent(outcome, texts_);
    Json sent = Json::array();
    for (const BackupEntry *e : outcome.sent) {
        sent.push_back(Json{{"category", CategoryWord(e->category)},
                            {"displayName", e->displayName},
                            {"nameHex", HexOfBytes(e->name)},
                            {"path", JoinPath(request.folder, e->file)}});
        if (options_.dryRun && !options_.json)
            std::printf("%s\n", EscapeForTerminal(JoinPath(request.folder, e->file)).c_str());
    }
    // Every entry not sent counts as failed, whatever the reason.
    const size_t failed = outcome.notSent.size();
    if (options_.json) {
        Json document{{"folder", request.folder}, {"dryRun", options_.dryRun}, {"sent", sent}, {"failed", failed}};
        AddSkippedJson(outcome.listing, document);
        PrintJson(document);
    } else {
        std::printf("%s %zu, failed %zu: %s\n", options_.dryRun ? "would send" : "sent", sent.size(), failed,
                    EscapeForTerminal(request.folder).c_str());
    }
    const int status = outcome.end == RestoreOutcome::End::Stopped ? StoppedStatus(outcome.stopped) : kExitDone;
    // A stopped run's own status comes first; otherwise any failed entry gives kExitFailed.
    return status != kExitDone ? status : failed > 0 ? kExitFailed : kExitDone;
}

}  // namespace phonora::cli
