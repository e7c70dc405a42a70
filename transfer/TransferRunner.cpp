/*
 * Runs one transfer job without a window. RunTransfer checks the connection and holds the
 * operation lock. Under that lock it runs the operation for the job's mode, taken from a
 * TransferOperations set, and turns the operation's return value, the job's recorded outcome and
 * its cancel flag into a TransferResult. Once the lock is released, it records the ending or shows
 * the failure message. DefaultOperations supplies the core operations; tests may pass others.
 */
#include "transfer/TransferRunner.h"

#include "transfer/DownloadObject.h"
#include "transfer/ObjectDeletion.h"
#include "transfer/ObjectRetrieval.h"
#include "transfer/ObjectUpload.h"
#include "transfer/TransferErrors.h"

#include <exception>

namespace phonora {
namespace {

void NotifyPhoneLost(TransferJob &job) {
    job.messages().NotifyPhoneLost(job.texts().Text("IDS_MOBILE_LOST_DLG"));
}

bool RunOperation(TransferJob &job, PhoneConnection &connection, const TransferOperation &operation) {
    // An empty std::function would throw std::bad_function_call if called, which the catch below
    // would turn into a silent failure; here the failure is shown to the user instead.
    if (!operation) {
        job.messages().ShowError(job.texts().Text("This operation is not available in this version."), "");
        return false;
    }
    try {
        return operation(job, connection);
    } catch (const std::exception &) {
        // The operations catch their own errors; anything else is a failure
        // (without a message of its own), never the end of the program.
        return false;
    }
}

// Only the wording of ShowFailure depends on this mapping: both send modes, and any mode not
// listed, word their failure as an upload.
Operation OperationOf(int32_t mode) {
    switch (mode) {
    case kRetrieve:
        return Operation::Retrieval;
    case kDelete:
        return Operation::Deletion;
    default:
        return Operation::Upload;
    }
}

}  // namespace

const TransferOperation &TransferOperations::For(int32_t mode) const {
    switch (mode) {
    case kSendOneFile:
        return sendOneFile;
    case kRetrieve:
        return retrieve;
    case kDelete:
        return remove;
    default:
        return sendFiles;
    }
}

const TransferOperations &DefaultOperations() {
    static const TransferOperations operations{SendDownloadObject, RetrieveObjects, DeleteObjects, UploadObjects};
    return operations;
}

TransferResult RunTransfer(TransferJob &job, PhoneConnection &connection,
                           const TransferOperations &operations, uint64_t generation) {
    if (!connection.connected()) {
        job.outcome.ending.result = ItemResult::PhoneLost;
        NotifyPhoneLost(job);
        return TR_PHONE_LOST;
    }
    TransferResult result;
    {
        // The lock is held only inside this block, so the notices and messages below appear after
        // it is released. A cancel that arrived while waiting for the lock stops the job before
        // the operation starts.
        OperationLock lock(connection, generation);
        if (!lock.phoneThere())
            result = TR_PHONE_LOST;
        else if (job.cancelled())
            result = TR_CANCELLED;
        else if (RunOperation(job, connection, operations.For(job.mode)) && !job.outcome.failure())
            result = TR_DONE;
        else
            result = job.cancelled() ? TR_CANCELLED : TR_FAILED;
    }
    if (result == TR_PHONE_LOST) {
        job.outcome.ending.result = ItemResult::PhoneLost;
        NotifyPhoneLost(job);
    } else if (result == TR_CANCELLED && !job.outcome.failure()) {
        job.outcome.ending.result = ItemResult::Cancelled;
    } else if (result == TR_FAILED) {
        // The one place a failed operation's message is worded and shown.
        ShowFailure(job.outcome, OperationOf(job.mode), job.texts(), job.messages());
    }
    return result;
}

}  // namespace phonora
