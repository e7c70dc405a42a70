// Text from the phone for the user to read: the phones' 8-bit texts (model,
// software version, object names) arrive as bytes in no declared character
// set. Newer phones write UTF-8, older ones their 8-bit set, which is Latin-1.
#pragma once

#include <string>
#include <string_view>

namespace phonora {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

// The phone's 8-bit text as UTF-8: unchanged when it is valid UTF-8,
// otherwise every byte read as Latin-1. Never fails and never drops a byte,
// so one stray byte cannot empty a text.
std::string PhoneTextToUtf8(std::string_view bytes);

}  // namespace phonora
