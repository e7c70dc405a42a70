// Listing the objects of one storage category: one "AT+KPSL" per name under
// which the phone keeps the category, reported as one sequence.
//
// Callers: the object browser (objects/PhotosDlg) and the command line's
// listing (ls, and get / rm, which find their objects by listing). Both run
// it on a worker thread holding the connection lock (OperationLock); the
// sink is called on that thread, in reply order.
//
// Contract: nothing is shown to the user and nothing is thrown. A listing
// ends with 0 when whole, or with the ProtocolError code that ended it
// (ProtocolMessages.h words it for Operation::Listing); objects reported
// before a failure stay reported.
#pragma once

#include "connection/PhoneConnection.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace phonora {

// One object in the phone.
struct PhoneObject {
    std::string name;      // exactly as listed (hexadecimal UCS2 when names are UCS2); sent back unchanged
    int32_t size = 0;      // bytes
    int32_t typeId = -1;   // the object type of typeName; -1 when none has it
    std::string typeName;  // the phone's type name, decoded from UCS2 when names are UCS2
};

// Where listed objects go, in reply order. Called on the listing thread.
class ObjectListSink {
public:
    virtual ~ObjectListSink() = default;
    // displayName: UTF-8, for the user. index: 0 for the first object of the
    // whole listing, counting across the category's names.
    virtual void OnObjectListed(const PhoneObject &object, const std::string &displayName, int32_t index) = 0;
    // An object line that could not be read (bad syntax, or a name the
    // reply's line break cut in two), as the phone sent it; it is skipped.
    virtual void OnUnreadableLine(const std::string &line) { (void)line; }
};

// A phone that keeps sending object lines must not make a listing grow
// without end: one listing (all names of a category together, hidden objects
// included) takes at most 65 536 object lines, far more than any phone's
// store holds, and fails with ProtocolError::UnexpectedReply beyond them.
inline constexpr int32_t kMaxListedObjects = 65536;

// What becomes of a name the phone refuses as a store it does not have
// ("+CME ERROR: 4"): given one, the name goes to it and the listing goes on
// with the next; without, the refusal ends the listing with its code.
using OnRefusedStore = std::function<void(const std::string &phoneName)>;

// Lists a category whose phone names are `phoneNames` (in order, an empty
// name ending the list), through the link of the connection lock the caller
// holds. 0 when every name was listed, else the ProtocolError code
// that ended the listing. An object line that cannot be read is skipped (the
// sink is told) and the listing reads on; it then ends with BadReplySyntax
// once every name is listed. A listing that stops before the end of a reply
// reads the rest of it first, so that the next command gets its own answer.
int32_t ListObjects(PhoneLink &link, const std::vector<std::string> &phoneNames, bool ucs2Names,
                    ObjectListSink &sink, const OnRefusedStore &refused = {});

// The names under which `category` (1..7) is listed on the connected phone,
// in the type table's order: those the phone announced in its "+KPSL=?"
// reply, or every name of the table when it announced none (a phone below
// protocol 3.00). Empty when the phone announced none of them.
std::vector<std::string> PhoneNamesToList(const PhoneConnection &connection, int category);

// Lists `category` of the connected phone under PhoneNamesToList's names
// (a category without any is listed empty); the caller holds the connection
// lock and has checked that the phone is there. 0, or the ProtocolError code
// that ended the listing. Cached copies of the category stop standing for
// its objects (CacheFreshness, ObjectCache.h).
int32_t ListCategory(PhoneConnection &connection, int category, ObjectListSink &sink,
                     const OnRefusedStore &refused = {});

}  // namespace phonora
