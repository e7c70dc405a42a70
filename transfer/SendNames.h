// Names the program sends to the phone: the UTF-16 form of the framed and
// download-object names, and the 8-bit form for phones that take names only
// in their own character set (Latin-1). Both are the one place where a name
// the phone will store is made: every control character (C0, DEL, C1) in it
// becomes "_", so that no front end (put, restore, the mount) can leave the
// phone an object whose name breaks its listings.
#pragma once

#include <string>
#include <string_view>

namespace phonora {

// UTF-8 to UTF-16 code units; a byte that does not begin a valid sequence
// becomes U+FFFD. Explicit code units: wchar_t is 32 bits here.
std::u16string Utf16FromUtf8(std::string_view text);

// The UTF-16 units as little-endian bytes, two per unit, no terminator.
std::string Utf16LeBytes(std::u16string_view units);

// The phone's 8-bit form of a UTF-8 name: Latin-1, with "?" for every
// character outside it (a pair of surrogates counts as one character) and
// "_" for a control character.
struct Latin1Name {
    std::string bytes;      // what the phone receives
    std::string shown;      // the same name in UTF-8, as the phone will show it
    bool replaced = false;  // some character became "?" or "_"
};
Latin1Name Latin1FromUtf8(std::string_view text);

}  // namespace phonora
