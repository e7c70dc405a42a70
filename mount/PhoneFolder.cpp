// Serves the phone's object stores as a FUSE file system. The root holds one folder per category
// enabled in categoryMask plus a .refresh file, and each folder lists that category's objects
// under unique file names. Files can be read, created and deleted but never changed. Names and
// sizes come from a per-folder listing kept until DropListings clears it. Reading fetches the
// whole object into a numbered file in cacheFolder, shared by concurrent readers through a Cached
// record and a condition variable. A created file is written to a temporary file and sent on its
// first flush that finds bytes. lock_ guards the shared maps and flags, each folder's own mutex
// serialises its listing, and phone work runs outside lock_. ServePhoneFolder mounts with up to
// eight threads and blocks until unmount.
#define FUSE_USE_VERSION 312
#include "mount/PhoneFolder.h"

#include "base/PathParts.h"
#include "base/Spawn.h"
#include "protocol/ProtocolError.h"
#include "transfer/DownloadObject.h"
#include "transfer/CategoryListing.h"
#include "transfer/ObjectListing.h"
#include "transfer/PhoneNames.h"
#include "transfer/SendPlan.h"
#include "transfer/TransferErrors.h"
#include "transfer/TransferPlan.h"
#include "transfer/TransferRunner.h"
#include "types/ObjectTypes.h"

#include <fuse.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <vector>


namespace phonora {
namespace {

// Opening this file drops every folder's listing, and reading it gives no bytes.
constexpr const char *kRefreshName = ".refresh";

// The cache's name for an object: another size or type is another object.
std::string CacheKey(const ListedObject &object) {
    // The fields are joined with NUL separators and start with the category word, so DropCopies
    // can pick out one category's copies by the prefix word followed by NUL.
    return std::string(CategoryWord(object.category)) + '\0' + object.object.name + '\0' +
           std::to_string(object.object.size) + '\0' + object.object.typeName;
}

// A path of the mount: the top folder, a category's folder, a file in it, or
// the refresh file.
struct Where {
    enum Kind { Top, Folder, File, Refresh, Nowhere } kind = Nowhere;
    int category = 0;
    std::string name;  // the file's name
};

class PhoneFolder {
public:
    // A folder exists only for a category whose bit is set and which lies in
    // kFirstCategory..kLastCategory; a mask of 0x6 gives folders for categories 1 and 2 when both
    // are in range. The set of keys never changes after this, so later lookups only read the map's
    // structure.
    PhoneFolder(MountHost &host, const MountOptions &options)
        : host_(host), options_(options), mounted_(std::time(nullptr)) {
        for (int n = kFirstCategory; n <= kLastCategory; ++n) {
            if (options.categoryMask & (1u << n))
                folders_[n].category = n;
        }
    }

    // The instance that ServePhoneFolder passed to fuse_new and OpInit returns as private data.
    static PhoneFolder &Self() { return *static_cast<PhoneFolder *>(fuse_get_context()->private_data); }

    int GetAttr(const char *path, struct stat *st);
    int ReadDir(const char *path, void *buffer, fuse_fill_dir_t fill);
    int Open(const char *path, fuse_file_info *fi);
    int Create(const char *path, fuse_file_info *fi);
    int Read(char *buffer, size_t size, off_t offset, fuse_file_info *fi);
    int Write(const char *buffer, size_t size, off_t offset, fuse_file_info *fi);
    int Flush(fuse_file_info *fi);
    int Release(fuse_file_info *fi);
    int Truncate(const char *path, off_t size, fuse_file_info *fi);
    int Unlink(const char *path);
    // Used by chmod, chown and utimens to accept those calls on files still being written.
    bool IsNewFile(const char *path) {
        std::lock_guard<std::mutex> guard(lock_);
        return newFiles_.count(path) != 0;
    }

private:
    // A listed object paired with the file name it has in the mount.
    struct Entry {
        std::string file;
        ListedObject object;
    };
    // byName maps a file name to its index in entries. Both are rebuilt together under lock_ by
    // Listed.
    struct Folder {
        int category = 0;
        std::mutex listing;  // one listing of the folder at a time
        bool listed = false;
        std::vector<Entry> entries;
        std::map<std::string, size_t> byName;
    };
    // An object's bytes in the cache, shared by its readers.
    // Served only while it is the phone's object as it is now: fetched
    // from the phone of this connection, after the folder's last listing,
    // with no write or delete since (a listing drops the folder's copies).
    struct Cached {
        enum class State { Fetching, Ready, Failed } state = State::Fetching;
        int error = 0;
        std::string path;
        int64_t bytes = 0;
        uint64_t generation = 0;  // the phone it was fetched from
    };
    // A file being written, sent when it is closed.
    struct NewFile {
        std::string path;  // in the mount
        std::string name;  // the object's name: the file's without its extension
        int32_t typeId = -1;
        std::string temp;
        int fd = -1;
        bool sent = false;
        int failed = 0;  // the errno of a failed sending, given again
    };
    // One open file: either a cached object's descriptor, a shared new file, or the refresh file.
    // The new file is shared by every handle that has it open.
    struct Handle {
        int fd = -1;  // a cached object's file
        std::shared_ptr<NewFile> file;
        bool refresh = false;
    };

    Where Parse(const char *path) const;
    // The folder's entries, listed from the phone if they are not kept.
    // 0 or an errno.
    int Listed(Folder &folder);
    // The listed object `name` of a folder, copied; false when none.
    bool Find(Folder &folder, const std::string &name, Entry &entry);
    // The object a path names, its folder listed first: 0, or the errno
    // (ENOENT when the folder has no such object).
    int Lookup(const Where &where, Entry &entry);
    void DropListings();
    // Drops the fetched copies of a category (lock_ held): they may be
    // older than what a new listing shows. Readers holding one keep its file.
    void DropCopies(int category);
    // The errno of a failed outcome (the host hears of a lost phone).
    int ErrnoOf(const ItemOutcome &outcome);
    int Fetch(const Entry &entry, std::shared_ptr<Cached> &cached);
    int Send(NewFile &file);
    uint64_t AddHandle(Handle handle);
    std::shared_ptr<Handle> HandleOf(fuse_file_info *fi);
    // Fills a stat with the mount's owner and the mount time. Only the mode and size differ from
    // one entry to the next.
    void Fill(struct stat *st, mode_t mode, off_t size) const;

    MountHost &host_;
    MountOptions options_;
    time_t mounted_;  // the time every entry shows: the phone keeps none
    std::mutex lock_;
    std::condition_variable fetched_;
    std::map<int, Folder> folders_;
    std::map<std::string, std::shared_ptr<Cached>> cache_;
    std::map<std::string, std::shared_ptr<NewFile>> newFiles_;
    std::map<uint64_t, std::shared_ptr<Handle>> handles_;
    uint64_t epoch_ = 0;  // counts the changes that drop the listings
    // Handle ids start at 1 and are never reused while the mount lasts.
    uint64_t nextHandle_ = 1;
    // Numbers both fetched copies and new-file temporaries, so no two files in cacheFolder share a
    // name.
    uint64_t nextCacheFile_ = 1;
};

// Splits off the first component. For a category word w: "/w" is a Folder, "/w/a.jpg" is a File
// named "a.jpg", and "/w/" and "/w/a/b" are Nowhere. A word with no folder leaves category at 0
// and gives Nowhere.
Where PhoneFolder::Parse(const char *path) const {
    std::string p(path);
    Where where;
    if (p == "/") {
        where.kind = Where::Top;
        return where;
    }
    if (p == std::string("/") + kRefreshName) {
        where.kind = Where::Refresh;
        return where;
    }
    const size_t slash = p.find('/', 1);
    const std::string word = p.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    // Only categories that have a folder are matched, so the word of a disabled category is
    // Nowhere.
    for (const auto &[n, folder] : folders_) {
        if (word == CategoryWord(n))
            where.category = n;
    }
    if (where.category == 0)
        return where;
    if (slash == std::string::npos) {
        where.kind = Where::Folder;
        return where;
    }
    where.name = p.substr(slash + 1);
    where.kind =
        where.name.empty() || where.name.find('/') != std::string::npos ? Where::Nowhere : Where::File;
    return where;
}

void PhoneFolder::Fill(struct stat *st, mode_t mode, off_t size) const {
    std::memset(st, 0, sizeof *st);
    st->st_mode = mode;
    st->st_nlink = S_ISDIR(mode) ? 2 : 1;
    st->st_uid = options_.uid;
    st->st_gid = options_.gid;
    st->st_size = size;
    st->st_blksize = 4096;
    // Counts 512-byte blocks rounded up: a size of 1000 gives 2.
    st->st_blocks = (size + 511) / 512;
    st->st_atime = st->st_mtime = st->st_ctime = mounted_;
}

// Maps a failed item to an errno. PhoneLost also tells the host, and a refusal for lack of memory
// becomes ENOSPC so writers see a full disk.
int PhoneFolder::ErrnoOf(const ItemOutcome &outcome) {
    switch (outcome.result) {
    case ItemResult::PhoneLost:
        host_.PhoneLost();
        return EIO;
    case ItemResult::NotOnPhone:
        return ENOENT;
    case ItemResult::LocalFileError:
        return outcome.error != 0 ? outcome.error : EIO;
    case ItemResult::Refused:
        return outcome.code == ProtocolError::NotEnoughMemory ? ENOSPC : EIO;
    default:
        return EIO;
    }
}

int PhoneFolder::Listed(Folder &folder) {
    // Held through the whole phone listing, so concurrent callers for this folder wait and then
    // find it already listed. lock_ is released for the phone work.
    std::lock_guard<std::mutex> listing(folder.listing);
    uint64_t epoch = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (folder.listed)
            return 0;
        // Taken before asking the phone, so a DropListings that runs during the listing is noticed
        // at the end.
        epoch = epoch_;
    }
    const std::shared_ptr<PhoneConnection> phone = host_.Phone();
    if (!phone)
        return EIO;
    const int category = folder.category;
    // Asks the phone about this folder's category only.
    const CategoryListing listed = ListCategories(*phone, std::span<const int>(&category, 1));
    for (const RefusedStore &r : listed.refused)
        host_.Log("the phone has no store " + r.phoneName + " (" + CategoryWord(r.category) + "): it is skipped");
    for (const UnreadableLine &l : listed.unreadable)
        host_.Log(std::string("an object line could not be read and is skipped (") + CategoryWord(l.category) +
                  "): " + HexOfBytes(l.bytes));
    // An incomplete listing installs nothing: the old entries and the listed flag stay as they
    // were, and the caller gets EIO. An end that is neither Whole nor Failed is reported as
    // NoReply.
    if (listed.end != CategoryListing::End::Whole) {
        const int32_t code =
            listed.end == CategoryListing::End::Failed ? listed.code : int32_t{ProtocolError::NoReply};
        if (ResultOfCode(code) == ItemResult::PhoneLost)
            host_.PhoneLost();
        const TransferServices services = host_.Services();
        ShowProtocolError(code, Operation::Listing, std::string(), false, *services.texts,
                          *services.messages);
        return EIO;
    }
    // The names `phonora get` gives, unique within the folder.
    const std::vector<RetrievalItem> plan = PlanRetrieval(listed.objects, "");
    std::lock_guard<std::mutex> guard(lock_);
    // Fetched copies may predate this listing, so they are dropped before the new entries go in.
    DropCopies(folder.category);
    folder.entries.clear();
    folder.byName.clear();
    // Pairs plan[i] with listed.objects[i], so it relies on PlanRetrieval keeping the objects'
    // order and count.
    for (size_t i = 0; i < plan.size(); ++i) {
        folder.byName[plan[i].path] = folder.entries.size();
        folder.entries.push_back({plan[i].path, listed.objects[i]});
    }
    // A change on the phone during the listing: the next look lists again.
    folder.listed = epoch == epoch_;
    return 0;
}

bool PhoneFolder::Find(Folder &folder, const std::string &name, Entry &entry) {
    // The entry is copied under lock_ so it stays valid after a later listing clears entries.
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = folder.byName.find(name);
    if (it == folder.byName.end())
        return false;
    entry = folder.entries[it->second];
    return true;
}

int PhoneFolder::Lookup(const Where &where, Entry &entry) {
    // Parse gives a category only when its folder exists, so at() finds it for every File path.
    Folder &folder = folders_.at(where.category);
    if (const int error = Listed(folder); error != 0)
        return error;
    return Find(folder, where.name, entry) ? 0 : ENOENT;
}

void PhoneFolder::DropCopies(int category) {
    const std::string prefix = std::string(CategoryWord(category)) + '\0';
    for (auto it = cache_.begin(); it != cache_.end();) {
        // Copies still being fetched are kept. Unlinking only removes the name, so a reader that
        // already opened the copy keeps its data.
        if (it->first.starts_with(prefix) && it->second->state == Cached::State::Ready) {
            ::unlink(it->second->path.c_str());
            it = cache_.erase(it);
        } else {
            ++it;
        }
    }
}

void PhoneFolder::DropListings() {
    std::lock_guard<std::mutex> guard(lock_);
    // Raising epoch_ makes a listing in progress leave its folder unlisted, so the next look lists
    // again.
    ++epoch_;
    for (auto &[n, folder] : folders_)
        folder.listed = false;
}

int PhoneFolder::GetAttr(const char *path, struct stat *st) {
    const Where where = Parse(path);
    switch (where.kind) {
    case Where::Top:
    case Where::Folder:
        // Folders and the top folder are answered without asking the phone.
        Fill(st, S_IFDIR | 0755, 0);
        return 0;
    case Where::Refresh:
        Fill(st, S_IFREG | 0444, 0);
        return 0;
    case Where::Nowhere:
        return -ENOENT;
    case Where::File:
        break;
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (const auto it = newFiles_.find(path); it != newFiles_.end()) {
            // own is zeroed, so a failed fstat reports a size of 0.
            struct stat own {};
            ::fstat(it->second->fd, &own);
            Fill(st, S_IFREG | 0644, own.st_size);
            return 0;
        }
    }
    Entry entry;
    // Stat on an object lists its folder first if needed, so it can reach the phone.
    if (const int error = Lookup(where, entry); error != 0)
        return -error;
    off_t size = entry.object.object.size;
    {
        // Once fetched, the size of what the phone really sent.
        std::lock_guard<std::mutex> guard(lock_);
        if (const auto it = cache_.find(CacheKey(entry.object));
            it != cache_.end() && it->second->state == Cached::State::Ready)
            size = it->second->bytes;
    }
    Fill(st, S_IFREG | 0644, size);
    return 0;
}

// "." gets full attributes and ".." none. The top folder lists category folders without asking the
// phone, while a category folder is listed first.
int PhoneFolder::ReadDir(const char *path, void *buffer, fuse_fill_dir_t fill) {
    const Where where = Parse(path);
    struct stat st {};
    Fill(&st, S_IFDIR | 0755, 0);
    fill(buffer, ".", &st, 0, FUSE_FILL_DIR_PLUS);
    fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    if (where.kind == Where::Top) {
        for (const auto &[n, folder] : folders_)
            fill(buffer, CategoryWord(n), &st, 0, FUSE_FILL_DIR_PLUS);
        return 0;
    }
    if (where.kind != Where::Folder)
        return -ENOTDIR;
    Folder &folder = folders_.at(where.category);
    if (const int error = Listed(folder); error != 0)
        return -error;
    std::lock_guard<std::mutex> guard(lock_);
    for (const Entry &entry : folder.entries) {
        Fill(&st, S_IFREG | 0644, entry.object.object.size);
        fill(buffer, entry.file.c_str(), &st, 0, FUSE_FILL_DIR_PLUS);
    }
    const std::string prefix = std::string("/") + CategoryWord(where.category) + "/";
    for (const auto &[name, file] : newFiles_) {
        // New files appear after the listed objects with size 0, unless an object of the same name
        // is already listed.
        if (name.starts_with(prefix) && !folder.byName.count(name.substr(prefix.size()))) {
            Fill(&st, S_IFREG | 0644, 0);
            fill(buffer, name.substr(prefix.size()).c_str(), &st, 0, static_cast<fuse_fill_dir_flags>(0));
        }
    }
    return 0;
}

uint64_t PhoneFolder::AddHandle(Handle handle) {
    std::lock_guard<std::mutex> guard(lock_);
    const uint64_t id = nextHandle_++;
    handles_[id] = std::make_shared<Handle>(std::move(handle));
    return id;
}

// Returns a shared_ptr, so a Release on another thread cannot free a handle still being read or
// written.
std::shared_ptr<PhoneFolder::Handle> PhoneFolder::HandleOf(fuse_file_info *fi) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = handles_.find(fi->fh);
    return it == handles_.end() ? nullptr : it->second;
}

// Either joins a fetch or copy already in the cache, or claims the key with a Fetching record,
// fetches without lock_ held, then marks it Ready or Failed and wakes every waiter. The phone is
// taken before lock_ so the connection lookup never runs under it.
int PhoneFolder::Fetch(const Entry &entry, std::shared_ptr<Cached> &cached) {
    const std::string key = CacheKey(entry.object);
    const std::shared_ptr<PhoneConnection> phone = host_.Phone();
    std::unique_lock<std::mutex> guard(lock_);
    auto it = cache_.find(key);
    if (it != cache_.end() && it->second->state == Cached::State::Ready && phone &&
        it->second->generation != phone->generation()) {
        // Fetched from the phone of an earlier connection: not served once
        // the phone is back (while it is away, what was fetched is served).
        ::unlink(it->second->path.c_str());
        cache_.erase(it);
        it = cache_.end();
    }
    if (it != cache_.end()) {
        cached = it->second;
        // Another reader's fetch: wait for it.
        fetched_.wait(guard, [&] { return cached->state != Cached::State::Fetching; });
        if (cached->state == Cached::State::Ready)
            return 0;
        return cached->error;
    }
    cached = std::make_shared<Cached>();
    // The copy's file is named by a counter, not by the object, so names never clash.
    cached->path = options_.cacheFolder + "/" + std::to_string(nextCacheFile_++);
    cache_[key] = cached;
    guard.unlock();

    int error = 0;
    int64_t bytes = 0;
    uint64_t generation = 0;
    if (!phone) {
        error = EIO;
    } else {
        RetrievalItem item;
        item.category = entry.object.category;
        item.objectName = entry.object.object.name;
        item.displayName = entry.object.displayName;
        item.typeId = entry.object.object.typeId;
        item.size = entry.object.object.size;
        item.path = cached->path;
        TransferJob job = TransferJob::ForRetrieve({item}, host_.Services());
        job.exactBytes = true;
        // The generation is recorded with the copy, so a later connection can tell copies from the
        // earlier one apart.
        generation = phone->generation();
        const TransferResult result = RunTransfer(job, *phone, DefaultOperations(), generation);
        if (result == TR_PHONE_LOST) {
            host_.PhoneLost();
            error = EIO;
        } else if (const ItemOutcome *failure = job.outcome.failure()) {
            error = ErrnoOf(*failure);
        } else if (result != TR_DONE || job.outcome.items.empty()) {
            error = EIO;
        } else {
            // The bytes actually received are stored, and GetAttr reports them in place of the
            // listed size.
            bytes = job.outcome.items.front().bytes;
        }
    }

    guard.lock();
    if (error == 0) {
        cached->state = Cached::State::Ready;
        cached->bytes = bytes;
        cached->generation = generation;
    } else {
        // Nothing kept: the next reader asks the phone again.
        cached->state = Cached::State::Failed;
        cached->error = error;
        // A failed fetch is removed from the cache, so a waiter gets the error once and the next
        // open tries the phone again.
        cache_.erase(key);
        ::unlink(cached->path.c_str());
    }
    fetched_.notify_all();
    return error;
}

int PhoneFolder::Open(const char *path, fuse_file_info *fi) {
    const Where where = Parse(path);
    // Opening .refresh drops the listings, and its handle reads as empty.
    if (where.kind == Where::Refresh) {
        DropListings();
        fi->fh = AddHandle(Handle{-1, nullptr, true});
        return 0;
    }
    if (where.kind != Where::File)
        return where.kind == Where::Nowhere ? -ENOENT : -EISDIR;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (const auto it = newFiles_.find(path); it != newFiles_.end()) {
            // The file being written, opened again by its writer.
            fi->fh = nextHandle_++;
            handles_[fi->fh] = std::make_shared<Handle>(Handle{-1, it->second, false});
            return 0;
        }
    }
    // An object's bytes are the phone's: read only.
    if ((fi->flags & O_ACCMODE) != O_RDONLY || (fi->flags & O_TRUNC))
        return -EPERM;
    Entry entry;
    if (const int error = Lookup(where, entry); error != 0)
        return -error;
    std::shared_ptr<Cached> cached;
    if (const int error = Fetch(entry, cached); error != 0)
        return -error;
    // The handle gets its own descriptor, so dropping or unlinking the cache entry later does not
    // cut off this reader.
    const int fd = ::open(cached->path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    fi->fh = AddHandle(Handle{fd, nullptr, false});
    return 0;
}

int PhoneFolder::Create(const char *path, fuse_file_info *fi) {
    const Where where = Parse(path);
    // A file may be created only inside a category folder. The top folder and .refresh give EPERM,
    // anything else ENOENT.
    if (where.kind != Where::File)
        return where.kind == Where::Top || where.kind == Where::Refresh ? -EPERM : -ENOENT;
    Folder &folder = folders_.at(where.category);
    if (const int error = Listed(folder); error != 0)
        return -error;
    Entry existing;
    if (Find(folder, where.name, existing))
        return -EPERM;  // an object's bytes are never replaced

    // The type from the extension, and it must belong in this folder.
    const std::string extension = AsciiLower(ExtensionOf(where.name));
    // The extension is lowercase ASCII, so widening it byte by byte keeps it intact.
    const std::wstring wide(extension.begin(), extension.end());
    const int32_t typeId = extension.empty() ? -1 : GetTypeIdFromExtension(wide.c_str());
    bool belongs = false;
    for (const ObjectType &type : GetObjectTypes()) {
        if (type.id != typeId)
            continue;
        // A type's categories are packed in 4-bit fields, lowest first: 0x312 lists categories 2,
        // 1 and 3. The loop stops once no fields remain or a match is found.
        for (uint32_t c = type.categories; c != 0 && !belongs; c >>= 4)
            belongs = static_cast<int>(c & 0xF) == where.category;
        break;
    }
    if (typeId == -1 || !belongs) {
        host_.Log(where.name + ": " +
                  (typeId == -1 ? host_.Services().texts->Text("IDS_UNKNOWN_FORMAT")
                                : std::string("this kind of file does not belong in ") +
                                      CategoryWord(where.category)));
        return -ENOTSUP;
    }
    auto file = std::make_shared<NewFile>();
    file->path = path;
    file->name = WithoutExtension(where.name);
    file->typeId = typeId;
    std::lock_guard<std::mutex> guard(lock_);
    // A second create of the same path while the first is open gets EEXIST.
    if (newFiles_.count(path))
        return -EEXIST;
    file->temp = options_.cacheFolder + "/new-" + std::to_string(nextCacheFile_++);
    // O_EXCL with mode 0600 creates a fresh temporary file only the mount's owner can read.
    file->fd = ::open(file->temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (file->fd < 0)
        return -errno;
    newFiles_[path] = file;
    fi->fh = nextHandle_++;
    handles_[fi->fh] = std::make_shared<Handle>(Handle{-1, file, false});
    return 0;
}

int PhoneFolder::Read(char *buffer, size_t size, off_t offset, fuse_file_info *fi) {
    const std::shared_ptr<Handle> handle = HandleOf(fi);
    if (!handle)
        return -EBADF;
    // The refresh file always reads as empty.
    if (handle->refresh)
        return 0;
    // A new file reads from its temporary file, and an object from its cached copy.
    const int fd = handle->file ? handle->file->fd : handle->fd;
    const ssize_t n = ::pread(fd, buffer, size, offset);
    return n < 0 ? -errno : static_cast<int>(n);
}

int PhoneFolder::Write(const char *buffer, size_t size, off_t offset, fuse_file_info *fi) {
    const std::shared_ptr<Handle> handle = HandleOf(fi);
    if (!handle || !handle->file)
        return -EPERM;
    // Once sent, the file's bytes belong to the phone, so further writes are refused.
    if (handle->file->sent)
        return -EPERM;  // on the phone now: its bytes are the phone's
    const ssize_t n = ::pwrite(handle->file->fd, buffer, size, offset);
    return n < 0 ? -errno : static_cast<int>(n);
}

// Works by path and only on new files not yet sent.
int PhoneFolder::Truncate(const char *path, off_t size, fuse_file_info *) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = newFiles_.find(path);
    if (it == newFiles_.end() || it->second->sent)
        return -EPERM;
    return ::ftruncate(it->second->fd, size) == 0 ? 0 : -errno;
}

int PhoneFolder::Send(NewFile &file) {
    const std::shared_ptr<PhoneConnection> phone = host_.Phone();
    if (!phone)
        return EIO;
    // The object is sent under the file's name without its extension, with the type found at
    // create time.
    TransferJob job = TransferJob::ForSend(PlanSend({SendFile{file.temp, file.name, file.typeId}}), host_.Services());
    const TransferResult result = RunTransfer(job, *phone, DefaultOperations());
    // Listings are dropped whatever the outcome, since the phone may list the object under another
    // name.
    DropListings();  // the object may be listed under another name
    if (result == TR_PHONE_LOST) {
        host_.PhoneLost();
        return EIO;
    }
    if (const ItemOutcome *failure = job.outcome.failure())
        return ErrnoOf(*failure);
    return result == TR_DONE ? 0 : EIO;
}

int PhoneFolder::Flush(fuse_file_info *fi) {
    const std::shared_ptr<Handle> handle = HandleOf(fi);
    // Flushing an object's or the refresh file's handle does nothing.
    if (!handle || !handle->file)
        return 0;
    NewFile &file = *handle->file;
    struct stat st {};
    // Sent once, when it has its bytes (an empty file is no object).
    if (file.sent || file.failed != 0 || ::fstat(file.fd, &st) != 0 || st.st_size == 0)
        return -file.failed;
    const int error = Send(file);
    if (error != 0) {
        file.failed = error;
        host_.Log(file.path + ": not sent to the phone (" + std::strerror(error) + ")");
    }
    file.sent = error == 0;
    return -error;
}

int PhoneFolder::Release(fuse_file_info *fi) {
    std::shared_ptr<Handle> handle;
    {
        std::lock_guard<std::mutex> guard(lock_);
        const auto it = handles_.find(fi->fh);
        if (it == handles_.end())
            return 0;
        handle = it->second;
        handles_.erase(it);
        // The NewFile and its temporary file live until the last handle sharing them closes. A
        // file that was never sent then disappears from the mount.
        if (handle->file) {
            bool open = false;
            for (const auto &[id, other] : handles_)
                open = open || other->file == handle->file;
            if (!open) {
                newFiles_.erase(handle->file->path);
                ::close(handle->file->fd);
                ::unlink(handle->file->temp.c_str());
            }
        }
    }
    // The cached copy's descriptor is closed outside lock_.
    if (handle->fd >= 0)
        ::close(handle->fd);
    return 0;
}

int PhoneFolder::Unlink(const char *path) {
    const Where where = Parse(path);
    if (where.kind != Where::File)
        return where.kind == Where::Nowhere ? -ENOENT : -EPERM;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // A file still being written cannot be deleted.
        if (newFiles_.count(path))
            return -EPERM;  // still being written
    }
    Entry entry;
    if (const int error = Lookup(where, entry); error != 0)
        return -error;
    const std::shared_ptr<PhoneConnection> phone = host_.Phone();
    if (!phone)
        return -EIO;
    const ListedObject &object = entry.object;
    TransferJob job = TransferJob::ForDelete(
        {DeleteItem{object.category, object.object.name, object.displayName, object.object.typeId, object.object.size}},
        host_.Services());
    const TransferResult result = RunTransfer(job, *phone, DefaultOperations());
    // Listings are dropped even when the delete failed, so the next look shows the phone's current
    // state.
    DropListings();
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The deleted object's cached copy goes too, unless a fetch of it is still running.
        if (const auto it = cache_.find(CacheKey(entry.object));
            it != cache_.end() && it->second->state != Cached::State::Fetching) {
            ::unlink(it->second->path.c_str());
            cache_.erase(it);
        }
    }
    if (result == TR_PHONE_LOST) {
        host_.PhoneLost();
        return -EIO;
    }
    if (const ItemOutcome *failure = job.outcome.failure())
        return -ErrnoOf(*failure);
    return result == TR_DONE ? 0 : -EIO;
}

// The operations FUSE calls; what is not allowed is refused as such.
int OpGetAttr(const char *path, struct stat *st, fuse_file_info *) {
    return PhoneFolder::Self().GetAttr(path, st);
}
int OpReadDir(const char *path, void *buffer, fuse_fill_dir_t fill, off_t, fuse_file_info *,
              fuse_readdir_flags) {
    return PhoneFolder::Self().ReadDir(path, buffer, fill);
}
int OpOpen(const char *path, fuse_file_info *fi) { return PhoneFolder::Self().Open(path, fi); }
int OpCreate(const char *path, mode_t, fuse_file_info *fi) { return PhoneFolder::Self().Create(path, fi); }
int OpRead(const char *, char *buffer, size_t size, off_t offset, fuse_file_info *fi) {
    return PhoneFolder::Self().Read(buffer, size, offset, fi);
}
int OpWrite(const char *, const char *buffer, size_t size, off_t offset, fuse_file_info *fi) {
    return PhoneFolder::Self().Write(buffer, size, offset, fi);
}
int OpFlush(const char *, fuse_file_info *fi) { return PhoneFolder::Self().Flush(fi); }
int OpRelease(const char *, fuse_file_info *fi) { return PhoneFolder::Self().Release(fi); }
int OpTruncate(const char *path, off_t size, fuse_file_info *fi) {
    return PhoneFolder::Self().Truncate(path, size, fi);
}
int OpUnlink(const char *path) { return PhoneFolder::Self().Unlink(path); }
// Folders, renames, links and device nodes are all refused, since the phone's stores have no such
// things.
int OpMkdir(const char *, mode_t) { return -EPERM; }
int OpRmdir(const char *) { return -EPERM; }
int OpRename(const char *, const char *, unsigned int) { return -EPERM; }
int OpLink(const char *, const char *) { return -EPERM; }
int OpSymlink(const char *, const char *) { return -EPERM; }
int OpMknod(const char *, mode_t, dev_t) { return -EPERM; }
// A new file's times, permissions and owner: the phone keeps none, so
// setting them (cp -p, touch) changes nothing and is not refused. An
// object's are refused like any other change to it.
int OpUtimens(const char *path, const struct timespec[2], fuse_file_info *) {
    return PhoneFolder::Self().IsNewFile(path) ? 0 : -EPERM;
}
int OpChmod(const char *path, mode_t, fuse_file_info *) {
    return PhoneFolder::Self().IsNewFile(path) ? 0 : -EPERM;
}
int OpChown(const char *path, uid_t, gid_t, fuse_file_info *) {
    return PhoneFolder::Self().IsNewFile(path) ? 0 : -EPERM;
}
int OpStatfs(const char *, struct statvfs *st) {
    // Reports only block and name sizes, with zero total and free blocks.
    std::memset(st, 0, sizeof *st);
    st->f_bsize = st->f_frsize = 4096;
    st->f_namemax = 255;
    return 0;
}
void *OpInit(fuse_conn_info *, fuse_config *config) {
    // Names and sizes come from memory: the kernel may keep them a moment.
    config->entry_timeout = 1.0;
    config->attr_timeout = 1.0;
    // Missing names are not cached, so an object that appears on the phone shows up on the next
    // look.
    config->negative_timeout = 0;
    // Without use_ino, FUSE gives the files inode numbers itself.
    config->use_ino = 0;
    // The returned pointer becomes the private data that Self reads on each request.
    return fuse_get_context()->private_data;
}

}  // namespace

// Builds the operation table, creates and mounts the file system with this PhoneFolder as its
// private data, calls onMounted, then serves requests on up to eight threads until unmount.
// Returns 0, or an errno with a description in problem. folder lives on this stack, so it outlasts
// the loop.
int ServePhoneFolder(MountHost &host, const MountOptions &options, const std::function<void()> &onMounted,
                     std::string &problem) {
    fuse_operations ops{};
    ops.getattr = OpGetAttr;
    ops.readdir = OpReadDir;
    ops.open = OpOpen;
    ops.create = OpCreate;
    ops.read = OpRead;
    ops.write = OpWrite;
    ops.flush = OpFlush;
    ops.release = OpRelease;
    ops.truncate = OpTruncate;
    ops.unlink = OpUnlink;
    ops.mkdir = OpMkdir;
    ops.rmdir = OpRmdir;
    ops.rename = OpRename;
    ops.link = OpLink;
    ops.symlink = OpSymlink;
    ops.mknod = OpMknod;
    ops.chmod = OpChmod;
    ops.chown = OpChown;
    ops.utimens = OpUtimens;
    ops.statfs = OpStatfs;
    ops.init = OpInit;

    PhoneFolder folder(host, options);
    // default_permissions makes the kernel check each request against the mode bits and the owner
    // that Fill reports.
    std::vector<std::string> args = {"phonora", "-o", "fsname=phonora,subtype=phonora,default_permissions"};
    if (options.debug)
        args.push_back("-d");
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    fuse_args fargs = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
    fuse *f = fuse_new(&fargs, &ops, sizeof ops, &folder);
    // The argument strings are owned by args, so only FUSE's own copy is freed here.
    fuse_opt_free_args(&fargs);
    if (f == nullptr) {
        problem = "FUSE could not be set up";
        return EINVAL;
    }
    if (fuse_mount(f, options.mountPoint.c_str()) != 0) {
        problem = "the folder could not be mounted (" + FuseUnavailableReason() + ")";
        fuse_destroy(f);
        return EPERM;
    }
    onMounted();
    fuse_loop_config *config = fuse_loop_cfg_create();
    fuse_loop_cfg_set_max_threads(config, 8);
    const int served = fuse_loop_mt(f, config);
    fuse_loop_cfg_destroy(config);
    fuse_unmount(f);
    fuse_destroy(f);
    // An end with -ENODEV is treated as a normal end, like 0.
    if (served != 0 && served != -ENODEV) {
        problem = "the mount ended with an error";
        return EIO;
    }
    return 0;
}

// As root, the mount is detached directly. Otherwise, or if that fails, fusermount3 detaches it
// quietly and the call waits for the helper to exit. Its result is not checked.
void UnmountPhoneFolder(const std::string &mountPoint) {
    // Lazily: the kernel ends the mount's requests, and the loop its work.
    if (::geteuid() == 0 && ::umount2(mountPoint.c_str(), MNT_DETACH) == 0)
        return;
    SpawnRequest request;
    request.arguments = {"fusermount3", "-u", "-z", "-q", mountPoint};
    request.searchPath = true;
    request.output = SpawnRequest::kNullStream;
    request.error = SpawnRequest::kNullStream;
    if (const pid_t pid = SpawnChild(request); pid > 0)
        ::waitpid(pid, nullptr, 0);
}

// Returns the first reason found: no /dev/fuse, no read-write access to it, or, when not root, no
// executable fusermount3 on PATH. With PATH unset, /usr/bin:/bin is searched. It returns "" when
// no reason is found.
std::string FuseUnavailableReason() {
    struct stat st {};
    if (::stat("/dev/fuse", &st) != 0)
        return "there is no /dev/fuse: the fuse kernel module is not loaded (sudo modprobe fuse), or this "
               "container was started without the device";
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
        return "you may not open /dev/fuse";
    if (::geteuid() != 0) {
        bool helper = false;
        const char *path = std::getenv("PATH");
        std::string paths = path != nullptr ? path : "/usr/bin:/bin";
        // Checks each PATH entry in turn, including an empty last one: "/a:/b" checks
        // "/a/fusermount3", then "/b/fusermount3", and then start is 6, past the length of 5,
        // which ends the loop.
        for (size_t start = 0; start <= paths.size() && !helper;) {
            const size_t end = std::min(paths.find(':', start), paths.size());
            helper = ::access((paths.substr(start, end - start) + "/fusermount3").c_str(), X_OK) == 0;
            start = end + 1;
        }
        if (!helper)
            return "fusermount3 is not installed (sudo apt install fuse3)";
    }
    return "";
}

}  // namespace phonora
