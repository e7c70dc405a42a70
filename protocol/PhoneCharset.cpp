/*
 * Checks and converts UTF-8 one code point at a time, and uses that to turn the phone's undeclared
 * 8-bit text into UTF-8. Utf8SequenceAt checks a single sequence. IsValidUtf8 walks the whole text
 * with it, and PhoneTextToUtf8 keeps the bytes when that walk succeeds. Otherwise PhoneTextToUtf8
 * re-encodes every byte as the code point of the same value through AppendUtf8. AppendUtf16 is the
 * matching UTF-16 encoder and shares no state with the rest.
 */
#include "protocol/PhoneCharset.h"

namespace phonora {

std::optional<Utf8Sequence> Utf8SequenceAt(std::string_view bytes, size_t at) {
    if (at >= bytes.size())
        return std::nullopt;
    const auto c = static_cast<unsigned char>(bytes[at]);
    if (c < 0x80)
        return Utf8Sequence{c, 1};
    size_t length;
    char32_t codePoint;
    // Only the second byte has a range that depends on the lead byte; later bytes always take
    // 0x80..0xBF. A lead of E0 with a second byte below A0 would encode a value under U+0800
    // again, and ED with one above 9F would land in D800..DFFF.
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    // C0 and C1 are left to the else branch, because every sequence they start would be an
    // overlong form of a value below 0x80.
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2, codePoint = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3, codePoint = c & 0x0F;
        if (c == 0xE0)
            low = 0xA0;  // overlong
        else if (c == 0xED)
            high = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4, codePoint = c & 0x07;
        if (c == 0xF0)
            low = 0x90;  // overlong
        else if (c == 0xF4)
            high = 0x8F;  // above U+10FFFF
    } else {
        return std::nullopt;  // continuation byte, overlong lead or beyond the range
    }
    // Checked before the loop, so a sequence cut short by the end of the text is refused instead
    // of being read past the end.
    if (bytes.size() - at < length)
        return std::nullopt;
    for (size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(bytes[at + k]);
        if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF))
            return std::nullopt;
        // Example: E2 82 AC starts with 0x02, becomes 0x02<<6|0x02 = 0x82, then 0x82<<6|0x2C =
        // 0x20AC.
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    return Utf8Sequence{codePoint, length};
}

void AppendUtf8(std::string &out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void AppendUtf16(std::u16string &out, char32_t cp) {
    // Example: for U+1F600, subtracting 0x10000 leaves 0xF600; the high unit is D800+0x3D = D83D
    // and the low unit is DC00+0x200 = DE00.
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
        out += static_cast<char16_t>(cp);
    }
}

bool IsValidUtf8(std::string_view bytes) {
    for (size_t at = 0; at < bytes.size();) {
        const auto sequence = Utf8SequenceAt(bytes, at);
        if (!sequence)
            return false;
        at += sequence->length;
    }
    return true;
}

// Example: a lone Latin-1 byte E9 fails validation, because E9 wants two continuation bytes, so
// the whole text takes the byte loop and E9 becomes C3 A9.
std::string PhoneTextToUtf8(std::string_view bytes) {
    if (IsValidUtf8(bytes))
        return std::string(bytes);
    std::string text;
    // Each byte value up to 0xFF encodes in one or two UTF-8 bytes, so twice the input size is
    // enough.
    text.reserve(bytes.size() * 2);
    for (const char byte : bytes)
        AppendUtf8(text, static_cast<unsigned char>(byte));
    return text;
}

}  // namespace phonora
