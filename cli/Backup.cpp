// backup and restore: every object of the phone kept in a folder of its own
// with a manifest (transfer/Backup.h), fetched again only when new or
// changed, and sent back to a phone that lacks them. Both move the objects'
// bytes exactly as they are and never change or delete anything on the
// phone but what restore adds.

#include "base/PathParts.h"
#include "cli/Commands.h"

#include "transfer/Backup.h"
#include "base/LocalFiles.h"
#include "transfer/ObjectRetrieval.h"
#include "transfer/ObjectUpload.h"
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
    std::optional<BackupManifest> parsed = ParseManifest(
        std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()), problem, dropped);
    if (!parsed) {
        Console::Get().Message(
            texts.Fill("The backup manifest %1$s cannot be used: %2$s. Nothing was changed; move "
                       "it away to start this phone's backup afresh.",
                       {std::string_view(path), std::string_view(problem)}));
        return kExitLocalFile;
    }
    if (dropped > 0)
        Console::Get().Message(
            texts.Fill("%1$s: %2$d entries were left out (a file outside its category's folder, "
                       "or fields that are not what they should be).",
                       {std::string_view(path), dropped}));
    manifest = std::move(*parsed);
    return kExitDone;
}

// The manifest written in one step (a part file put in place): 0 or errno.
int SaveManifest(const std::string &path, const BackupManifest &manifest) {
    const std::string text = ManifestText(manifest);
    return WriteFileReplacing(path, std::vector<uint8_t>(text.begin(), text.end()), true);
}

void ManifestWriteFailed(const std::string &path, int error, ConsoleTexts &texts) {
    Console::Get().Message(
        texts.Fill("The backup manifest %1$s could not be written: %2$s.",
                   {std::string_view(path), std::string_view(FileErrorCause(error, texts))}));
}

// The categories the phone has, in order.
std::vector<int> PhoneCategories(const PhoneConnection &c) {
    std::vector<int> categories;
    for (int n = kFirstCategory; n <= kLastCategory; ++n) {
        if (c.categoryMask() & (1u << n))
            categories.push_back(n);
    }
    return categories;
}

bool IsFormatCategory(int category) {
    const ObjectCategory *c = GetObjectCategory(category);
    return c != nullptr && c->isFormat;
}

// The job's progress as that of the whole run: object i of n, the bytes of
// the run, the time left for the run.
class RunProgress final : public TransferProgress {
public:
    RunProgress(TransferProgress &out, std::vector<int64_t> sizes) : out_(out), sizes_(std::move(sizes)) {
        for (const int64_t s : sizes_)
            total_ += s;
    }
    // The next job starts with item `first` (0-based) of the run.
    void StartAt(size_t first) { first_ = first; }

    void OnProgress(const TransferStatus &status) override {
        TransferStatus run = status;
        const size_t index = first_ + static_cast<size_t>(std::max(status.item, 1) - 1);
        int64_t before = 0;
        for (size_t i = 0; i < index && i < sizes_.size(); ++i)
            before += sizes_[i];
        const int64_t own = index < sizes_.size() ? sizes_[index] : 0;
        run.item = static_cast<int32_t>(index + 1);
        run.items = static_cast<int32_t>(sizes_.size());
        run.total = total_;
        run.done = before + std::min(status.done, own);
        out_.OnProgress(run);
    }

private:
    TransferProgress &out_;
    std::vector<int64_t> sizes_;
    int64_t total_ = 0;
    size_t first_ = 0;
};

// Whether a failed item lets the others go on: the phone refused or lacks
// that one object. A lost phone, a local file, a cancel end the run.
bool OthersGoOn(ItemResult result) {
    return result == ItemResult::Refused || result == ItemResult::NotOnPhone ||
           result == ItemResult::ProtocolError;
}

}  // namespace

int Commands::CheckBackup() {
    if (options_.args.size() != 1) {
        Console::Get().Message("phonora: backup needs one DIR\nTry 'phonora --help'.");
        return kExitUsage;
    }
    // A dry run makes nothing, not even the folder.
    return options_.dryRun ? kExitDone : CheckWritableFolder(options_.args[0], texts_);
}

int Commands::Backup() {
    PhoneConnection &c = session_->connection();
    const std::string folder = JoinPath(options_.args[0], BackupFolderName(c.modelName(), c.imei()));
    const std::string manifestPath = JoinPath(folder, kManifestName);
    BackupManifest manifest;
    if (const int status = LoadManifest(manifestPath, texts_, manifest); status != kExitDone)
        return status;
    if (!manifest.phone.imei.empty() && manifest.phone.imei != c.imei()) {
        Console::Get().Message(
            texts_.Fill("%1$s holds the backup of another phone (IMEI %2$s).",
                        {std::string_view(folder), std::string_view(manifest.phone.imei)}));
        return kExitFailed;
    }
    manifest.phone = {c.modelName(), session_->facts().manufacturer, session_->facts().version, c.imei()};

    const std::vector<int> categories = PhoneCategories(c);
    std::vector<ListedObject> listed;
    if (const int status = ListCategories(c, categories, texts_, listed); status != kExitDone)
        return status;
    BackupPlan plan = PlanBackup(manifest, listed, categories, folder);

    // The run's order: framed objects first, then the unframed vCards and
    // vCalendars (a job of their own).
    std::vector<size_t> order;
    for (const bool formats : {false, true}) {
        for (size_t i = 0; i < plan.fetch.size(); ++i) {
            if (IsFormatCategory(plan.sources[i].category) == formats)
                order.push_back(i);
        }
    }
    std::vector<int64_t> sizes;
    int64_t planned = 0;
    for (const size_t i : order) {
        sizes.push_back(plan.sources[i].object.size);
        planned += plan.sources[i].object.size;
    }

    Json files = Json::array();
    auto fileJson = [&](size_t i, int64_t bytes) {
        const ListedObject &o = plan.sources[i];
        return Json{{"category", CategoryWord(o.category)},
                    {"displayName", o.displayName},
                    {"nameHex", HexOfBytes(o.object.name)},
                    {"path", plan.fetch[i].path},
                    {"bytes", bytes}};
    };
    auto summary = [&](size_t fetched, size_t failed, int64_t bytes) {
        if (options_.json) {
            PrintJson(Json{{"folder", folder},
                           {"dryRun", options_.dryRun},
                           {"fetched", fetched},
                           {"skipped", plan.unchanged},
                           {"gone", plan.gone},
                           {"failed", failed},
                           {"bytes", bytes},
                           {"files", files}});
            return;
        }
        std::printf("%s %zu, skipped %zu, gone %zu, failed %zu, %lld bytes: %s\n",
                    options_.dryRun ? "would fetch" : "fetched", fetched, plan.unchanged, plan.gone, failed,
                    static_cast<long long>(bytes), EscapeForTerminal(folder).c_str());
    };

    if (options_.dryRun) {
        for (const size_t i : order) {
            files.push_back(fileJson(i, plan.sources[i].object.size));
            if (!options_.json)
                std::printf("%s\n", EscapeForTerminal(plan.fetch[i].path).c_str());
        }
        summary(order.size(), 0, planned);
        return kExitDone;
    }

    // The folders, and the manifest as planned (new objects pending, gone
    // ones marked) before any object is fetched.
    for (const int n : categories) {
        std::error_code error;
        std::filesystem::create_directories(JoinPath(folder, CategoryWord(n)), error);
        if (error) {
            Console::Get().Message(texts_.Fill("The folder %1$s cannot be written into: %2$s.",
                                               {std::string_view(JoinPath(folder, CategoryWord(n))),
                                                std::string_view(FileErrorCause(error.value(), texts_))}));
            return kExitLocalFile;
        }
    }
    RemoveStaleParts(folder);
    if (plan.changed || !PathTaken(manifestPath)) {
        if (const int error = SaveManifest(manifestPath, manifest); error != 0) {
            ManifestWriteFailed(manifestPath, error, texts_);
            return kExitLocalFile;
        }
    }

    ConsoleMessages messages;
    ConsoleProgress progress(ShowProgress(), true);
    progress.CountWholeRun();
    RunProgress runProgress(progress, sizes);
    // Nothing is asked: every destination is free or the object's own file.
    ConsoleQuestions questions(false, false);
    TransferServices services{&runProgress, &questions, &messages, &texts_, &settings_};
    const TransferOperations &operations = DefaultOperations();

    size_t fetched = 0, failed = 0;
    int64_t bytes = 0;
    int status = kExitDone;
    int manifestError = 0;
    size_t next = 0;  // the run's next object, in `order`
    while (next < order.size() && status == kExitDone) {
        // One job from `next` to the end (a failure that lets the others go
        // on starts the next one after it).
        const std::vector<size_t> batch(order.begin() + static_cast<std::ptrdiff_t>(next), order.end());
        std::vector<RetrievalItem> items;
        for (const size_t i : batch)
            items.push_back(plan.fetch[i]);
        TransferJob job = TransferJob::ForRetrieve(std::move(items), services);
        job.exactBytes = true;
        job.onItemDone = [&](size_t k, const ItemOutcome &outcome) {
            if (outcome.result != ItemResult::Done || outcome.written.empty())
                return;
            const size_t i = batch[k];
            RecordSaved(manifest.entries[plan.entryOf[i]], plan.sources[i], folder, outcome.written.front(),
                        outcome.bytes);
            ++fetched;
            bytes += outcome.bytes;
            files.push_back(fileJson(i, outcome.bytes));
            if (const int error = SaveManifest(manifestPath, manifest); error != 0 && manifestError == 0) {
                manifestError = error;
                job.Cancel();
            }
        };
        runProgress.StartAt(next);
        const int jobStatus = RunJob(job, c, operations);
        progress.Finish();
        if (manifestError != 0) {
            ManifestWriteFailed(manifestPath, manifestError, texts_);
            status = kExitLocalFile;
            break;
        }
        // Where the job stopped: the first item that failed, if any.
        size_t stopped = batch.size();
        for (size_t k = 0; k < job.outcome.items.size(); ++k) {
            if (IsFailure(job.outcome.items[k].result)) {
                stopped = k;
                break;
            }
        }
        if (stopped == batch.size()) {
            status = jobStatus;
            next += batch.size();
            continue;
        }
        ++failed;
        if (!OthersGoOn(job.outcome.items[stopped].result) || Interrupt::Requested()) {
            status = jobStatus;
            break;
        }
        next += stopped + 1;
    }
    if (status == kExitDone && failed > 0)
        status = kExitFailed;
    summary(fetched, failed, bytes);
    return status;
}

int Commands::CheckRestore() {
    if (options_.args.empty()) {
        Console::Get().Message("phonora: restore needs a DIR\nTry 'phonora --help'.");
        return kExitUsage;
    }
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
    if (PathTaken(JoinPath(dir, kManifestName)))
        manifestPath_ = JoinPath(dir, kManifestName);
    BackupManifest manifest;
    return manifestPath_.empty() ? kExitDone : LoadManifest(manifestPath_, texts_, manifest);
}

int Commands::Restore() {
    PhoneConnection &c = session_->connection();
    std::string manifestPath = manifestPath_;
    if (manifestPath.empty()) {
        const std::string own =
            JoinPath(JoinPath(options_.args[0], BackupFolderName(c.modelName(), c.imei())), kManifestName);
        std::vector<std::string> found;
        std::error_code error;
        for (const auto &entry : std::filesystem::directory_iterator(options_.args[0], error)) {
            const std::string candidate = JoinPath(entry.path().string(), kManifestName);
            if (PathTaken(candidate))
                found.push_back(candidate);
        }
        std::sort(found.begin(), found.end());
        if (PathTaken(own)) {
            manifestPath = own;
        } else if (found.size() == 1) {
            manifestPath = found.front();
        } else {
            std::string list;
            for (const std::string &f : found)
                list += "\n  " + EscapeForTerminal(FolderOf(f));
            Console::Get().Message(
                found.empty()
                    ? texts_.Fill("There is no backup in %1$s.", {std::string_view(options_.args[0])})
                    : texts_.Fill("%1$s holds the backups of several phones; name one of them:",
                                  {std::string_view(options_.args[0])}) +
                          list);
            return found.empty() ? kExitLocalFile : kExitUsage;
        }
    }
    const std::string folder = FolderOf(manifestPath);
    BackupManifest manifest;
    if (const int status = LoadManifest(manifestPath, texts_, manifest); status != kExitDone)
        return status;

    // The categories asked for (all of the backup's), as far as the phone has them.
    std::vector<int> categories;
    for (int n = kFirstCategory; n <= kLastCategory; ++n) {
        const bool wanted = asked_.empty()
                                ? std::any_of(manifest.entries.begin(), manifest.entries.end(),
                                              [n](const BackupEntry &e) { return e.category == n; })
                                : std::find(asked_.begin(), asked_.end(), n) != asked_.end();
        if (!wanted)
            continue;
        if (c.categoryMask() & (1u << n))
            categories.push_back(n);
        else
            Console::Get().Message(
                texts_.Fill("The mobile phone has no %1$s: they are not restored.", {CategoryWord(n)}));
    }
    std::vector<ListedObject> onPhone;
    if (const int status = ListCategories(c, categories, texts_, onPhone); status != kExitDone)
        return status;

    // What goes: entries whose file is there as it was saved and whose type
    // the phone can be told.
    std::vector<const BackupEntry *> restore;
    size_t failed = 0;
    for (const BackupEntry *e : PlanRestore(manifest, onPhone, categories)) {
        const std::string path = JoinPath(folder, e->file);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != e->bytes) {
            Console::Get().Message(
                texts_.Fill("%1$s is missing from the backup or is not as it was saved: it is not sent.",
                            {std::string_view(EscapeForTerminal(path))}));
            ++failed;
            continue;
        }
        if (GetTypeNameOfId(e->typeId) == nullptr) {
            Console::Get().Message(EscapeForTerminal(path) + ": " + texts_.Text("IDS_UNKNOWN_FORMAT"));
            ++failed;
            continue;
        }
        restore.push_back(e);
    }

    Json sent = Json::array();
    auto sentJson = [&](const BackupEntry &e) {
        return Json{{"category", CategoryWord(e.category)},
                    {"displayName", e.displayName},
                    {"nameHex", HexOfBytes(e.name)},
                    {"path", JoinPath(folder, e.file)}};
    };
    auto summary = [&](int status) {
        if (options_.json)
            PrintJson(
                Json{{"folder", folder}, {"dryRun", options_.dryRun}, {"sent", sent}, {"failed", failed}});
        else
            std::printf("%s %zu, failed %zu: %s\n", options_.dryRun ? "would send" : "sent", sent.size(),
                        failed, EscapeForTerminal(folder).c_str());
        return status != kExitDone ? status : failed > 0 ? kExitFailed : kExitDone;
    };
    if (options_.dryRun) {
        for (const BackupEntry *e : restore) {
            sent.push_back(sentJson(*e));
            if (!options_.json)
                std::printf("%s\n", EscapeForTerminal(JoinPath(folder, e->file)).c_str());
        }
        return summary(kExitDone);
    }
    if (restore.empty())
        return summary(kExitDone);

    ConsoleMessages messages;
    ConsoleProgress progress(ShowProgress(), true);
    ConsoleQuestions questions(false, false);
    TransferServices services{&progress, &questions, &messages, &texts_, &settings_};
    const TransferOperations &operations = DefaultOperations();
    auto provider = [&](TransferJob &, int32_t index, TransferItem &item) -> int32_t {
        if (index == 0)
            return static_cast<int32_t>(restore.size());
        const BackupEntry &e = *restore.at(static_cast<size_t>(std::abs(index) - 1));
        if (index < 0) {
            sent.push_back(sentJson(e));
            return 0;
        }
        item.displayName = e.displayName;
        item.path = JoinPath(folder, e.file);
        item.typeId = e.typeId;
        return 0;
    };
    TransferJob job = TransferJob::ForSend("", -1, "", 1, provider, services);
    job.exactBytes = true;
    const int status = RunJob(job, c, operations);
    progress.Finish();
    return summary(status);
}

}  // namespace phonora::cli
