#include "transfer/TransferPlan.h"

#include "base/PathParts.h"
#include "types/ObjectTypes.h"
#include "base/LocalFiles.h"
#include "transfer/PhoneNames.h"

#include <set>

namespace phonora {
namespace {

constexpr size_t kLongestFileName = 255;

std::string ExtensionOfType(int32_t typeId) {
    const wchar_t *wide = typeId >= 0 ? GetExtensionOfId(typeId) : nullptr;
    std::string extension;
    for (; wide && *wide; ++wide)
        extension += static_cast<char>(*wide);  // the table's extensions are ASCII
    return extension;
}

// A file name split at the dot of its extension (none for a name that only
// begins with a dot).
struct NameParts {
    std::string stem;
    std::string extension;  // with its dot, or empty
};

NameParts Split(const std::string &name) {
    std::string stem = WithoutExtension(name);
    std::string extension = name.substr(stem.size());
    return {std::move(stem), std::move(extension)};
}

// stem + suffix + extension within the longest file name: the stem is cut
// (never inside a character) so that the suffix and extension stay whole.
std::string Compose(std::string stem, const std::string &suffix, const std::string &extension) {
    const size_t room = kLongestFileName - std::min(kLongestFileName, suffix.size() + extension.size());
    if (stem.size() > room) {
        size_t keep = room;
        while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80)
            --keep;
        stem.resize(keep);
    }
    if (stem.empty())
        stem = "_";
    return stem + suffix + extension;
}

// The paths taken in one run.
class Reservations {
public:
    // `name` in `folder`, or the first free numbered form of it.
    std::string Take(const std::string &folder, const std::string &name) {
        const NameParts parts = Split(name);
        std::string candidate = name;
        for (int n = 2; !taken_.insert(AsciiLower(JoinPath(folder, candidate))).second; ++n)
            candidate = Compose(parts.stem, " (" + std::to_string(n) + ")", parts.extension);
        return JoinPath(folder, candidate);
    }
    // A path that is already this item's own.
    void Keep(const std::string &path) { taken_.insert(AsciiLower(path)); }

private:
    std::set<std::string> taken_;
};

// The folder of a path; empty for a bare name, which stays bare when joined.
std::string FolderOrEmpty(const std::string &path) {
    return path.find('/') == std::string::npos ? std::string() : FolderOf(path);
}

// The forms an object may take besides its file: the types its content may
// turn out to be, and its PCM copy.
void PlanForms(RetrievalItem &item, Reservations &taken) {
    const std::string folder = FolderOrEmpty(item.path);
    const std::string stem = Split(FileNameOf(item.path)).stem;
    auto retype = [&](int32_t typeId) {
        const std::string extension = ExtensionOfType(typeId);
        const std::string own = AsciiLower(Split(FileNameOf(item.path)).extension);
        // Already named for what it is: the file stays where it is.
        const std::string path =
            own == "." + extension ? item.path : taken.Take(folder, Compose(stem, "", "." + extension));
        item.retyped.emplace_back(typeId, path);
    };
    switch (item.typeId) {
    case kTypeWav:
        retype(kTypeAmr);
        // The PCM copy of a phone-ADPCM sound; an AMR sound found inside
        // gets its copy at the object's own path, which the rename freed.
        item.pcmCopy = taken.Take(folder, Compose(stem, " (PCM)", ".wav"));
        break;
    case kTypeImel:
        retype(kTypeAmr);
        item.pcmCopy = taken.Take(folder, Compose(stem, "", ".wav"));
        break;
    case kTypeAmr:
        item.pcmCopy = taken.Take(folder, Compose(stem, "", ".wav"));
        break;
    case kTypeWbmp:
        retype(kTypeJpeg);
        retype(kTypeBmp);
        break;
    default:
        break;
    }
}

RetrievalItem ItemOf(const PhoneObject &object, const std::string &displayName) {
    RetrievalItem item;
    item.objectName = object.name;
    item.displayName = displayName;
    item.typeId = object.typeId;
    item.size = object.size;
    return item;
}

}  // namespace

const char *CategoryWord(int category) {
    static constexpr const char *kWords[] = {"",       "pictures",  "animations", "sounds",
                                             "videos", "ringtones", "vcards",     "vcalendars"};
    return category >= kFirstCategory && category <= kLastCategory ? kWords[category] : "";
}

std::string RetrievalFileName(const std::string &displayName, int32_t typeId) {
    const std::string name = SafeFileName(displayName);
    const std::string extension = ExtensionOfType(typeId);
    if (extension.empty())
        return name;
    // Phones that name their files in capitals ("IMG0001.JPG") keep them.
    if (name.size() > extension.size() &&
        AsciiLower(name.substr(name.size() - extension.size())) == AsciiLower(extension))
        return name;
    return Compose(name, "", "." + extension);
}

std::vector<RetrievalItem> PlanRetrieval(std::span<const ListedObject> objects, const std::string &folder,
                                         std::span<const std::string> kept) {
    std::vector<RetrievalItem> items;
    items.reserve(objects.size());
    Reservations taken;
    for (const std::string &path : kept)
        taken.Keep(path);
    // The files themselves first, so that each object keeps its natural
    // name and only the other forms give way.
    for (const ListedObject &listed : objects) {
        RetrievalItem item = ItemOf(listed.object, listed.displayName);
        item.category = listed.category;
        item.path = taken.Take(folder, RetrievalFileName(listed.displayName, listed.object.typeId));
        items.push_back(std::move(item));
    }
    for (RetrievalItem &item : items)
        PlanForms(item, taken);
    return items;
}

RetrievalItem PlanRetrievalTo(const PhoneObject &object, const std::string &displayName, const std::string &path,
                              int category) {
    RetrievalItem item = ItemOf(object, displayName);
    item.category = category;
    item.path = path;
    Reservations taken;
    taken.Keep(path);
    PlanForms(item, taken);
    return item;
}

}  // namespace phonora
