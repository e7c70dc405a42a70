// The capability answer's header line, its block of format lines and fields.

#include "protocol/CapabilityReply.h"

#include <gtest/gtest.h>

using namespace phonora;

namespace {

// The blank after the colon is required ("+KPSCAP:12" fails). Digits are read up to the first
// other character, and no digits give 0. Counts above 1048576 are refused rather than wrapped.
TEST(CapabilityReply, Header) {
    const std::pair<const char *, std::optional<int64_t>> cases[] = {
        {"+KPSCAP: 120", 120},
        {"+KPSCAP: 0", 0},
        {"+KPSCAP: ", 0},
        {"+KPSCAP: 12x", 12},
        {"+KPSCAP: 1048576", 1048576},
        {"+KPSCAP: 1048577", std::nullopt},                  // more than any phone's list
        {"+KPSCAP: 99999999999999999999999", std::nullopt},  // no overflow
        {"+KPSCAP:12", std::nullopt},
        {"OK", std::nullopt},
    };
    for (const auto &[line, count] : cases)
        EXPECT_EQ(ParseCapabilityHeader(line), count) << line;
}

// A line ends at each CR, and an LF right after it is skipped. Text after the last CR is dropped,
// and "\r\n\r" gives two empty lines.
TEST(CapabilityReply, FormatLines) {
    EXPECT_EQ(SplitFormatLines("JPEG:1\r\nPNG:2\rGIF:3\r\n"),
              (std::vector<std::string>{"JPEG:1", "PNG:2", "GIF:3"}));
    EXPECT_EQ(SplitFormatLines("JPEG:1\r\nPNG:2"), std::vector<std::string>{"JPEG:1"});  // no CR: ignored
    EXPECT_EQ(SplitFormatLines("\r\n\r"), (std::vector<std::string>{"", ""}));
    EXPECT_TRUE(SplitFormatLines("").empty());
}

// TakeField returns the text before the first separator and leaves the rest in place. With no
// separator it takes everything and leaves the text empty. A leading separator yields an empty
// field.
TEST(CapabilityReply, TakeField) {
    std::string text = "JPEG;PROGRESSIVE:100";
    EXPECT_EQ(TakeField(text, ':'), "JPEG;PROGRESSIVE");
    EXPECT_EQ(text, "100");
    EXPECT_EQ(TakeField(text, ':'), "100");
    EXPECT_EQ(text, "");
    EXPECT_EQ(TakeField(text, ':'), "");
    text = ":x";
    EXPECT_EQ(TakeField(text, ':'), "");
    EXPECT_EQ(text, "x");
}

}  // namespace
