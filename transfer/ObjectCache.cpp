/*
 * Keeps fetched phone objects on disk, one file per key, named by a 64-bit FNV-1a hash of the
 * serialized key. Each file starts with a header (magic, key length, the key itself, content
 * length, content hash), and Read checks all of it before handing the content back; on any
 * mismatch Read deletes the file. Store writes the header and content through a PartFile and then
 * evicts entries, oldest modification time first, until the folder fits the limit. Read touches
 * the time, so a use counts as new. CacheFreshness is separate: a process-wide, mutex-guarded set
 * of the copies fetched during one connection generation, which listings, writes and deletions of
 * that generation drop.
 */
#include "transfer/ObjectCache.h"

#include "base/SettingsStore.h"
#include "base/LocalFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string_view>
#include <tuple>
#include <system_error>

namespace phonora {
namespace {

namespace fs = std::filesystem;

// Every entry opens with these eight bytes; Read treats a file without them as damaged.
constexpr std::string_view kMagic = "PHNCACH1";
constexpr std::string_view kEntrySuffix = ".obj";

// FNV-1a, 64 bits: stable across builds and machines (the names of entries
// written by one build are found by the next).
class Fnv64 {
public:
    // Each byte is XORed in and then multiplied by the FNV prime. The order and constants must
    // stay as they are, or entries already on disk get other names and are never found.
    void Add(const void *bytes, size_t count) {
        const auto *p = static_cast<const uint8_t *>(bytes);
        for (size_t i = 0; i < count; ++i) {
            hash_ ^= p[i];
            hash_ *= 0x100000001b3ull;
        }
    }
    uint64_t value() const { return hash_; }

private:
    uint64_t hash_ = 0xcbf29ce484222325ull;
};

// Low byte first; only `bytes` bytes are written, so higher bits are dropped: 0x0102 with 2 bytes
// gives 02 01.
void PutUint(std::string &out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// The inverse of PutUint; the caller must make sure `bytes` bytes are readable at `in`.
uint64_t GetUint(const uint8_t *in, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= static_cast<uint64_t>(in[i]) << (8 * i);
    return value;
}

// The key as bytes: every field with its length, so no two keys read alike.
std::string SerialKey(const CacheKey &key) {
    std::string out;
    for (const std::string *field : {&key.imei, &key.objectName}) {
        PutUint(out, field->size(), 4);
        out += *field;
    }
    PutUint(out, static_cast<uint32_t>(key.typeId), 4);
    PutUint(out, static_cast<uint64_t>(key.size), 8);
    return out;
}

uint64_t ContentHash(std::span<const uint8_t> content) {
    Fnv64 hash;
    hash.Add(content.data(), content.size());
    return hash.value();
}

// 16 hex digits plus ".obj" make 20 characters. Only the length and the suffix are checked, not
// the digits.
bool IsEntryName(const std::string &name) {
    return name.size() == 16 + kEntrySuffix.size() && name.ends_with(kEntrySuffix);
}

// The fresh copies: generation, category, then the key.
using FreshCopy = std::tuple<uint64_t, int, std::string, std::string, int32_t, int64_t>;

struct FreshCopies {
    std::mutex lock;
    std::set<FreshCopy> copies;
};

// A function-local static built on first use, shared by every thread; its mutex guards the set.
FreshCopies &Fresh() {
    static FreshCopies fresh;
    return fresh;
}

template <typename Drop>
void ForgetWhere(Drop drop) {
    FreshCopies &fresh = Fresh();
    std::lock_guard<std::mutex> guard(fresh.lock);
    std::erase_if(fresh.copies, drop);
}

}  // namespace

void CacheFreshness::Listed(uint64_t generation, int category) {
    // A copy of category 0 stands for any category, so a listing of any category drops it too.
    ForgetWhere([&](const FreshCopy &copy) {
        return std::get<0>(copy) == generation && (std::get<1>(copy) == category || std::get<1>(copy) == 0);
    });
}

void CacheFreshness::Fetched(uint64_t generation, int category, const CacheKey &key) {
    // Generation 0 is never recorded, and IsFresh answers false for it.
    if (generation == 0 || !ObjectCache::Keyable(key))
        return;
    FreshCopies &fresh = Fresh();
    // The lower bound of {generation, INT_MIN, "", "", 0, 0} is the first copy of this generation,
    // so the erase below removes only smaller generations.
    std::lock_guard<std::mutex> guard(fresh.lock);
    // Copies of an earlier connection can never be fresh again (generations
    // only grow): they go, so that a long session keeps only its own.
    fresh.copies.erase(fresh.copies.begin(),
                       fresh.copies.lower_bound(FreshCopy{generation, INT_MIN, {}, {}, 0, 0}));
    // The set ignores an exact duplicate.
    fresh.copies.emplace(generation, category, key.imei, key.objectName, key.typeId, key.size);
}

void CacheFreshness::Written(uint64_t generation) {
    // Every fresh copy of this generation goes, because a written object may replace any of them.
    ForgetWhere([&](const FreshCopy &copy) { return std::get<0>(copy) == generation; });
}

void CacheFreshness::Deleted(uint64_t generation, const std::string &objectName) {
    ForgetWhere([&](const FreshCopy &copy) {
        return std::get<0>(copy) == generation && std::get<3>(copy) == objectName;
    });
}

// The key must match exactly, in `category` or in category 0.
bool CacheFreshness::IsFresh(uint64_t generation, int category, const CacheKey &key) {
    if (generation == 0)
        return false;
    FreshCopies &fresh = Fresh();
    std::lock_guard<std::mutex> guard(fresh.lock);
    // A copy of no known category stands for the object in any: any listing forgets it.
    for (const int of : {category, 0}) {
        if (fresh.copies.count({generation, of, key.imei, key.objectName, key.typeId, key.size}) != 0)
            return true;
    }
    return false;
}

// `limit` caps both the whole folder's size and any single entry, header included.
ObjectCache::ObjectCache(std::string folder, uint64_t limit) : folder_(std::move(folder)), limit_(limit) {}

std::string ObjectCache::DefaultFolder() { return UserCacheFolder() + "/objects"; }

// Two keys may share a hash and so a name; Read finds out by comparing the key stored in the
// header.
std::string ObjectCache::EntryName(const CacheKey &key) {
    const std::string serial = SerialKey(key);
    Fnv64 hash;
    hash.Add(serial.data(), serial.size());
    char name[24];
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(hash.value()));
    return std::string(name) + std::string(kEntrySuffix);
}

std::optional<std::vector<uint8_t>> ObjectCache::Read(const CacheKey &key) const {
    if (!Keyable(key))
        return std::nullopt;
    const std::string path = folder_ + "/" + EntryName(key);
    std::optional<std::vector<uint8_t>> data(std::in_place);
    if (int error = 0; !ReadWholeFile(path, *data, error, O_NOFOLLOW))
        return std::nullopt;
    const std::string serial = SerialKey(key);
    // 8 magic bytes, then 4 of key length, the key, 8 of content length and 8 of hash: with a
    // 23-byte key the header is 51 bytes.
    const size_t header = kMagic.size() + 4 + serial.size() + 8 + 8;
    const uint8_t *p = data->data();
    // The size test comes first and short-circuits the rest, so the later reads stay inside
    // `data`.
    const bool sound =
        data->size() >= header && std::memcmp(p, kMagic.data(), kMagic.size()) == 0 &&
        GetUint(p + kMagic.size(), 4) == serial.size() &&
        std::memcmp(p + kMagic.size() + 4, serial.data(), serial.size()) == 0 &&
        GetUint(p + header - 16, 8) == data->size() - header &&
        GetUint(p + header - 8, 8) == ContentHash({data->data() + header, data->size() - header});
    if (!sound) {
        // Damaged, cut short, or another key's under the same hash: it goes.
        ::unlink(path.c_str());
        return std::nullopt;
    }
    // A use: the entry is now the newest.
    ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0);
    data->erase(data->begin(), data->begin() + static_cast<std::ptrdiff_t>(header));
    return data;
}

bool ObjectCache::Store(const CacheKey &key, std::span<const uint8_t> content) const {
    if (!Keyable(key))
        return false;
    const std::string serial = SerialKey(key);
    std::string header(kMagic);
    PutUint(header, serial.size(), 4);
    header += serial;
    PutUint(header, content.size(), 8);
    PutUint(header, ContentHash(content), 8);
    // An entry larger than the whole limit is refused rather than written and then evicted.
    if (header.size() + content.size() > limit_)
        return false;
    std::error_code error;
    fs::create_directories(folder_, error);
    ::chmod(folder_.c_str(), 0700);
    // Commit is reached only after the header and content were both written.
    PartFile part(folder_ + "/" + EntryName(key));
    if (!part.Create() || !part.Write(reinterpret_cast<const uint8_t *>(header.data()), header.size()) ||
        !part.Write(content.data(), content.size()) || part.Commit(true) != PartFile::Put::Done)
        return false;
    Evict();
    return true;
}

void ObjectCache::Remove(const CacheKey &key) const {
    if (Keyable(key))
        ::unlink((folder_ + "/" + EntryName(key)).c_str());
}

uint64_t ObjectCache::TotalSize() const {
    uint64_t total = 0;
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(folder_, error)) {
        std::error_code sizeError;
        if (IsEntryName(entry.path().filename().string()) && entry.is_regular_file(sizeError))
            total += entry.file_size(sizeError);
    }
    return total;
}

// Totals the entry files, then removes them oldest first until the total is within the limit.
void ObjectCache::Evict() const {
    struct Entry {
        fs::path path;
        fs::file_time_type time;
        uint64_t size;
    };
    std::vector<Entry> entries;
    uint64_t total = 0;
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(folder_, error)) {
        std::error_code e;
        if (!IsEntryName(entry.path().filename().string()) || !entry.is_regular_file(e))
            continue;
        const uint64_t size = entry.file_size(e);
        const auto time = entry.last_write_time(e);
        // An entry whose size or time cannot be read counts toward no total and is never removed.
        if (e)
            continue;
        entries.push_back({entry.path(), time, size});
        total += size;
    }
    if (total <= limit_)
        return;
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.time < b.time; });
    for (const Entry &entry : entries) {
        if (total <= limit_)
            break;
        std::error_code e;
        // An entry that is already gone counts as removed. A failed removal keeps its size in the
        // total, so the loop goes on to newer entries.
        if (fs::remove(entry.path, e) || !fs::exists(entry.path, e))
            total -= entry.size;
    }
}

}  // namespace phonora
