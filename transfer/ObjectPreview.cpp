/*
 * Fetches one object for the preview. Run checks for a cancel first, then the cache, and only on a
 * miss does it run the one-item retrieval job. That job writes to a random temporary name in the
 * cache's folder, and the file is read back and unlinked whatever the outcome. Quiet stands in for
 * both the questions and the messages of the job; its mutex guards the kept error text between the
 * worker and the reader.
 */
#include "transfer/ObjectPreview.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>

namespace phonora {

// The job's questions and messages: safe answers, the failure kept.
class PreviewFetch::Quiet : public TransferQuestions, public TransferMessages {
public:
    // Any overwrite question is answered with Cancel, so nothing already on disk is replaced.
    OverwriteReply AskOverwrite(const std::string &) override { return {OverwriteAnswer::Cancel, {}}; }
    ConvertReply AskConvert(Conversion, const std::string &) override { return {}; }
    bool OfferLowerSpeed(const std::string &) override { return false; }
    void ShowError(const std::string &text, const std::string &) override {
        std::lock_guard<std::mutex> guard(lock_);
        // Only the latest message is kept; a later ShowError replaces an earlier one.
        message_ = text;
    }
    ReportAnswer ReportUnexpectedError(const std::string &, int) override { return ReportAnswer::Fail; }
    void NotifyPhoneLost(const std::string &) override {}
    std::string message() {
        std::lock_guard<std::mutex> guard(lock_);
        return message_;
    }

private:
    std::mutex lock_;
    std::string message_;
};

namespace {

// A fresh name for the fetched file in the cache's folder; no entry has it.
std::string FetchPath(const std::string &folder) {
    // One generator per thread, seeded once, so concurrent fetches never share generator state.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    char name[48];
    // Sixteen hex digits of a 64-bit random value plus the .tmp suffix; entry names have no such
    // suffix, so this name cannot match an entry.
    std::snprintf(name, sizeof name, "/preview-%016llx.tmp", static_cast<unsigned long long>(random()));
    return folder + name;
}

TransferServices ServicesOf(TransferQuestions &questions, TransferMessages &messages, TransferTexts &texts) {
    TransferServices services;
    services.questions = &questions;
    services.messages = &messages;
    services.texts = &texts;
    return services;
}

}  // namespace

PreviewFetch::PreviewFetch(const PhoneObject &object, int category, std::string imei, const ObjectCache &cache,
                           TransferTexts &texts)
    : key_{std::move(imei), object.name, object.typeId, object.size},
      cache_(cache),
      quiet_(std::make_unique<Quiet>()),
      job_(TransferJob::ForRetrieve({}, ServicesOf(*quiet_, *quiet_, texts))) {
    RetrievalItem item;
    item.category = category;
    item.objectName = object.name;
    item.displayName = object.name;
    item.typeId = object.typeId;
    item.size = object.size;
    item.replace = true;  // a name of its own: nothing of the user's is there
    job_.retrievalItems.push_back(std::move(item));
    job_.exactBytes = true;
    job_.cache = &cache_;
}

PreviewFetch::~PreviewFetch() = default;

PreviewResult PreviewFetch::Run(PhoneConnection &connection, const TransferOperations &operations,
                                uint64_t generation) {
    PreviewResult result;
    // Checked before the cache, so a Cancel that came before Run touches neither disk nor phone.
    if (job_.cancelled()) {
        result.status = PreviewResult::Status::Cancelled;
        return result;
    }
    // A hit returns without using the connection, and the read counts as a use for eviction.
    if (auto content = cache_.Read(key_)) {
        result.status = PreviewResult::Status::Ready;
        result.fromCache = true;
        result.content = std::move(*content);
        return result;
    }
    std::error_code error;
    // The cache creates its folder only on its first store, but the retrieval needs it now for the
    // temporary file.
    std::filesystem::create_directories(cache_.folder(), error);
    const std::string path = FetchPath(cache_.folder());
    job_.retrievalItems.front().path = path;
    const TransferResult transfer = RunTransfer(job_, connection, operations, generation);
    switch (transfer) {
    case TR_DONE: {
        std::ifstream in(path, std::ios::binary);
        result.content.assign(std::istreambuf_iterator<char>(in), {});
        result.status = in.bad() ? PreviewResult::Status::Failed : PreviewResult::Status::Ready;
        break;
    }
    case TR_CANCELLED:
        result.status = PreviewResult::Status::Cancelled;
        break;
    case TR_PHONE_LOST:
        result.status = PreviewResult::Status::PhoneLost;
        break;
    default:
        result.status = PreviewResult::Status::Failed;
        result.message = quiet_->message();
        break;
    }
    ::unlink(path.c_str());
    return result;
}

}  // namespace phonora
