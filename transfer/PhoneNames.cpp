/*
 * Converts names between the phone's encodings and UTF-8, and turns a phone's name into a local
 * file name. Display text goes through Utf8FromUtf16 or Utf8FromPhoneText, while scripts get the
 * raw bytes as lower-case hex and give them back through BytesOfHex. SafeFileName first decodes
 * the phone's text, then replaces refused bytes, then trims the result to the byte limit.
 */
#include "transfer/PhoneNames.h"

#include "protocol/AtChannel.h"
#include "protocol/PhoneCharset.h"

#include <cstdint>

namespace phonora {
namespace {

// Bytes of 0x80 and up are never refused, so the multi-byte sequences of the decoded UTF-8 pass
// whole; NUL and the other C0 controls fall to the default test.
bool IsRefused(unsigned char c) {
    switch (c) {
    case '/':
    case '\\':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
        return true;
    default:
        return c < 0x20 || c == 0x7F;
    }
}

constexpr size_t kLongestFileName = 255;

}  // namespace

std::string Utf8FromUtf16(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        // A high surrogate followed by a low one is one code point: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600, and the low unit is skipped.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((uint32_t(unit) - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            AppendUtf8(out, 0xFFFD);
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

std::string Utf8FromUcs2Hex(std::string_view hex) {
    return Utf8FromUtf16(AtChannel::HexDecodeUcs2(std::string(hex)));
}

std::string Utf8FromPhoneText(std::string_view bytes) { return PhoneTextToUtf8(bytes); }

std::string HexOfBytes(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

// Empty input gives an empty string, not nothing; "4A6f" gives "Jo".
std::optional<std::string> BytesOfHex(std::string_view hex) {
    if (hex.size() % 2 != 0)
        return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = digit(hex[i]), low = digit(hex[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}

std::string AsciiLower(std::string text) {
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string SafeFileName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    // Bytes that are not UTF-8 are taken as Latin-1, so the result is always
    // valid UTF-8 and can be cut between characters.
    const std::string text = Utf8FromPhoneText(name);
    for (char c : text)
        out += IsRefused(static_cast<unsigned char>(c)) ? '_' : c;
    // This also catches the empty name, in which no character is found, and "." or "..", which
    // would name a folder.
    if (out.find_first_not_of('.') == std::string::npos)
        return "_";
    if (out.size() <= kLongestFileName)
        return out;
    std::string extension;
    const size_t dot = out.rfind('.');
    // An extension is kept only when its dot is not the first byte and it is at most 32 bytes
    // counting the dot; otherwise the whole name is cut as a stem.
    if (dot != std::string::npos && dot > 0 && out.size() - dot <= 32)
        extension = out.substr(dot);
    std::string stem = out.substr(0, out.size() - extension.size());
    size_t keep = kLongestFileName - extension.size();
    // Back to the start of a character.
    while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80)
        --keep;
    stem.resize(keep);
    return stem.empty() ? "_" + extension : stem + extension;
}

}  // namespace phonora
