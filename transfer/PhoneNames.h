// Names between the phone and the user: the phone's bytes are kept and sent
// back unchanged; what the user sees is decoded here, and a name becomes a
// file name only through SafeFileName.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace phonora {

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf8FromUtf16(std::u16string_view text);

// Hexadecimal UCS2 (four digits per UTF-16 unit) as UTF-8 text.
std::string Utf8FromUcs2Hex(std::string_view hex);

// The phone's 8-bit text for display: kept when it is valid UTF-8, otherwise
// read as Latin-1 (the phones' 8-bit character set).
std::string Utf8FromPhoneText(std::string_view bytes);

// The bytes in hexadecimal, two lower-case digits each: how a phone's name is
// given to scripts, whatever its character set.
std::string HexOfBytes(std::string_view bytes);
// The bytes of a text of hexadecimal digit pairs (either letter case), or
// nothing when it is not one.
std::optional<std::string> BytesOfHex(std::string_view hex);

// `text` with its ASCII letters in lower case (file names compared as the
// file systems that ignore letter case compare them).
std::string AsciiLower(std::string text);

// A file name made from a phone's name (UTF-8): "/", NUL, control characters
// and the characters Windows file systems refuse (\ : * ? " < > |) become
// "_"; an empty or dots-only name becomes "_"; longer than 255 bytes, the
// stem is cut (never inside a character) so that the extension stays. The
// result names a file inside whatever folder it is put in.
std::string SafeFileName(std::string_view name);

}  // namespace phonora
