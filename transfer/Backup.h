// A phone's backup: a folder per phone ("<model>-<IMEI>") holding a folder
// per category and a manifest that says which file is which object. The
// manifest is what makes a backup incremental and a restore possible:
//   - an object whose entry matches it (category, name bytes, type, size) and
//     whose file is there with the length it was saved with is not fetched
//     again;
//   - an object that changed on the phone is fetched again, over its old file
//     when its type stayed (the new bytes replace the old ones in one step),
//     otherwise under a new name, its old file staying as a gone entry;
//   - an object gone from the phone keeps its file and its entry, marked gone;
//   - a new object gets a pending entry (no time, no length) before it is
//     fetched: a pending entry's file exists only once the whole object was
//     put in place, so a run killed between the file and the manifest's next
//     write is picked up where it stopped.
// File names come from the shared planning function (TransferPlan.h), around
// every file already in the folder.
//
// The manifest is outside input: an entry whose file would lie anywhere but
// directly in its category's folder, or whose fields are not what they should
// be, is left out when it is read (and its object fetched again).
//
// Pure functions over their arguments and the files of the folder: any thread.
#pragma once

#include "transfer/TransferPlan.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace phonora {

inline constexpr const char *kManifestName = "manifest.json";

struct BackupPhone {
    std::string model;
    std::string manufacturer;
    std::string version;
    std::string imei;
};

struct BackupEntry {
    int category = 0;
    std::string name;         // the phone's bytes, as listed
    std::string displayName;  // UTF-8
    std::string typeName;
    int32_t typeId = -1;
    int64_t size = 0;     // as listed
    std::string file;     // "<category word>/<file name>", inside the phone's folder
    int64_t bytes = -1;   // the file's length; -1 while the object is pending
    std::string fetched;  // when it was saved, UTC ("2026-12-14T10:35:42Z"); "" while pending
    bool gone = false;    // no longer on the phone

    bool pending() const { return bytes < 0; }
};

struct BackupManifest {
    BackupPhone phone;
    std::vector<BackupEntry> entries;
};

// The manifest's JSON text.
std::string ManifestText(const BackupManifest &manifest);

// Reads a manifest's text. Nothing (and `problem` says why) when it is not a
// manifest at all; otherwise the manifest, with `dropped` set to the number
// of entries left out as unusable.
std::optional<BackupManifest> ParseManifest(std::string_view text, std::string &problem, size_t &dropped);

// The name of a phone's folder inside the backup folder.
std::string BackupFolderName(const std::string &model, const std::string &imei);

// Whether `file` names a file directly inside the folder of `category`, by a
// name the planning function could have given.
bool IsBackupFile(const std::string &file, int category);

// The current time as the manifest writes it.
std::string BackupTimeNow();

struct BackupPlan {
    // The objects to fetch, their paths inside the phone's folder.
    std::vector<RetrievalItem> fetch;
    // For each of them, the entry to fill in once it is saved, and the object
    // as listed.
    std::vector<size_t> entryOf;
    std::vector<ListedObject> sources;
    size_t unchanged = 0;  // objects whose file is there already
    size_t gone = 0;       // entries of the listed categories marked gone
    bool changed = false;  // the manifest was changed by the planning
};

// Plans a run over `listed` (the whole listing of `categories`) into the
// phone's folder `folder`, updating `manifest`: pending entries for new
// objects, gone marks, pending entries confirmed by their files. Entries of
// categories that were not listed stay as they are.
BackupPlan PlanBackup(BackupManifest &manifest, std::span<const ListedObject> listed,
                      std::span<const int> categories, const std::string &folder);

// Fills in an entry once its object is saved: the object as listed, its file
// (`path`, inside the phone's folder `folder`), its length, the time.
void RecordSaved(BackupEntry &entry, const ListedObject &object, const std::string &folder,
                 const std::string &path, int64_t bytes);

// The entries to send back to a phone whose objects are `onPhone` (the listing
// of the categories to restore, `categories`): one per category and name, the
// newest saved one, and only those the phone has no object of that category
// and name (its bytes or its display name) for.
std::vector<const BackupEntry *> PlanRestore(const BackupManifest &manifest,
                                             std::span<const ListedObject> onPhone,
                                             std::span<const int> categories);

}  // namespace phonora
