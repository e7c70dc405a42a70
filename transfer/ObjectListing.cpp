#include "transfer/ObjectListing.h"

#include "connection/PhoneQueries.h"
#include "types/ObjectTypes.h"
#include "protocol/AtChannel.h"
#include "protocol/ObjectLine.h"
#include "protocol/ProtocolError.h"
#include "transfer/ObjectCache.h"
#include "transfer/PhoneNames.h"

#include <algorithm>
#include <functional>
#include <cstdio>
#include <iostream>

namespace phonora {
namespace {

constexpr int32_t kListingLineRoom = 4096;
constexpr int64_t kLineTimeoutMs = 4000;

// The phone's answer for a store with nothing in it.
bool EndsName(const std::string &line) {
    return line == "OK" || line == "+CME ERROR: 100,65502" || line == "+CME ERROR: 65502";
}

// Reply lines go to the log as they came, one log line each; control bytes
// are shown as \xNN so that a phone cannot write to the terminal.
void LogReplyLine(const std::string &line) {
    std::string text = "Listing reply: ";
    char escaped[8];
    for (const char c : line) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) {
            std::snprintf(escaped, sizeof escaped, "\\x%02X", b);
            text += escaped;
        } else {
            text += c;
        }
    }
    text += '\n';
    std::clog << text << std::flush;
}

// UTF-8 (as made by the name decoders) to the wide text of the type table.
std::wstring WideOf(const std::string &utf8) {
    std::wstring out;
    for (size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        uint32_t cp = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
        for (size_t k = 1; k < length && i + k < utf8.size(); ++k)
            cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        out += static_cast<wchar_t>(cp);
        i += length;
    }
    return out;
}

// A name of the type table (ASCII).
std::string NarrowName(const wchar_t *name) {
    std::string out;
    for (; *name != 0; ++name)
        out += static_cast<char>(*name);
    return out;
}

// A line that ends the reply to a listing command: its final result.
bool IsFinalResult(const std::string &line) {
    return line == "OK" || line == "ERROR" || line.starts_with("+CME ERROR: ") ||
           line.starts_with("+CMS ERROR: ");
}

// After a listing stopped before its final result: reads the rest of the
// phone's reply, so that it is not taken for the answer to the next command.
// Ends at the final result, when no line comes, or after as many lines as a
// whole listing may hold (a phone that never ends its reply).
void DrainReply(PhoneLink &link) {
    char buffer[kListingLineRoom];
    for (int32_t n = 0; n < kMaxListedObjects; ++n) {
        if (!link.ReadLine(buffer, kListingLineRoom, kLineTimeoutMs) || IsFinalResult(buffer))
            return;
    }
}

// Where one listing stands, across the category's names.
struct ListingCount {
    int32_t index = 0;       // objects reported
    int32_t lines = 0;       // object lines read, hidden ones too
    int32_t unreadable = 0;  // object lines skipped
};

// One object line: reported to the sink, left out when hidden, or skipped
// (and told to the sink) when it cannot be read.
void TakeObjectLine(const std::string &line, bool ucs2Names, ObjectListSink &sink, ListingCount &count) {
    ObjectLine fields;
    try {
        fields = ParseObjectLine(line);
    } catch (const ProtocolError &) {
        ++count.unreadable;
        sink.OnUnreadableLine(line);
        return;
    }
    if (fields.hidden)
        return;
    PhoneObject object;
    object.name = fields.name;
    object.size = fields.size;
    object.typeName = ucs2Names ? Utf8FromUcs2Hex(fields.typeName) : Utf8FromPhoneText(fields.typeName);
    GetExtensionOfTypeName(WideOf(object.typeName).c_str(), object.typeId);
    sink.OnObjectListed(object, Utf8FromUcs2Hex(fields.displayName), count.index);
    ++count.index;
}

// Lists one phone name of the category, to the reply's final result. False
// when the phone refused the name as a store it does not have ("+CME ERROR:
// 4"); throws the ProtocolError of any other failure, the reply drained.
bool ListName(PhoneLink &link, const std::string &phoneName, bool ucs2Names, ObjectListSink &sink,
              ListingCount &count) {
    const std::string sent = ucs2Names ? AtChannel::HexEncodeUcs2(phoneName) : phoneName;
    link.Command("AT+KPSL=\"" + sent + "\",1");
    char buffer[kListingLineRoom];
    for (;;) {
        if (!link.ReadLine(buffer, kListingLineRoom, kLineTimeoutMs))
            throw ProtocolError(ProtocolError::NoReply);
        const std::string line(buffer);
        LogReplyLine(line);
        if (IsObjectLine(line)) {
            if (++count.lines > kMaxListedObjects) {
                DrainReply(link);
                throw ProtocolError(ProtocolError::UnexpectedReply);
            }
            TakeObjectLine(line, ucs2Names, sink, count);
            continue;
        }
        if (EndsName(line))
            return true;
        try {
            PhoneLink::CheckErrorLine(line);
        } catch (const ProtocolError &error) {
            if (error.code() == ProtocolError::CmeError + 4)
                return false;
            throw;
        }
    }
}

// Lists the names in order; 0, or the code that ended the listing. A
// refusal of a name ends the listing with its code unless `refused` takes
// the name; object lines that could not be read make it end with
// BadReplySyntax once every name is listed.
int32_t ListNames(PhoneLink &link, const std::vector<std::string> &phoneNames, bool ucs2Names,
                  ObjectListSink &sink, const OnRefusedStore &refused) {
    ListingCount count;
    try {
        for (const std::string &phoneName : phoneNames) {
            if (phoneName.empty())
                break;  // the end of a list in the category table's form
            if (ListName(link, phoneName, ucs2Names, sink, count))
                continue;
            // Phones that keep their photos under a name of their own refuse
            // this one: nothing to list there.
            if (phoneName == "PHOTO")
                continue;
            if (!refused)
                return ProtocolError::CmeError + 4;
            refused(phoneName);
        }
    } catch (const ProtocolError &error) {
        // No listing is cancelled: a code of 0 would read as success.
        return error.code() != 0 ? error.code() : int32_t{ProtocolError::UnexpectedReply};
    }
    return count.unreadable > 0 ? int32_t{ProtocolError::BadReplySyntax} : 0;
}

}  // namespace

int32_t ListObjects(PhoneLink &link, const std::vector<std::string> &phoneNames, bool ucs2Names,
                    ObjectListSink &sink, const OnRefusedStore &refused) {
    return ListNames(link, phoneNames, ucs2Names, sink, refused);
}

std::vector<std::string> PhoneNamesToList(const PhoneConnection &connection, int category) {
    std::vector<std::string> names;
    const ObjectCategory *entry = GetObjectCategory(category);
    if (entry == nullptr)
        return names;
    const auto &announced = connection.announcedNames();
    for (const wchar_t *const *name = entry->phoneNames; *name != nullptr && **name != 0; ++name) {
        const std::string narrow = NarrowName(*name);
        if (!announced || std::find(announced->begin(), announced->end(), narrow) != announced->end())
            names.push_back(narrow);
    }
    return names;
}

int32_t ListCategory(PhoneConnection &connection, int category, ObjectListSink &sink,
                     const OnRefusedStore &refused) {
    const std::vector<std::string> names = PhoneNamesToList(connection, category);
    // What a retrieval fetched of this category before may be older now.
    CacheFreshness::Listed(connection.generation(), category);
    return ListObjects(connection.link(), names, (connection.phoneFlags() & kPhoneUcs2Names) != 0, sink,
                       refused);
}

}  // namespace phonora
