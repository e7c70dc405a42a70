// The plan of a retrieval: which listed objects go to which files. One
// function decides every file name for every front end (the object browser,
// `phonora get`, and whatever fetches objects next), so that names, extensions
// and duplicates are settled once:
//   - the display name made a file name by SafeFileName;
//   - the type's extension added unless the name already ends with it (the
//     last characters compared without regard to ASCII letter case, so that
//     "IMG0001.JPG" stays as it is); an object of no known type gets no
//     extension;
//   - the whole name within 255 bytes, the extension kept;
//   - every destination of the run unique (" (2)", " (3)"... before the
//     extension; compared without regard to ASCII letter case, for the file
//     systems that do not tell case apart), and the same for the paths an
//     object's other forms may take (retyped by content, PCM copies), so that
//     no item of a run can replace another item's file.
//
// Pure functions over their arguments: any thread.
#pragma once

#include "transfer/ObjectListing.h"
#include "transfer/TransferJob.h"

#include <span>
#include <string>
#include <vector>

namespace phonora {

// An object as a listing gave it, with its storage category.
struct ListedObject {
    int category = 0;
    PhoneObject object;
    std::string displayName;  // UTF-8
};

// The word that names a storage category (1..7) for the user: in commands,
// folder names and manifests ("pictures", "sounds"...); "" for others.
const char *CategoryWord(int category);

// The file name (without folder) of an object: display name and type.
std::string RetrievalFileName(const std::string &displayName, int32_t typeId);

// The items of a retrieval of `objects` into `folder`, in the same order.
// `taken`: paths that stay as they are (files already there that the run
// must not replace): no destination and no other form is planned over them.
std::vector<RetrievalItem> PlanRetrieval(std::span<const ListedObject> objects, const std::string &folder,
                                         std::span<const std::string> taken = {});

// One object of `category` (0: not known) saved at a path the user chose:
// its other forms go beside it.
RetrievalItem PlanRetrievalTo(const PhoneObject &object, const std::string &displayName, const std::string &path,
                              int category = 0);

}  // namespace phonora
