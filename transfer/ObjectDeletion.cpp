#include "transfer/ObjectDeletion.h"

#include "protocol/ProtocolError.h"
#include "protocol/ProtocolMessages.h"
#include "transfer/ObjectCache.h"
#include "transfer/SendingSupport.h"
#include "transfer/TransferErrors.h"

#include <algorithm>
#include <chrono>
#include <optional>

namespace phonora {
namespace {

// The phone's "already deleted": the object is gone all the same.
constexpr int32_t kAlreadyDeleted = -24;

// A cancel during a deletion ends the wait for the phone's answer, but only
// after a grace period: a phone that is deleting answers within it, and the
// object it deleted must not stay listed as if it were there.
constexpr auto kCancelGrace = std::chrono::milliseconds(2000);

AtChannel::StopCheck CancelWithGrace(const TransferJob &job) {
    return [&job, since = std::optional<std::chrono::steady_clock::time_point>()]() mutable {
        if (!job.cancelled())
            return false;
        const auto now = std::chrono::steady_clock::now();
        if (!since)
            since = now;
        return now - *since >= kCancelGrace;
    };
}

}  // namespace

int64_t DeleteTimeoutMs(int64_t size) {
    return std::min<int64_t>((size < 0 ? 0 : size) / 1024 + 7000, kMaxDeleteWaitMs);
}

bool DeleteObjects(TransferJob &job, PhoneConnection &connection) {
    PhoneLink &link = connection.link();
    const auto n = static_cast<int32_t>(job.deleteItems.size());
    for (int32_t i = 1; i <= n; ++i) {
        const DeleteItem &item = job.deleteItems[static_cast<size_t>(i - 1)];
        job.ReportItem(i, n, item.displayName, TransferPhase::Deleting);
        job.ReportTotal(n);
        job.ReportDone(i - 1);
        // Whatever the phone answers, a copy fetched before no longer stands for it.
        CacheFreshness::Deleted(connection.generation(), item.objectName);
        try {
            // Emptied first: a final result left over from an earlier
            // exchange would otherwise pass for this deletion's "OK".
            link.Command("AT+KPSD=\"" + item.objectName + "\"");
            link.WaitFor("OK", DeleteTimeoutMs(item.size), CancelWithGrace(job));
        } catch (const ProtocolError &error) {
            if (error.code() != kAlreadyDeleted) {
                job.SetItemOutcome(static_cast<size_t>(i - 1),
                                   OutcomeOfError(link.Explained(error), Operation::Deletion, "", false));
                return false;
            }
        }
        // Gone from the phone: its kept copy goes too (no preview shows it
        // again), and the view hears it before a cancel ends the loop.
        if (job.cache)
            job.cache->Remove(CacheKey{connection.imei(), item.objectName, item.typeId, item.size});
        job.SetItemOutcome(static_cast<size_t>(i - 1), ItemOutcome{ItemResult::Done, 0, 0, "", {}, 0});
        job.ReportDone(i);
        if (job.cancelled())
            break;
    }
    return true;
}

}  // namespace phonora
