/*
 * Lists each requested category under a connection lock of its own, and gathers every category's
 * objects, refused store names and unreadable lines into one CategoryListing. A single
 * GatheringSink serves all categories: the loop sets its category tag and clears its count before
 * each ListCategory call. `stop` is asked before each category. A missing phone or a failure code
 * ends the loop, and whatever was gathered before it stays in the listing.
 */
#include "transfer/CategoryListing.h"

#include "connection/PhoneQueries.h"
#include "protocol/ProtocolError.h"
#include "transfer/ObjectListing.h"
#include "types/ObjectTypes.h"

#include <algorithm>

namespace phonora {
namespace {

// Gathers one category's objects and unreadable lines into the outcome.
class GatheringSink final : public ObjectListSink {
public:
    explicit GatheringSink(CategoryListing &out) : out_(out) {}
    // Set by ListCategories before each category; every object and unreadable line the sink adds
    // is tagged with it.
    int category = 0;
    // Reset for each category, so that a BadReplySyntax code can be told apart by whether this
    // category itself skipped lines.
    size_t unreadable = 0;  // of this category

    void OnObjectListed(const PhoneObject &object, const std::string &displayName, int32_t) override {
        out_.objects.push_back({category, object, displayName});
    }
    void OnUnreadableLine(const std::string &line) override {
        out_.unreadable.push_back({category, line});
        ++unreadable;
    }

private:
    CategoryListing &out_;
};

}  // namespace

// Any end other than Whole marks every category incomplete, even one listed in full before the
// failure; otherwise only a category with an unreadable line is.
bool CategoryListing::Incomplete(int category) const {
    return end != End::Whole ||
           std::any_of(unreadable.begin(), unreadable.end(),
                       [category](const UnreadableLine &l) { return l.category == category; });
}

CategoryListing ListCategories(PhoneConnection &connection, std::span<const int> categories,
                               const std::function<bool()> &stop) {
    CategoryListing listing;
    GatheringSink sink(listing);
    for (const int category : categories) {
        if (stop && stop()) {
            listing.end = CategoryListing::End::Cancelled;
            break;
        }
        // The lock lives for one iteration only, so it is released between categories and `stop`
        // is always asked without it.
        OperationLock lock(connection);
        if (!lock.phoneThere()) {
            listing.end = CategoryListing::End::PhoneAway;
            break;
        }
        sink.category = category;
        sink.unreadable = 0;
        const int32_t code = ListCategory(connection, category, sink, [&](const std::string &name) {
            listing.refused.push_back({category, name});
        });
        // Unreadable lines end a listing with this code once it is whole.
        if (code == 0 || (code == ProtocolError::BadReplySyntax && sink.unreadable > 0))
            continue;
        listing.end = CategoryListing::End::Failed;
        listing.code = code;
        break;
    }
    return listing;
}

std::vector<int> CategoriesToBackUp(const PhoneConnection &connection) {
    const uint32_t mask = connection.categoryMask();
    // A zero mask gives an empty list. With announced names, bit n stands for category n: a mask
    // of 0x6 gives categories 1 and 2 when they lie in the range.
    const bool everyName = mask != 0 && !connection.announcedNames();
    std::vector<int> categories;
    for (int n = kFirstCategory; n <= kLastCategory; ++n) {
        if (everyName || (mask & (1u << n)))
            categories.push_back(n);
    }
    return categories;
}

}  // namespace phonora
