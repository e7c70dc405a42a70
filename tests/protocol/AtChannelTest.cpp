// The AT command channel: receive ring, reply lines, final results, error
// lines and UCS2 hexadecimal names.

#include "protocol/AtChannel.h"
#include "protocol/ProtocolError.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

using phonora::AtChannel;
using phonora::ProtocolError;

namespace {

void Feed(const std::string &bytes) {
    AtChannel::OnReceive(reinterpret_cast<const uint8_t *>(bytes.data()),
                         static_cast<uint32_t>(bytes.size()));
}

class AtChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        channel.Clear();
        channel.receiveOverflow = 0;
    }
    std::string line(int room = 256, int64_t timeout = 100) {
        std::vector<char> buf(static_cast<size_t>(room));
        return channel.ReadLine(buf.data(), room, timeout) ? std::string(buf.data()) : "<none>";
    }
    AtChannel &channel = AtChannel::Instance();
};

TEST_F(AtChannelTest, LinesArriveWholeWhateverTheChunks) {
    Feed("O");
    Feed("K\r");
    EXPECT_EQ(line(), "<none>");  // no line end yet: nothing consumed
    Feed("\n");
    EXPECT_EQ(line(), "OK");

    Feed("\r\nOK\r\n");  // the empty line before it is skipped
    EXPECT_EQ(line(), "OK");
    EXPECT_EQ(line(), "<none>");

    const std::string longLine(300, 'x');
    Feed(longLine + "\r\n");
    EXPECT_EQ(line(), std::string(255, 'x'));
    EXPECT_EQ(line(), std::string(45, 'x'));
}

TEST_F(AtChannelTest, ReadLineWakesWhenTheRestOfALineArrives) {
    Feed("+KPSV: 3.");
    std::thread phone([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Feed("10 MU\r\n");
    });
    EXPECT_EQ(line(256, 5000), "+KPSV: 3.10 MU");
    phone.join();
}

TEST_F(AtChannelTest, RawBytesAcrossTheEndOfTheRing) {
    // Walk the positions round the ring several times with odd-sized pieces.
    std::string sent, got;
    std::mt19937 rng(7);
    for (int round = 0; round < 60; ++round) {
        std::string piece(1 + rng() % 9000, '\0');
        for (auto &c : piece)
            c = static_cast<char>(rng());
        Feed(piece);
        sent += piece;
        std::vector<uint8_t> buf(piece.size());
        ASSERT_EQ(channel.ReadBytes(buf.data(), static_cast<int32_t>(buf.size()), 100),
                  static_cast<int32_t>(buf.size()));
        got.append(reinterpret_cast<char *>(buf.data()), buf.size());
    }
    EXPECT_EQ(got, sent);
    uint8_t one;
    EXPECT_EQ(channel.ReadBytes(&one, 1, 50), 0);  // short count on time-out
}

TEST_F(AtChannelTest, AChunkWaitsForRoomThenIsStoredOrDropped) {
    const std::string fill(phonora::ReceiveRing::kCapacity - 100, 'f');
    Feed(fill);
    // Too big for the room left: stored once the reader frees space in time.
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::vector<uint8_t> buf(1000);
        channel.ReadBytes(buf.data(), 1000, 100);
    });
    Feed(std::string(500, 'a'));
    reader.join();
    EXPECT_EQ(channel.receiveOverflow.load(), 0);
    EXPECT_EQ(channel.Ring().Stored(), static_cast<int32_t>(fill.size()) - 1000 + 500);

    // Nobody reads: after 2 s the chunk is dropped whole and the flag is set.
    Feed(std::string(2000, 'b'));
    EXPECT_EQ(channel.receiveOverflow.load(), 1);
    EXPECT_EQ(channel.Ring().Stored(), static_cast<int32_t>(fill.size()) - 1000 + 500);
}

TEST_F(AtChannelTest, ClearWakesAWriterWaitingForRoom) {
    // An operation left the ring full and the engine's reader waits for room
    // with the next chunk. Clearing the ring before the next operation frees
    // that room: the chunk is stored, not dropped when the 2 s are up.
    Feed(std::string(phonora::ReceiveRing::kCapacity - 100, 'f'));
    std::thread engineReader([] { Feed(std::string(200, 'x') + "\r\nOK\r\n"); });
    // Let it reach its wait (were it not there yet, it would find room anyway).
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    channel.Clear();
    engineReader.join();
    EXPECT_EQ(channel.receiveOverflow.load(), 0);
    EXPECT_EQ(line(), std::string(200, 'x'));
    EXPECT_EQ(line(), "OK");
}

struct WaitCase {
    const char *name;
    std::string replies;
    int32_t code;  // -1000: returns normally
};

class WaitFor : public AtChannelTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(WaitFor, AwaitsOkAmongToleratedLines) {
    Feed(GetParam().replies);
    int32_t code = -1000;
    try {
        channel.WaitFor("OK", 100);
    } catch (const ProtocolError &e) {
        code = e.code();
    }
    EXPECT_EQ(code, GetParam().code);
}

std::string Repeat(const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, WaitFor,
    ::testing::Values(WaitCase{"plain", "\r\nOK\r\n", -1000},
                      WaitCase{"after_tolerated", "RING\r\n+KPSL: x\r\nNO CARRIER\r\nOK\r\n", -1000},
                      WaitCase{"seven_intermediate", Repeat("+X\r\n", 7) + "OK\r\n", -1000},
                      WaitCase{"eight_intermediate", Repeat("+X\r\n", 8) + "OK\r\n", 129},
                      WaitCase{"echoed_command", "AT+KPSD=\"x\"\r\nOK\r\n", 129},
                      WaitCase{"error", "ERROR\r\n", 10100}, WaitCase{"cme", "+CME ERROR: 4\r\n", 10004},
                      WaitCase{"silence", "", 128}, WaitCase{"partial", "O", 128}),
    [](const ::testing::TestParamInfo<WaitCase> &info) { return std::string(info.param.name); });

TEST(CheckErrorLine, Table) {
    const struct {
        const char *line;
        int32_t code;  // -1000: not an error line
    } cases[] = {
        {"+CME ERROR: 4", 10004},
        {"+CME ERROR: 127", 10127},
        {"+CME ERROR: 100", 10100},
        {"+CME ERROR: 100,65505", -31},
        {"+CME ERROR: 65505", -31},
        {"+CME ERROR: 100,65502", -34},
        {"+CME ERROR: 65502", -34},
        {"+CME ERROR: 100,12", 10100},
        {"+CME ERROR: 0", 129},
        {"+CME ERROR: 128", 129},
        {"+CMS ERROR: 300", 129},
        {"+CMS ERROR: 21", 10021},
        {"+CME ERROR: ", 129},
        {"+CME ERROR: 65000", 129},
        {"+CME ERROR: 65535", -1},
        // Numbers that do not fit 16 bits are no known error, never truncated.
        {"+CME ERROR: 65536", 129},
        {"+CME ERROR: 65538", 129},
        {"+CME ERROR: 131041", 129},
        {"+CME ERROR: 4294967295", 129},
        {"+CME ERROR: 18446744073709551617", 129},
        {"+CME ERROR: 100,65535", -1},
        {"+CME ERROR: 100,65536", 129},
        {"+CME ERROR: 100,131041", 129},
        {"ERROR", 10100},
        {"ERRORS", -1000},
        {"OK", -1000},
        {"+CME ERROR:4", -1000},
        {"", -1000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        int32_t code = -1000;
        try {
            AtChannel::CheckErrorLine(c.line);
        } catch (const ProtocolError &e) {
            code = e.code();
        }
        EXPECT_EQ(code, c.code);
    }
}

TEST(Ucs2Hex, BothWays) {
    EXPECT_EQ(AtChannel::HexEncodeUcs2(std::string("Ab")), "00410062");
    EXPECT_EQ(AtChannel::HexEncodeUcs2(std::string("")), "");
    EXPECT_EQ(AtChannel::HexEncodeUcs2(std::string("PHOTO")), "00500048004F0054004F");
    EXPECT_EQ(AtChannel::HexEncodeUcs2(std::string("\xC3\xA9t\xC3\xA9")), "00E9007400E9");  // UTF-8 é
    EXPECT_EQ(AtChannel::HexEncodeUcs2(std::string("\xF0\x9F\x8E\xB5")), "D83CDFB5");       // outside the BMP
    EXPECT_EQ(AtChannel::HexDecodeUcs2("00410062"), u"Ab");
    EXPECT_EQ(AtChannel::HexDecodeUcs2("00E9"), std::u16string(1, 233));
    EXPECT_EQ(AtChannel::HexDecodeUcs2("00e9"), std::u16string(1, 233));
    EXPECT_EQ(AtChannel::HexDecodeUcs2("0041006"), u"A");  // incomplete group ignored
    std::string inPlace = "0069006D006100670065002F006A007000650067";
    AtChannel::HexDecodeUcs2InPlace(inPlace);
    EXPECT_EQ(inPlace, "image/jpeg");

    AtChannel &channel = AtChannel::Instance();
    channel.SetUcs2Names(true);
    EXPECT_EQ(channel.EncodeName("PHOTO"), "00500048004F0054004F");
    channel.SetUcs2Names(false);
    EXPECT_EQ(channel.EncodeName("PHOTO"), "PHOTO");
}

// The writer appends while the reader drains; clearing dataAvailable when the
// ring looks empty must never lose a chunk's wake-up. The writer sends each
// line only once the one before has been taken from the ring (lock-step), so
// no later chunk can repair a lost wake-up: every loss stalls the reader.
TEST(AtChannelRace, NoWakeUpIsLost) {
    AtChannel &channel = AtChannel::Instance();
    channel.Clear();
    constexpr int kLines = 20000;
    std::atomic<bool> readerDone{false};
    std::thread writer([&] {
        std::mt19937 rng(3);
        for (int i = 0; i < kLines && !readerDone.load(); ++i) {
            const std::string line = "+L: " + std::to_string(i) + "\r\n";
            for (size_t at = 0; at < line.size();) {
                const size_t n = std::min<size_t>(1 + rng() % 3, line.size() - at);
                Feed(line.substr(at, n));
                at += n;
            }
            // Taken from the ring: the reader may be clearing dataAvailable
            // right now, which is when the next line's first chunk arrives.
            while (channel.Ring().Stored() != 0 && !readerDone.load())
                std::this_thread::yield();
        }
    });
    char buf[64];
    int next = 0;
    for (; next < kLines; ++next) {
        // A lost wake-up shows as a line that never comes within 5 s.
        const bool got = channel.ReadLine(buf, sizeof buf, 5000);
        EXPECT_TRUE(got) << "line " << next;
        if (!got || std::string(buf) != "+L: " + std::to_string(next)) {
            EXPECT_EQ(std::string(buf), "+L: " + std::to_string(next));
            break;
        }
    }
    readerDone = true;
    writer.join();
}

}  // namespace
