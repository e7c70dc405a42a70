// Objects fetched from a phone, kept on disk so that they are not fetched
// again: the browser's previews and thumbnails read them, and a retrieval of
// an object the cache holds copies it from here instead of asking the phone
// (ObjectRetrieval.h, through TransferJob::cache) when the copy is fresh
// (CacheFreshness below): an object edited on the phone keeps its name, type
// and often its size, so the key alone never proves the copy current.
//
// An entry is keyed by the phone's IMEI, the object's name bytes as the phone
// lists them, its type id and its listed size; a phone without an IMEI has no
// entries (its objects could not be told from another phone's). The file of
// an entry is named by a hash of the key (never by the phone's bytes) and
// holds the whole key, the content's length and a hash of the content: a file
// that is damaged, cut short or another key's is never served, and is
// removed when found. Entries are written under a part name and renamed into
// place whole (LocalFiles.h).
//
// The folder holds at most `limit` bytes of entries: after each store the
// entries least recently stored or read go first. An object larger than the
// limit is not kept.
//
// Threads: any; several threads (and processes) may share a folder.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace phonora {

struct CacheKey {
    std::string imei;
    std::string objectName;  // the phone's bytes
    int32_t typeId = -1;
    int64_t size = 0;  // as listed
};

class ObjectCache {
public:
    static constexpr uint64_t kDefaultLimit = 64ull << 20;

    // The folder is created (user-only) when the first entry is stored.
    ObjectCache(std::string folder, uint64_t limit = kDefaultLimit);

    // $XDG_CACHE_HOME/VELNO/Phonora/objects (XDG_CACHE_HOME only when
    // absolute; default ~/.cache).
    static std::string DefaultFolder();

    const std::string &folder() const { return folder_; }
    uint64_t limit() const { return limit_; }

    // Whether the key can have an entry at all (the phone has an IMEI).
    static bool Keyable(const CacheKey &key) { return !key.imei.empty(); }

    // The content of the key's entry, when there is a sound one; a read
    // counts as a use for the eviction.
    std::optional<std::vector<uint8_t>> Read(const CacheKey &key) const;

    // Keeps `content` for the key, replacing an older entry, then evicts.
    // False when it was not kept (no IMEI, too large, a file error).
    bool Store(const CacheKey &key, std::span<const uint8_t> content) const;

    // The file name of the key's entry (a hash in hexadecimal), for tests.
    static std::string EntryName(const CacheKey &key);
    // The total size of the entries now in the folder.
    uint64_t TotalSize() const;

    // Drops the key's entry, if any.
    void Remove(const CacheKey &key) const;

private:
    void Evict() const;

    std::string folder_;
    uint64_t limit_;
};

// What this process knows of the phone's objects: a copy fetched from the
// phone stands for the object in a retrieval (a saved file, a drag-out, an
// Open) only while it was fetched during the same connection (its
// generation, PhoneConnection::generation()), after the last listing of its
// category there, and no write or delete of that object came since.
// Previews and list pictures may show any sound entry of the disk, also
// one of an earlier session: a stale picture is shown, never saved.
//
// The operations note what they do: a listing of a category forgets the
// copies of that category, an upload every copy of its connection (the name
// the phone stores is not known before it is listed), a deletion the copies
// of that name. Category 0 is a copy of no known category: any listing
// forgets it.
//
// Threads: any; process-wide.
class CacheFreshness {
public:
    static void Listed(uint64_t generation, int category);
    static void Fetched(uint64_t generation, int category, const CacheKey &key);
    static void Written(uint64_t generation);
    static void Deleted(uint64_t generation, const std::string &objectName);
    static bool IsFresh(uint64_t generation, int category, const CacheKey &key);
};

}  // namespace phonora
