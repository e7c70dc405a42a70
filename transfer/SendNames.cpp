#include "transfer/SendNames.h"

#include <cstdint>

namespace phonora {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes the code point at `at` and moves past it; an invalid or cut
// sequence gives U+FFFD and moves one byte.
char32_t NextCodePoint(std::string_view s, size_t &at) {
    const auto c = static_cast<unsigned char>(s[at]);
    size_t len;
    char32_t cp;
    if (c < 0x80) {
        ++at;
        return c;
    }
    if (c >= 0xC2 && c <= 0xDF)
        len = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF)
        len = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4)
        len = 4, cp = c & 0x07;
    else {
        ++at;
        return kReplacement;
    }
    if (at + len > s.size()) {
        ++at;
        return kReplacement;
    }
    for (size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[at + k]);
        if ((b & 0xC0) != 0x80) {
            ++at;
            return kReplacement;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++at;
        return kReplacement;
    }
    at += len;
    return cp;
}

}  // namespace

std::u16string Utf16FromUtf8(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const char32_t cp = NextCodePoint(text, at);
        if (cp >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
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
        const char32_t cp = NextCodePoint(text, at);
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
