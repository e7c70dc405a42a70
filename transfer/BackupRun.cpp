#include "transfer/BackupRun.h"

#include "base/LocalFiles.h"
#include "base/PathParts.h"
#include "transfer/ObjectListing.h"
#include "transfer/SendPlan.h"
#include "types/ObjectTypes.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>

namespace phonora {

void RunControl::Cancel() {
    std::lock_guard<std::mutex> guard(lock_);
    cancelled_ = true;
    if (job_ != nullptr)
        job_->Cancel();
}

bool RunControl::cancelled() const {
    std::lock_guard<std::mutex> guard(lock_);
    return cancelled_;
}

void RunControl::Attach(TransferJob *job) {
    std::lock_guard<std::mutex> guard(lock_);
    job_ = job;
    if (job != nullptr && cancelled_)
        job->Cancel();
}

namespace {

// Runs one job with the control bound to it.
TransferResult RunControlled(TransferJob &job, PhoneConnection &connection,
                             const TransferOperations &operations, RunControl *control) {
    if (control != nullptr)
        control->Attach(&job);
    const TransferResult result = RunTransfer(job, connection, operations);
    if (control != nullptr)
        control->Attach(nullptr);
    return result;
}

bool Cancelled(const RunControl *control) { return control != nullptr && control->cancelled(); }

// The manifest written in one step (a part file put in place): 0 or errno.
int SaveManifest(const std::string &path, const BackupManifest &manifest) {
    const std::string text = ManifestText(manifest);
    PartFile part(path);
    if (!part.Create() || !part.Write(reinterpret_cast<const uint8_t *>(text.data()), text.size()))
        return errno != 0 ? errno : EIO;
    return part.Commit(true) == PartFile::Put::Done ? 0 : errno != 0 ? errno : EIO;
}

// The job's progress as that of the whole run: object i of n, the bytes of
// the run, the time left for the run.
class RunProgress final : public TransferProgress {
public:
    RunProgress(TransferProgress *out, const std::vector<int64_t> &sizes) : out_(out), before_{0} {
        for (const int64_t s : sizes)
            before_.push_back(before_.back() + s);
    }
    // The next job starts with item `first` (0-based) of the run.
    void StartAt(size_t first) { first_ = first; }

    void OnProgress(const TransferStatus &status) override {
        if (out_ == nullptr)
            return;
        TransferStatus run = status;
        const size_t index = first_ + static_cast<size_t>(std::max(status.item, 1) - 1);
        const size_t items = before_.size() - 1;
        const int64_t before = before_[std::min(index, items)];
        const int64_t own = index < items ? before_[index + 1] - before : 0;
        run.item = static_cast<int32_t>(index + 1);
        run.items = static_cast<int32_t>(items);
        run.total = before_.back();
        run.done = before + std::min(status.done, own);
        out_->OnProgress(run);
    }

private:
    TransferProgress *out_;
    // The bytes of the run's objects before each one, then of all of them.
    std::vector<int64_t> before_;
    size_t first_ = 0;
};

// Whether a failed item lets the others go on: the phone refused or lacks
// that one object. A lost phone, a local file, a cancel end the run.
bool OthersGoOn(ItemResult result) {
    return result == ItemResult::Refused || result == ItemResult::NotOnPhone ||
           result == ItemResult::ProtocolError;
}

// The run's order: framed objects first, then the unframed vCards and
// vCalendars.
std::vector<size_t> FetchOrder(const BackupPlan &plan) {
    std::vector<size_t> order;
    for (const bool formats : {false, true}) {
        for (size_t i = 0; i < plan.fetch.size(); ++i) {
            if ((RetrievalKindOf(plan.sources[i].category) == RetrievalKind::Formats) == formats)
                order.push_back(i);
        }
    }
    return order;
}

// The category folders and the manifest as planned (new objects pending,
// gone ones marked), before any object is fetched. False with the outcome's
// end set when one cannot be written.
bool PrepareFolder(const std::string &folder, const std::vector<int> &categories,
                   const BackupManifest &manifest, bool manifestChanged, BackupOutcome &outcome) {
    for (const int n : categories) {
        std::error_code error;
        const std::string path = JoinPath(folder, CategoryWord(n));
        std::filesystem::create_directories(path, error);
        if (error) {
            outcome.end = BackupOutcome::End::FolderFailed;
            outcome.path = path;
            outcome.error = error.value();
            return false;
        }
    }
    RemoveStaleParts(folder);
    const std::string manifestPath = JoinPath(folder, kManifestName);
    if (manifestChanged || !PathTaken(manifestPath)) {
        if (const int error = SaveManifest(manifestPath, manifest); error != 0) {
            outcome.end = BackupOutcome::End::ManifestFailed;
            outcome.path = manifestPath;
            outcome.error = error;
            return false;
        }
    }
    return true;
}

// The fetches of a planned run; the manifest is written after each object.
class BackupFetches {
public:
    BackupFetches(PhoneConnection &connection, BackupRequest &request, BackupPlan &plan,
                  std::vector<size_t> order, BackupOutcome &outcome)
        : connection_(connection),
          request_(request),
          plan_(plan),
          order_(std::move(order)),
          outcome_(outcome),
          progress_(request.services.progress, Sizes()) {
        services_ = request.services;
        services_.progress = &progress_;
    }

    void Run() {
        size_t next = 0;  // the run's next object, in `order_`
        while (next < order_.size()) {
            // One job from `next` to the end; a failure that lets the
            // others go on starts the next one after it.
            const std::optional<size_t> stopped = RunBatch(next, order_.size());
            if (outcome_.end != BackupOutcome::End::Done)
                return;
            next = stopped ? next + *stopped + 1 : order_.size();
        }
    }

private:
    std::vector<int64_t> Sizes() const {
        std::vector<int64_t> sizes;
        for (const size_t i : order_)
            sizes.push_back(plan_.sources[i].object.size);
        return sizes;
    }
    void Saved(size_t i, const ItemOutcome &item, TransferJob &job) {
        const std::string &folder = request_.folder;
        RecordSaved(request_.manifest.entries[plan_.entryOf[i]], plan_.sources[i], folder,
                    item.written.front(), item.bytes);
        outcome_.files.push_back({plan_.sources[i], plan_.fetch[i].path, item.bytes});
        outcome_.bytes += item.bytes;
        const std::string manifestPath = JoinPath(folder, kManifestName);
        if (const int error = SaveManifest(manifestPath, request_.manifest);
            error != 0 && manifestError_ == 0) {
            manifestError_ = error;
            job.Cancel();
        }
    }
    // Fetches order_[from, end): the index (from `from`) of the object whose
    // failure stopped the job, if one did.
    std::optional<size_t> RunBatch(size_t from, size_t end) {
        std::vector<RetrievalItem> items;
        for (size_t k = from; k < end; ++k)
            items.push_back(plan_.fetch[order_[k]]);
        TransferJob job = TransferJob::ForRetrieve(std::move(items), services_);
        job.exactBytes = true;
        job.onItemDone = [&](size_t k, const ItemOutcome &item) {
            if (item.result == ItemResult::Done && !item.written.empty())
                Saved(order_[from + k], item, job);
        };
        progress_.StartAt(from);
        const TransferResult result = RunControlled(job, connection_, DefaultOperations(), request_.control);
        if (manifestError_ != 0) {
            outcome_.end = BackupOutcome::End::ManifestFailed;
            outcome_.path = JoinPath(request_.folder, kManifestName);
            outcome_.error = manifestError_;
            return std::nullopt;
        }
        for (size_t k = 0; k < job.outcome.items.size(); ++k) {
            if (!IsFailure(job.outcome.items[k].result))
                continue;
            ++outcome_.failed;
            if (!OthersGoOn(job.outcome.items[k].result) || Cancelled(request_.control))
                Stop(result, job);
            return k;
        }
        if (result != TR_DONE)
            Stop(result, job);
        return std::nullopt;
    }
    void Stop(TransferResult result, TransferJob &job) {
        outcome_.end = BackupOutcome::End::Stopped;
        outcome_.stopped = {result, job.outcome};
    }

    PhoneConnection &connection_;
    BackupRequest &request_;
    BackupPlan &plan_;
    std::vector<size_t> order_;
    BackupOutcome &outcome_;
    RunProgress progress_;
    TransferServices services_;
    int manifestError_ = 0;
};

}  // namespace

BackupOutcome RunBackup(PhoneConnection &connection, BackupRequest request) {
    BackupOutcome outcome;
    const std::vector<int> categories = CategoriesToBackUp(connection);
    outcome.listing = ListCategories(connection, categories, [&] { return Cancelled(request.control); });
    if (outcome.listing.end != CategoryListing::End::Whole) {
        outcome.end = BackupOutcome::End::ListingEnded;
        return outcome;
    }
    BackupPlan plan = PlanBackup(request.manifest, outcome.listing.objects, categories, request.folder);
    outcome.skipped = plan.unchanged;
    outcome.gone = plan.gone;
    const std::vector<size_t> order = FetchOrder(plan);
    if (request.dryRun) {
        for (const size_t i : order) {
            outcome.files.push_back({plan.sources[i], plan.fetch[i].path, plan.sources[i].object.size});
            outcome.bytes += plan.sources[i].object.size;
        }
        return outcome;
    }
    if (!PrepareFolder(request.folder, categories, request.manifest, plan.changed, outcome))
        return outcome;
    BackupFetches(connection, request, plan, order, outcome).Run();
    return outcome;
}

namespace {

// The categories to restore (those asked for, or every one the backup
// holds), and those of them the phone does not have.
void RestoreCategories(const std::vector<int> &phone, const RestoreRequest &request,
                       std::vector<int> &categories, std::vector<int> &missing) {
    const std::vector<BackupEntry> &entries = request.manifest->entries;
    for (int n = kFirstCategory; n <= kLastCategory; ++n) {
        const bool wanted =
            request.asked.empty()
                ? std::any_of(entries.begin(), entries.end(),
                              [n](const BackupEntry &e) { return e.category == n; })
                : std::find(request.asked.begin(), request.asked.end(), n) != request.asked.end();
        if (!wanted)
            continue;
        if (std::find(phone.begin(), phone.end(), n) != phone.end())
            categories.push_back(n);
        else
            missing.push_back(n);
    }
}

// Whether the phone refused every storage name of `category`: it has no
// such store.
bool EveryNameRefused(const PhoneConnection &connection, const CategoryListing &listing, int category) {
    const std::vector<std::string> names = PhoneNamesToList(connection, category);
    return !names.empty() && std::all_of(names.begin(), names.end(), [&](const std::string &name) {
        return name == "PHOTO" ||
               std::any_of(listing.refused.begin(), listing.refused.end(), [&](const RefusedStore &r) {
                   return r.category == category && r.phoneName == name;
               });
    });
}

// Why an entry cannot be sent, if it cannot.
std::optional<RestoreOutcome::Reason> CannotSend(const BackupEntry &e, const std::string &path,
                                                 const CategoryListing &listing) {
    if (listing.Incomplete(e.category))
        return RestoreOutcome::Reason::ListingIncomplete;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != e.bytes)
        return RestoreOutcome::Reason::FileChanged;
    if (GetTypeNameOfId(e.typeId) == nullptr)
        return RestoreOutcome::Reason::UnknownType;
    return std::nullopt;
}

// Sends the entries to the phone, one job; `sent` gets those sent.
void SendEntries(PhoneConnection &connection, const RestoreRequest &request,
                 const std::vector<const BackupEntry *> &entries, RestoreOutcome &outcome) {
    std::vector<SendFile> files;
    files.reserve(entries.size());
    for (const BackupEntry *e : entries)
        files.push_back(SendFile{JoinPath(request.folder, e->file), e->displayName, e->typeId, e->category});
    TransferJob job = TransferJob::ForSend(PlanSend(files, SendPurpose::ExactCopies), request.services);
    job.onItemDone = [&](size_t index, const ItemOutcome &item) {
        if (item.result == ItemResult::Done)
            outcome.sent.push_back(entries.at(index));
    };
    const TransferResult result = RunControlled(job, connection, DefaultOperations(), request.control);
    if (result != TR_DONE || job.outcome.failure() != nullptr) {
        outcome.end = RestoreOutcome::End::Stopped;
        outcome.stopped = {result, job.outcome};
    }
}

// Whether the phone holds an object of that name and type in any category:
// it files an upload under a category of its own choosing among those of
// the type (a ringtone may come back among the sounds).
bool FiledElsewhere(const BackupEntry &e, const CategoryListing &listing) {
    return std::any_of(listing.objects.begin(), listing.objects.end(), [&e](const ListedObject &o) {
        return o.object.name == e.name && o.object.typeId == e.typeId;
    });
}

}  // namespace

RestoreOutcome RunRestore(PhoneConnection &connection, const RestoreRequest &request) {
    RestoreOutcome outcome;
    const std::vector<int> phone = CategoriesToBackUp(connection);
    std::vector<int> categories;
    RestoreCategories(phone, request, categories, outcome.missing);
    // Every category is listed: an object sent back may be filed elsewhere.
    outcome.listing = ListCategories(connection, phone, [&] { return Cancelled(request.control); });
    if (outcome.listing.end != CategoryListing::End::Whole) {
        outcome.end = RestoreOutcome::End::ListingEnded;
        return outcome;
    }
    std::erase_if(categories, [&](int n) {
        if (!EveryNameRefused(connection, outcome.listing, n))
            return false;
        outcome.missing.push_back(n);
        return true;
    });
    std::sort(outcome.missing.begin(), outcome.missing.end());

    // What goes: entries whose file is there as it was saved and whose type
    // the phone can be told.
    std::vector<const BackupEntry *> restore;
    for (const BackupEntry *e : PlanRestore(*request.manifest, outcome.listing.objects, categories)) {
        if (FiledElsewhere(*e, outcome.listing))
            continue;
        const std::string path = JoinPath(request.folder, e->file);
        if (const auto reason = CannotSend(*e, path, outcome.listing))
            outcome.notSent.push_back({e, path, *reason});
        else
            restore.push_back(e);
    }
    if (request.dryRun)
        outcome.sent = restore;
    else if (!restore.empty())
        SendEntries(connection, request, restore, outcome);
    return outcome;
}

}  // namespace phonora
