// The two exchanges with which the program learns what a detected phone can do,
// made on the open port before the serial engine is started: the object
// protocol's version (and whether names travel as UCS2) and the storage
// categories the phone offers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VLNDetect.h"

namespace phonora {

// phoneFlags values.
constexpr uint32_t kPhoneSendReceive = 1;  // send and receive (else send only)
constexpr uint32_t kPhoneCapabilitiesKnown = 2;
constexpr uint32_t kPhoneUcs2Names = 4;  // names as UCS2 in hexadecimal, RTS/CTS flow control

// Categories assumed when the phone cannot list them: pictures, animations,
// sounds, vCards and vCalendars.
constexpr uint32_t kDefaultCategoryMask = 206;

// Sends "AT+KPSV;+CSCS="UCS2"". Returns major x 100 + minor, -1 when the phone
// does not know the command (connected send-only), 0 when it did not answer.
// Sets phoneFlags (kPhoneSendReceive, kPhoneUcs2Names).
int32_t QueryVersion(VLNPort port, uint32_t &phoneFlags);

// The storage names a phone announced in its "+KPSL=?" reply that the type
// table knows, as the table writes them ("VEVENT"), in reply order; nothing
// when the phone gave no list (protocol below 3.00, no answer, a malformed
// one): each category of the mask then counts as having all its names.
using AnnouncedNames = std::optional<std::vector<std::string>>;

// Sends "AT+KPSL=?" (protocol 3.00 and later) and returns the category mask
// (bit n for category n). May clear kPhoneSendReceive when the phone offers
// only format categories that are not allowed. `announced`, when given,
// receives the names of the reply.
uint32_t QueryCategories(VLNPort port, int32_t version, bool allowVCardsVCals, uint32_t &phoneFlags,
                         AnnouncedNames *announced = nullptr);

// The categories of the names a phone gave (as it wrote them: hexadecimal
// UCS2 when ucs2Names). sendReceive: a category the program may transfer
// (formats only when allowed) is among them. `tableNames`, when given,
// receives the names the type table knows, as the table writes them.
uint32_t CategoryMaskOfNames(const std::vector<std::string> &names, bool ucs2Names, bool allowVCardsVCals,
                             bool &sendReceive, std::vector<std::string> *tableNames = nullptr);

}  // namespace phonora
