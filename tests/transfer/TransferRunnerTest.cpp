// The transfer worker with a phone connected: the results it gives for each
// outcome of the operation, and when it runs nothing.

#include "tests/support/ConnectedPhone.h"
#include "tests/support/TransferFakes.h"
#include "transfer/TransferRunner.h"

#include <gtest/gtest.h>

using namespace phonora;
using namespace phonora::testing;

namespace {

class TransferRunnerTest : public ::testing::Test {
protected:
    phonesim::Options options;
    TransferFakes fakes;
};

TEST_F(TransferRunnerTest, ResultsOfTheOperation) {
    ConnectedPhone phone(options);
    ASSERT_TRUE(phone.connected());
    struct Case {
        const char *name;
        bool succeeds;
        bool cancelDuring;
        TransferResult result;
    } cases[] = {
        {"done", true, false, TR_DONE},
        {"failed", false, false, TR_FAILED},
        {"failed after a cancel", false, true, TR_CANCELLED},
        {"done despite a cancel (deletion stops between objects)", true, true, TR_DONE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TransferJob job = TransferJob::ForDelete({}, fakes.services());
        TransferOperations operations;
        bool lockHeld = false;
        operations.remove = [&](TransferJob &j, PhoneConnection &connection) {
            // The worker holds the link: another thread cannot take it.
            std::thread other([&] { lockHeld = !connection.connectionLock().try_lock(); });
            other.join();
            if (c.cancelDuring)
                j.Cancel();
            return c.succeeds;
        };
        EXPECT_EQ(RunTransfer(job, phone.connection(), operations), c.result);
        EXPECT_TRUE(lockHeld);
    }
    EXPECT_TRUE(fakes.messages.lostNotices().empty());
}

TEST_F(TransferRunnerTest, NothingRunsAfterAnEarlyCancelOrForAnotherPhone) {
    ConnectedPhone phone(options);
    ASSERT_TRUE(phone.connected());
    int runs = 0;
    TransferOperations operations;
    operations.retrieve = [&](TransferJob &, PhoneConnection &) { return ++runs, true; };

    TransferJob cancelled = TransferJob::ForRetrieve({}, fakes.services());
    cancelled.Cancel();
    EXPECT_EQ(RunTransfer(cancelled, phone.connection(), operations), TR_CANCELLED);

    // Work asked for the phone before this one.
    TransferJob stale = TransferJob::ForRetrieve({}, fakes.services());
    EXPECT_EQ(RunTransfer(stale, phone.connection(), operations, phone.connection().generation() + 1),
              TR_PHONE_LOST);
    EXPECT_EQ(fakes.messages.lostNotices().size(), 1u);
    EXPECT_EQ(runs, 0);

    // An operation this build does not have fails with a message, never a crash.
    TransferJob missing = TransferJob::ForDelete({}, fakes.services());
    EXPECT_EQ(RunTransfer(missing, phone.connection(), operations), TR_FAILED);
    EXPECT_EQ(fakes.messages.errors().size(), 1u);
}

}  // namespace
