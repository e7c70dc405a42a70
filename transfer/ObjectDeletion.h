// Deleting objects from the phone, one "AT+KPSD" per item of the job
// (DeleteItem: the object's name exactly as listed, its size). The job's
// onItemDone hears of each deleted object as soon as the phone confirmed it,
// so a view never keeps showing a deleted object.
//
// Called on the transfer worker while it holds the connection lock.
#pragma once

#include "connection/PhoneConnection.h"
#include "transfer/TransferJob.h"

#include <cstdint>

namespace phonora {

// How long each reply line of one deletion may take: a second per MiB of the
// object's listed size beyond 7 s, at most kMaxDeleteWaitMs, so that a size
// the phone made up cannot hold the program for half an hour.
constexpr int64_t kMaxDeleteWaitMs = 60000;
int64_t DeleteTimeoutMs(int64_t size);

// False after an error (its message shown); true otherwise, also when a
// cancel stopped it between two objects.
bool DeleteObjects(TransferJob &job, PhoneConnection &connection);

}  // namespace phonora
