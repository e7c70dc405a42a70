#include "transfer/SendNames.h"

#include "protocol/PhoneCharset.h"

#include <cstdint>

namespace phonora {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Stands for a control character in a name.
constexpr char32_t kControlStandIn = U'_';

bool IsControl(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// Decodes the code point at `at` and moves past it; an invalid or cut
// sequence gives U+FFFD and moves one byte. A control character (C0, DEL,
// C1: line breaks and tabs among them) gives an underscore: a name with one
// could not be listed, shown or typed again.
char32_t NextCodePoint(std::string_view s, size_t &at) {
    const auto sequence = Utf8SequenceAt(s, at);
    at += sequence ? sequence->length : 1;
    if (!sequence)
        return kReplacement;
    return IsControl(sequence->codePoint) ? kControlStandIn : sequence->codePoint;
}

}  // namespace

std::u16string Utf16FromUtf8(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        AppendUtf16(out, NextCodePoint(text, at));
    }
    return out;
}

std::string Utf16LeBytes(std::u16string_view units) {
    std::string out;
    out.reserve(units.size() * 2);
    for (const char16_t unit : units) {
        out += static_cast<char>(unit & 0xFF);
        out += static_cast<char>(unit >> 8);
    }
    return out;
}

Latin1Name Latin1FromUtf8(std::string_view text) {
    Latin1Name name;
    name.bytes.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const size_t start = at;
        const char32_t cp = NextCodePoint(text, at);
        if (cp == kControlStandIn && text[start] != '_')
            name.replaced = true;
        if (cp <= 0xFF) {
            name.bytes += static_cast<char>(cp);
            if (cp < 0x80) {
                name.shown += static_cast<char>(cp);
            } else {
                name.shown += static_cast<char>(0xC0 | (cp >> 6));
                name.shown += static_cast<char>(0x80 | (cp & 0x3F));
            }
        } else {
            name.bytes += '?';
            name.shown += '?';
            name.replaced = true;
        }
    }
    return name;
}

}  // namespace phonora
