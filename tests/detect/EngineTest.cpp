// The serial port engine over a pseudo-terminal (and over a scripted port where
// a pseudo-terminal cannot show a behaviour).

#include "Engine.h"
#include "Port.h"
#include "tests/support/PtyPair.h"
#include "VLNDetect.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// What the reader thread delivered, for the test thread to wait on.
struct Received {
    std::mutex lock;
    std::string bytes;
    std::vector<std::string> chunks;
    int calls = 0;
    std::atomic<int32_t> answer{1};

    std::string text() {
        std::lock_guard<std::mutex> g(lock);
        return bytes;
    }
    int callCount() {
        std::lock_guard<std::mutex> g(lock);
        return calls;
    }
    std::vector<std::string> chunkList() {
        std::lock_guard<std::mutex> g(lock);
        return chunks;
    }
};

Received *gReceived = nullptr;

int32_t Collect(const uint8_t *bytes, uint32_t count) {
    EXPECT_GE(count, 1u);
    EXPECT_LE(count, 4096u);
    std::lock_guard<std::mutex> g(gReceived->lock);
    gReceived->bytes.append(reinterpret_cast<const char *>(bytes), count);
    gReceived->chunks.emplace_back(reinterpret_cast<const char *>(bytes), count);
    ++gReceived->calls;
    return gReceived->answer.load();
}

Received *gOther = nullptr;
int32_t CollectOther(const uint8_t *bytes, uint32_t count) {
    std::lock_guard<std::mutex> g(gOther->lock);
    gOther->bytes.append(reinterpret_cast<const char *>(bytes), count);
    return 1;
}

uint32_t Sent() { return __atomic_load_n(&Comm_Sent, __ATOMIC_RELAXED); }

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        gReceived = &received;
        const vln::OpenResult r = vln::OpenPort(pty.path());
        ASSERT_EQ(r.error, vln::OpenError::None);
        port = r.handle;
        ASSERT_EQ(Comm_Start(port, Collect, 0), 1);
    }
    void TearDown() override {
        Comm_Stop(1);
        gReceived = nullptr;
    }

    PtyPair pty;
    Received received;
    VLNPort port = VLN_INVALID_PORT;
};

TEST_F(EngineTest, BlocksLeaveInTheOrderTheyWereQueued) {
    std::string expected;
    for (int i = 0; i < 200; ++i) {
        const std::string block = "block" + std::to_string(i) + ";";
        ASSERT_EQ(Comm_SendString(block.c_str()), 1);
        expected += block;
    }
    EXPECT_EQ(Comm_Send("", 0), 1);  // nothing to write, still accepted
    EXPECT_EQ(Comm_SendLine("AT+CGSN"), 1);
    expected += "AT+CGSN\r";  // a carriage return and no line feed
    EXPECT_EQ(pty.read(expected.size()), expected);
    EXPECT_EQ(pty.readQuiet(std::chrono::milliseconds(100)), "");
}

TEST_F(EngineTest, LargeBlocksArriveWhole) {
    std::string big(100000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 + i / 251);
    const uint32_t before = Sent();
    ASSERT_EQ(Comm_Send(big.data(), static_cast<int>(big.size())), 1);
    EXPECT_EQ(pty.read(big.size()), big);
    ASSERT_TRUE(WaitUntil([&] { return Sent() - before == big.size(); }));
    ASSERT_EQ(Comm_FlushBuffers(port), 1);
    EXPECT_EQ(Comm_GetSentCounter(), static_cast<int>(Sent()));
}

TEST_F(EngineTest, ReceivesEverythingThePhoneSends) {
    std::string phone;
    for (int i = 0; i < 3000; ++i)
        phone += "+KPSL: line " + std::to_string(i) + "\r\n";
    pty.write(phone);
    ASSERT_TRUE(WaitUntil([&] { return received.text().size() >= phone.size(); }));
    EXPECT_EQ(received.text(), phone);
}

// A reply is handed over once its line has ended, without waiting out the
// read interval; a burst that does not end a line is still gathered over it.
TEST_F(EngineTest, AChunkEndsAtALineEndButNotInsideData) {
    const struct {
        const char *reply;  // ends with a line end: a chunk of its own
    } rows[] = {{"OK\r\n"}, {"0\r"}, {"+KPSR: 12\r\nCONNECT\r\n"}};
    std::vector<std::string> expected;
    for (const auto &row : rows) {
        // Object bytes follow the reply in two bursts, each well within the
        // read interval of what came before.
        pty.write(row.reply);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        pty.write("data");
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        pty.write("more");
        expected.push_back(row.reply);
        expected.push_back("datamore");
        ASSERT_TRUE(WaitUntil([&] { return received.chunkList().size() >= expected.size(); })) << row.reply;
    }
    EXPECT_EQ(received.chunkList(), expected);
}

TEST_F(EngineTest, CallbackReturningZeroEndsReceptionButNotSending) {
    received.answer = 0;
    pty.write("first");
    ASSERT_TRUE(WaitUntil([&] { return received.callCount() == 1; }));
    pty.write("second");
    EXPECT_EQ(Comm_SendString("still sending"), 1);
    EXPECT_EQ(pty.read(13), "still sending");
    // A reader still running would deliver "second" once its 250 ms read
    // interval has passed: wait well past it before looking.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(received.text(), "first");
    EXPECT_EQ(received.callCount(), 1);
}

TEST_F(EngineTest, ReplacedCallbackTakesOverFromTheNextChunk) {
    Received other;
    gOther = &other;
    pty.write("to-first");
    ASSERT_TRUE(WaitUntil([&] { return received.text() == "to-first"; }));
    EXPECT_EQ(vln::ExchangeReceiveCallback(CollectOther), &Collect);
    pty.write("to-second");
    ASSERT_TRUE(WaitUntil([&] { return other.text() == "to-second"; }));
    EXPECT_EQ(vln::ExchangeReceiveCallback(Collect), &CollectOther);
    pty.write("back");
    ASSERT_TRUE(WaitUntil([&] { return received.text() == "to-firstback"; }));
    gOther = nullptr;
}

TEST_F(EngineTest, PurgeRxAbandonsAPendingReadAndTheReaderGoesOn) {
    // The reader is waiting (nothing arrived); purges abandon that read.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(Comm_PurgeRX(port), 1);
    pty.write("after purge");
    ASSERT_TRUE(WaitUntil([&] { return received.text() == "after purge"; }));
}

TEST(PortWrite, PurgeAbandonsAWriteStuckOnAFullLine) {
    // Nobody reads the master: the pseudo-terminal fills up and the write waits
    // until a purge abandons it.
    PtyPair pty;
    const vln::OpenResult r = vln::OpenPort(pty.path());
    ASSERT_EQ(r.error, vln::OpenError::None);
    const auto port = vln::FindPort(r.handle);
    const std::string big(1 << 20, 'x');
    std::atomic<bool> done{false};
    vln::IoResult result;
    std::thread writer([&] {
        result = port->write(reinterpret_cast<const uint8_t *>(big.data()), big.size(), -1);
        done = true;
    });
    // A purge abandons only a write already waiting, so repeat until it lands.
    while (!WaitUntil([&] { return done.load(); }, std::chrono::milliseconds(50)))
        port->purge(vln::kPurgeTxAbort);
    writer.join();
    EXPECT_EQ(result.status, vln::IoStatus::Aborted);
    EXPECT_LT(result.count, big.size());
    vln::ClosePort(r.handle);
}

TEST_F(EngineTest, PhoneHangingUpEndsTheReaderAndStopIsPrompt) {
    pty.write("bye");
    ASSERT_TRUE(WaitUntil([&] { return received.text() == "bye"; }));
    pty.closeMaster();
    // Sending into a hung-up line fails the writer; later sends are refused.
    Comm_SendString("x");
    EXPECT_TRUE(WaitUntil([&] { return Comm_SendString("y") == 0; }));
    EXPECT_EQ(Comm_Stop(1), 1);
    EXPECT_EQ(Comm_Stop(1), 0);
}

TEST(EngineLifecycle, StartStopCyclesCountersAndPortOwnership) {
    Received received;
    gReceived = &received;
    PtyPair pty;
    const vln::OpenResult r = vln::OpenPort(pty.path());
    ASSERT_EQ(r.error, vln::OpenError::None);

    EXPECT_EQ(Comm_Stop(1), 0);  // not running: touches nothing
    EXPECT_EQ(Comm_Send("x", 1), 0);
    const uint32_t errorsBefore = __atomic_load_n(&Comm_Errors, __ATOMIC_RELAXED);

    __atomic_store_n(&Comm_Sent, 0, __ATOMIC_RELAXED);
    for (int cycle = 0; cycle < 5; ++cycle) {
        ASSERT_EQ(Comm_Start(r.handle, Collect, 0), 1);
        EXPECT_EQ(Comm_Start(r.handle, Collect, 0), 0);  // already running
        ASSERT_EQ(Comm_SendString("abcd"), 1);
        EXPECT_EQ(pty.read(4), "abcd");
        ASSERT_EQ(Comm_Stop(0), 1);  // the port stays open for the caller
    }
    EXPECT_EQ(Sent(), 20u);  // kept across restarts
    EXPECT_EQ(__atomic_load_n(&Comm_Errors, __ATOMIC_RELAXED), errorsBefore);

    // Still open and usable after Comm_Stop(0).
    EXPECT_EQ(ModemSend(r.handle, "AT\r", 3), 1);
    EXPECT_EQ(pty.read(3), "AT\r");

    ASSERT_EQ(Comm_Start(r.handle, Collect, 0), 1);
    ASSERT_EQ(Comm_Stop(1), 1);
    // Closed: the device can be opened (exclusively) again.
    const vln::OpenResult again = vln::OpenPort(pty.path());
    EXPECT_EQ(again.error, vln::OpenError::None);
    vln::ClosePort(again.handle);
    gReceived = nullptr;
}

TEST(PortPurge, BytesAlreadyWaitingAreDiscardedAndLaterOnesArrive) {
    // What the speed change, the identity and the SIM steps rely on: a stale
    // reply waiting in the port is gone after the purge.
    PtyPair pty;
    const vln::OpenResult r = vln::OpenPort(pty.path());
    ASSERT_EQ(r.error, vln::OpenError::None);
    pty.write("\r\nSTALE\r\n");
    ASSERT_TRUE(WaitUntil([&] { return PendingInput(r.handle) == 9; }));
    EXPECT_EQ(Comm_PurgeRX(r.handle), 1);
    EXPECT_EQ(PendingInput(r.handle), 0);
    pty.write("\r\nOK\r\n");
    uint8_t line[64];
    ASSERT_EQ(ModemRecvTimeout(r.handle, line, sizeof line, nullptr, 2000), MR_LINE);
    EXPECT_STREQ(reinterpret_cast<char *>(line), "OK");
    vln::ClosePort(r.handle);
}

TEST(PortUtilities, SpeedAndModemLinesOnAPseudoTerminal) {
    PtyPair pty;
    const vln::OpenResult r = vln::OpenPort(pty.path());
    ASSERT_EQ(r.error, vln::OpenError::None);
    Comm_SetBaudRate(r.handle, 57600);
    EXPECT_EQ(Comm_GetBaudRate(r.handle), 57600);
    Comm_SetBaudRate(r.handle, 0);  // leaves the port as it is
    EXPECT_EQ(Comm_GetBaudRate(r.handle), 57600);
    // A pseudo-terminal has no modem lines: the call fails cleanly.
    EXPECT_EQ(Comm_ChangeDTR(r.handle, 1), 0);
    EXPECT_EQ(Comm_FlushBuffers(r.handle), 1);
    vln::ClosePort(r.handle);
    EXPECT_EQ(Comm_GetBaudRate(-1), 0);
    EXPECT_EQ(Comm_PurgeRX(-1), 0);
}

// A scripted port: reads wait for the stop descriptor, reports line errors
// once, records modem-line changes.
class ScriptedPort final : public vln::Port {
public:
    std::atomic<int> dtrSets{0};
    std::atomic<bool> errorsReported{false};

    bool getSettings(vln::LineSettings &out) override {
        out = settings;
        return true;
    }
    bool setSettings(const vln::LineSettings &s) override {
        settings = s;
        return true;
    }
    void setTimeouts(const vln::Timeouts &t) override {
        std::lock_guard<std::mutex> g(lock);
        timeouts_ = t;
    }
    vln::Timeouts timeouts() const override {
        std::lock_guard<std::mutex> g(lock);
        return timeouts_;
    }
    vln::IoResult read(uint8_t *, size_t, int stopFd, int) override {
        pollfd p{stopFd, POLLIN, 0};
        ::poll(&p, 1, 20);
        vln::IoResult r;
        if (p.revents & POLLIN)
            r.status = vln::IoStatus::Stopped;
        return r;
    }
    // A block beginning with 'B' waits until a purge abandons it; every other
    // block is taken whole and recorded.
    vln::IoResult write(const uint8_t *bytes, size_t n, int) override {
        vln::IoResult r;
        std::unique_lock<std::mutex> g(lock);
        if (n > 0 && bytes[0] == 'B') {
            writePending = true;
            changed.notify_all();
            changed.wait(g, [&] { return !writePending; });
            r.status = vln::IoStatus::Aborted;
            return r;
        }
        written.append(reinterpret_cast<const char *>(bytes), n);
        changed.notify_all();
        r.count = n;
        return r;
    }
    bool purge(unsigned flags) override {
        purged |= flags;
        std::lock_guard<std::mutex> g(lock);
        if (flags & vln::kPurgeTxAbort)
            writePending = false;
        changed.notify_all();
        return true;
    }
    template <typename Pred>
    bool waitFor(Pred pred) {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, std::chrono::seconds(5), [&] { return pred(); });
    }
    std::string written;        // guarded by lock
    bool writePending = false;  // guarded by lock
    bool escape(vln::ModemLine line) override {
        if (line == vln::ModemLine::SetDtr)
            ++dtrSets;
        return true;
    }
    bool modemStatus(uint32_t &bits) override {
        bits = vln::kMsCts | vln::kMsDsr;
        return true;
    }
    bool outputQueue(uint32_t &bytes) override {
        bytes = queued.load();
        return true;
    }
    std::atomic<uint32_t> queued{0};  // what the driver still holds for output
    std::atomic<unsigned> purged{0};  // every purge flag seen
    bool takeLineErrors(uint32_t &bits) override {
        bits = errorsReported.exchange(true) ? 0 : (CE_FRAME | CE_OVERRUN);
        return true;
    }

private:
    mutable std::mutex lock;
    std::condition_variable changed;
    vln::Timeouts timeouts_;
    vln::LineSettings settings;
};

TEST(ScriptedPortEngine, LineErrorsAccumulateAndModemLinesAreDriven) {
    auto scripted = std::make_shared<ScriptedPort>();
    // A descriptor number nobody else can hold while the test runs.
    const int handle = ::eventfd(0, EFD_CLOEXEC);
    vln::RegisterPort(handle, scripted);
    Received received;
    gReceived = &received;
    ASSERT_EQ(Comm_Start(handle, Collect, 0), 1);
    EXPECT_TRUE(WaitUntil([] {
        return (__atomic_load_n(&Comm_Errors, __ATOMIC_RELAXED) & (CE_FRAME | CE_OVERRUN)) ==
               (CE_FRAME | CE_OVERRUN);
    }));
    // A write waiting on the line is abandoned by a purge; the writer goes on
    // with the next block, and the counter holds only what the port took.
    const uint32_t sentBefore = Sent();
    ASSERT_EQ(Comm_SendString("Blocked"), 1);
    ASSERT_EQ(Comm_SendString("NEXT"), 1);
    ASSERT_TRUE(scripted->waitFor([&] { return scripted->writePending; }));
    EXPECT_EQ(Comm_PurgeTX(handle), 1);
    EXPECT_TRUE(scripted->waitFor([&] { return scripted->written == "NEXT"; }));
    EXPECT_TRUE(WaitUntil([&] { return Sent() - sentBefore == 4; }));

    EXPECT_EQ(Comm_ChangeDTR(handle, 1), 1);
    EXPECT_EQ(scripted->dtrSets.load(), 1);
    // The engine set its own read time-outs on the port.
    EXPECT_EQ(scripted->timeouts().readInterval, 250u);
    EXPECT_EQ(scripted->timeouts().readTotalConstant, 1000u);
    EXPECT_EQ(Comm_Stop(1), 1);
    EXPECT_EQ(vln::FindPort(handle), nullptr);  // closed: no longer registered
    ::close(handle);
    gReceived = nullptr;
}

TEST(ScriptedPortEngine, SentCounterLeavesOutWhatTheOutputQueueStillHolds) {
    // Upload progress and the time left rest on it: bytes handed to the
    // driver but still in its queue have not left yet.
    auto scripted = std::make_shared<ScriptedPort>();
    const int handle = ::eventfd(0, EFD_CLOEXEC);
    vln::RegisterPort(handle, scripted);
    Received received;
    gReceived = &received;
    ASSERT_EQ(Comm_Start(handle, Collect, 0), 1);
    __atomic_store_n(&Comm_Sent, 5000, __ATOMIC_RELAXED);  // callers may set it
    for (const uint32_t queued : {0u, 1u, 1800u, 5000u}) {
        scripted->queued = queued;
        EXPECT_EQ(Comm_GetSentCounter(), static_cast<int>(5000 - queued)) << queued;
    }
    EXPECT_EQ(Comm_Stop(1), 1);
    ::close(handle);
    gReceived = nullptr;
}

// Draining the output waits while bytes leave; a line held by flow control
// (nothing leaves) fails it once the port's write time-out has passed, and
// what was held is dropped, so that an upload cannot hang on it.
TEST(ScriptedPortEngine, DrainingEndsWhenTheOutputIsSentAndFailsOnAHeldLine) {
    const struct {
        const char *name;
        bool leaving;  // the driver's queue shrinks
        int expected;
    } rows[] = {{"bytes leave", true, 1}, {"line held", false, 0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        auto scripted = std::make_shared<ScriptedPort>();
        const int handle = ::eventfd(0, EFD_CLOEXEC);
        vln::RegisterPort(handle, scripted);
        vln::Timeouts t;
        t.writeTotalConstant = 1000;
        scripted->setTimeouts(t);
        scripted->queued = 600;
        std::atomic<bool> stop{false};
        std::thread line([&] {
            while (row.leaving && !stop && scripted->queued > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                scripted->queued -= std::min<uint32_t>(scripted->queued, 50);
            }
        });
        EXPECT_EQ(Comm_FlushBuffers(handle), row.expected);
        stop = true;
        line.join();
        EXPECT_EQ((scripted->purged & vln::kPurgeTxClear) != 0, row.expected == 0);
        vln::ClosePort(handle);
        ::close(handle);
    }
}

}  // namespace

namespace {

// A receive callback that does not return until the test lets it.
std::mutex gStuckLock;
std::condition_variable gStuckChanged;
bool gStuckEntered = false;
bool gStuckRelease = false;
bool gStuckReturned = false;

int32_t StuckCallback(const uint8_t *, uint32_t) {
    std::unique_lock<std::mutex> g(gStuckLock);
    gStuckEntered = true;
    gStuckChanged.notify_all();
    gStuckChanged.wait(g, [] { return gStuckRelease; });
    gStuckReturned = true;
    gStuckChanged.notify_all();
    return 1;
}

TEST(EngineStop, AReaderStuckInItsCallbackIsLeftBehindSafely) {
    PtyPair pty;
    const vln::OpenResult r = vln::OpenPort(pty.path());
    ASSERT_EQ(r.error, vln::OpenError::None);
    ASSERT_EQ(Comm_Start(r.handle, StuckCallback, 0), 1);
    pty.write("x");
    {
        std::unique_lock<std::mutex> g(gStuckLock);
        ASSERT_TRUE(gStuckChanged.wait_for(g, std::chrono::seconds(5), [] { return gStuckEntered; }));
    }
    // Gives up on the reader after its 10 s and closes the port.
    EXPECT_EQ(Comm_Stop(1), 1);

    // The engine can run again on another port meanwhile.
    Received received;
    gReceived = &received;
    PtyPair other;
    const vln::OpenResult r2 = vln::OpenPort(other.path());
    ASSERT_EQ(r2.error, vln::OpenError::None);
    ASSERT_EQ(Comm_Start(r2.handle, Collect, 0), 1);
    other.write("fresh");
    EXPECT_TRUE(WaitUntil([&] { return received.text() == "fresh"; }));

    // The left-behind reader returns into memory that is still its own and
    // ends without touching any port.
    {
        std::unique_lock<std::mutex> g(gStuckLock);
        gStuckRelease = true;
        gStuckChanged.notify_all();
        ASSERT_TRUE(gStuckChanged.wait_for(g, std::chrono::seconds(5), [] { return gStuckReturned; }));
    }
    other.write("more");
    EXPECT_TRUE(WaitUntil([&] { return received.text() == "freshmore"; }));
    EXPECT_EQ(Comm_Stop(1), 1);
    gReceived = nullptr;
}

}  // namespace
