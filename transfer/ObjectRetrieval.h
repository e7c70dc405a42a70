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

// Fetches the items of job.itemProvider (installing SingleObjectProvider when
// the job has none). True when every item was handled and no cancel came;
// false after an error, whose message has been shown through the job, or
// after a cancel. Items after a failing one are not attempted.
bool RetrieveObjects(TransferJob &job, PhoneConnection &connection);

// The provider of a job for one object: its display name is job.fileName,
// its destination job.fileName in the folder job.location, its phone name
// job.objectName and its type job.typeId.
int32_t SingleObjectProvider(TransferJob &job, int32_t index, TransferItem &item);

// Reads exactly `count` bytes of object data into `buffer`, adding them to
// `received` and showing the amount against `size` in the job's progress.
// Raises DataStalled when nothing arrives for 3000 ms, Cancelled when the job
// was cancelled, ReceiveOverflow when the receive ring dropped data.
void ReadObjectData(uint8_t *buffer, int32_t count, int64_t &received, int64_t size, TransferJob &job);

// Gives the saved file at `path` the extension of type `typeId`, asking the
// overwrite question when another file has that name (unless `yesToAll`).
// True when the file now carries the new extension (also when it already
// did), and `path` is its new path; false when the user declined to replace
// the other file (the saved file is then deleted) or the rename failed and
// the user went on without it. Raises Cancelled when the user cancelled.
bool RetypeSavedFile(std::string &path, int32_t typeId, bool &yesToAll, TransferJob &job);

}  // namespace phonora
