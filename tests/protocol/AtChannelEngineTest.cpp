// The channel over the running serial engine: commands go out through the
// writer thread, replies come in through the reader thread's callback.

#include "protocol/AtChannel.h"
#include <fcntl.h>
#include <unistd.h>

#include "protocol/ProtocolError.h"
#include "tests/support/PtyPair.h"
#include "VLNDetect.h"

#include <gtest/gtest.h>

using phonora::AtChannel;

TEST(AtChannelOverEngine, CommandAndReplies) {
    PtyPair pty;
    // A descriptor opened by the caller is taken as it is.
    const int fd = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    AtChannel &channel = AtChannel::Instance();
    channel.Clear();
    ASSERT_EQ(Comm_Start(fd, &AtChannel::OnReceive, 0), 1);

    channel.SendCommand("AT+KPSV");
    EXPECT_EQ(pty.read(8), "AT+KPSV\r");  // a carriage return, no line feed
    pty.write("\r\n+KPSV: 3.10 MU\r\n\r\nOK\r\n");
    char line[256];
    ASSERT_TRUE(channel.ReadLine(line, sizeof line, 3000));
    EXPECT_STREQ(line, "+KPSV: 3.10 MU");
    EXPECT_NO_THROW(channel.WaitFor("OK", 3000));

    // The phone goes away: the next exchange ends with no reply.
    pty.closeMaster();
    channel.SendCommand("AT+KPSL=?");
    try {
        channel.WaitFor("OK", 300);
        ADD_FAILURE() << "no reply expected";
    } catch (const phonora::ProtocolError &e) {
        EXPECT_EQ(e.code(), phonora::ProtocolError::NoReply);
    }
    EXPECT_EQ(Comm_Stop(1), 1);  // closes the descriptor opened here too
}
