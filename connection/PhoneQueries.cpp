/*
 * Queries an open phone port with two AT exchanges and turns the replies into phoneFlags and a
 * category mask. QueryVersion runs first and fills phoneFlags. QueryCategories then reads
 * phoneFlags to decide whether to ask at all and how names are encoded, and it may clear the
 * send-receive bit. CategoryMaskOfNames matches each announced name against the type table. Every
 * reply line is waited for at most 2 s.
 */
#include "connection/PhoneQueries.h"

#include "protocol/AtChannel.h"
#include "protocol/PhoneReplies.h"
#include "types/ObjectTypes.h"

#include <cctype>
#include <cstring>
#include <string>

namespace phonora {
namespace {

// One reply line, or false when none came within 2 s.
bool ReadLine(VLNPort port, std::string &line) {
    uint8_t buffer[512];
    if (ModemRecvTimeout(port, buffer, sizeof buffer, nullptr, 2000) != MR_LINE)
        return false;
    // MR_LINE leaves a NUL-terminated line without its line end, so the buffer is copied as a C
    // string.
    line = reinterpret_cast<const char *>(buffer);
    return true;
}

bool Send(VLNPort port, const char *command) {
    return ModemSend(port, command, static_cast<int>(std::strlen(command))) == 1;
}

// Each wide character is cut to its low byte.
std::string Narrow(const wchar_t *name) {
    std::string out;
    for (; *name; ++name)
        out += static_cast<char>(*name);
    return out;
}

}  // namespace

uint32_t CategoryMaskOfNames(const std::vector<std::string> &names, bool ucs2Names, bool allowVCardsVCals,
                             bool &sendReceive, std::vector<std::string> *tableNames) {
    sendReceive = false;
    if (tableNames)
        tableNames->clear();
    uint32_t mask = 0;
    for (const std::string &name : names) {
        bool matched = false;
        // A name counts for its first matching category only; a name matching none adds no bit.
        for (int category = kFirstCategory; category <= kLastCategory && !matched; ++category) {
            const ObjectCategory *c = GetObjectCategory(category);
            // A category's name list ends at a null pointer or an empty string.
            for (const wchar_t *const *n = c->phoneNames; *n != nullptr && **n != 0; ++n) {
                // With UCS2 names the phone writes hexadecimal UCS2, so the table name is encoded
                // the same way before comparing.
                const std::string sent = ucs2Names ? AtChannel::HexEncodeUcs2(Narrow(*n)) : Narrow(*n);
                if (sent == name) {
                    mask |= 1u << category;
                    if (tableNames)
                        tableNames->push_back(Narrow(*n));
                    if (allowVCardsVCals || !c->isFormat)
                        sendReceive = true;
                    matched = true;
                    break;
                }
            }
        }
    }
    return mask;
}

int32_t QueryVersion(VLNPort port, uint32_t &phoneFlags) {
    phoneFlags = 0;
    if (!Send(port, "AT+KPSV;+CSCS=\"UCS2\"\r"))
        return 0;
    std::string line;
    if (!ReadLine(port, line))
        return 0;
    // Skips the echoed command when the phone echoes.
    if (line.starts_with("AT") && !ReadLine(port, line))
        return 0;

    if (const auto reply = ParseVersionLine(line)) {
        const int32_t version = reply->version;
        // The version is major × 100 + minor, so 200 is 2.00.
        if (version >= 200)
            phoneFlags |= kPhoneSendReceive;
        if (reply->ucs2Names)
            phoneFlags |= kPhoneUcs2Names;
        std::string finalResult;
        // Consumes the final result line without checking it.
        ReadLine(port, finalResult);
        if (!(phoneFlags & kPhoneUcs2Names))
            return version;
        // UCS2 names come with hardware flow control on the link.
        if (!Send(port, "AT+IFC=2,2\r") || !ReadLine(port, line) || line != "OK")
            return 0;
        return version;
    }
    // -1 tells a refusing phone apart from a silent one (0).
    if (line == "ERROR" || line.starts_with("+CME ERROR:"))
        return -1;
    return 0;
}

uint32_t QueryCategories(VLNPort port, int32_t version, bool allowVCardsVCals, uint32_t &phoneFlags,
                         AnnouncedNames *announced) {
    if (announced)
        announced->reset();
    if (!(phoneFlags & kPhoneSendReceive))
        return 0;
    if (version < 300 || !Send(port, "AT+KPSL=?\r"))
        return kDefaultCategoryMask;
    std::string line;
    // The second read runs only after the first timed out, giving up to 4 s.
    if (!ReadLine(port, line) && !ReadLine(port, line))
        return kDefaultCategoryMask;
    const auto names = ParseCategoryLine(line);
    if (!names)
        return kDefaultCategoryMask;
    bool sendReceive = false;
    std::vector<std::string> known;
    const uint32_t mask = CategoryMaskOfNames(*names, (phoneFlags & kPhoneUcs2Names) != 0, allowVCardsVCals,
                                              sendReceive, &known);
    if (announced)
        *announced = std::move(known);
    // No transferable category was announced, so the phone is left send-only.
    if (!sendReceive)
        phoneFlags &= ~kPhoneSendReceive;
    std::string finalResult;
    ReadLine(port, finalResult);
    return mask;
}

}  // namespace phonora
