// Deleting objects of the simulated phone: each answer of the phone, a cancel
// between two objects, and an "OK" left over from an earlier exchange.

#include "protocol/AtChannel.h"
#include "tests/transfer/SendingFixture.h"
#include "transfer/ObjectCache.h"
#include "transfer/ObjectDeletion.h"

#include <gtest/gtest.h>

#include <thread>

using namespace phonora;
using namespace phonora::testing;

namespace {

// Three of the simulated phone's own objects, by their listed names, and
// which of them the job reported deleted (from 1).
struct DeleteList {
    std::vector<std::string> names = {"Logo", "Icon", "Spinner"};
    std::vector<int32_t> done;
    int64_t size = 1000;

    TransferJob Job(TransferServices services) {
        std::vector<DeleteItem> items;
        for (const std::string &name : names)
            items.push_back(DeleteItem{0, name, name, -1, size});
        TransferJob job = TransferJob::ForDelete(std::move(items), services);
        job.onItemDone = [this](size_t index, const ItemOutcome &outcome) {
            if (outcome.result == ItemResult::Done)
                done.push_back(static_cast<int32_t>(index) + 1);
        };
        return job;
    }
};

// Cancels the job when the deletion of item `at` (from 1) begins.
class CancelAt : public TransferProgress {
public:
    CancelAt(TransferProgress &inner, int32_t at) : inner_(inner), at_(at) {}
    TransferJob *job = nullptr;
    void OnProgress(const TransferStatus &status) override {
        inner_.OnProgress(status);
        if (job != nullptr && status.item == at_)
            job->Cancel();
    }

private:
    TransferProgress &inner_;
    int32_t at_;
};

bool Has(ConnectedPhone &phone, const std::string &category, const std::string &name) {
    return phone.sim().FindObject(category, name).has_value();
}

TEST(DeletionTest, AnswersOfThePhone) {
    // The phone's answer to the first of three deletions.
    struct Case {
        const char *reply;  // empty: no answer
        std::string message;
    } cases[] = {
        {"ERROR", "IDS_ERR_GENERIC|10100"},
        {"+CME ERROR: 21", "IDS_ERR_ERROR_ON_RETRIEVE|10021"},
        {"+CME ERROR: 4", "IDS_ERR_GENERIC|10004"},
        {"+CME ERROR: 100", "IDS_ERR_GENERIC|10100"},
        {"+CME ERROR: 65505", "IDS_ERR_GENERIC|-31"},
        {"+CME ERROR: 300", "IDS_ERR_UNEXPECTED_REPLY|129"},
        {"", "IDS_ERR_MOBILE_LOST|128"},
        // Already deleted: counts as done, the others go on.
        {"+CME ERROR: 65512", ""},
        {"+CME ERROR: 100,65512", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply);
        phonesim::Options options;
        options.errors.push_back({"+KPSD", c.reply, false, 1});
        ConnectedPhone phone(options);
        ASSERT_TRUE(phone.connected());
        TransferFakes fakes;
        DeleteList list;
        TransferJob job = list.Job(fakes.services());
        const bool fails = !c.message.empty();
        EXPECT_EQ(RunOperation(job, phone, DeleteObjects), fails ? TR_FAILED : TR_DONE);
        EXPECT_EQ(fakes.messages.errors(),
                  fails ? std::vector<std::string>{c.message} : std::vector<std::string>{});
        if (fails) {
            EXPECT_EQ(fakes.messages.captions(), std::vector<std::string>{""});
            EXPECT_TRUE(list.done.empty());
            EXPECT_TRUE(Has(phone, "PICTURES", "Icon") && Has(phone, "ANIMATIONS", "Spinner"));
            EXPECT_EQ(CommandsStartingWith(phone.sim(), "AT+KPSD").size(), 1u);
        } else {
            EXPECT_EQ(list.done, (std::vector<int32_t>{1, 2, 3}));
            EXPECT_FALSE(Has(phone, "PICTURES", "Icon") || Has(phone, "ANIMATIONS", "Spinner"));
            EXPECT_EQ(fakes.progress.position(), 3);
        }
    }
}

TEST(DeletionTest, CancelStopsBetweenObjectsAfterTheViewHeard) {
    phonesim::Options options;
    ConnectedPhone phone(options);
    ASSERT_TRUE(phone.connected());
    TransferFakes fakes;
    DeleteList list;
    // The user cancels while the second object is being deleted.
    CancelAt cancel(fakes.progress, 2);
    TransferServices services = fakes.services();
    services.progress = &cancel;
    TransferJob job = list.Job(services);
    cancel.job = &job;
    EXPECT_TRUE(RunOperation(job, phone, DeleteObjects) == TR_DONE);
    EXPECT_EQ(list.done, (std::vector<int32_t>{1, 2})) << "a deleted object never stays listed";
    EXPECT_FALSE(Has(phone, "PICTURES", "Logo") || Has(phone, "PICTURES", "Icon"));
    EXPECT_TRUE(Has(phone, "ANIMATIONS", "Spinner"));
    EXPECT_EQ(CommandsStartingWith(phone.sim(), "AT+KPSD").size(), 2u);
    EXPECT_EQ(fakes.messages.errors(), std::vector<std::string>{});
}

// A deleted object's kept copy goes with it, so that no preview shows it
// again; the copy of another object stays.
TEST(DeletionTest, ADeletedObjectLeavesNoKeptCopy) {
    phonesim::Options options;
    ConnectedPhone phone(options);
    ASSERT_TRUE(phone.connected());
    SourceFiles folder;
    const ObjectCache cache((folder.dir() / "cache").string());
    DeleteList list;
    list.names = {"Logo"};
    const auto key = [&](const std::string &name) {
        return CacheKey{phone.connection().imei(), name, -1, list.size};
    };
    const std::vector<uint8_t> bytes{1, 2, 3};
    ASSERT_TRUE(cache.Store(key("Logo"), bytes));
    ASSERT_TRUE(cache.Store(key("Icon"), bytes));
    TransferFakes fakes;
    TransferJob job = list.Job(fakes.services());
    job.cache = &cache;
    EXPECT_EQ(RunOperation(job, phone, DeleteObjects), TR_DONE);
    EXPECT_EQ(list.done, std::vector<int32_t>{1});
    EXPECT_FALSE(cache.Read(key("Logo")).has_value());
    EXPECT_TRUE(cache.Read(key("Icon")).has_value());
}

TEST(DeletionTest, CancelEndsTheWaitForTheAnswer) {
    // The phone never answers, and the listed size would have it waited for
    // a long time: the user's cancel ends the wait (after the grace a phone
    // that is deleting has to answer).
    phonesim::Options options;
    options.errors.push_back({"+KPSD", "", false, 1});
    ConnectedPhone phone(options);
    ASSERT_TRUE(phone.connected());
    TransferFakes fakes;
    DeleteList list;
    list.size = INT32_MAX;
    TransferJob job = list.Job(fakes.services());
    std::thread user([&] {
        for (int i = 0; i < 500 && CommandsStartingWith(phone.sim(), "AT+KPSD").empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        job.Cancel();
    });
    EXPECT_EQ(RunOperation(job, phone, DeleteObjects), TR_CANCELLED);
    user.join();
    EXPECT_EQ(fakes.messages.errors(), std::vector<std::string>{});
    EXPECT_TRUE(list.done.empty());
}

TEST(DeletionTest, LeftoverOkIsNotTakenForTheAnswer) {
    // An earlier exchange whose "OK" was never read; the deletion after it
    // must wait for its own answer.
    phonesim::Options options;
    options.errors.push_back({"+KPSD", "+CME ERROR: 21", false, 1});
    ConnectedPhone phone(options);
    ASSERT_TRUE(phone.connected());
    AtChannel::Instance().Clear();
    AtChannel::Instance().SendCommand("AT");
    ReceiveRing &ring = AtChannel::Instance().Ring();
    for (int i = 0; i < 500 && ring.Stored() < 4; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(ring.Stored(), 4) << "the leftover \"OK\" should be waiting";

    TransferFakes deletion;
    DeleteList list;
    TransferJob job = list.Job(deletion.services());
    EXPECT_EQ(RunOperation(job, phone, DeleteObjects), TR_FAILED);
    EXPECT_EQ(deletion.messages.errors(), std::vector<std::string>{"IDS_ERR_ERROR_ON_RETRIEVE|10021"});
    EXPECT_TRUE(list.done.empty());
}

}  // namespace
