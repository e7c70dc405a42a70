// Text helpers of the simulated phone: the encodings names travel in (UTF-8 inside,
// UCS2 hexadecimal, UTF-16 little-endian, 8-bit Latin-1 on the line) and the escaping
// used by the trace.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace phonesim::text {

std::u16string Utf8ToUtf16(std::string_view utf8);  // invalid bytes count as Latin-1
std::string Utf16ToUtf8(std::u16string_view utf16);

// Every UTF-16 code unit as four upper-case hexadecimal digits.
std::string HexUcs2(std::string_view utf8);
// The inverse; nothing when the text is not groups of four hexadecimal digits.
std::optional<std::string> FromHexUcs2(std::string_view hex);

std::string Utf8ToLatin1(std::string_view utf8);  // characters beyond Latin-1 become '?'
std::string Latin1ToUtf8(std::string_view latin1);

std::string Utf16LeBytes(std::string_view utf8);
std::string FromUtf16LeBytes(std::string_view bytes);  // an odd last byte is ignored

// Printable form for the trace: \r, \n, \xHH for other control and high bytes.
std::string Escape(std::string_view bytes, size_t limit = 200);
// "02 04 D2 05" form.
std::string HexBytes(std::string_view bytes, size_t limit = 64);

std::string Upper(std::string_view s);
bool StartsWithNoCase(std::string_view s, std::string_view prefix);
bool EqualsNoCase(std::string_view a, std::string_view b);

void PutLe16(std::string &out, uint16_t v);
void PutLe32(std::string &out, uint32_t v);
uint32_t GetLe32(std::string_view bytes, size_t offset);
uint16_t GetLe16(std::string_view bytes, size_t offset);

}  // namespace phonesim::text
