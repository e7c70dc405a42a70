// The phone's 8-bit texts as the user reads them.

#include "protocol/PhoneCharset.h"

#include <gtest/gtest.h>

using namespace phonora;

namespace {

// bytes are what the phone sent, and text is the expected conversion.
struct CharsetCase {
    const char *name;
    std::string bytes;
    std::string text;  // UTF-8
};

// Valid UTF-8 sequences are kept. Each byte of an invalid sequence is read as Latin-1, so \xE9
// becomes C3 A9. Overlong forms, surrogates and code points past U+10FFFF count as invalid:
// \xC0\xAF becomes C3 80 C2 AF.
TEST(PhoneCharset, TextsAsTheUserReadsThem) {
    const CharsetCase cases[] = {
        {"plain ASCII", "PS-100", "PS-100"},
        {"empty", "", ""},
        {"valid UTF-8 is kept", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB1",
         "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB1"},
        {"one Latin-1 byte", "Caf\xE9", "Caf\xC3\xA9"},
        {"Latin-1 beside bytes that would be UTF-8", "\xE9t\xE9 \xC3\xA9",
         "\xC3\xA9t\xC3\xA9 \xC3\x83\xC2\xA9"},
        {"top of Latin-1", "\xFF\xA0\x80", "\xC3\xBF\xC2\xA0\xC2\x80"},
        {"lone continuation byte", "a\x80z", "a\xC2\x80z"},
        {"cut sequence at the end", "x\xE2\x82", "x\xC3\xA2\xC2\x82"},
        {"overlong slash", "\xC0\xAF", "\xC3\x80\xC2\xAF"},
        {"overlong three bytes", "\xE0\x80\xAF", "\xC3\xA0\xC2\x80\xC2\xAF"},
        {"surrogate", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"},
        {"highest code point is valid", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"NUL kept", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PhoneTextToUtf8(c.bytes), c.text);
        // Every expected text is itself checked as valid UTF-8, so no case can expect broken
        // output.
        EXPECT_TRUE(IsValidUtf8(c.text));
    }
}

}  // namespace
