// The transfer worker without a window: takes the link, runs the operation of
// the job's mode and turns its outcome into the transfer result. The transfer
// dialog runs it on its worker thread; the command-line program on its own.
#pragma once

#include "connection/PhoneConnection.h"
#include "transfer/TransferJob.h"

#include <functional>

namespace phonora {

// An operation on the phone: true when it did all it was asked. It records
// what became of each item in job.outcome (a failure's message is shown by
// RunTransfer, never by the operation) and watches job.cancelled().
using TransferOperation = std::function<bool(TransferJob &job, PhoneConnection &connection)>;

// The operation for each mode; an empty one fails the transfer.
struct TransferOperations {
    TransferOperation sendOneFile;
    TransferOperation retrieve;
    TransferOperation remove;
    TransferOperation sendFiles;

    const TransferOperation &For(int32_t mode) const;
};

// The operations of the core for every mode: the download-object upload of
// one file, the object write of several, the retrieval and the deletion.
// Front ends run these; tests put their own in their place.
const TransferOperations &DefaultOperations();

// Runs the job: TR_PHONE_LOST when no phone is connected at the start or once
// the lock is held (the phone of `generation`, when not 0), TR_CANCELLED when
// a cancel came first or the operation failed after one, TR_DONE or
// TR_FAILED from the operation. A failure's message is shown here, through
// the job's messages, worded from job.outcome (TransferErrors.h). Blocks on
// the connection lock: never call it on the main thread.
TransferResult RunTransfer(TransferJob &job, PhoneConnection &connection,
                           const TransferOperations &operations, uint64_t generation = 0);

}  // namespace phonora
