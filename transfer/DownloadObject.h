// Sending one file through the phone's download-object commands ("AT+KDOBJ"),
// for the job's own file (location, fileName, typeId and, when uploadState[0]
// is not 0, a second part of selector uploadState[0] and type uploadState[1]
// read from objectName). The phone's size limit is asked first; the name and
// each part then go in a data-mode exchange of their own, and the transfer is
// closed explicitly.
//
// Called on the transfer worker while it holds the connection lock. The job's
// file is only read; the job's fields are left as they were.
#pragma once

#include "connection/PhoneConnection.h"
#include "transfer/TransferJob.h"

namespace phonora {

// Per-phone flag: this phone takes object names only in its 8-bit set.
inline constexpr uint32_t kPhone8BitNames = 2;

// True when the object was sent and no cancel came; false after a cancel, an
// error (its message shown) or a refused video.
bool SendDownloadObject(TransferJob &job, PhoneConnection &connection);

}  // namespace phonora
