// Listing several categories of the connected phone for a whole job: the
// command line's ls, get and rm, backup and restore, the mount's folders.
// What one refused store or one unreadable object line would otherwise end
// is skipped and reported; the caller words the outcome.
//
// Runs on the caller's thread, which must not hold the connection lock (it
// is taken for each category, OperationLock).
#pragma once

#include "connection/PhoneConnection.h"
#include "transfer/TransferPlan.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace phonora {

// A storage name the phone refused as a store it does not have ("+CME
// ERROR: 4"): its category is listed without it.
struct RefusedStore {
    int category = 0;
    std::string phoneName;  // as the type table names it ("VTODO")
};

// An object line that could not be read, as the phone sent it: that object
// is missing from the listing.
struct UnreadableLine {
    int category = 0;
    std::string bytes;
};

struct CategoryListing {
    enum class End {
        Whole,      // every category listed to its end (skipped parts aside)
        Failed,     // `code` ended it
        PhoneAway,  // the phone was gone when a category's turn came
        Cancelled,  // `stop` said so before a category
    };
    std::vector<ListedObject> objects;  // in the phone's order
    std::vector<RefusedStore> refused;
    std::vector<UnreadableLine> unreadable;
    End end = End::Whole;
    int32_t code = 0;  // the ProtocolError code when Failed

    // Whether the listing of `category` may lack objects the phone has.
    bool Incomplete(int category) const;
};

// Lists `categories` (1..7) in order, each under the names PhoneNamesToList
// gives. A name the phone refuses and an object line that cannot be read
// are skipped and reported; any other failure ends the listing, the objects
// listed before it kept. `stop` is asked before each category.
CategoryListing ListCategories(PhoneConnection &connection, std::span<const int> categories,
                               const std::function<bool()> &stop = {});

// The categories a whole backup lists: those of the phone's mask, and on a
// phone that announced no storage names (below protocol 3.00) every category
// of the type table, whose names it refuses when it has no such store.
std::vector<int> CategoriesToBackUp(const PhoneConnection &connection);

}  // namespace phonora
