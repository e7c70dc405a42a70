// The "+KPSR: " line and the framed object data, as the phone may send them.

#include "protocol/ObjectData.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace phonora;

namespace {

// The blank after "+KPSR:" is required. An optional sign and the digits are then read, and numbers
// out of range are clamped rather than wrapped. IsObjectSize accepts only 0 to 2147483647. So
// 4294967297, which wraps to 1 in 32 bits, reads as 2147483648 and is refused as a size.
TEST(ObjectData, ReadReplyLines) {
    struct Case {
        const char *line;
        bool parsed;
        int64_t number;
        bool isSize;
    } cases[] = {
        {"+KPSR: 1234", true, 1234, true},
        {"+KPSR: 0", true, 0, true},
        {"+KPSR: ", true, 0, true},             // no digits: 0
        {"+KPSR:   77 extra", true, 77, true},  // blanks skipped, digits up to the first other character
        {"+KPSR: +7", true, 7, true},
        {"+KPSR: -5", true, -5, false},
        {"+KPSR: 2147483647", true, 2147483647, true},
        {"+KPSR: 2147483648", true, 2147483648, false},
        // Digit runs that would wrap a 32- or 64-bit number back into range.
        {"+KPSR: 4294967297", true, 2147483648, false},
        {"+KPSR: 18446744073709551617", true, 2147483648, false},
        {"+KPSR: -99999999999999999999999", true, -2147483648, false},
        {"+KPSR:5", false, 0, false},
        {"+CME ERROR: 65505", false, 0, false},
        {"", false, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const auto number = ParseReadReplyLine(c.line);
        ASSERT_EQ(number.has_value(), c.parsed);
        if (!number)
            continue;
        EXPECT_EQ(*number, c.number);
        EXPECT_EQ(IsObjectSize(*number), c.isSize);
    }
}

// Least significant byte first: 65537 is written as 01 00 01 00.
void PutLe32(std::string &out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>(v >> (8 * i) & 0xFF);
}

// Layout: a 2-byte little-endian type, the bytes 01 00, a 4-byte length, then the payload. A
// non-negative announced length replaces the real one to build inconsistent blocks.
std::string Block(uint16_t type, const std::string &bytes, int64_t announced = -1) {
    std::string out;
    out += static_cast<char>(type & 0xFF);
    out += static_cast<char>(type >> 8);
    out += '\1';
    out += '\0';
    PutLe32(out, static_cast<uint32_t>(announced < 0 ? static_cast<int64_t>(bytes.size()) : announced));
    return out + bytes;
}

// The header (its length field computed unless given) and the blocks.
std::string Framed(const std::string &blocks, int64_t lengthField = -1, uint32_t mark = 65537) {
    std::string out;
    // By default the length field counts everything after itself. For Framed(Block(1, "abc")), 4 +
    // 4 + 11 = 19 bytes, the field holds 15, which is size minus 4.
    PutLe32(out,
            static_cast<uint32_t>(lengthField < 0 ? static_cast<int64_t>(blocks.size()) + 4 : lengthField));
    // 65537 is the mark the reader accepts; the tests show 65536 is refused.
    PutLe32(out, mark);
    return out + blocks;
}

struct Outcome {
    FramedObjectReader::Status status;
    std::string content;
    int64_t contentLength;
};

// Feeds `data` as the object of `size` bytes in pieces of `step` bytes (the
// last piece shorter), stopping at the first piece that ends the object.
Outcome Read(const std::string &data, int64_t size, size_t step) {
    // The reader is told the object's total size up front; that size, not the data, decides when
    // the object ends.
    FramedObjectReader reader(size);
    Outcome out{reader.status(), "", 0};
    const auto *bytes = reinterpret_cast<const uint8_t *>(data.data());
    // Feeding stops at the first status other than More, so bytes after the end or after an error
    // are never passed in.
    for (size_t at = 0; at < data.size() && out.status == FramedObjectReader::Status::More; at += step) {
        const auto piece = reader.Feed({bytes + at, std::min(step, data.size() - at)});
        out.content.append(reinterpret_cast<const char *>(piece.content.data()), piece.content.size());
        out.status = piece.status;
    }
    // The content length is taken after the last piece, when a Done object's length must equal the
    // content gathered.
    out.contentLength = reader.contentLength();
    return out;
}

TEST(ObjectData, FramedObjects) {
    using S = FramedObjectReader::Status;
    const std::string name = Block(0, std::string("C\0a\0f\0\xE9\0", 8));
    const std::string content = "\xFF\xD8\xFF\xE0 picture bytes";
    struct Case {
        const char *what;
        std::string data;
        int64_t size;  // -1: the data's length
        S status;
        std::string content;
    } cases[] = {
        {"a name block and a content block: only the content", Framed(name + Block(1, content)), -1, S::Done,
         content},
        {"a second content block: the last one counts", Framed(name + Block(1, "first") + Block(1, "second")),
         -1, S::Done, "second"},
        {"an empty content block", Framed(name + Block(1, "")), -1, S::Done, ""},
        {"a zero-length block before the content", Framed(Block(0, "") + Block(1, "x")), -1, S::Done, "x"},
        {"the header alone: no content", Framed(""), -1, S::Done, ""},
        {"plain data where the framed form was expected", "GIF89a and the rest of a picture", -1, S::Invalid,
         ""},
        {"length field not size - 4", Framed(Block(1, "abc"), 99), -1, S::Invalid, ""},
        {"wrong format mark", Framed(Block(1, "abc"), -1, 65536), -1, S::Invalid, ""},
        {"an object too short for its header", "\x04\0\0\0", -1, S::Invalid, ""},
        {"a block longer than what remains", Framed(name + Block(1, "abc", 0x7FFFFFF0)), -1, S::Invalid, ""},
        {"a block length near 4 GiB", Framed(Block(1, "abc", 0xFFFFFFFF)), -1, S::Invalid, ""},
        {"a block header cut by the end of the object", Framed(Block(1, "abc") + "\1\0\1"), -1, S::Invalid,
         ""},
        {"more to come after a dropped block", Framed(Block(1, "abc"), 396), 400, S::More, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Only the last case gives a size, 400, larger than its 19 bytes. The reader therefore
        // waits for more and has output no content yet.
        const int64_t size = c.size < 0 ? static_cast<int64_t>(c.data.size()) : c.size;
        // The same outcome whether the data come whole or a byte at a time
        // (headers split across reads).
        for (size_t step : {c.data.size() + 1, size_t{1}, size_t{3}}) {
            // A step of data.size() + 1 feeds everything at once, while steps of 1 and 3 split
            // block headers across calls.
            SCOPED_TRACE(step);
            const Outcome out = Read(c.data, size, step);
            EXPECT_EQ(out.status, c.status);
            EXPECT_EQ(out.content, c.content);
            // contentLength is compared only on Done, the one status where the content is
            // complete.
            if (out.status == S::Done) {
                EXPECT_EQ(out.contentLength, static_cast<int64_t>(c.content.size()));
            }
        }
    }
}

// Bytes beyond the declared size are Invalid, whether they come in the same piece as the object or
// in a piece after Done.
TEST(ObjectData, BytesBeyondTheObjectAreRefused) {
    const std::string data = Framed(Block(1, "abc"));
    FramedObjectReader reader(static_cast<int64_t>(data.size()));
    std::string more = data + "z";
    const auto piece = reader.Feed({reinterpret_cast<const uint8_t *>(more.data()), more.size()});
    EXPECT_EQ(piece.status, FramedObjectReader::Status::Invalid);

    FramedObjectReader done(static_cast<int64_t>(data.size()));
    EXPECT_EQ(done.Feed({reinterpret_cast<const uint8_t *>(data.data()), data.size()}).status,
              FramedObjectReader::Status::Done);
    EXPECT_EQ(done.Feed({reinterpret_cast<const uint8_t *>(more.data()), 1}).status,
              FramedObjectReader::Status::Invalid);
}

}  // namespace
