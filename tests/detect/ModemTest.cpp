// The blocking exchange over a pseudo-terminal: the library opens the slave as
// a serial device, the test answers as the phone on the master side.

#include "Port.h"
#include "tests/support/PtyPair.h"
#include "VLNDetect.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace {

// SetUp opens the pty slave the way the library opens a serial device; its ASSERT stops the test
// if the open fails. TearDown closes the handle again.
class ModemTest : public ::testing::Test {
protected:
    void SetUp() override {
        const vln::OpenResult r = vln::OpenPort(pty.path());
        ASSERT_EQ(r.error, vln::OpenError::None);
        port = r.handle;
        // As probing does: return 250 ms after the last byte, 1 s at most.
        vln::Timeouts t;
        t.readInterval = 250;
        t.readTotalConstant = 1000;
        vln::FindPort(port)->setTimeouts(t);
    }
    void TearDown() override { vln::ClosePort(port); }

    // The buffer gets size+1 zeroed bytes, so a line that fills all `size` bytes still ends in a
    // zero for the string copy. Setting length to -1 first leaves text empty when a frame result
    // does not write a length.
    ModemResult recv(std::string &text, int &length, uint32_t timeout = 2000, int size = 128) {
        std::vector<uint8_t> buf(static_cast<size_t>(size) + 1, 0);
        length = -1;
        const ModemResult r = ModemRecvTimeout(port, buf.data(), size, &length, timeout);
        if (r == MR_LINE)
            text = reinterpret_cast<char *>(buf.data());
        else if (length >= 0 && (r == MR_REPLY_FRAME || r == MR_DATA_FRAME))
            text.assign(reinterpret_cast<char *>(buf.data()), static_cast<size_t>(length));
        else
            text.clear();
        return r;
    }

    PtyPair pty;
    VLNPort port = VLN_INVALID_PORT;
};

// The whole 8-byte command must reach the master side. An invalid handle returns 0.
TEST_F(ModemTest, SendWritesTheWholeBlock) {
    const char cmd[] = "AT+CGMI\r";
    EXPECT_EQ(ModemSend(port, cmd, 8), 1);
    EXPECT_EQ(pty.read(8), "AT+CGMI\r");
    EXPECT_EQ(ModemSend(VLN_INVALID_PORT, cmd, 8), 0);
}

TEST_F(ModemTest, FinalResultConsumesItsLineFeedButInformationLinesDoNot) {
    std::string text;
    int length;
    pty.write("\r\nOK\r\n");
    ASSERT_EQ(recv(text, length), MR_LINE);
    EXPECT_EQ(text, "OK");
    EXPECT_EQ(length, 2);
    // 0 shows that the final result also consumed its trailing line feed.
    EXPECT_EQ(PendingInput(port), 0);

    pty.write("+CGSN: 1\r\n");
    ASSERT_EQ(recv(text, length), MR_LINE);
    EXPECT_EQ(text, "+CGSN: 1");
    EXPECT_EQ(PendingInput(port), 1);  // the line feed waits for the next call

    // A numeric "0" is not treated as final, so its line feed is left unread, just like an
    // information line's.
    pty.write("0\r\n");
    ASSERT_EQ(recv(text, length), MR_LINE);
    EXPECT_EQ(text, "0");
    EXPECT_EQ(PendingInput(port), 1);
}

// The checksum 0xD2 is 0x02^0x05^0xD2^0x05^0x01^'A'^'B'. Bytes arrive 5 ms apart, well inside the
// 250 ms interval, so each unit must be assembled across many separate reads.
TEST_F(ModemTest, UnitsSplitAcrossArrivals) {
    const std::string frame = std::string("\x02\x05\xD2\x05\x01", 5) + "AB" + "\xD2\x03";
    std::thread phone([&] {
        for (char c : "+CGMM: X1\r\n" + frame) {
            pty.write(std::string(1, c));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::string text;
    int length;
    EXPECT_EQ(recv(text, length), MR_LINE);
    EXPECT_EQ(text, "+CGMM: X1");
    EXPECT_EQ(recv(text, length), MR_REPLY_FRAME);
    EXPECT_EQ(text, "AB");
    EXPECT_EQ(length, 2);
    phone.join();
}

TEST_F(ModemTest, SilenceNoiseAndHangUp) {
    std::string text;
    int length;
    // Nothing is written, so the 300 ms call ends with MR_TIMEOUT.
    EXPECT_EQ(recv(text, length, 300), MR_TIMEOUT);

    pty.write("\x01\x1B");
    EXPECT_EQ(recv(text, length, 3000), MR_NOISE);

    // A spoiled frame is dropped and the call keeps reading until its end.
    pty.write(
        std::string("\x02\x05\xD2\x05\x01"
                    "AB"
                    "\x00\x03",
                    9));
    // The checksum byte here is 0x00 instead of 0xD2, so the frame is dropped and the call reports
    // noise.
    EXPECT_EQ(recv(text, length, 600), MR_NOISE);

    // A hung-up line answers at once instead of spinning until the time-out
    // (the margin is wide: only a call that waits its whole minute fails).
    pty.closeMaster();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(recv(text, length, 60000), MR_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// The rate requested, the phone's answer (empty means it stays silent), the return value expected
// from ChangeKIPRSpeed, and the baud rate expected afterwards.
struct SpeedCase {
    const char *name;
    int rate;
    std::string answer;
    int result;
    int speedAfter;
};

class ChangeSpeed : public ModemTest, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(ChangeSpeed, FollowsThePhoneOnlyWhenItConfirms) {
    const SpeedCase &c = GetParam();
    // Starting at 115200 lets the cases that must keep the speed check for exactly that value.
    Comm_SetBaudRate(port, 115200);
    std::thread phone([&] {
        // The phone reads exactly the expected command before answering; if the command differs,
        // it stays silent.
        const std::string expected = "AT+KIPR=" + std::to_string(c.rate) + "\r";
        if (pty.read(expected.size()) == expected && !c.answer.empty())
            pty.write(c.answer);
    });
    EXPECT_EQ(ChangeKIPRSpeed(port, c.rate), c.result);
    phone.join();
    EXPECT_EQ(Comm_GetBaudRate(port), c.speedAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChangeSpeed,
    ::testing::Values(SpeedCase{"ok", 57600, "\r\nOK\r\n", 1, 57600},
                      SpeedCase{"numeric_ok", 57600, "0\r", 1, 57600},
                      SpeedCase{"echoed_then_ok", 57600, "AT+KIPR=57600\r\r\nOK\r\n", 1, 57600},
                      SpeedCase{"rate_zero_keeps_speed", 0, "\r\nOK\r\n", 1, 115200},
                      SpeedCase{"error", 57600, "\r\nERROR\r\n", 0, 115200},
                      SpeedCase{"silence", 57600, "", 0, 115200},
                      SpeedCase{"unknown_rate_cannot_follow", 57601, "\r\nOK\r\n", 0, 115200}),
    [](const ::testing::TestParamInfo<SpeedCase> &info) { return std::string(info.param.name); });

// While the first handle is open, a second open is refused as Busy; after it is closed the path
// opens again. /dev/null exists but is not a terminal, and it is classified as NotFound.
TEST(PortOpen, ExclusiveAndClassified) {
    PtyPair pty;
    const vln::OpenResult first = vln::OpenPort(pty.path());
    ASSERT_EQ(first.error, vln::OpenError::None);
    EXPECT_EQ(vln::OpenPort(pty.path()).error, vln::OpenError::Busy);
    vln::ClosePort(first.handle);
    const vln::OpenResult again = vln::OpenPort(pty.path());
    EXPECT_EQ(again.error, vln::OpenError::None);
    vln::ClosePort(again.handle);

    EXPECT_EQ(vln::OpenPort("/dev/ttyNoSuchPort").error, vln::OpenError::NotFound);
    EXPECT_EQ(vln::OpenPort("/dev/null").error, vln::OpenError::NotFound);  // not a terminal
}

}  // namespace
