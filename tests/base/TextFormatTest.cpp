/*
 * Tests check FormatText, which fills printf-style conversions in a wide format from a list of
 * FormatArg values. Numbered positions let a translation reorder or drop arguments, and unsigned
 * and hex conversions wrap at the width the length modifier names. A conversion that is malformed,
 * unsafe or has no argument is copied as literal text. An argument whose kind does not fit its
 * conversion is converted, and 8-bit strings are decoded to wide text. The table-driven tests run
 * each Case row and print the format on a mismatch, and the last test checks what ParseFormatSpecs
 * reports for each conversion a text reads.
 */
#include "base/TextFormat.h"

#include <gtest/gtest.h>

namespace {

// One row: a format, the arguments it is given, and the exact wide text FormatText must return.
struct Case {
    const wchar_t *format;
    std::vector<FormatArg> args;
    const wchar_t *expected;
};

TEST(TextFormat, FillsConversionsLikePrintf) {
    const Case cases[] = {
        {L"(%d/%d)", {1, 3}, L"(1/3)"},
        {L" %ld bps", {57600L}, L" 57600 bps"},
        {L"%u.%02u.%04u", {1u, 2u, 37u}, L"1.02.0037"},
        {L"0x%.8X", {0x1E240}, L"0x0001E240"},
        {L"%x|%X|%o", {255, 255, 8}, L"ff|FF|10"},
        {L"[%5d][%-5d][%05d][%+d]", {42, 42, 42, 42}, L"[   42][42   ][00042][+42]"},
        {L"%s and %ls and %hs and %S", {L"a", L"b", "c", L"d"}, L"a and b and c and d"},
        {L"[%6s][%-6s][%.3s]", {L"abc", L"abc", L"abcdef"}, L"[   abc][abc   ][abc]"},
        {L"%c%c", {65, L"xyz"}, L"Ax"},
        {L"%.2f", {3.14159}, L"3.14"},
        {L"100%% sure", {}, L"100% sure"},
        {L"no conversion", {1}, L"no conversion"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FormatText(c.format, c.args), c.expected)
            << "format: " << testing::PrintToString(std::wstring(c.format));
}

TEST(TextFormat, PositionalArgumentsLetATranslationReorder) {
    EXPECT_EQ(FormatText(L"%2$s %1$s", {L"world", L"hello"}), L"hello world");
    // The same argument is read twice, and %X sees it as a 32-bit int, so -1 prints as FFFFFFFF
    // rather than a 64-bit pattern.
    EXPECT_EQ(FormatText(L"%1$d (0x%1$X)", {-1}), L"-1 (0xFFFFFFFF)");
    EXPECT_EQ(FormatText(L"%3$s, %1$d bit/s", {115200, L"X", L"VELNO"}), L"VELNO, 115200 bit/s");
    // A translation may leave arguments out.
    EXPECT_EQ(FormatText(L"only %2$s", {1, L"second"}), L"only second");
}

TEST(TextFormat, UnsignedConversionsSeeTheIntegerWidth) {
    // Worked widths: -1 under %u wraps to 2^32-1 and under %lu to 2^64-1. %hx keeps the low 16
    // bits of 0x12345, leaving 2345. %d keeps only the low 32 bits of 0x100000000, which are all
    // zero, while %lld prints the whole value.
    EXPECT_EQ(FormatText(L"%u", {-1}), L"4294967295");
    EXPECT_EQ(FormatText(L"%lu", {-1}), L"18446744073709551615");
    EXPECT_EQ(FormatText(L"%hx", {0x12345}), L"2345");
    EXPECT_EQ(FormatText(L"%d", {0x100000000LL}), L"0");
    EXPECT_EQ(FormatText(L"%lld", {0x100000000LL}), L"4294967296");
}

// A catalog text is outside input: whatever it asks for, nothing is read that
// was not supplied and nothing is written through the format.
TEST(TextFormat, FaultyFormatsAreCopiedNotObeyed) {
    // Only the unusable conversion is copied. With "%s %s" and one argument, the first %s is
    // filled and the second stays as text. Positions 0 and past the argument count, %n, %p, star
    // width and precision, huge widths, precisions and positions, a lone %, and a length modifier
    // with no conversion are all left verbatim.
    const Case cases[] = {
        {L"%s %s", {L"a"}, L"a %s"},
        {L"%3$s", {L"a", L"b"}, L"%3$s"},
        {L"%0$s", {L"a"}, L"%0$s"},
        {L"%n%p", {1, 2}, L"%n%p"},
        {L"%*d", {5, 1}, L"%*d"},
        {L"%.*s", {5, L"x"}, L"%.*s"},
        {L"%99999d", {1}, L"%99999d"},
        {L"%.99999f", {1.0}, L"%.99999f"},
        {L"%100000$s", {L"a"}, L"%100000$s"},
        {L"trailing %", {}, L"trailing %"},
        {L"%l", {1}, L"%l"},
        {L"%", {}, L"%"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FormatText(c.format, c.args), c.expected)
            << "format: " << testing::PrintToString(std::wstring(c.format));
}

TEST(TextFormat, MismatchedKindsAreConvertedNotMisread) {
    EXPECT_EQ(FormatText(L"%d", {L"COM3"}), L"COM3");
    EXPECT_EQ(FormatText(L"%s", {42}), L"42");
    // A double under %d is truncated toward zero: 2.9 gives 2.
    EXPECT_EQ(FormatText(L"%d", {2.9}), L"2");
    EXPECT_EQ(FormatText(L"%s", {0.5}), L"0.5");
    // A negative character code produces no character at all rather than an error text.
    EXPECT_EQ(FormatText(L"%c", {-5}), L"");
}

TEST(TextFormat, EightBitTextsAreUtf8WithLatin1Fallback) {
    EXPECT_EQ(FormatText(L"%s", {"caf\xc3\xa9"}), L"caf\u00e9");
    EXPECT_EQ(FormatText(L"%s", {"caf\xe9"}), L"caf\u00e9");
    EXPECT_EQ(FormatText(L"%s", {"\xe2\x82"}), L"\u00e2\u0082");
    EXPECT_EQ(FormatText(L"%s", {"\xed\xa0\x80"}), L"\u00ed\u00a0\u0080");  // encoded surrogate
}

TEST(TextFormat, ParseFormatSpecsListsWhatATextReads) {
    // Four entries, because %% is not a conversion. The two plain conversions are numbered 1 and 2
    // in order of appearance, independent of the positional ones before them. %ld is reported with
    // conversion 'd', so the length modifier is not part of it.
    const auto specs = ParseFormatSpecs(L"%2$s is %1$d%%, then %s and %ld");
    ASSERT_EQ(specs.size(), 4u);
    EXPECT_EQ(specs[0].argument, 2);
    EXPECT_EQ(specs[0].conversion, L's');
    EXPECT_TRUE(specs[0].positional);
    EXPECT_EQ(specs[1].argument, 1);
    EXPECT_EQ(specs[1].conversion, L'd');
    EXPECT_EQ(specs[2].argument, 1);
    EXPECT_FALSE(specs[2].positional);
    EXPECT_EQ(specs[3].argument, 2);
    EXPECT_EQ(specs[3].conversion, L'd');
}

}  // namespace
