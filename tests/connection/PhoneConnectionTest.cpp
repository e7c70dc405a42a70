// The phone connection without a window, against the simulated phone: what it
// does with each detection report, how it takes a phone, and its life from
// detection through still-there checks to loss and detection again.

#include "protocol/AtChannel.h"
#include "connection/PhoneConnection.h"
#include "connection/PhoneQueries.h"
#include "protocol/ProtocolError.h"
#include "tools/phonesim/PhoneSim.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <thread>
#include <vector>

using namespace phonora;

namespace {

// Records what the connection reports; the test thread plays the main thread.
class RecordingHost : public ConnectionTexts, public ConnectionSettings, public ConnectionEvents {
public:
    std::string Text(const std::string &key) override { return key; }
    std::string MessageText(const std::string &key, const std::string &port,
                            const std::string &model) override {
        return key + "|" + port + "|" + model;
    }
    void ShowMessage(const std::string &text, MessageKind kind) override {
        record("message " + text + (kind == MessageKind::Error ? " error" : " warning"));
    }
    // The facts reported, as "status <code> <port> <key>|<speed>|<model>".
    void PostStatus(int code, const std::string &port, long speed, const std::string &model) override {
        record("status " + std::to_string(code) + " " + port + " " + PhoneConnection::StatusKey(code) + "|" +
               std::to_string(speed) + "|" + model);
    }
    void PostConnectionShown(bool shown) override { record(shown ? "shown" : "ports"); }
    void PostRestartStillTimer(int periodMs) override { record("timer " + std::to_string(periodMs)); }
    void PostPhoneLost() override { record("lost"); }
    void PostRestartDetection() override { record("restart"); }
    void PostRetryDetection() override { record("retry"); }
    // As "view <model>, <transfers key>, <port>, <speed> bps" (or "USB").
    void PhoneTaken(const PhoneFacts &f) override {
        record("view " + f.model + ", " + (f.sendReceive ? "IDS_SENDRECEIVE" : "IDS_SENDONLY") + ", " + f.port +
               ", " + (f.usb ? std::string("USB") : std::to_string(f.speed) + " bps"));
        if (onFillView)
            onFillView();
    }
    void StartCapabilitiesWorker() override { record("capabilities"); }
    bool AllowVCardsVCals() override { return allowFormats; }
    uint32_t ReadPerPhoneFlags(const std::string &imei) override {
        std::lock_guard<std::mutex> g(lock);
        return perPhone[imei];
    }
    void WritePerPhoneFlags(const std::string &imei, uint32_t flags) override {
        std::lock_guard<std::mutex> g(lock);
        perPhone[imei] = flags;
    }

    void record(const std::string &what) {
        std::lock_guard<std::mutex> g(lock);
        events.push_back(what);
        changed.notify_all();
    }
    // Waits for an event equal to `what` (or beginning with it), counting from `from`.
    bool waitFor(const std::string &what, size_t from = 0, int seconds = 20) {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, std::chrono::seconds(seconds), [&] {
            for (size_t i = from; i < events.size(); ++i)
                if (events[i].compare(0, what.size(), what) == 0)
                    return true;
            return false;
        });
    }
    std::vector<std::string> all() {
        std::lock_guard<std::mutex> g(lock);
        return events;
    }
    size_t count(const std::string &prefix) {
        size_t n = 0;
        for (const auto &e : all())
            n += e.compare(0, prefix.size(), prefix) == 0;
        return n;
    }

    bool allowFormats = false;
    std::function<void()> onFillView;  // runs on the detection thread
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> events;
    std::map<std::string, uint32_t> perPhone;
};

std::unique_ptr<phonesim::Simulator> StartPhone(const phonesim::Options &options) {
    auto sim = std::make_unique<phonesim::Simulator>(options);
    std::string error;
    EXPECT_TRUE(sim->Start(&error)) << error;
    return sim;
}

// A found phone as the probe reports it, on a port opened here.
struct FoundPhone {
    explicit FoundPhone(const phonesim::Simulator &sim, const phonesim::Options &o, uint32_t flags, int speed)
        : path(sim.DevicePath()), model(o.model), version(o.version), imei(o.imei) {
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        Comm_SetBaudRate(fd, speed);
        record.displayName = "ttyTEST";
        record.devicePath = path.c_str();
        record.handle = fd;
        record.flags = flags;
        record.model = model.c_str();
        record.version = version.c_str();
        record.imei = imei.c_str();
        record.kdobjValue = static_cast<int32_t>(o.kdobjValue);
    }
    ~FoundPhone() {
        if (fd >= 0)
            ::close(fd);
    }
    std::string path, model, version, imei;
    int fd = -1;
    DetectedPhone record{};
};

struct ConnectCase {
    const char *name;
    std::string protocol;
    bool mu;
    std::vector<std::string> categories;
    bool allowFormats;
    uint32_t flags;  // of the record
    std::string version;
    int speed;
    // expected
    int32_t protocolVersion;
    uint32_t phoneFlags;
    uint32_t mask;
    uint32_t perPhone;
    std::string view;
    int speedAfter;
};

class Connect : public ::testing::TestWithParam<ConnectCase> {};

TEST_P(Connect, TakesThePhone) {
    const ConnectCase &c = GetParam();
    phonesim::Options options;
    options.protocolVersion = c.protocol;
    options.ucs2Names = c.mu;
    options.categories = c.categories;
    options.version = c.version;
    options.baud = 0;
    auto sim = StartPhone(options);
    auto hostPtr = std::make_shared<RecordingHost>();
    RecordingHost &host = *hostPtr;
    host.allowFormats = c.allowFormats;
    auto connection = std::make_shared<PhoneConnection>(ConnectionHost::Of(hostPtr));
    FoundPhone found(*sim, options, c.flags, c.speed);

    ASSERT_EQ(connection->OnDetection(DE_PHONE_READY, &found.record), 1);
    EXPECT_TRUE(connection->connected());
    EXPECT_EQ(connection->protocolVersion(), c.protocolVersion);
    EXPECT_EQ(connection->phoneFlags(), c.phoneFlags);
    EXPECT_EQ(connection->categoryMask(), c.mask);
    EXPECT_EQ(connection->perPhoneFlags(), c.perPhone);
    EXPECT_EQ(connection->baudRate(), c.speedAfter);
    if (c.speedAfter == 57600) {
        EXPECT_EQ(sim->Speed(), 57600);  // the phone was moved too
    }
    EXPECT_EQ(connection->imei(), options.imei);
    EXPECT_TRUE(host.waitFor("view " + options.model + "," + c.view));
    EXPECT_TRUE(host.waitFor("shown"));
    EXPECT_EQ(host.count("capabilities"), c.mask != 0 ? 1u : 0u);
    // Versions below 3.00 are not asked for their categories.
    bool listed = false;
    for (const auto &cmd : sim->ReceivedCommands())
        listed |= cmd.rfind("AT+KPSL=?", 0) == 0;
    EXPECT_EQ(listed, c.protocolVersion >= 300);

    // The engine runs with the channel: the phone answers through it.
    AtChannel &channel = AtChannel::Instance();
    channel.Clear();
    channel.SendCommand("AT");
    EXPECT_NO_THROW(channel.WaitFor("OK", 3000));

    // A second report while connected is ignored.
    EXPECT_EQ(connection->OnDetection(DE_PHONE_READY, &found.record), 0);
    Comm_Stop(0);
    AtChannel::Instance().SetUcs2Names(false);
}

constexpr uint32_t kUsable = DF_KDOBJ;
const std::string kSendReceive = " IDS_SENDRECEIVE, ttyTEST, ";
const std::string kSendOnly = " IDS_SENDONLY, ttyTEST, ";

INSTANTIATE_TEST_SUITE_P(Table, Connect,
                         ::testing::Values(ConnectCase{"v150_send_only",
                                                       "1.50",
                                                       false,
                                                       {},
                                                       false,
                                                       kUsable,
                                                       "V1",
                                                       115200,
                                                       150,
                                                       0,
                                                       0,
                                                       0,
                                                       kSendOnly + "115200 bps",
                                                       115200},
                                           ConnectCase{"v205_default_categories",
                                                       "2.05",
                                                       false,
                                                       {},
                                                       false,
                                                       kUsable,
                                                       "V1",
                                                       115200,
                                                       205,
                                                       kPhoneSendReceive,
                                                       206,
                                                       0,
                                                       kSendReceive + "115200 bps",
                                                       115200},
                                           ConnectCase{"v310_listed",
                                                       "3.10",
                                                       false,
                                                       {"PICTURES", "SOUNDS"},
                                                       false,
                                                       kUsable,
                                                       "V1",
                                                       115200,
                                                       310,
                                                       kPhoneSendReceive,
                                                       (1u << 1) | (1u << 3),
                                                       0,
                                                       kSendReceive + "115200 bps",
                                                       115200},
                                           ConnectCase{"v310_mu",
                                                       "3.10",
                                                       true,
                                                       {"PICTURES", "VCARDS"},
                                                       false,
                                                       kUsable,
                                                       "V1",
                                                       115200,
                                                       310,
                                                       kPhoneSendReceive | kPhoneUcs2Names,
                                                       (1u << 1) | (1u << 6),
                                                       1,
                                                       kSendReceive + "115200 bps",
                                                       115200},
                                           ConnectCase{"only_formats_not_allowed",
                                                       "3.10",
                                                       false,
                                                       {"VCARDS", "VEVENT"},
                                                       false,
                                                       kUsable,
                                                       "V1",
                                                       115200,
                                                       310,
                                                       0,
                                                       (1u << 6) | (1u << 7),
                                                       0,
                                                       kSendOnly + "115200 bps",
                                                       115200},
                                           ConnectCase{"xk5_moved_to_57600",
                                                       "2.05",
                                                       false,
                                                       {},
                                                       false,
                                                       kUsable,
                                                       "XK5,1.07",
                                                       115200,
                                                       205,
                                                       kPhoneSendReceive,
                                                       206,
                                                       0,
                                                       kSendReceive + "57600 bps",
                                                       57600},
                                           ConnectCase{"xk5_at_other_speed_stays",
                                                       "2.05",
                                                       false,
                                                       {},
                                                       false,
                                                       kUsable,
                                                       "XK5,1.07",
                                                       19200,
                                                       205,
                                                       kPhoneSendReceive,
                                                       206,
                                                       0,
                                                       kSendReceive + "19200 bps",
                                                       19200},
                                           ConnectCase{"usb_port",
                                                       "2.05",
                                                       false,
                                                       {},
                                                       false,
                                                       kUsable | DF_USB,
                                                       "V1",
                                                       115200,
                                                       205,
                                                       kPhoneSendReceive,
                                                       206,
                                                       0,
                                                       kSendReceive + "USB",
                                                       115200}),
                         [](const ::testing::TestParamInfo<ConnectCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(ConnectionReports, StatusLinesMessagesAndTheRepeatRule) {
    phonesim::Options options;
    options.kdobjValue = 4;
    auto sim = StartPhone(options);
    auto hostPtr = std::make_shared<RecordingHost>();
    RecordingHost &host = *hostPtr;
    auto connection = std::make_shared<PhoneConnection>(ConnectionHost::Of(hostPtr));
    FoundPhone found(*sim, options, DF_KDOBJ, 115200);

    // No download-object support: one message per port, the status line each time.
    EXPECT_EQ(connection->OnDetection(DE_PHONE_READY, &found.record), 0);
    EXPECT_EQ(connection->OnDetection(DE_PHONE_READY, &found.record), 0);
    EXPECT_EQ(host.count("message IDS_NO_KDOBJ_SUPPORT|ttyTEST|" + options.model + " warning"), 1u);
    EXPECT_EQ(host.count("status 128 ttyTEST 4224|115200|" + options.model), 2u);
    EXPECT_FALSE(connection->connected());

    // PIN messages by state, not repeated for the same code and port.
    found.record.pinState = 2;
    connection->OnDetection(DE_PIN_NEEDED, &found.record);
    connection->OnDetection(DE_PIN_NEEDED, &found.record);
    EXPECT_EQ(host.count("message IDS_CPIN_PH_SIM_PIN"), 1u);
    connection->OnDetection(DE_NO_SIM, &found.record);  // another message in between
    connection->OnDetection(DE_PIN_NEEDED, &found.record);
    EXPECT_EQ(host.count("message IDS_CPIN_PH_SIM_PIN"), 2u);
    EXPECT_EQ(host.count("message IDS_MOBILE_WITHOUT_SIM|ttyTEST"), 1u);

    // Codes mapped to other status lines, codes that say nothing, port removal.
    const size_t before = host.all().size();
    connection->OnDetection(DE_BINARY_IDENT, &found.record);
    connection->OnDetection(DE_BINARY_FRAME, &found.record);
    connection->OnDetection(DE_TRY_SPEED, &found.record);
    connection->OnDetection(DE_LINES_CTS_DSR, &found.record);
    connection->OnDetection(DE_PORT_REMOVED, &found.record);
    const auto events = host.all();
    ASSERT_EQ(events.size(), before + 3);
    EXPECT_EQ(events[before].substr(0, 23), "status 113 ttyTEST 4209");
    EXPECT_EQ(events[before + 1].substr(0, 22), "status 98 ttyTEST 4194");
    EXPECT_NE(events[before + 2].find("status 4 ttyTEST 4096|"), std::string::npos);
    EXPECT_EQ(PhoneConnection::StatusKey(0), "4096");
}

// Two ports in the same state (two phones without a SIM, or one phone with
// two AT ports): each port's message is shown once, not in turns for ever.
TEST(ConnectionReports, TheRepeatRuleHoldsPerPort) {
    phonesim::Options options;
    auto sim = StartPhone(options);
    auto hostPtr = std::make_shared<RecordingHost>();
    RecordingHost &host = *hostPtr;
    auto connection = std::make_shared<PhoneConnection>(ConnectionHost::Of(hostPtr));
    FoundPhone a(*sim, options, DF_KDOBJ, 115200), b(*sim, options, DF_KDOBJ, 115200);
    const std::string otherPath = a.path + "-other";
    b.record.devicePath = otherPath.c_str();
    b.record.displayName = "ttyOTHER";

    for (int round = 0; round < 3; ++round) {
        connection->OnDetection(DE_NO_SIM, &a.record);
        connection->OnDetection(DE_NO_SIM, &b.record);
    }
    EXPECT_EQ(host.count("message IDS_MOBILE_WITHOUT_SIM|ttyTEST|"), 1u);
    EXPECT_EQ(host.count("message IDS_MOBILE_WITHOUT_SIM|ttyOTHER|"), 1u);
    EXPECT_EQ(host.count("status 97 "), 6u);  // the status line every time

    // A new condition on one port is shown there, and leaves the other alone.
    connection->OnDetection(DE_PIN_NEEDED, &a.record);
    connection->OnDetection(DE_NO_SIM, &b.record);
    connection->OnDetection(DE_NO_SIM, &a.record);
    EXPECT_EQ(host.count("message IDS_CPIN_SIM_PIN|ttyTEST|"), 1u);
    EXPECT_EQ(host.count("message IDS_MOBILE_WITHOUT_SIM|ttyOTHER|"), 1u);
    EXPECT_EQ(host.count("message IDS_MOBILE_WITHOUT_SIM|ttyTEST|"), 2u);
}

// The phone's 8-bit texts reach the user whole: bytes that are not UTF-8
// are read as Latin-1 in status lines, messages and the phone view.
TEST(ConnectionReports, PhoneTextsReachTheUserAsUtf8) {
    phonesim::Options options;
    auto sim = StartPhone(options);
    auto hostPtr = std::make_shared<RecordingHost>();
    RecordingHost &host = *hostPtr;
    auto connection = std::make_shared<PhoneConnection>(ConnectionHost::Of(hostPtr));
    FoundPhone found(*sim, options, DF_KDOBJ, 115200);
    found.model = "PS-\xE9l\xE9gant";
    found.record.model = found.model.c_str();
    const std::string shown = "PS-\xC3\xA9l\xC3\xA9gant";

    connection->OnDetection(DE_NO_SIM, &found.record);
    EXPECT_EQ(host.count("message IDS_MOBILE_WITHOUT_SIM|ttyTEST|" + shown + " warning"), 1u);
    EXPECT_EQ(host.count("status 97 ttyTEST 4193|115200|" + shown), 1u);
    ASSERT_EQ(connection->OnDetection(DE_PHONE_READY, &found.record), 1);
    EXPECT_EQ(connection->modelName(), shown);
    EXPECT_TRUE(host.waitFor("view " + shown + ","));
    Comm_Stop(0);
}

TEST(ConnectionReports, TwoPortsReportingAtOnceConnectOnlyOne) {
    phonesim::Options options;
    auto first = StartPhone(options);
    auto second = StartPhone(options);
    auto hostPtr = std::make_shared<RecordingHost>();
    RecordingHost &host = *hostPtr;
    auto connection = std::make_shared<PhoneConnection>(ConnectionHost::Of(hostPtr));
    FoundPhone a(*first, options, DF_KDOBJ, 115200), b(*second, options, DF_KDOBJ, 115200);
    b.record.displayName = "ttyOTHER";
    int32_t ra = -1, rb = -1;
    std::thread ta([&] { ra = connection->OnDetection(DE_PHONE_READY, &a.record); });
    std::thread tb([&] { rb = connection->OnDetection(DE_PHONE_READY, &b.record); });
    ta.join();
    tb.join();
    EXPECT_EQ(ra + rb, 1);
    EXPECT_EQ(host.count("shown"), 1u);
    Comm_Stop(0);
}

// The whole life: detection finds the phone on an extra port, still checks pass,
// the phone goes away, the check fails, detection starts again and finds it back.
TEST(ConnectionLife, DetectWatchLoseAndFindAgain) {
    phonesim::Options options;
    options.linkPath = "/tmp/phonora-connection-test-" + std::to_string(::getpid());
    auto sim = StartPhone(options);
    ::setenv("PHONORA_EXTRA_PORTS", options.linkPath.c_str(), 1);
    auto hostPtr = std::make_shared<RecordingHost>();
    RecordingHost &host = *hostPtr;
    auto connection = std::make_shared<PhoneConnection>(ConnectionHost::Of(hostPtr));
    connection->Activate();

    connection->StartDetection();
    ASSERT_TRUE(host.waitFor("shown", 0, 60));
    connection->OnConnectionShown();
    EXPECT_TRUE(connection->connected());

    size_t mark = host.all().size();
    connection->StillCheckTick();
    ASSERT_TRUE(host.waitFor("timer 1000", mark));

    // Sends started from the file dialog postpone the next check.
    connection->AddStillCheckDeferral();
    connection->AddStillCheckDeferral();
    mark = host.all().size();
    connection->StillCheckTick();
    ASSERT_TRUE(host.waitFor("timer 10000", mark));

    ASSERT_TRUE(sim->Disappear());
    mark = host.all().size();
    connection->StillCheckTick();
    ASSERT_TRUE(host.waitFor("restart", mark));
    EXPECT_TRUE(host.waitFor("lost", mark));
    EXPECT_FALSE(connection->connected());
    EXPECT_EQ(connection->portHandle(), VLN_INVALID_PORT);

    mark = host.all().size();
    // The check's thread may still hold connectionLock: the main thread does
    // not wait for it but tries again a moment later, as the dialog does.
    while (!connection->RestartDetection())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(sim->Reappear());
    ASSERT_TRUE(host.waitFor("shown", mark, 60));
    connection->OnConnectionShown();
    EXPECT_TRUE(connection->connected());

    connection->Close();
    ::unsetenv("PHONORA_EXTRA_PORTS");
}

}  // namespace

namespace {

// Closing while a still-there check waits for a silent phone: the check holds
// the connection (and the lock it holds) until its result, then lets go, and
// reports nothing after the close. When the result comes depends on the
// engine's stop (a close may end the wait at once), so only the release is
// awaited; a use of the connection after its end is the sanitizers' to find.
TEST(ConnectionLife, ClosingDuringAStillCheckIsSafe) {
    phonesim::Options options;
    phonesim::Cutoff silence;
    silence.command = "AT+CGSN";
    silence.occurrence = 1;
    silence.action = phonesim::CutAction::Silence;
    options.cutoffs.push_back(silence);
    auto sim = StartPhone(options);
    auto hostPtr = std::make_shared<RecordingHost>();
    auto connection = std::make_shared<PhoneConnection>(ConnectionHost::Of(hostPtr));
    connection->Activate();
    FoundPhone found(*sim, options, DF_KDOBJ, 115200);
    ASSERT_EQ(connection->OnDetection(DE_PHONE_READY, &found.record), 1);

    connection->StillCheckTick();
    ASSERT_TRUE(sim->WaitForCommand("AT+CGSN", std::chrono::seconds(10)));
    connection->Close();
    found.fd = -1;  // closed with the engine
    const std::weak_ptr<PhoneConnection> watch = connection;
    connection.reset();
    // The check ends (the phone gone or silent), then lets go.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!watch.expired() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(hostPtr->count("lost"), 0u);  // nothing reported after the close
}

}  // namespace

namespace {

// The main thread never waits for connectionLock: while a worker holds it,
// starting detection returns at once and asks to be tried again.
TEST(ConnectionLock, TheMainThreadDoesNotWaitForAWorker) {
    auto hostPtr = std::make_shared<RecordingHost>();
    auto connection = std::make_shared<PhoneConnection>(ConnectionHost::Of(hostPtr));
    connection->Activate();

    std::mutex m;
    std::condition_variable cv;
    bool holding = false, mainReturned = false, returnedWhileHeld = false;
    std::thread worker([&] {
        OperationLock lock(*connection);
        EXPECT_FALSE(lock.phoneThere());
        std::unique_lock<std::mutex> g(m);
        holding = true;
        cv.notify_all();
        // A main thread that blocked on the lock would never come back while
        // it is held; give up after a while so that the test ends and fails.
        returnedWhileHeld = cv.wait_for(g, std::chrono::seconds(10), [&] { return mainReturned; });
    });
    {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return holding; });
    }
    const bool startedAtStart = connection->StartDetection();
    const bool startedAtRestart = connection->RestartDetection();
    {
        std::lock_guard<std::mutex> g(m);
        mainReturned = true;
        cv.notify_all();
    }
    worker.join();
    EXPECT_TRUE(returnedWhileHeld);
    EXPECT_FALSE(startedAtStart);
    EXPECT_FALSE(startedAtRestart);
    EXPECT_EQ(hostPtr->count("retry"), 2u);

    // The lock is free again: the retry starts detection and holds it.
    EXPECT_TRUE(connection->RestartDetection());
    EXPECT_EQ(hostPtr->count("retry"), 2u);
    connection->Close();
    EXPECT_FALSE(connection->RestartDetection());  // closed: nothing starts
    EXPECT_EQ(hostPtr->count("retry"), 2u);
}

// A worker that gets the lock after the phone was lost, or after the
// connection was closed, finds no phone and leaves the port alone.
TEST(ConnectionLock, AWorkerAfterALossOrACloseFindsNoPhone) {
    phonesim::Options options;
    auto sim = StartPhone(options);
    auto hostPtr = std::make_shared<RecordingHost>();
    auto connection = std::make_shared<PhoneConnection>(ConnectionHost::Of(hostPtr));
    FoundPhone found(*sim, options, DF_KDOBJ, 115200);
    ASSERT_EQ(connection->OnDetection(DE_PHONE_READY, &found.record), 1);
    const uint64_t generation = connection->generation();
    {
        OperationLock lock(*connection, generation);
        EXPECT_TRUE(lock.phoneThere());
    }
    {
        OperationLock other(*connection, generation + 1);  // made for another phone
        EXPECT_FALSE(other.phoneThere());
    }

    // A still-there check holds the lock; a worker waits for it; the check
    // finds the phone gone.
    ASSERT_EQ(connection->OnStillResult(-1), 0);
    bool workerFoundPhone = true;
    std::thread worker([&] {
        OperationLock lock(*connection, generation);
        workerFoundPhone = lock.phoneThere();
    });
    connection->OnStillResult(0);
    worker.join();
    EXPECT_FALSE(workerFoundPhone);
    EXPECT_TRUE(hostPtr->waitFor("lost"));

    // Taken again, then the dialog closes: a worker coming later finds nothing.
    auto sim2 = StartPhone(options);
    FoundPhone again(*sim2, options, DF_KDOBJ, 115200);
    ASSERT_EQ(connection->OnDetection(DE_PHONE_READY, &again.record), 1);
    connection->Close();
    bool foundAfterClose = true;
    std::thread late([&] {
        OperationLock lock(*connection);
        foundAfterClose = lock.phoneThere();
    });
    late.join();
    EXPECT_FALSE(foundAfterClose);
}

// The link belongs to the thread that holds the operation lock, and only
// while it holds it: another thread, or the same one after the lock went,
// is refused instead of talking over the holder's exchange.
TEST(ConnectionLock, TheLinkIsTheLockHoldersOnly) {
    auto hostPtr = std::make_shared<RecordingHost>();
    PhoneConnection connection(ConnectionHost::Of(hostPtr));
    const auto refused = [&] {
        try {
            connection.link();
        } catch (const ProtocolError &error) {
            return error.code() == ProtocolError::NoReply;
        }
        return false;
    };
    EXPECT_TRUE(refused());
    {
        OperationLock outer(connection);
        PhoneLink *const outerLink = &connection.link();
        EXPECT_EQ(outerLink, &outer.link());
        bool refusedElsewhere = false;
        std::thread other([&] { refusedElsewhere = refused(); });
        other.join();
        EXPECT_TRUE(refusedElsewhere);
        {
            OperationLock inner(connection);
            EXPECT_EQ(&connection.link(), &inner.link());
        }
        EXPECT_EQ(&connection.link(), outerLink) << "the outer lock's link is back";
    }
    EXPECT_TRUE(refused());
}

// The dialog closes while a found phone is still being taken (between its
// version question and the start of the engine): the engine is not started
// after the close, and the phone is not taken.
TEST(ConnectionLife, ClosingWhileAPhoneIsBeingTakenStartsNothing) {
    phonesim::Options options;
    auto sim = StartPhone(options);
    auto hostPtr = std::make_shared<RecordingHost>();
    RecordingHost &host = *hostPtr;
    auto connection = std::make_shared<PhoneConnection>(ConnectionHost::Of(hostPtr));
    connection->Activate();
    FoundPhone found(*sim, options, DF_KDOBJ, 115200);
    host.onFillView = [&] { connection->Close(); };

    const int32_t taken = connection->OnDetection(DE_PHONE_READY, &found.record);
    if (taken == 1)
        Comm_Stop(0);  // the engine that should not run
    EXPECT_EQ(taken, 0);
    EXPECT_FALSE(connection->connected());
    EXPECT_EQ(connection->portHandle(), VLN_INVALID_PORT);
    EXPECT_EQ(host.count("shown"), 0u);
    EXPECT_EQ(host.count("message"), 0u);
    EXPECT_EQ(host.count("capabilities"), 0u);
    // Reports that arrive after the close do nothing.
    const size_t before = host.all().size();
    EXPECT_EQ(connection->OnDetection(DE_PHONE_READY, &found.record), 0);
    connection->OnDetection(DE_NO_SIM, &found.record);
    EXPECT_EQ(host.all().size(), before);
}

// The engine cannot be started on the found phone's port: the error message,
// the phone's status line, not connected, and detection goes on (0). Options
// already stored for the phone are read when it is taken.
TEST(ConnectionReports, AFailedEngineStartAndStoredPhoneOptions) {
    phonesim::Options options;
    options.protocolVersion = "3.10";
    options.ucs2Names = true;
    auto sim = StartPhone(options);
    auto busy = StartPhone(phonesim::Options{});
    auto hostPtr = std::make_shared<RecordingHost>();
    RecordingHost &host = *hostPtr;
    host.perPhone[options.imei] = 0x30;
    auto connection = std::make_shared<PhoneConnection>(ConnectionHost::Of(hostPtr));
    FoundPhone found(*sim, options, DF_KDOBJ, 115200);

    // The one engine already runs on another port.
    FoundPhone other(*busy, phonesim::Options{}, DF_KDOBJ, 115200);
    ASSERT_EQ(Comm_Start(other.fd, &AtChannel::OnReceive, 0), 1);
    EXPECT_EQ(connection->OnDetection(DE_PHONE_READY, &found.record), 0);
    Comm_Stop(0);
    EXPECT_FALSE(connection->connected());
    EXPECT_EQ(connection->portHandle(), VLN_INVALID_PORT);
    EXPECT_EQ(host.count("message IDS_ERR_CANNOT_OPEN_PORT error"), 1u);
    EXPECT_EQ(host.count("status 128 ttyTEST 4224|"), 1u);
    EXPECT_EQ(host.count("shown"), 0u);
    // Not connected, so the next report is handled: this time it is taken,
    // with the options stored for it (and bit 1 for its UCS2 names).
    ASSERT_EQ(connection->OnDetection(DE_PHONE_READY, &found.record), 1);
    EXPECT_EQ(connection->perPhoneFlags(), 0x31u);
    connection->SetPerPhoneFlags(0x5);
    EXPECT_EQ(host.perPhone[options.imei], 0x5u);
    Comm_Stop(0);
    AtChannel::Instance().SetUcs2Names(false);
}

}  // namespace
