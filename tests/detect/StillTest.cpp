// Still-there checks: the two receivers fed chunk by chunk, and the checks on
// a running engine over a pseudo-terminal with the test as the phone.

#include "DetectFixtures.h"
#include "Port.h"
#include "tests/support/PtyPair.h"
#include "Still.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

using namespace std::chrono_literals;
using vln::StillVerdict;

const std::string kImei = "356789012345678";
const std::string kAtAnswer = kImei + "\r\n\r\nOK\r\n";

template <typename Receiver>
StillVerdict FeedInPieces(const std::string &imei, const std::vector<std::string> &pieces) {
    Receiver r(imei);
    StillVerdict v = StillVerdict::More;
    for (const std::string &p : pieces) {
        v = r.feed(reinterpret_cast<const uint8_t *>(p.data()), p.size());
        if (v != StillVerdict::More)
            return v;
    }
    return v;
}

// The text cut in two at every place, and one byte at a time.
std::vector<std::vector<std::string>> Splits(const std::string &text) {
    std::vector<std::vector<std::string>> out;
    for (size_t cut = 0; cut <= text.size(); ++cut)
        out.push_back({text.substr(0, cut), text.substr(cut)});
    std::vector<std::string> bytes;
    for (char c : text)
        bytes.emplace_back(1, c);
    out.push_back(bytes);
    return out;
}

TEST(StillReceivers, AtAnswerSplitAtEveryByte) {
    for (const std::string &text : {kAtAnswer, "\r\nRING\r\n" + kAtAnswer, "\r\n" + kAtAnswer}) {
        for (const auto &pieces : Splits(text)) {
            SCOPED_TRACE(testing::Message() << "first piece " << pieces[0].size() << " of " << pieces.size());
            EXPECT_EQ(FeedInPieces<vln::AtStillReceiver>(kImei, pieces), StillVerdict::Match);
        }
    }
}

TEST(StillReceivers, AtAnswersThatDoNotMatch) {
    const std::vector<std::string> answers = {
        "AT+CGSN\r\r\n" + kAtAnswer,      // the command echoed
        "\r\n+CGSN: " + kAtAnswer,        // the answer with a prefix
        "356789012345679\r\n\r\nOK\r\n",  // another phone
        kImei + "\r\n\r\nERROR\r\n",      // no OK
        kImei + "1\r\n\r\nOK\r\n",        // a longer number
        kImei + "\r\nOK\r\n",             // the final result right after the line
    };
    for (const std::string &a : answers) {
        for (const auto &pieces : Splits(a)) {
            SCOPED_TRACE(a);
            EXPECT_EQ(FeedInPieces<vln::AtStillReceiver>(kImei, pieces), StillVerdict::More);
        }
    }
    // A NUL ends what is taken of a chunk; long chatter before the answer is
    // forgotten, not kept.
    EXPECT_EQ(FeedInPieces<vln::AtStillReceiver>(kImei, {kImei + std::string(1, '\0') + "\r\n\r\nOK\r\n"}),
              StillVerdict::More);
    EXPECT_EQ(FeedInPieces<vln::AtStillReceiver>(kImei, {std::string(1000, 'x'), "\r\n" + kAtAnswer}),
              StillVerdict::Match);
}

TEST(StillReceivers, BinaryReplySplitAtEveryByte) {
    for (const std::string &text : {ImeiReply(kImei), "\x02\x02junk" + ImeiReply(kImei)}) {
        for (const auto &pieces : Splits(text)) {
            SCOPED_TRACE(testing::Message() << "first piece " << pieces[0].size());
            EXPECT_EQ(FeedInPieces<vln::BinaryStillReceiver>(kImei, pieces), StillVerdict::Match);
        }
    }
    // Another IMEI, in its 15th digit or in a packed pair: ends the check.
    EXPECT_EQ(FeedInPieces<vln::BinaryStillReceiver>(kImei, {ImeiReply("356789012345670")}),
              StillVerdict::Mismatch);
    EXPECT_EQ(FeedInPieces<vln::BinaryStillReceiver>(kImei, {ImeiReply("356789012345578")}),
              StillVerdict::Mismatch);
    // Another reply frame is no answer.
    EXPECT_EQ(FeedInPieces<vln::BinaryStillReceiver>(kImei, {IdentReply("V1")}), StillVerdict::More);
}

// The program's own receive path while no check runs.
std::mutex gReceivedLock;
std::string gReceived;
int32_t Collect(const uint8_t *bytes, uint32_t count) {
    std::lock_guard<std::mutex> g(gReceivedLock);
    gReceived.append(reinterpret_cast<const char *>(bytes), count);
    return 1;
}
std::string Received() {
    std::lock_guard<std::mutex> g(gReceivedLock);
    return gReceived;
}

// The engine runs on the slave; the test answers on the master.
class StillCheck : public ::testing::Test {
protected:
    void SetUp() override {
        const vln::OpenResult r = vln::OpenPort(pty.path());
        ASSERT_EQ(r.error, vln::OpenError::None);
        ASSERT_EQ(Comm_Start(r.handle, Collect, 0), 1);
        std::lock_guard<std::mutex> g(gReceivedLock);
        gReceived.clear();
    }
    void TearDown() override { Comm_Stop(1); }

    // Answers the request once it has arrived whole.
    std::thread answer(const std::string &request, const std::string &reply) {
        return std::thread([this, request, reply] {
            if (pty.read(request.size()) == request)
                pty.write(reply);
        });
    }

    PtyPair pty;
};

TEST_F(StillCheck, AtCheckFindsThePhoneAndGivesTheReceivePathBack) {
    std::thread phone = answer("AT+CGSN\r", "\r\n" + kImei + "\r\n\r\nOK\r\n");
    EXPECT_EQ(VLNDetect_ATStill(kImei.c_str()), 1);
    phone.join();
    EXPECT_EQ(Received(), "");  // the check took the answer
    pty.write("after");
    EXPECT_TRUE(WaitUntil([] { return Received() == "after"; }));
}

TEST_F(StillCheck, BinaryCheckFindsThePhone) {
    std::thread phone =
        answer(std::string(reinterpret_cast<const char *>(vln::kImeiRequest), 9), ImeiReply(kImei));
    EXPECT_EQ(VLNDetect_Still(kImei.c_str()), 1);
    phone.join();
}

std::mutex gStillLock;
std::condition_variable gStillChanged;
std::vector<int32_t> gStillCalls;
std::atomic<int32_t> gAnswerToAsk{0};

int32_t StillResult(int32_t value) {
    std::lock_guard<std::mutex> g(gStillLock);
    gStillCalls.push_back(value);
    gStillChanged.notify_all();
    return value == -1 ? gAnswerToAsk.load() : 0;
}

bool WaitForStillCalls(size_t n, std::chrono::milliseconds within) {
    std::unique_lock<std::mutex> g(gStillLock);
    return gStillChanged.wait_for(g, within, [&] { return gStillCalls.size() >= n; });
}

TEST_F(StillCheck, AnotherImeiEndsTheBinaryCheckAtOnce) {
    {
        std::lock_guard<std::mutex> g(gStillLock);
        gStillCalls.clear();
    }
    gAnswerToAsk = 0;
    std::thread phone = answer(std::string(reinterpret_cast<const char *>(vln::kImeiRequest), 9),
                               ImeiReply("356789012345670"));
    VLNDetect_StillAsync(kImei.c_str(), StillResult);
    // Well within the 6 s an unanswered check waits.
    ASSERT_TRUE(WaitForStillCalls(2, 3s));
    phone.join();
    std::lock_guard<std::mutex> g(gStillLock);
    EXPECT_EQ(gStillCalls, (std::vector<int32_t>{-1, 0}));
}

TEST_F(StillCheck, SkippedCheckSendsNothingAndUnansweredCheckFails) {
    {
        std::lock_guard<std::mutex> g(gStillLock);
        gStillCalls.clear();
    }
    gAnswerToAsk = 1;  // skip
    VLNDetect_ATStillAsync(kImei.c_str(), StillResult);
    ASSERT_TRUE(WaitForStillCalls(1, 5s));
    gAnswerToAsk = 0;
    // This one runs; the phone has gone quiet.
    VLNDetect_ATStillAsync(kImei.c_str(), StillResult);
    ASSERT_TRUE(WaitForStillCalls(3, 15s));
    {
        std::lock_guard<std::mutex> g(gStillLock);
        EXPECT_EQ(gStillCalls, (std::vector<int32_t>{-1, -1, 0}));
    }
    // Only the second check sent its command.
    EXPECT_EQ(pty.readQuiet(), "AT+CGSN\r");
}

}  // namespace
