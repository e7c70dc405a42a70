/*
 * Converts a backup manifest to and from JSON text in the "phonora-backup 1" format, and plans
 * backups and restores against it. Each manifest entry ties one phone object (category, raw name
 * kept as hex, type, size) to a file relative to the backup folder. A saved entry carries its
 * length and fetch time, and a pending one carries neither. PlanBackup matches a phone listing
 * against the entries, changes them in place and returns fetches whose entryOf values are indices
 * into manifest.entries, so entries must not be reordered before RecordSaved fills them in.
 * PlanRestore picks at most one saved entry per category and name.
 */
#include "transfer/Backup.h"

#include "base/PathParts.h"
#include "base/LocalFiles.h"
#include "transfer/PhoneNames.h"
#include "types/ObjectTypes.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <utility>

namespace phonora {
namespace {

using Json = nlohmann::ordered_json;

// ParseManifest rejects any document whose format text differs from this one.
constexpr const char *kFormat = "phonora-backup 1";

// Gives 0 for an unknown word, and EntryOf drops any entry with category 0.
int CategoryOfWord(const std::string &word) {
    for (int n = kFirstCategory; n <= kLastCategory; ++n) {
        if (word == CategoryWord(n))
            return n;
    }
    return 0;
}

// Gives an empty string when the key is missing or its value is not a string, so a missing format
// never equals kFormat.
std::string TextOr(const Json &object, const char *key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// One entry of the manifest's text, or nothing when a field is missing, of
// the wrong kind or out of range.
std::optional<BackupEntry> EntryOf(const Json &j) {
    if (!j.is_object())
        return std::nullopt;
    // The returned pointers point into j and are only used while j is alive.
    auto text = [&](const char *key) -> const Json * {
        const auto it = j.find(key);
        return it != j.end() && it->is_string() ? &*it : nullptr;
    };
    auto integer = [&](const char *key) -> const Json * {
        const auto it = j.find(key);
        return it != j.end() && it->is_number_integer() ? &*it : nullptr;
    };
    const Json *category = text("category"), *nameHex = text("nameHex"), *displayName = text("displayName"),
               *type = text("type"), *typeId = integer("typeId"), *size = integer("size"),
               *file = text("file");
    // Every one of these seven fields is required with the right JSON kind; a single missing or
    // mistyped field drops the whole entry.
    if (!category || !nameHex || !displayName || !type || !typeId || !size || !file)
        return std::nullopt;
    BackupEntry entry;
    entry.category = CategoryOfWord(category->get<std::string>());
    const std::optional<std::string> name = BytesOfHex(nameHex->get<std::string>());
    if (entry.category == 0 || !name || name->empty())
        return std::nullopt;
    entry.name = *name;
    entry.displayName = displayName->get<std::string>();
    entry.typeName = type->get<std::string>();
    const int64_t id = typeId->get<int64_t>();
    // An id outside -1..INT32_MAX becomes -1 instead of dropping the entry, so 5000000000 is read
    // as -1.
    entry.typeId = id >= -1 && id <= INT32_MAX ? static_cast<int32_t>(id) : -1;
    entry.size = size->get<int64_t>();
    entry.file = file->get<std::string>();
    // Because of IsBackupFile, the file must lie directly inside this entry's own category folder.
    if (entry.size < 0 || !IsBackupFile(entry.file, entry.category))
        return std::nullopt;
    // Pending: no length and no time; saved: both.
    const auto bytes = j.find("bytes");
    const auto fetched = j.find("fetched");
    const bool pending = bytes == j.end() || bytes->is_null();
    // Length and time must both be present or both be null. For example, bytes 10 with fetched
    // null drops the entry.
    if (pending != (fetched == j.end() || fetched->is_null()))
        return std::nullopt;
    if (!pending) {
        if (!bytes->is_number_integer() || bytes->get<int64_t>() < 0 || !fetched->is_string())
            return std::nullopt;
        entry.bytes = bytes->get<int64_t>();
        entry.fetched = fetched->get<std::string>();
    }
    // When "gone" is absent, entry.gone keeps its default; any value that is not a boolean drops
    // the entry.
    if (const auto gone = j.find("gone"); gone != j.end()) {
        if (!gone->is_boolean())
            return std::nullopt;
        entry.gone = gone->get<bool>();
    }
    return entry;
}

// Whether the entry's file is in place: a regular file, of the length it was
// saved with. A pending entry's file is whole whenever it is there (only
// whole objects are put in place); its length and time are taken from it.
bool FileInPlace(const std::string &folder, BackupEntry &entry, bool &confirmed) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link, even one to a right-sized file, counts as
    // not in place.
    if (::lstat(JoinPath(folder, entry.file).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // A saved entry needs an exact length match, so a truncated or grown file means the object is
    // fetched again.
    if (!entry.pending())
        return st.st_size == entry.bytes;
    // A pending entry adopts the file's length and its modification time as a UTC text. It sets
    // confirmed so the caller marks the manifest changed; confirmed is never reset here.
    entry.bytes = st.st_size;
    char when[32];
    tm utc{};
    ::gmtime_r(&st.st_mtime, &utc);
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
    entry.fetched = when;
    confirmed = true;
    return true;
}

bool SameObject(const BackupEntry &entry, const ListedObject &listed) {
    // Only type name and size are compared, because the caller has already matched category and
    // raw name.
    return entry.typeName == listed.object.typeName && entry.size == listed.object.size;
}

void Describe(BackupEntry &entry, const ListedObject &listed) {
    // This leaves file, bytes, fetched and gone untouched, so callers must set those themselves.
    entry.category = listed.category;
    entry.name = listed.object.name;
    entry.displayName = listed.displayName;
    entry.typeName = listed.object.typeName;
    entry.typeId = listed.object.typeId;
    entry.size = listed.object.size;
}

}  // namespace

std::string ManifestText(const BackupManifest &manifest) {
    Json objects = Json::array();
    for (const BackupEntry &e : manifest.entries) {
        objects.push_back(Json{{"category", CategoryWord(e.category)},
                               {"nameHex", HexOfBytes(e.name)},
                               {"displayName", e.displayName},
                               {"type", e.typeName},
                               {"typeId", e.typeId},
                               {"size", e.size},
                               {"file", e.file},
                               {"bytes", e.pending() ? Json(nullptr) : Json(e.bytes)},
                               {"fetched", e.pending() ? Json(nullptr) : Json(e.fetched)},
                               {"gone", e.gone}});
    }
    const Json document{{"format", kFormat},
                        {"phone", Json{{"model", manifest.phone.model},
                                       {"manufacturer", manifest.phone.manufacturer},
                                       {"version", manifest.phone.version},
                                       {"imei", manifest.phone.imei}}},
                        {"objects", objects}};
    // Two-space indentation. The replace handler writes invalid UTF-8 in names as replacement
    // characters instead of throwing.
    return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::optional<BackupManifest> ParseManifest(std::string_view text, std::string &problem, size_t &dropped) {
    dropped = 0;
    // Exceptions are turned off, so bad JSON yields a discarded value rather than a throw.
    const Json document = Json::parse(text.begin(), text.end(), nullptr, false);
    if (document.is_discarded()) {
        problem = "it is not valid JSON";
        return std::nullopt;
    }
    if (!document.is_object() || TextOr(document, "format") != kFormat || !document.contains("objects") ||
        !document.at("objects").is_array()) {
        problem = "it is not a Phonora backup manifest";
        return std::nullopt;
    }
    BackupManifest manifest;
    // The phone block is optional; any missing or non-text field becomes empty.
    if (const auto phone = document.find("phone"); phone != document.end() && phone->is_object()) {
        manifest.phone.model = TextOr(*phone, "model");
        manifest.phone.manufacturer = TextOr(*phone, "manufacturer");
        manifest.phone.version = TextOr(*phone, "version");
        manifest.phone.imei = TextOr(*phone, "imei");
    }
    // One entry per file: a second entry naming a file already named would
    // let one object's file stand for another's.
    std::set<std::string> files;
    for (const Json &j : document.at("objects")) {
        std::optional<BackupEntry> entry = EntryOf(j);
        // Files are compared in lower case, so "X/A.jpg" and "X/a.jpg" count as one file. The
        // first entry is kept, later ones are counted in dropped, and so are entries EntryOf
        // rejects.
        if (!entry || !files.insert(AsciiLower(entry->file)).second) {
            ++dropped;
            continue;
        }
        manifest.entries.push_back(std::move(*entry));
    }
    return manifest;
}

std::string BackupFolderName(const std::string &model, const std::string &imei) {
    // An empty model and IMEI give SafeFileName("phone-unknown").
    return SafeFileName((model.empty() ? "phone" : model) + "-" + (imei.empty() ? "unknown" : imei));
}

bool IsBackupFile(const std::string &file, int category) {
    const std::string folder = std::string(CategoryWord(category)) + "/";
    // The file must have the form WORD/name, with exactly one level below the category's word. The
    // name must come back unchanged from SafeFileName and must not start with kPartPrefix, so a
    // partly written file is never named.
    if (category < kFirstCategory || category > kLastCategory || !file.starts_with(folder))
        return false;
    const std::string name = file.substr(folder.size());
    return !name.empty() && name.find('/') == std::string::npos && SafeFileName(name) == name &&
           !name.starts_with(kPartPrefix);
}

std::string BackupTimeNow() {
    const std::time_t now = std::time(nullptr);
    tm utc{};
    ::gmtime_r(&now, &utc);
    char when[32];
    // The fixed-width UTC form makes text order equal time order, which PlanRestore relies on when
    // it compares fetched values.
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return when;
}

// Works one category at a time. Each listed object either reuses an entry whose file is in place,
// is fetched again over a previous entry's file of the same type id, or becomes fresh and gets a
// new name from PlanRetrieval. Entries left unclaimed in the category are then marked gone. The
// manifest's entries are changed in place.
BackupPlan PlanBackup(BackupManifest &manifest, std::span<const ListedObject> listed,
                      std::span<const int> categories, const std::string &folder) {
    BackupPlan plan;
    std::vector<BackupEntry> &entries = manifest.entries;
    // Runs parallel to entries and grows along with it when new entries are pushed, so indices
    // stay aligned.
    std::vector<bool> claimed(entries.size(), false);
    struct Fetch {
        size_t order;
        RetrievalItem item;
        size_t entry;
    };
    std::vector<Fetch> fetches;
    for (const int category : categories) {
        const std::string word = CategoryWord(category);
        const std::string categoryFolder = JoinPath(folder, word);
        // Every file there and every file the manifest names stays as it is,
        // unless an object takes back its own file.
        std::vector<std::string> kept;
        std::error_code error;
        // With the error_code overload, a missing category folder yields no files instead of
        // throwing.
        for (const auto &file : std::filesystem::directory_iterator(categoryFolder, error))
            kept.push_back(JoinPath(categoryFolder, file.path().filename().string()));
        for (const BackupEntry &e : entries) {
            if (e.category == category)
                kept.push_back(JoinPath(folder, e.file));
        }

        std::vector<ListedObject> fresh;
        std::vector<size_t> freshOrder;
        for (size_t i = 0; i < listed.size(); ++i) {
            const ListedObject &object = listed[i];
            if (object.category != category)
                continue;
            std::optional<size_t> same, previous;
            for (size_t j = 0; j < entries.size(); ++j) {
                BackupEntry &e = entries[j];
                if (claimed[j] || e.category != category || e.name != object.object.name)
                    continue;
                bool confirmed = false;
                // The first unclaimed same-name entry that matches and has its file in place wins,
                // and the search stops there.
                if (SameObject(e, object) && FileInPlace(folder, e, confirmed)) {
                    plan.changed = plan.changed || confirmed || e.gone;
                    same = j;
                    break;
                }
                // Candidates are taken in entry order, and a later one replaces an earlier one
                // only when the earlier is gone and the later is not. With entry 2 gone and entry
                // 5 not gone, previous becomes 5.
                if (!previous || (entries[*previous].gone && !e.gone))
                    previous = j;
            }
            if (same) {
                claimed[*same] = true;
                entries[*same].gone = false;
                ++plan.unchanged;
                continue;
            }
            // A previous entry that is already gone is never reused; the object is treated as
            // fresh and gets a new file.
            if (previous && !entries[*previous].gone) {
                BackupEntry &e = entries[*previous];
                claimed[*previous] = true;
                if (e.typeId == object.object.typeId) {
                    // Fetched again over its own file; the entry keeps telling
                    // of the old file until the new one is in place.
                    RetrievalItem item;
                    item.category = object.category;
                    item.objectName = object.object.name;
                    item.displayName = object.displayName;
                    item.typeId = object.object.typeId;
                    item.size = object.object.size;
                    item.path = JoinPath(folder, e.file);
                    // Whether the fetch should overwrite is taken from PathTaken on the entry's
                    // current file.
                    item.replace = PathTaken(item.path);
                    fetches.push_back({i, std::move(item), *previous});
                    continue;
                }
                // Another type: another name; the old file stays, gone.
                e.gone = true;
                plan.changed = true;
            }
            fresh.push_back(object);
            freshOrder.push_back(i);
        }
        // Names avoid every path in kept. The loop below pairs items[k] with fresh[k] and
        // freshOrder[k], relying on PlanRetrieval returning one item per object in the same order.
        std::vector<RetrievalItem> items = PlanRetrieval(fresh, categoryFolder, kept);
        for (size_t k = 0; k < items.size(); ++k) {
            BackupEntry entry;
            Describe(entry, fresh[k]);
            entry.file = word + "/" + FileNameOf(items[k].path);
            entries.push_back(std::move(entry));
            claimed.push_back(true);
            plan.changed = true;
            fetches.push_back({freshOrder[k], std::move(items[k]), entries.size() - 1});
        }
        // Gone entries are counted across all entries of the category, so plan.gone also includes
        // entries that were gone before this run.
        for (size_t j = 0; j < entries.size(); ++j) {
            BackupEntry &e = entries[j];
            if (e.category != category)
                continue;
            if (!claimed[j] && !e.gone) {
                e.gone = true;
                plan.changed = true;
            }
            plan.gone += e.gone ? 1 : 0;
        }
    }
    // Order is the object's index in listed, so fetches follow the phone's listing across
    // categories. Each index occurs at most once, so the unstable sort is unambiguous.
    std::sort(fetches.begin(), fetches.end(),
              [](const Fetch &a, const Fetch &b) { return a.order < b.order; });
    for (Fetch &f : fetches) {
        // Exact bytes: no other forms to reserve names for.
        f.item.retyped.clear();
        f.item.pcmCopy.clear();
        plan.fetch.push_back(std::move(f.item));
        // plan.fetch, entryOf and sources are kept the same length, one element per fetch.
        plan.entryOf.push_back(f.entry);
        plan.sources.push_back(listed[f.order]);
    }
    return plan;
}

void RecordSaved(BackupEntry &entry, const ListedObject &object, const std::string &folder,
                 const std::string &path, int64_t bytes) {
    Describe(entry, object);
    const std::string prefix = folder + "/";
    // A path under folder is stored relative to it, matching the WORD/name form; any other path is
    // stored whole.
    entry.file = path.starts_with(prefix) ? path.substr(prefix.size()) : path;
    entry.bytes = bytes;
    entry.fetched = BackupTimeNow();
    entry.gone = false;
}

std::vector<const BackupEntry *> PlanRestore(const BackupManifest &manifest,
                                             std::span<const ListedObject> onPhone,
                                             std::span<const int> categories) {
    // The entry to restore of each category and name: saved, present on the
    // phone when last seen before gone ones, then the newest.
    std::map<std::pair<int, std::string>, const BackupEntry *> best;
    // Pending entries and categories not asked for are skipped. With equal gone state and equal
    // times, the later entry wins because of <=.
    for (const BackupEntry &e : manifest.entries) {
        if (e.pending() || std::find(categories.begin(), categories.end(), e.category) == categories.end())
            continue;
        const BackupEntry *&chosen = best[{e.category, e.name}];
        if (chosen == nullptr || (chosen->gone && !e.gone) ||
            (chosen->gone == e.gone && chosen->fetched <= e.fetched))
            chosen = &e;
    }
    std::vector<const BackupEntry *> restore;
    // A second pass over the entries keeps the result in manifest order rather than map order.
    for (const BackupEntry &e : manifest.entries) {
        const auto it = best.find({e.category, e.name});
        if (it == best.end() || it->second != &e)
            continue;
        // An entry is left out when the phone already has an object in its category with the same
        // raw name or the same display name.
        const bool there = std::any_of(onPhone.begin(), onPhone.end(), [&](const ListedObject &o) {
            return o.category == e.category && (o.object.name == e.name || o.displayName == e.displayName);
        });
        if (!there)
            restore.push_back(&e);
    }
    return restore;
}

}  // namespace phonora
