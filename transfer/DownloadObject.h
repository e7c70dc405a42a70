// Sending files through the phone's download-object commands ("AT+KDOBJ"),
// one object per send item of the job, in turn: the video's MP4 copy first
// when the plan asked for it (VideoSending.h), then the phone's size limit;
// the name and each part (the file, and the item's second file under its
// selector when it has one) then go in a data-mode exchange of their own,
// and the transfer is closed explicitly.
//
// Called on the transfer worker while it holds the connection lock. The
// files are only read; an item is changed only to name the MP4 copy sent.
#pragma once

#include "connection/PhoneConnection.h"
#include "transfer/TransferJob.h"

namespace phonora {

// Per-phone flag: this phone takes object names only in its 8-bit set.
inline constexpr uint32_t kPhone8BitNames = 2;

// True when every object was sent and no cancel came; false after a cancel,
// an error or a failed video copy (the items after it are not sent).
bool SendDownloadObject(TransferJob &job, PhoneConnection &connection);

}  // namespace phonora
