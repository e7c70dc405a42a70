// Where a video file meets the download-object upload before it is read.
//
// The step that offers to re-encode a video for the one model that needs it is
// not in this build yet: until it is, ConvertVideoForSending refuses every
// video file with the unknown-format message, so that a video never goes to a
// phone that could not play it and nothing fails further down.
#pragma once

#include "connection/PhoneConnection.h"
#include "transfer/TransferJob.h"

#include <string>

namespace phonora {

// Whether the path names a video file (by its extension, any letter case):
// avi, rm, mkv, ogm, mpg, mpeg, mov, wmv, asf.
bool IsVideoFile(const std::string &path);

// True to go on sending the job's file (location and typeId may have been
// replaced by a converted copy); false when the file must not be sent, its
// message already shown.
bool ConvertVideoForSending(TransferJob &job, PhoneConnection &connection);

}  // namespace phonora
