// One object fetched for a look at it (the object browser's preview): from
// the cache when it holds the object, otherwise from the phone by the same
// retrieve operation a transfer runs, under the connection lock, into a
// private file of the cache's folder that is read back and removed; the
// retrieval keeps the object in the cache on the way.
//
// Nothing is asked and nothing is shown: the questions get their safe
// answers, a failure's message is kept in the result.
//
// Threads: Run on a worker (it may block on the connection lock); Cancel
// from any thread, before or during Run.
#pragma once

#include "connection/PhoneConnection.h"
#include "transfer/ObjectCache.h"
#include "transfer/ObjectListing.h"
#include "transfer/TransferJob.h"
#include "transfer/TransferRunner.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace phonora {

struct PreviewResult {
    enum class Status { Ready, Cancelled, Failed, PhoneLost };
    Status status = Status::Failed;
    bool fromCache = false;         // the phone was not asked
    std::vector<uint8_t> content;   // Ready: the object's bytes
    std::string message;            // Failed: the operation's message, if it gave one
};

class PreviewFetch {
public:
    // `category`: where the object was listed (0: not known); `imei`: the
    // phone it was listed from; `texts` words a failure.
    PreviewFetch(const PhoneObject &object, int category, std::string imei, const ObjectCache &cache,
                 TransferTexts &texts);
    ~PreviewFetch();
    PreviewFetch(const PreviewFetch &) = delete;
    PreviewFetch &operator=(const PreviewFetch &) = delete;

    void Cancel() { job_.Cancel(); }
    bool cancelled() const { return job_.cancelled(); }
    const CacheKey &key() const { return key_; }

    // Runs the retrieval of `operations` (DefaultOperations(), or a test's
    // own); `generation`: the phone the object was listed from (0: any).
    PreviewResult Run(PhoneConnection &connection, const TransferOperations &operations, uint64_t generation);

private:
    class Quiet;
    CacheKey key_;
    const ObjectCache &cache_;
    std::unique_ptr<Quiet> quiet_;
    TransferJob job_;
};

}  // namespace phonora
