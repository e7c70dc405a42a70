// The reply-unit state machine fed byte by byte: each case is the bytes a phone
// sends and the units the machine finds in them, in order.

#include "ModemParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using vln::ModemParser;
using Step = ModemParser::Step;

namespace {

// One unit the machine reported: the step it returned, the bytes taken from the buffer, and the
// value it wrote through the length pointer given at construction.
struct Unit {
    Step step;
    std::string bytes;  // line text, reply data, or data frame from 0x80 on
    int length;
};

// The units in the order the bytes closed them, plus pending() of the machine that saw the last
// byte. The table expects 4 where the input ends in dropped or noisy bytes, and 0 otherwise.
struct Outcome {
    std::vector<Unit> units;
    int pending;  // noise flag after the last byte
};

// Feeds the input one byte at a time into a machine bound to one shared buffer of `size` bytes and
// one length variable. More means the unit is not finished yet; any other step closes a unit,
// which is copied out before a fresh machine reuses the same buffer.
Outcome Parse(const std::string &input, int size = 64) {
    Outcome out;
    std::vector<uint8_t> buffer(static_cast<size_t>(size));
    int length = -1;
    auto parser = std::make_unique<ModemParser>(buffer.data(), size, &length);
    for (unsigned char c : input) {
        const Step step = parser->feed(c);
        if (step == Step::More)
            continue;
        std::string bytes;
        // Line steps are read up to the first zero byte, so the machine must end text with one in
        // the buffer. Frames may hold zero bytes and are copied by the reported length instead.
        if (step == Step::Line || step == Step::LineThenDiscard)
            bytes = reinterpret_cast<const char *>(buffer.data());
        else
            bytes.assign(reinterpret_cast<const char *>(buffer.data()), static_cast<size_t>(length));
        out.units.push_back({step, bytes, length});
        // A caller starts a new call (a new machine) after every unit.
        parser = std::make_unique<ModemParser>(buffer.data(), size, &length);
    }
    out.pending = parser->pending();
    return out;
}

std::string Frame(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes)
        s += static_cast<char>(b);
    return s;
}

// A reply frame around `data`, with a correct checksum.
std::string ReplyFrame(const std::string &data) {
    // The second byte is the data size plus 3, so "AB" gives 0x05. The checksum is the XOR of
    // every byte before it, followed by the 0x03 terminator.
    std::string f = Frame({0x02, static_cast<int>(data.size() + 3), 0xD2, 0x05, 0x01}) + data;
    uint8_t x = 0;
    for (unsigned char c : f)
        x ^= c;
    return f + static_cast<char>(x) + '\x03';
}

// A data frame with body `body`; the checksum makes the XOR of all bytes 0.
std::string DataFrame(const std::string &body, int second = 0x11) {
    // n counts the body plus 2 and is stored big-endian in bytes 2 and 3. For "hello" n is 7: the
    // kind byte, five body bytes and the checksum, which is exactly the unit the data_frame case
    // expects from substr(4).
    const size_t n = body.size() + 2;
    std::string f = Frame({0x02, second, static_cast<int>(n >> 8), static_cast<int>(n & 0xFF), 0x80}) + body;
    uint8_t x = 0;
    for (unsigned char c : f)
        x ^= c;
    // The checksum equals the XOR of all the preceding bytes, so XORing it in as well brings the
    // whole frame to 0.
    return f + static_cast<char>(x);
}

struct Case {
    const char *name;
    std::string input;
    int size;
    std::vector<Unit> units;
    int pending;
};

class ModemParserCases : public ::testing::TestWithParam<Case> {};

// Counts are compared first so the loop can index both vectors safely. The test then compares
// step, bytes and length unit by unit, and finally the pending flag.
TEST_P(ModemParserCases, FindsTheUnits) {
    const Case &c = GetParam();
    const Outcome out = Parse(c.input, c.size);
    ASSERT_EQ(out.units.size(), c.units.size());
    for (size_t i = 0; i < c.units.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(out.units[i].step, c.units[i].step);
        EXPECT_EQ(out.units[i].bytes, c.units[i].bytes);
        EXPECT_EQ(out.units[i].length, c.units[i].length);
    }
    EXPECT_EQ(out.pending, c.pending);
}

// Its fifth byte is 0x00 where the reply frames built here carry 0x01, and the table expects the
// machine to report it only as noise.
const std::string kEchoedRequest = Frame({0x02, 0x04, 0xD2, 0x05, 0x00, 0x23, 0xF2, 0x03});
std::string BadChecksum() {
    std::string f = ReplyFrame("AB");
    // Flips the low bit of the checksum, the second-to-last byte, and leaves the 0x03 terminator
    // intact.
    f[f.size() - 2] ^= 0x01;
    return f;
}
std::string BadTerminator() {
    std::string f = ReplyFrame("AB");
    // Keeps the checksum correct but replaces the 0x03 terminator with 0x04.
    f.back() = 0x04;
    return f;
}

// With size 8 a line holds at most 7 characters and one terminating zero, so "ABCDEFGHIJ" comes
// out as "ABCDEFG" followed by "HIJ".
INSTANTIATE_TEST_SUITE_P(
    Table, ModemParserCases,
    ::testing::Values(
        Case{"final_result_wants_its_line_feed", "\r\nOK\r\n", 64, {{Step::LineThenDiscard, "OK", 2}}, 0},
        Case{"error_final", "ERROR\r", 64, {{Step::LineThenDiscard, "ERROR", 5}}, 0},
        Case{"cme_error_final", "+CME ERROR: 10\r", 64, {{Step::LineThenDiscard, "+CME ERROR: 10", 14}}, 0},
        Case{"no_carrier_final", "NO CARRIER\r", 64, {{Step::LineThenDiscard, "NO CARRIER", 10}}, 0},
        Case{"information_line_keeps_its_lf", "+CGSN: 123\r\n", 64, {{Step::Line, "+CGSN: 123", 10}}, 0},
        Case{"numeric_ok_is_not_final", "0\r", 64, {{Step::Line, "0", 1}}, 0},
        Case{"final_ended_by_lf_discards_nothing", "OK\n", 64, {{Step::Line, "OK", 2}}, 0},
        Case{"high_bytes_are_text", "\xE9t\xE9\r\n", 64, {{Step::Line, "\xE9t\xE9", 3}}, 0},
        Case{"long_line_cut_at_size_minus_one",
             "ABCDEFGHIJ\r",
             8,
             {{Step::Line, "ABCDEFG", 7}, {Step::Line, "HIJ", 3}},
             0},
        Case{"reply_frame", ReplyFrame("\x30xyz"), 64, {{Step::ReplyFrame, "\x30xyz", 4}}, 0},
        Case{"reply_frame_without_data_takes_one_byte",
             ReplyFrame("").substr(0, 5) + "\x07" +
                 static_cast<char>(0x02 ^ 0x03 ^ 0xD2 ^ 0x05 ^ 0x01 ^ 0x07) + "\x03",
             64,
             {{Step::ReplyFrame, "", 0}},
             0},
        Case{"reply_frame_after_text",
             "AT\r" + ReplyFrame("Q"),
             64,
             {{Step::Line, "AT", 2}, {Step::ReplyFrame, "Q", 1}},
             0},
        // The spoiled byte and the terminator are then read afresh as noise.
        Case{"wrong_checksum_dropped", BadChecksum(), 64, {}, 4},
        Case{"wrong_terminator_dropped", BadTerminator(), 64, {}, 4},
        Case{"echoed_request_is_noise", kEchoedRequest, 64, {}, 4},
        Case{"declared_length_below_header_dropped",
             Frame({0x02, 0x02, 0xD2, 0x05, 0x01, 0x41, 0x42, 0x0D}),
             64,
             {{Step::Line, "AB", 2}},
             0},
        Case{"frame_longer_than_buffer_dropped", ReplyFrame("\x10\x11\x12\x13\x14"), 4, {}, 4},
        // From the kind byte to the end of the frame, its checksum included.
        Case{"data_frame", DataFrame("hello"), 64, {{Step::DataFrame, DataFrame("hello").substr(4), 7}}, 0},
        Case{"data_frame_bad_checksum", DataFrame("hello").substr(0, 10) + "\x55", 64, {}, 0},
        Case{
            "stx_abandons_a_line", "AB\x02" + ReplyFrame("x").substr(1), 64, {{Step::ReplyFrame, "x", 1}}, 0},
        Case{"printable_byte_spoils_header_and_starts_text",
             Frame({0x02, 0x05, 0xD2, 0x05}) + "OK\r",
             64,
             {{Step::LineThenDiscard, "OK", 2}},
             0},
        Case{"control_bytes_are_noise", "\x01\x7F\x1B", 64, {}, 4},
        Case{"line_after_noise",
             "\x01\x1B"
             "ABC\r",
             64,
             {{Step::Line, "ABC", 3}},
             0}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

}  // namespace
