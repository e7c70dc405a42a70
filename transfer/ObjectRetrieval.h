// Fetching objects from the phone into files with "AT+KPSR": the retrieve
// operation of TransferOperations, run by the transfer worker while it holds
// the connection lock.
//
// Each object is received into a hidden file beside its destination and
// renamed over the destination only once it arrived whole, so a failed,
// stalled, unplugged or cancelled retrieval leaves whatever stood there
// untouched and nothing partial behind. After each object the saved file may
// be renamed to the extension of what it really is, and sounds may get a PCM
// WAV copy; those copies are written and renamed the same way.
//
// Threads: every function here runs on the transfer worker; the job's
// interfaces are called on that thread, job.Cancel() may come from any.
#pragma once

#include "connection/PhoneConnection.h"
#include "transfer/TransferJob.h"

#include <cstdint>
#include <string>

namespace phonora {

// Fetches job.retrievalItems, each into its planned file. Before each object
// whose file exists the overwrite question is asked (unless the item says the
// user agreed already); Cancel there stops the whole retrieval. True when every
// item was handled and no cancel came; false after an error or a cancel. The
// outcome of each item is in job.outcome; items after a failing one are not
// attempted.
bool RetrieveObjects(TransferJob &job, PhoneConnection &connection);

// Reads `count` object bytes after "CONNECT" into `buffer`, reporting the
// running total `received`. Raises DataStalled when nothing comes for 3 s,
// Cancelled, ReceiveOverflow.
void ReadObjectData(PhoneLink &link, uint8_t *buffer, int32_t count, int64_t &received, TransferJob &job);

// Renames the object saved at outcome.written[0] to `planned` (the path the
// plan reserved for what its content is), through the overwrite question when
// a file is there. True when the object now lies at `planned`.
bool RetypeSavedFile(TransferJob &job, ItemOutcome &outcome, const std::string &planned, bool &yesToAll);

}  // namespace phonora
