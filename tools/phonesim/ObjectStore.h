// The simulated phone's objects: in memory (the built-in samples) or in a folder with
// one sub-folder per category, where each object is a file named after the object with
// the extension of its type. Changes (uploads, deletions) are written through to the
// folder, so a phone restarted on the same folder finds them again.
//
// Guarded by its own lock: the serving thread and test threads use it at once.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/phonesim/PhoneSim.h"

namespace phonesim {

class ObjectStore {
public:
    // In memory, with the built-in samples or empty.
    void OpenBuiltIn(bool withSamples);
    // A folder; created (and seeded with the samples) when `seed` is set and it has no
    // category sub-folder yet.
    bool OpenFolder(const std::string &dir, bool seed, std::string &error);
    // Restricts the categories the phone announces (and lets it list only those).
    void Announce(const std::vector<std::string> &categories);

    std::vector<std::string> Categories() const;  // announced, in order
    bool HasCategory(const std::string &category) const;
    std::vector<StoredObject> List(const std::string &category) const;
    std::optional<StoredObject> Find(const std::string &name) const;  // first match, announced categories
    std::optional<StoredObject> Find(const std::string &category, const std::string &name) const;
    std::vector<StoredObject> All() const;
    // Adds or replaces (same category and name); creates the category when needed.
    bool Put(const StoredObject &object, std::string &error);
    bool Remove(const std::string &name);  // first match in the announced categories

    // The category an object of this type is filed under on this phone.
    std::string CategoryForType(const std::string &typeName) const;

    // File name used in the folder for an object name (and back).
    static std::string FileStem(const std::string &name);
    static std::string NameFromStem(const std::string &stem);

private:
    bool Visible(const std::string &category) const;
    bool WriteFile(const StoredObject &object, std::string &error) const;
    std::string PathOf(const StoredObject &object) const;

    mutable std::mutex mutex_;
    std::string dir_;                      // empty: in memory
    std::vector<std::string> categories_;  // all categories the store holds
    std::vector<std::string> announced_;   // empty: all
    std::vector<StoredObject> objects_;
    std::map<std::pair<std::string, std::string>, std::string> files_;  // (category, name) -> file
};

}  // namespace phonesim
