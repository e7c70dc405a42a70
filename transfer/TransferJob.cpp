/*
 * Builds jobs for sending, retrieving and deleting, keeps the job's status and passes each change
 * of it to the progress observer, and records and reads item outcomes. Each factory sets the mode
 * and moves in only its own kind of items. The Report methods change some facts of status_ and
 * then call Report, which does nothing when no observer is set. SetItemOutcome stores outcomes and
 * calls onItemDone, and failure and objectMissing read them once the operation has filled them.
 */
#include "transfer/TransferJob.h"

#include "types/ObjectTypes.h"

#include <utility>

namespace phonora {

TransferJob TransferJob::ForSend(std::vector<SendItem> items, TransferServices services) {
    TransferJob job;
    // An empty list gets kSendFiles, because there is no first item whose channel could choose the
    // download-object mode.
    job.mode = !items.empty() && items.front().channel == SendChannel::DownloadObject ? kSendOneFile : kSendFiles;
    job.sendItems = std::move(items);
    job.services = services;
    return job;
}

TransferJob TransferJob::ForRetrieve(std::vector<RetrievalItem> items, TransferServices services) {
    TransferJob job;
    job.mode = kRetrieve;
    job.retrievalItems = std::move(items);
    job.services = services;
    return job;
}

RetrievalKind RetrievalKindOf(int category) {
    const ObjectCategory *known = GetObjectCategory(category);
    return known != nullptr && known->isFormat ? RetrievalKind::Formats : RetrievalKind::Objects;
}

TransferJob TransferJob::ForDelete(std::vector<DeleteItem> items, TransferServices services) {
    TransferJob job;
    job.mode = kDelete;
    job.deleteItems = std::move(items);
    job.services = services;
    return job;
}

// std::atomic cannot be moved, so the cancel flag's current value is loaded and stored into the
// new job.
TransferJob::TransferJob(TransferJob &&other) noexcept
    : sendItems(std::move(other.sendItems)),
      retrievalItems(std::move(other.retrievalItems)),
      deleteItems(std::move(other.deleteItems)),
      mode(other.mode),
      exactBytes(other.exactBytes),
      cache(other.cache),
      onItemDone(std::move(other.onItemDone)),
      services(other.services),
      outcome(std::move(other.outcome)),
      cancelled_(other.cancelled_.load()),
      status_(std::move(other.status_)) {}

void TransferJob::Report() {
    if (services.progress)
        services.progress->OnProgress(status_);
}

void TransferJob::ReportItem(int32_t item, int32_t items, const std::string &name, TransferPhase phase) {
    status_.phase = phase;
    status_.item = item;
    status_.items = items;
    status_.name = name;
    // A new item starts its amounts over: the estimate goes back to -1, and any 8-bit name left
    // from the previous item is cleared.
    status_.done = 0;
    status_.total = 0;
    status_.secondsLeft = -1;
    status_.nameOnPhone.clear();
    Report();
}

void TransferJob::ReportPhase(TransferPhase phase) {
    status_.phase = phase;
    Report();
}

void TransferJob::ReportTotal(int64_t total) {
    status_.total = total;
    status_.done = 0;
    status_.secondsLeft = -1;
    Report();
}

void TransferJob::ReportDone(int64_t done) {
    // An unchanged amount is not reported again, so repeated calls with the same count reach the
    // observer only once.
    if (done == status_.done)
        return;
    status_.done = done;
    Report();
}

void TransferJob::ReportSecondsLeft(int64_t seconds) {
    status_.secondsLeft = seconds;
    Report();
}

void TransferJob::ReportNameOnPhone(const std::string &name) {
    status_.nameOnPhone = name;
    Report();
}

void TransferJob::SetItemOutcome(size_t index, ItemOutcome item) {
    // Example: with two outcomes recorded, index 4 resizes the list to 5, and items 2 and 3 stay
    // at the default NotAttempted, which IsFailure does not count.
    if (outcome.items.size() <= index)
        outcome.items.resize(index + 1);
    outcome.items[index] = std::move(item);
    if (onItemDone)
        onItemDone(index, outcome.items[index]);
}

bool IsFailure(ItemResult result) {
    return result != ItemResult::Done && result != ItemResult::Skipped && result != ItemResult::NotAttempted;
}

const ItemOutcome *TransferOutcome::failure() const {
    // Items are checked in order, so the first failed item comes before the ending, and the ending
    // is returned only when no item failed.
    for (const ItemOutcome &item : items) {
        if (IsFailure(item.result))
            return &item;
    }
    return IsFailure(ending.result) ? &ending : nullptr;
}

bool TransferOutcome::objectMissing() const {
    for (const ItemOutcome &item : items) {
        if (item.result == ItemResult::NotOnPhone)
            return true;
    }
    return ending.result == ItemResult::NotOnPhone;
}

bool TransferJob::ShouldConvert(Conversion which, const std::string &question) {
    switch (settings().GetConverterMode(which)) {
    case ConverterMode::Never:
        return false;
    case ConverterMode::Always:
        return true;
    case ConverterMode::Ask:
        break;
    }
    const ConvertReply reply = questions().AskConvert(which, question);
    // With the box ticked, yes stores Always and no stores Never, so later calls for this
    // conversion answer without asking.
    if (reply.dontAskAgain)
        settings().SetConverterMode(which, reply.yes ? ConverterMode::Always : ConverterMode::Never);
    return reply.yes;
}

}  // namespace phonora
