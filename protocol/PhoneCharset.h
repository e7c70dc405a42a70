// Text from the phone for the user to read: the phones' 8-bit texts (model,
// software version, object names) arrive as bytes in no declared character
// set. Newer phones write UTF-8, older ones their 8-bit set, which is Latin-1.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace phonora {

// One well-formed UTF-8 sequence: the code point it encodes and its bytes.
struct Utf8Sequence {
    char32_t codePoint = 0;
    size_t length = 0;
};

// The sequence that starts at `at`, or nothing when the bytes there are not
// well-formed UTF-8 (a stray continuation byte, an overlong form, a
// surrogate, a code point above U+10FFFF, a sequence cut short).
std::optional<Utf8Sequence> Utf8SequenceAt(std::string_view bytes, size_t at);

// Appends a code point (at most U+10FFFF) encoded as UTF-8 / UTF-16.
void AppendUtf8(std::string &out, char32_t codePoint);
void AppendUtf16(std::u16string &out, char32_t codePoint);

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

// The phone's 8-bit text as UTF-8: unchanged when it is valid UTF-8,
// otherwise every byte read as Latin-1. Never fails and never drops a byte,
// so one stray byte cannot empty a text.
std::string PhoneTextToUtf8(std::string_view bytes);

}  // namespace phonora
