// Who owns a port handle, tried as a C program uses the shared library: only
// the exported functions, and close() on a handle it was given.
// - A phone accepted with DF_KEEP_OPEN hands its port over: the library never
//   closes or reuses that descriptor number on its own account afterwards.
// - Without DF_KEEP_OPEN the port is closed, lock included, before event 128.
// - Comm_Stop(1) closes the engine's port also when the caller opened it.

#include "DetectFixtures.h"
#include "VLNDetect.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <thread>
#include <vector>

namespace {

const std::string kSim = "AT+CPIN?;+CIMI;E0V1&K3\r";

std::string Lines(std::initializer_list<std::string> lines) {
    std::string out;
    for (const std::string &l : lines)
        out += "\r\n" + l + "\r\n";
    return out;
}

// A phone that is identified at once and has its SIM ready.
std::vector<ScriptedPhone::Exchange> ReadyPhone() {
    return {{"AT+KIPR=115200\r", {Lines({"OK"})}},
            {kBinaryIdent, {IdentReply("V3.00")}},
            {"AT+CGMI;+CGMM;+CGSN;+CMEE=1;+KDOBJ?\r",
             {Lines({"MAKER", "X7", "356789012345678", "+KDOBJ: 1", "OK"})}},
            {kSim, {Lines({"+CPIN: READY", "208011234567890", "OK"})}}};
}

const std::vector<int> kAccepted = {DE_PROBE_START, DE_TRY_SPEED, DE_SPEED_SET, DE_IDENTITY, DE_PHONE_READY};

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// A descriptor of the caller's own, and the file it names.
struct OwnFile {
    int fd = -1;
    struct stat identity {};
};

TEST(HandleOwnership, ManyAcceptedPortsClosedByTheCaller) {
    constexpr int kRounds = 6;
    // Every phone exists before the first detection, so that each port the
    // library opens takes the lowest free number: the one the caller has
    // just closed (or, where the caller opened a file of its own meanwhile,
    // the next one).
    std::vector<std::unique_ptr<ScriptedPhone>> phones;
    for (int i = 0; i < kRounds; ++i)
        phones.push_back(std::make_unique<ScriptedPhone>(ReadyPhone()));
    std::vector<OwnFile> own;
    VLNPort previous = VLN_INVALID_PORT;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        if (previous != VLN_INVALID_PORT) {
            ASSERT_EQ(::close(previous), 0);
            if (round % 3 == 2) {
                OwnFile f;
                f.fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                ASSERT_EQ(f.fd, previous);  // the number just given back
                ASSERT_EQ(::fstat(f.fd, &f.identity), 0);
                own.push_back(f);
            }
        }
        Recorder recorder;
        VLNPort taken = VLN_INVALID_PORT;
        recorder.decide = [&taken](const Seen &s) {
            if (s.event == DE_PHONE_READY)
                taken = s.handle;
            // A dialogue that broke ends the run at once (a port closed under it).
            return s.event == DE_PHONE_READY || s.event == DE_NO_DIALOGUE ? 1 : 0;
        };
        ASSERT_EQ(VLNDetectOne(phones[round]->path().c_str(), DF_KEEP_OPEN, Recorder::Callback, 30000, 0), 1);
        EXPECT_EQ(Events(recorder.seen()), kAccepted);
        ASSERT_NE(taken, VLN_INVALID_PORT);
        // The caller talks to its phone on the port it was given.
        ASSERT_EQ(ModemSend(taken, kSim.data(), static_cast<int>(kSim.size())), 1);
        uint8_t line[64];
        ASSERT_EQ(ModemRecvTimeout(taken, line, sizeof line, nullptr, 2000), MR_LINE);
        EXPECT_STREQ(reinterpret_cast<char *>(line), "+CPIN: READY");
        previous = taken;
    }
    // The last port goes through the engine, which closes it when asked.
    ASSERT_EQ(Comm_Start(
                  previous, [](const uint8_t *, uint32_t) -> int32_t { return 1; }, 0),
              1);
    ASSERT_EQ(Comm_Stop(1), 1);
    EXPECT_FALSE(IsOpen(previous));
    // The caller's own files were left alone.
    ASSERT_FALSE(own.empty());
    for (const OwnFile &f : own) {
        struct stat now {};
        ASSERT_EQ(::fstat(f.fd, &now), 0) << f.fd;
        EXPECT_EQ(now.st_ino, f.identity.st_ino);
        EXPECT_EQ(now.st_rdev, f.identity.st_rdev);
        ::close(f.fd);
    }
}

// A port handed over keeps the settings and time-outs detection gave it: the
// caller's ModemRecv reports stray bytes at the first silent read, before the
// phone's next line, as it did while the library owned the port.
TEST(HandleOwnership, AHandedOverPortKeepsItsTimeouts) {
    auto table = ReadyPhone();
    table.push_back({"AT+NOISE\r", {std::string("\x01\x05", 2)}});
    ScriptedPhone phone(table);
    Recorder recorder;
    VLNPort taken = VLN_INVALID_PORT;
    recorder.decide = [&taken](const Seen &s) {
        if (s.event == DE_PHONE_READY)
            taken = s.handle;
        return s.event == DE_PHONE_READY ? 1 : 0;
    };
    ASSERT_EQ(VLNDetectOne(phone.path().c_str(), DF_KEEP_OPEN, Recorder::Callback, 30000, 0), 1);
    ASSERT_NE(taken, VLN_INVALID_PORT);
    ASSERT_EQ(ModemSend(taken, "AT+NOISE\r", 9), 1);
    std::thread later([&phone] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        phone.send("\r\nOK\r\n");
    });
    uint8_t line[64];
    EXPECT_EQ(ModemRecv(taken, line, sizeof line, nullptr), MR_NOISE);
    EXPECT_EQ(ModemRecv(taken, line, sizeof line, nullptr), MR_LINE);
    EXPECT_STREQ(reinterpret_cast<char *>(line), "OK");
    later.join();
    EXPECT_EQ(::close(taken), 0);
}

TEST(HandleOwnership, WithoutKeepOpenThePortIsFreeWhenTheReadyEventComes) {
    ScriptedPhone phone(ReadyPhone());
    Recorder recorder;
    VLNPort probing = VLN_INVALID_PORT;
    bool closedAtReport = false, reopenedAtReport = false, lockedAtReport = false;
    recorder.decide = [&](const Seen &s) {
        if (s.event == DE_IDENTITY)
            probing = s.handle;
        if (s.event != DE_PHONE_READY)
            return 0;
        // Before opening anything here, which could take the same number.
        closedAtReport = probing != VLN_INVALID_PORT && !IsOpen(probing);
        // The callback's owner opens the port as the program would.
        const int fd = ::open(s.devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        reopenedAtReport = fd >= 0;
        lockedAtReport = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (fd >= 0)
            ::close(fd);
        return 1;
    };
    ASSERT_EQ(VLNDetectOne(phone.path().c_str(), 0, Recorder::Callback, 30000, 0), 1);
    const std::vector<Seen> seen = recorder.seen();
    EXPECT_EQ(Events(seen), kAccepted);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().handle, VLN_INVALID_PORT);
    EXPECT_TRUE(closedAtReport);
    EXPECT_TRUE(reopenedAtReport);
    EXPECT_TRUE(lockedAtReport);  // no lock of the library's left on it
}

TEST(HandleOwnership, CommStopClosesADescriptorTheCallerOpened) {
    PtyPair pty;
    const auto keep = [](const uint8_t *, uint32_t) -> int32_t { return 1; };
    // Stopped with 0: the descriptor stays the caller's, open.
    const int kept = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(kept, 0);
    ASSERT_EQ(Comm_Start(kept, keep, 0), 1);
    ASSERT_EQ(Comm_SendString("AT\r"), 1);
    EXPECT_EQ(pty.read(3), "AT\r");
    ASSERT_EQ(Comm_Stop(0), 1);
    EXPECT_TRUE(IsOpen(kept));
    ASSERT_EQ(::close(kept), 0);

    // Stopped with 1: closed, whoever opened it.
    const int fd = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(Comm_Start(fd, keep, 0), 1);
    ASSERT_EQ(Comm_SendString("AT\r"), 1);
    EXPECT_EQ(pty.read(3), "AT\r");
    ASSERT_EQ(Comm_Stop(1), 1);
    errno = 0;
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
