// The send command's plan, without a window: the file dialog's filter, which
// files go and with which object type, and the item providers that serve a
// list of files to the upload.
#pragma once

#include "transfer/TransferJob.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace phonora {

// One entry of a file dialog's filter: its description and its patterns
// (";"-separated). Every pattern is given in lower and upper case, so that
// PHOTO.JPG and photo.jpg are both offered on file systems that tell them
// apart.
using FilterEntry = std::pair<std::string, std::string>;

// The entries, in order: the phone's own formats when they are known
// (`phonePatterns` from the capabilities report, "" otherwise), all files
// ("*"), pictures, animations, sounds, vCards and vCalendars.
std::vector<FilterEntry> SendFilterEntries(TransferTexts &texts, const std::string &modelName,
                                           const std::string &phonePatterns);

// A file to send: its absolute path, its name without folder and extension,
// and its object type (-1 when no type has its extension).
struct SendFile {
    std::string path;
    std::string name;
    int32_t typeId = -1;
};
SendFile DescribeSendFile(const std::string &path);

// Paths made absolute against the working folder of now (the file dialog may
// move it later).
std::vector<std::string> AbsolutePaths(const std::vector<std::string> &paths);

// Serves `files` to the upload: index 0 their number, index i the i-th file
// (name, path, type); a file of no known type is shown in the top line, its
// message ("IDS_UNKNOWN_FORMAT") shown, and skipped. The list is shared so
// that the provider stays valid as long as the job holds it.
ItemProvider FileListProvider(std::shared_ptr<const std::vector<std::string>> files);

}  // namespace phonora
