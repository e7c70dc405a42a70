// The pure pieces of sending and deleting: the framing laid out byte by byte,
// the time-left line, the names in UTF-16 and in the phone's 8-bit set, the
// time-outs, and which files count as videos.

#include "tests/support/TransferFakes.h"
#include "transfer/ObjectDeletion.h"
#include "transfer/ObjectUpload.h"
#include "transfer/SendNames.h"
#include "objects/ProgressWords.h"
#include "transfer/SendingSupport.h"
#include "transfer/VideoSending.h"

#include <gtest/gtest.h>

using namespace phonora;
using namespace phonora::testing;

namespace {

using Bytes = std::vector<uint8_t>;

TEST(UploadFrame, LaidOutAsTheBlocksSay) {
    // Name "Ab€" (3 code units), JPEG (104) of 2048 bytes: total 2048 + 6 + 24.
    const UploadFrame frame = BuildUploadFrame(u"Ab\u20AC", 104, 2048);
    EXPECT_EQ(frame.total, 2078u);
    const Bytes expected = {
        0x1A, 0x08, 0x00, 0x00,                          // total - 4 = 2074
        0x01, 0x00, 0x01, 0x00,                          // 65537
        0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00,  // name block: type 0, kind 0, 6 bytes
        0x41, 0x00, 0x62, 0x00, 0xAC, 0x20,              // "Ab€" in UTF-16LE
        0x68, 0x00, 0x01, 0x00, 0x00, 0x08, 0x00, 0x00,  // content block: type 104, kind 1, 2048
    };
    EXPECT_EQ(frame.head, expected);
    EXPECT_TRUE(frame.secondHead.empty());
}

TEST(UploadFrame, SecondBlockAndWideTypes) {
    // A type id above 16 bits keeps its low 16 bits; the second block adds its
    // header and length to the total.
    const UploadFrame frame = BuildUploadFrame(u"", 0x10001, 10, SecondBlock{232, 300});
    EXPECT_EQ(frame.total, 10u + 24 + 300 + 8);
    const Bytes head = {0x52, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
                        0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x0A, 0x00, 0x00, 0x00};
    EXPECT_EQ(frame.head, head);
    const Bytes second = {0xE8, 0x00, 0x02, 0x00, 0x2C, 0x01, 0x00, 0x00};
    EXPECT_EQ(frame.secondHead, second);
}

TEST(Timeouts, AckAndDeletion) {
    EXPECT_EQ(AckTimeoutMs(1023), 10117);
    EXPECT_EQ(AckTimeoutMs(2072), 10117 + 2 * 117);
    EXPECT_EQ(AckTimeoutMs(256 * 1024), 10117 + 256 * 117);
    EXPECT_EQ(DeleteTimeoutMs(1024 * 1024), 8024);
    EXPECT_EQ(DeleteTimeoutMs(1023), 7000);
    EXPECT_EQ(DeleteTimeoutMs(-5), 7000);  // a size the listing got wrong waits the least
    EXPECT_EQ(DeleteTimeoutMs(INT64_C(2147483647)), kMaxDeleteWaitMs);
}

TEST(TimeLeft, ShownInMinutesOrFiveSecondSteps) {
    const std::pair<int64_t, const char *> cases[] = {
        {90, "IDS_MINUTES_LEFT|2"}, {125, "IDS_MINUTES_LEFT|3"}, {121, "IDS_MINUTES_LEFT|3"},
        {120, "IDS_MINUTES_LEFT|2"}, {61, "IDS_MINUTES_LEFT|2"},  {60, "IDS_SECONDS_LEFT|60"},
        {42, "IDS_SECONDS_LEFT|45"}, {40, "IDS_SECONDS_LEFT|40"}, {1, "IDS_SECONDS_LEFT|5"},
        {4000, "IDS_MINUTES_LEFT|67"},
    };
    KeyTexts texts;
    for (const auto &[left, shown] : cases)
        EXPECT_EQ(TimeLeftText(left, texts), shown) << left;
}

TEST(TimeLeft, EstimatedFromTheWholeTotal) {
    // 1000 of 4000 bytes in 10 s: 30 s more, plus the rounding second.
    EXPECT_EQ(sending::SecondsLeft(4000, 1000, 10000), 31);
    // Framing bytes counted past the content's length never wrap around.
    EXPECT_EQ(sending::SecondsLeft(4000, 4000, 10000), 1);
    EXPECT_EQ(sending::SecondsLeft(4000, 5000, 10000), 1);
}

TEST(SendNames, Utf16AndTheEightBitSet) {
    EXPECT_EQ(Utf16FromUtf8("Ab\xC3\xA9\xE2\x82\xAC"), u"Ab\u00E9\u20AC");
    EXPECT_EQ(Utf16FromUtf8("\xF0\x9F\x8E\xB5"), u"\xD83C\xDFB5");  // one character, two units
    EXPECT_EQ(Utf16FromUtf8("a\xFF"
                            "b"),
              u"a\uFFFDb");  // not UTF-8
    EXPECT_EQ(Utf16LeBytes(u"A\u20AC"), std::string("A\0\xAC\x20", 4));
    EXPECT_EQ(Utf16FromUtf8(std::string("new\r\nline\0", 10)), u"new__line_");

    struct Case {
        const char *utf8;
        std::string bytes;
        const char *shown;
        bool replaced;
    } cases[] = {
        {"Caf\xC3\xA9", "Caf\xE9", "Caf\xC3\xA9", false},
        {"Tel \xE2\x98\x8E", "Tel ?", "Tel ?", true},
        {"\xF0\x9F\x8E\xB5!", "?!", "?!", true},  // a character beyond 16 bits is one "?"
        {"", "", "", false},
        // Control characters never reach a name the phone stores.
        {"a\nb\tc\x7F", "a_b_c_", "a_b_c_", true},
        {"x\xC2\x85y", "x_y", "x_y", true},  // U+0085, a line break too
    };
    for (const Case &c : cases) {
        const Latin1Name name = Latin1FromUtf8(c.utf8);
        EXPECT_EQ(name.bytes, c.bytes) << c.utf8;
        EXPECT_EQ(name.shown, c.shown) << c.utf8;
        EXPECT_EQ(name.replaced, c.replaced) << c.utf8;
    }
}

TEST(VideoFiles, ByExtensionInAnyCase) {
    for (const char *path : {"/a/clip.avi", "/a/clip.MOV", "x.mpeg", "x.Wmv", "x.rm"})
        EXPECT_TRUE(IsVideoFile(path)) << path;
    for (const char *path : {"/a/clip.mp4", "/a.avi/clip", "clip", "/a/clip.3gp", "avi"})
        EXPECT_FALSE(IsVideoFile(path)) << path;
}

}  // namespace
