/*
 * Two exchanges with the phone over an AT port. QueryVersion reads the firmware version and sets
 * the phone flags; QueryCategories then takes that version and those flags, learns which object
 * categories the phone lists, and may clear the send/receive flag again. Each exchange sends one
 * command line and reads the replies a line at a time with a 2-second limit. It then reads and
 * ignores the final result line, so the next command starts on a fresh reply.
 */
#include "PhoneQueries.h"

#include "AtChannel.h"
#include "ObjectTypes.h"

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
    line = reinterpret_cast<const char *>(buffer);
    return true;
}

bool Send(VLNPort port, const char *command) {
    // True only when ModemSend reports 1.
    return ModemSend(port, command, static_cast<int>(std::strlen(command))) == 1;
}

bool StartsWith(const std::string &s, const char *prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string Narrow(const wchar_t *name) {
    std::string out;
    // Each wide character is cut to its low byte, so only names made of single-byte characters
    // compare as written.
    for (; *name; ++name)
        out += static_cast<char>(*name);
    return out;
}

}  // namespace

int32_t QueryVersion(VLNPort port, uint32_t &phoneFlags) {
    phoneFlags = 0;
    // The version query and the request for the UCS2 character set go out in one command line.
    if (!Send(port, "AT+KPSV;+CSCS=\"UCS2\"\r"))
        return 0;
    std::string line;
    if (!ReadLine(port, line))
        return 0;
    // A first line starting with "AT" is taken as the command's echo and skipped, so the reply is
    // the next line.
    if (StartsWith(line, "AT") && !ReadLine(port, line))
        return 0;

    if (StartsWith(line, "+KPSV: ")) {
        // atoi reads the major part after "+KPSV: " and stops at the dot; the minor check below
        // expects a one-digit major at index 7. Example: "+KPSV: 3.10 MU" gives 300 + 10 = 310 and
        // sets both flags.
        int32_t version = std::atoi(line.c_str() + 7) * 100;
        // Only a two-digit minor part counts: "2.05" is 205, "2.5" is 200.
        if (line.size() >= 11 && line[8] == '.' && IsDigit(line[9]) && IsDigit(line[10]) &&
            (line.size() == 11 || line[11] == ' '))
            version += std::atoi(line.c_str() + 9);
        if (version >= 200)
            phoneFlags |= kPhoneSendReceive;
        if (line.find(" MU", 7) != std::string::npos)
            phoneFlags |= kPhoneUcs2Names;
        std::string finalResult;
        // The final result line is read and its content ignored.
        ReadLine(port, finalResult);
        if (!(phoneFlags & kPhoneUcs2Names))
            return version;
        // UCS2 names come with hardware flow control on the link.
        if (!Send(port, "AT+IFC=2,2\r") || !ReadLine(port, line) || line != "OK")
            return 0;
        return version;
    }
    if (line == "ERROR" || StartsWith(line, "+CME ERROR:"))
        return -1;
    return 0;
}

uint32_t QueryCategories(VLNPort port, int32_t version, bool allowVCardsVCals, uint32_t &phoneFlags) {
    if (!(phoneFlags & kPhoneSendReceive))
        return 0;
    // Below version 300, or when the send fails, the default mask is returned and the flags stay
    // as they are.
    if (version < 300 || !Send(port, "AT+KPSL=?\r"))
        return kDefaultCategoryMask;
    std::string line;
    // The second read happens only when the first one timed out, so the reply may take up to 4 s.
    if (!ReadLine(port, line) && !ReadLine(port, line))
        return kDefaultCategoryMask;
    if (!StartsWith(line, "+KPSL: (") && !StartsWith(line, "+KPSL : ("))
        return kDefaultCategoryMask;

    // From here the send/receive flag comes back only for a matched category that is not a format,
    // or for any match when allowVCardsVCals is true.
    phoneFlags &= ~kPhoneSendReceive;
    uint32_t mask = 0;
    const bool ucs2 = phoneFlags & kPhoneUcs2Names;
    // The prefix check guarantees a '(' here.
    size_t at = line.find('(') + 1;
    if (at < line.size() && line[at] == ' ')
        ++at;
    // Names are read while each one starts with a quote, and names that match no category are
    // skipped. Between names, one space and then one comma are skipped, so ("A","B") and ("A"
    // ,"B") both yield two names.
    while (at < line.size() && line[at] == '"') {
        const size_t close = line.find('"', at + 1);
        if (close == std::string::npos)
            break;
        const std::string name = line.substr(at + 1, close - at - 1);
        bool matched = false;
        for (int category = kFirstCategory; category <= kLastCategory && !matched; ++category) {
            const ObjectCategory *c = GetObjectCategory(category);
            for (const wchar_t *const *n = c->phoneNames; *n != nullptr && **n != 0; ++n) {
                // Under UCS2 the table name is compared in its HexEncodeUcs2 form.
                const std::string sent = ucs2 ? AtChannel::HexEncodeUcs2(Narrow(*n)) : Narrow(*n);
                if (sent == name) {
                    // The bit number is the category number; for example, category 3 sets 0x8.
                    mask |= 1u << category;
                    if (allowVCardsVCals || !c->isFormat)
                        phoneFlags |= kPhoneSendReceive;
                    matched = true;
                    break;
                }
            }
        }
        at = close + 1;
        if (at < line.size() && line[at] == ' ')
            ++at;
        if (at < line.size() && line[at] == ',')
            ++at;
    }
    std::string finalResult;
    ReadLine(port, finalResult);
    return mask;
}

}  // namespace phonora
