/*
 * Converts text between UTF-8, UTF-16 code units, four-digit hexadecimal UCS2, Latin-1 and UTF-16
 * little-endian bytes, and renders raw bytes in a printable form for the trace. Most conversions
 * out of UTF-8 go through Utf8ToUtf16 first, so its handling of bad bytes decides theirs. The way
 * back runs through Utf16ToUtf8 and AppendUtf8. The little-endian helpers pack and unpack integers
 * for the byte encodings.
 */
#include "tools/phonesim/Text.h"

#include <cctype>
#include <cstdio>

namespace phonesim::text {

// The lead byte fixes the sequence length and its payload bits. For example, C3 A9 becomes (0x03
// << 6) | 0x29 = 0xE9. Lead bytes from 0xF5 up, and continuation bytes met on their own, take the
// single-byte path with cp equal to the byte.
std::u16string Utf8ToUtf16(std::string_view s) {
    std::u16string out;
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp = c;
        size_t len = 1;
        if (c >= 0xC0 && c < 0xE0) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c < 0xF0) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c < 0xF5) {
            len = 4;
            cp = c & 0x07;
        } else {
            len = 1;
        }
        // A sequence cut off by the end of the input is not valid, so its lead byte falls back to
        // one byte.
        bool valid = len > 1 && i + len <= s.size();
        for (size_t k = 1; valid && k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) {
                valid = false;
            } else {
                cp = (cp << 6) | (cc & 0x3F);
            }
        }
        // Only the lead byte is consumed here, so the bytes after it are decoded afresh on the
        // next turn.
        if (len > 1 && !valid) {
            cp = c;  // a stray byte is taken as Latin-1
            len = 1;
        }
        // Characters above the BMP become a surrogate pair. For example, U+1F600 minus 0x10000 is
        // 0xF600, giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

// Picks 1 to 4 bytes by the value's range. Any value below 0x10000, including a lone surrogate, is
// written as an ordinary three-byte form.
static void AppendUtf8(std::string &out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string Utf16ToUtf8(std::u16string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t cp = s[i];
        // Only a high surrogate directly followed by a low one is combined. Any other unit is
        // passed to AppendUtf8 as it stands.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

// For example, "é" gives "00E9". A character beyond the BMP gives two groups, eight digits in all.
std::string HexUcs2(std::string_view utf8) {
    std::string out;
    char buf[8];
    for (char16_t unit : Utf8ToUtf16(utf8)) {
        std::snprintf(buf, sizeof buf, "%.4X", static_cast<unsigned>(unit));
        out += buf;
    }
    return out;
}

static int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Both upper- and lower-case digits are accepted. A length that is not a multiple of four, or any
// non-hex digit, gives nullopt.
std::optional<std::string> FromHexUcs2(std::string_view hex) {
    if (hex.size() % 4 != 0)
        return std::nullopt;
    std::u16string units;
    for (size_t i = 0; i < hex.size(); i += 4) {
        unsigned v = 0;
        for (size_t k = 0; k < 4; ++k) {
            int d = HexValue(hex[i + k]);
            if (d < 0)
                return std::nullopt;
            v = v * 16 + static_cast<unsigned>(d);
        }
        units.push_back(static_cast<char16_t>(v));
    }
    return Utf16ToUtf8(units);
}

// Surrogate units are at least 0xD800, so each character beyond the BMP turns into two '?'.
std::string Utf8ToLatin1(std::string_view utf8) {
    std::string out;
    for (char16_t unit : Utf8ToUtf16(utf8))
        out.push_back(unit < 0x100 ? static_cast<char>(unit) : '?');
    return out;
}

// Each byte is its own code point, so bytes from 0x80 up become two UTF-8 bytes.
std::string Latin1ToUtf8(std::string_view latin1) {
    std::string out;
    for (char c : latin1)
        AppendUtf8(out, static_cast<unsigned char>(c));
    return out;
}

std::string Utf16LeBytes(std::string_view utf8) {
    std::string out;
    for (char16_t unit : Utf8ToUtf16(utf8))
        PutLe16(out, unit);
    return out;
}

// The loop needs two bytes per unit, so a trailing odd byte is skipped.
std::string FromUtf16LeBytes(std::string_view bytes) {
    std::u16string units;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        units.push_back(static_cast<char16_t>(GetLe16(bytes, i)));
    return Utf16ToUtf8(units);
}

// The limit counts input bytes, not output characters. When input is cut, "..." marks it; for
// example, "AT\r" gives "AT\\r".
std::string Escape(std::string_view bytes, size_t limit) {
    std::string out;
    char buf[8];
    size_t n = bytes.size() < limit ? bytes.size() : limit;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c >= 0x7F) {
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    if (n < bytes.size())
        out += "...";
    return out;
}

// buf holds two hex digits plus the terminating NUL.
std::string HexBytes(std::string_view bytes, size_t limit) {
    std::string out;
    char buf[4];
    size_t n = bytes.size() < limit ? bytes.size() : limit;
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned char>(bytes[i]));
        if (!out.empty())
            out.push_back(' ');
        out += buf;
    }
    if (n < bytes.size())
        out += " ...";
    return out;
}

std::string Upper(std::string_view s) {
    std::string out(s);
    for (char &c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(s[i])) !=
            std::toupper(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

// Equal lengths make the prefix check a whole-string comparison.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && StartsWithNoCase(a, b);
}

void PutLe16(std::string &out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

void PutLe32(std::string &out, uint32_t v) {
    for (int k = 0; k < 4; ++k)
        out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}

// Builds the value from the highest byte down. The caller must ensure offsets o through o+3 exist.
uint32_t GetLe32(std::string_view b, size_t o) {
    uint32_t v = 0;
    for (int k = 3; k >= 0; --k)
        v = (v << 8) | static_cast<unsigned char>(b[o + static_cast<size_t>(k)]);
    return v;
}

// The caller must ensure offsets o and o+1 exist.
uint16_t GetLe16(std::string_view b, size_t o) {
    return static_cast<uint16_t>(static_cast<unsigned char>(b[o]) |
                                 (static_cast<unsigned char>(b[o + 1]) << 8));
}

}  // namespace phonesim::text
