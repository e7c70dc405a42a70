// The send plan, without a window: the file dialog's filter, which files go
// with which object type, and the one planning function that makes the send
// items of every front end (the send command, files dropped on the browser,
// `phonora put`, restore, the mount): the channel each file takes and the
// conversion it asks for.
#pragma once

#include "transfer/TransferJob.h"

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

// A file to send: its absolute path, its name without folder and extension
// (the name the phone will store), its object type (-1 when no type has its
// extension) and, when it is known, its category (0: its type's first).
struct SendFile {
    std::string path;
    std::string name;
    int32_t typeId = -1;
    int category = 0;
};
SendFile DescribeSendFile(const std::string &path);

// Paths made absolute against the working folder of now (the file dialog may
// move it later).
std::vector<std::string> AbsolutePaths(const std::vector<std::string> &paths);

// How the files go.
enum class SendPurpose {
    // The user's files: one goes over the download-object channel, several as
    // object writes; WAV sounds ask for the phone's ADPCM, a video sent alone
    // for its MP4 copy.
    UserFiles,
    // Exact copies (restore): object writes, nothing converted.
    ExactCopies,
};

// The send items of `files`, in their order. A file of no known type stays
// an item (typeId -1): the upload names it, shows its message
// ("IDS_UNKNOWN_FORMAT") and goes on with the others.
std::vector<SendItem> PlanSend(const std::vector<SendFile> &files, SendPurpose purpose = SendPurpose::UserFiles);
// The same for paths, each described first (DescribeSendFile).
std::vector<SendItem> PlanSend(const std::vector<std::string> &paths);

}  // namespace phonora
