/*
 * Holds the simulated phone's objects in memory, taken either from built-in samples or from a
 * folder with one subfolder per category, and mirrors uploads and removals to that folder's files
 * when one is open. OpenFolder scans the folder, optionally seeding it first, and derives each
 * object's name from its file stem through NameFromStem and its type from its extension through
 * the type table; PathOf and FileStem do the reverse when writing. files_ records which file holds
 * each (category, name), so Put and Remove reach the file really on disk. Methods that read or
 * change the lists lock mutex_, Visible expects it already held, and a non-empty announced_ list
 * replaces categories_ when deciding visibility.
 */
#include "tools/phonesim/ObjectStore.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "tools/phonesim/Samples.h"
#include "tools/phonesim/Text.h"
#include "tools/phonesim/TypeTable.h"

namespace phonesim {
namespace fs = std::filesystem;

namespace {

// Reads in binary so bytes come back unchanged; after a successful open, only a hard stream error
// fails, not reaching end of file.
bool ReadWholeFile(const fs::path &path, std::string &out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Known categories first, in the order of the category numbers, then the others by name.
bool CategoryBefore(const std::string &a, const std::string &b) {
    // A CategoryNumber of 0 becomes 100, so folders with unknown names sort after every known one.
    // Names sharing a number keep their order in CategoryPhoneNames, and two names missing from
    // that list compare equal.
    int ca = CategoryNumber(a);
    int cb = CategoryNumber(b);
    ca = ca == 0 ? 100 : ca;
    cb = cb == 0 ? 100 : cb;
    if (ca != cb)
        return ca < cb;
    if (ca != 100) {
        const auto &names = CategoryPhoneNames(ca);
        return std::find(names.begin(), names.end(), a) < std::find(names.begin(), names.end(), b);
    }
    return a < b;
}

std::string Lower(std::string s) {
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// Percent-escapes bytes that a file name cannot hold or that would change meaning on loading:
// control bytes, '/', DEL, '%' itself (so decoding stays unambiguous) and a leading '.'
// (OpenFolder skips dot files). For example, ".a/b" becomes "%2Ea%2Fb", and an empty name becomes
// "%00". buf fits "%XX" plus its terminator.
std::string ObjectStore::FileStem(const std::string &name) {
    std::string out;
    char buf[4];
    for (size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == '/' || c == '%' || c == 0x7F || (i == 0 && c == '.')) {
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out.empty() ? std::string("%00") : out;
}

// Reverses FileStem and accepts lower-case hex too; a '%' without two hex digits after it is kept
// as a literal character.
std::string ObjectStore::NameFromStem(const std::string &stem) {
    if (stem == "%00")
        return {};
    std::string out;
    for (size_t i = 0; i < stem.size(); ++i) {
        if (stem[i] == '%' && i + 2 < stem.size() && std::isxdigit(static_cast<unsigned char>(stem[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(stem[i + 2]))) {
            out.push_back(static_cast<char>(std::stoi(stem.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(stem[i]);
        }
    }
    return out;
}

// Clearing dir_ keeps later Put and Remove calls in memory only; announced_ stays as it was.
void ObjectStore::OpenBuiltIn(bool withSamples) {
    std::lock_guard<std::mutex> lock(mutex_);
    dir_.clear();
    files_.clear();
    categories_ = BuiltInCategories();
    objects_.clear();
    if (withSamples)
        objects_ = BuiltInSamples();
}

bool ObjectStore::OpenFolder(const std::string &dir, bool seed, std::string &error) {
    std::error_code ec;
    // A missing folder makes the iterator fail into ec, and that counts as having no subfolder, so
    // seeding also creates the folder.
    auto hasSubfolder = [&]() {
        for (const auto &e : fs::directory_iterator(dir, ec)) {
            if (e.is_directory())
                return true;
        }
        return false;
    };
    if (seed && !hasSubfolder()) {
        fs::create_directories(dir, ec);
        if (ec) {
            error = "cannot create " + dir + ": " + ec.message();
            return false;
        }
        {
            // dir_ must be set before the samples are written, because WriteFile builds each path
            // from dir_ through PathOf. The lists emptied here are refilled by the scan below.
            std::lock_guard<std::mutex> lock(mutex_);
            dir_ = dir;
            categories_.clear();
            objects_.clear();
            files_.clear();
        }
        for (const std::string &c : BuiltInCategories()) {
            fs::create_directories(fs::path(dir) / c, ec);
            if (ec) {
                error = "cannot create " + (fs::path(dir) / c).string() + ": " + ec.message();
                return false;
            }
        }
        for (const StoredObject &o : BuiltInSamples()) {
            if (o.hidden)
                continue;  // a folder has no way to keep the hidden mark
            if (!WriteFile(o, error))
                return false;
        }
    }
    // If any step from here fails, the return comes before the final swap and the previous store
    // stays, except after seeding, which has already reset it.
    if (!fs::is_directory(dir, ec)) {
        error = "storage folder " + dir + " does not exist (--seed creates it)";
        return false;
    }

    std::vector<std::string> categories;
    // Entries whose names begin with '.' are skipped; each other subfolder becomes one category.
    for (const auto &e : fs::directory_iterator(dir, ec)) {
        std::string n = e.path().filename().string();
        if (e.is_directory() && !n.empty() && n[0] != '.')
            categories.push_back(n);
    }
    if (ec) {
        error = "cannot read " + dir + ": " + ec.message();
        return false;
    }
    std::sort(categories.begin(), categories.end(), CategoryBefore);

    std::vector<StoredObject> objects;
    std::map<std::pair<std::string, std::string>, std::string> files;
    for (const std::string &c : categories) {
        std::vector<fs::path> paths;
        for (const auto &e : fs::directory_iterator(fs::path(dir) / c, ec)) {
            std::string n = e.path().filename().string();
            if (e.is_regular_file() && !n.empty() && n[0] != '.')
                paths.push_back(e.path());
        }
        // Sorting by path gives the same listing order on every open.
        std::sort(paths.begin(), paths.end());
        for (const fs::path &p : paths) {
            StoredObject o;
            o.category = c;
            // Only the last extension counts: "a.b.jpg" gives the name "a.b" and the extension
            // "jpg". With no extension, the whole file name is decoded as the name.
            std::string ext = p.extension().string();
            if (!ext.empty())
                ext.erase(0, 1);
            o.name = NameFromStem(p.stem().string());
            if (ext.empty())
                o.name = NameFromStem(p.filename().string());
            // The extension is looked up within the folder's category number, so one extension may
            // resolve to different rows in different folders. An unknown extension keeps its
            // upper-cased text as the type name, with id -1.
            const TypeRow *row = ext.empty() ? nullptr : FindTypeByExtension(ext, CategoryNumber(c));
            o.typeName = row ? row->typeName : text::Upper(ext);
            o.typeId = row ? row->id : -1;
            if (!ReadWholeFile(p, o.data)) {
                error = "cannot read " + p.string();
                return false;
            }
            // Records the actual file, whose extension may differ from the one PathOf would
            // choose.
            files[{o.category, o.name}] = p.string();
            objects.push_back(std::move(o));
        }
    }

    // Everything is replaced under one lock, so readers see either the old contents or the new.
    std::lock_guard<std::mutex> lock(mutex_);
    dir_ = dir;
    categories_ = std::move(categories);
    objects_ = std::move(objects);
    files_ = std::move(files);
    return true;
}

void ObjectStore::Announce(const std::vector<std::string> &categories) {
    std::lock_guard<std::mutex> lock(mutex_);
    announced_ = categories;
}

// The caller must hold mutex_.
bool ObjectStore::Visible(const std::string &category) const {
    const auto &list = announced_.empty() ? categories_ : announced_;
    return std::find(list.begin(), list.end(), category) != list.end();
}

std::vector<std::string> ObjectStore::Categories() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return announced_.empty() ? categories_ : announced_;
}

bool ObjectStore::HasCategory(const std::string &category) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return Visible(category);
}

// Filters by category alone and ignores the announced list, unlike the name-only Find.
std::vector<StoredObject> ObjectStore::List(const std::string &category) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<StoredObject> out;
    for (const StoredObject &o : objects_) {
        if (o.category == category)
            out.push_back(o);
    }
    return out;
}

// Names may repeat across categories; the first object with the name in a visible category is
// returned.
std::optional<StoredObject> ObjectStore::Find(const std::string &name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const StoredObject &o : objects_) {
        if (o.name == name && Visible(o.category))
            return o;
    }
    return std::nullopt;
}

std::optional<StoredObject> ObjectStore::Find(const std::string &category, const std::string &name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const StoredObject &o : objects_) {
        if (o.name == name && o.category == category)
            return o;
    }
    return std::nullopt;
}

std::vector<StoredObject> ObjectStore::All() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return objects_;
}

// Takes the extension from the type table by type name, else the lower-cased type name, and adds
// no dot when it is empty. It reads dir_ without locking, so callers hold mutex_ or are in
// OpenFolder's seeding.
std::string ObjectStore::PathOf(const StoredObject &o) const {
    const TypeRow *row = FindTypeByName(o.typeName);
    std::string ext = row ? row->extension : Lower(o.typeName);
    std::string file = FileStem(o.name);
    if (!ext.empty())
        file += "." + ext;
    return (fs::path(dir_) / o.category / file).string();
}

bool ObjectStore::WriteFile(const StoredObject &o, std::string &error) const {
    // Writes to "<path>.part" and renames it over path, so the final file never holds a partial
    // write; on failure the partial file is removed. An error from creating the folder shows up as
    // a failed write.
    fs::path path = PathOf(o);
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    fs::path tmp = path;
    tmp += ".part";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(o.data.data(), static_cast<std::streamsize>(o.data.size()));
        out.close();
        if (!out) {
            error = "cannot write " + tmp.string();
            fs::remove(tmp, ec);
            return false;
        }
    }
    fs::rename(tmp, path, ec);
    if (ec) {
        error = "cannot rename " + tmp.string() + ": " + ec.message();
        fs::remove(tmp, ec);
        return false;
    }
    return true;
}

bool ObjectStore::Put(const StoredObject &object, std::string &error) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The file is written before memory changes, so a failed write leaves the store as it was.
    if (!dir_.empty()) {
        if (!WriteFile(object, error))
            return false;
        // A file of the same object under another extension would come back as a twin.
        auto key = std::make_pair(object.category, object.name);
        auto old = files_.find(key);
        if (old != files_.end() && old->second != PathOf(object)) {
            std::error_code ec;
            fs::remove(old->second, ec);
        }
        files_[key] = PathOf(object);
    }
    // An unseen category is added to categories_, not to announced_.
    if (std::find(categories_.begin(), categories_.end(), object.category) == categories_.end()) {
        categories_.push_back(object.category);
    }
    for (StoredObject &o : objects_) {
        if (o.category == object.category && o.name == object.name) {
            o = object;
            return true;
        }
    }
    objects_.push_back(object);
    return true;
}

bool ObjectStore::Remove(const std::string &name) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = objects_.begin(); it != objects_.end(); ++it) {
        // Matches the way Find(name) does: the first object of that name in a visible category.
        if (it->name != name || !Visible(it->category))
            continue;
        if (!dir_.empty()) {
            auto key = std::make_pair(it->category, it->name);
            auto file = files_.find(key);
            std::error_code ec;
            // The recorded path is preferred over the computed one, and removal errors are
            // ignored; the object leaves memory either way.
            fs::remove(file != files_.end() ? file->second : PathOf(*it), ec);
            if (file != files_.end())
                files_.erase(file);
        }
        objects_.erase(it);
        return true;
    }
    return false;
}

std::string ObjectStore::CategoryForType(const std::string &typeName) const {
    const TypeRow *row = FindTypeByName(typeName);
    if (!row)
        return {};
    // Walks the row's category numbers in stored order and returns the first phone name of any of
    // them that is visible. If none is visible, it returns the first name of the first category.
    // An unknown type, or a row with no categories, gives an empty string.
    std::vector<int> cats = CategoriesOf(*row);
    std::lock_guard<std::mutex> lock(mutex_);
    for (int c : cats) {
        for (const std::string &n : CategoryPhoneNames(c)) {
            if (Visible(n))
                return n;
        }
    }
    return cats.empty() ? std::string() : CategoryPhoneNames(cats.front()).front();
}

}  // namespace phonesim
