// Listing the objects of one storage category: one "AT+KPSL" per name the
// phone may give the category, reported as one sequence.
#pragma once

#include "transfer/TransferJob.h"

#include <cstdint>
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
};

// Lists a category whose phone names are `phoneNames` (in order), through the
// AT channel; the caller holds the connection lock. True when every name was
// listed; false after an error, whose message has been shown through
// `messages`. Objects announced before a failure stay announced.
bool ListObjects(const std::vector<std::string> &phoneNames, bool ucs2Names, ObjectListSink &sink,
                 TransferTexts &texts, TransferMessages &messages);

}  // namespace phonora
