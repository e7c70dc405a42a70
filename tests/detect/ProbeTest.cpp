// Probing one port with phones played from transcript tables on
// pseudo-terminals: answers the simulated phone does not give (refusals,
// answers out of turn, malformed numbers), noise, the open failures, the
// service modes; and the line test on a scripted port. The simulated phone's
// own scenarios are in PhoneSimDetectTest.cpp.

#include "DetectFixtures.h"
#include "Detection.h"
#include "Port.h"
#include "Probe.h"

#include <gtest/gtest.h>

#include <sys/fsuid.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

namespace {

using namespace std::chrono_literals;
using Table = std::vector<ScriptedPhone::Exchange>;

const std::string kKipr = "AT+KIPR=115200\r";
const std::string kIdentity = "AT+CGMI;+CGMM;+CGSN;+CMEE=1;+KDOBJ?\r";
const std::string kIdentityAndVersion = "AT+CGMI;+CGMR;+CGMM;+CGSN;+CMEE=1;+KDOBJ?\r";
const std::string kSim = "AT+CPIN?;+CIMI;E0V1&K3\r";
const std::string kImei = "356789012345678";
const std::string kImsi = "208011234567890";

// Each line framed as the phone sends it.
std::string Lines(std::initializer_list<std::string> lines) {
    std::string out;
    for (const std::string &l : lines)
        out += "\r\n" + l + "\r\n";
    return out;
}

// A phone that takes AT commands and answers the binary identification after
// the speed change; each test changes what it needs.
struct Answers {
    std::vector<std::string> kipr = {Lines({"OK"})};
    std::string binary = IdentReply("V2.10");
    std::string identity = Lines({"+CGMI: MAKER", "+CGMM: X5", kImei, "+KDOBJ: 1", "OK"});
    std::string identityAndVersion;
    std::string sim = Lines({"+CPIN: READY", kImsi, "OK"});

    Table table() const {
        return {{kKipr, kipr},
                {kBinaryIdent, {binary}},
                {kIdentity, {identity}},
                {kIdentityAndVersion, {identityAndVersion}},
                {kSim, {sim}}};
    }
};

// Runs one probe pass on the phone's port; the callback answers nonzero to
// the event `stopAt` (after `stopAfter` earlier ones).
std::vector<Seen> Probe(const std::string &path, uint32_t flags, int stopAt = -1, int stopAfter = 0) {
    Recorder recorder;
    int seenStop = 0;
    recorder.decide = [&](const Seen &s) { return s.event == stopAt && seenStop++ >= stopAfter ? 1 : 0; };
    EXPECT_EQ(VLNDetectOneAsync(path.c_str(), flags, Recorder::Callback, 7), 1);
    EXPECT_TRUE(vln::WaitForProbesToEnd(60s));
    VLNDetectAsync_Stop();
    return recorder.seen();
}

std::vector<uint32_t> Speeds(const std::vector<Seen> &seen) {
    std::vector<uint32_t> out;
    for (const Seen &s : seen)
        if (s.event == DE_TRY_SPEED)
            out.push_back(s.baud);
    return out;
}

struct Scenario {
    const char *name;
    Answers answers;
    bool echo = false;
    std::vector<int> events;
    std::function<void(const Seen &last)> check = [](const Seen &) {};
    int stopAt = -1;
};

Answers With(const std::function<void(Answers &)> &change) {
    Answers a;
    change(a);
    return a;
}

TEST(Probe, EventSequencesOfScriptedPhones) {
    const std::vector<int> identified = {DE_PROBE_START, DE_TRY_SPEED, DE_SPEED_SET, DE_IDENTITY};
    auto then = [&](std::initializer_list<int> more) {
        std::vector<int> e = identified;
        e.insert(e.end(), more);
        return e;
    };
    const std::vector<Scenario> scenarios = {
        {"speed change taken, binary identification, ready", Answers{}, false, then({DE_PHONE_READY}),
         [](const Seen &s) {
             EXPECT_EQ(s.version, "V2.10");
             EXPECT_EQ(s.manufacturer, "MAKER");
             EXPECT_EQ(s.model, "X5");
             EXPECT_EQ(s.imei, kImei);
             EXPECT_EQ(s.imsi, kImsi);
             EXPECT_EQ(s.baud, 115200u);
             EXPECT_EQ(s.pinState, 0);
             EXPECT_EQ(s.kdobjValue, 1);
             EXPECT_TRUE(s.flags & DF_KDOBJ);
             EXPECT_EQ(s.userValue, 7u);
             EXPECT_EQ(s.handle, VLN_INVALID_PORT);  // closed before the report without DF_KEEP_OPEN
         }},
        {"speed change refused once the binary version is known", With([](Answers &a) {
             a.kipr = {"", Lines({"+CME ERROR: 4"})};
         }),
         false, then({DE_PHONE_READY}), [](const Seen &s) { EXPECT_EQ(s.version, "V2.10"); }},
        {"speed change refused with no version known",
         With([](Answers &a) { a.kipr = {Lines({"ERROR"})}; }),
         false,
         {DE_PROBE_START, DE_TRY_SPEED, DE_AT_FAILED}},
        {"IMEI of 15 characters that are not all digits",
         With([](Answers &a) {
             a.identity = Lines({"MAKER", "X5", "35678901234567/", "OK"});
         }),
         false,
         {DE_PROBE_START, DE_TRY_SPEED, DE_SPEED_SET, DE_AT_FAILED},
         [](const Seen &s) { EXPECT_FALSE(s.imei); }},
        {"+KDOBJ refused", With([](Answers &a) {
             a.identity = Lines({"MAKER", "X5", kImei, "+CME ERROR: 4"});
         }),
         false, then({DE_PHONE_READY}),
         [](const Seen &s) {
             EXPECT_FALSE(s.flags & DF_KDOBJ);
             EXPECT_EQ(s.kdobjValue, 0);
         }},
        {"+KDOBJ answered out of turn", With([](Answers &a) {
             a.identity = Lines({"MAKER", "X5", kImei, "+KDOBJ: 1", "+CME ERROR: 3"});
         }),
         false, then({DE_AT_FAILED})},
        {"no SIM, plain ERROR", With([](Answers &a) { a.sim = Lines({"ERROR"}); }), false, then({DE_NO_SIM})},
        {"IMSI that is not a number", With([](Answers &a) {
             a.sim = Lines({"+CPIN: READY", "+CIMI: none", "OK"});
         }),
         false, then({DE_IDENTITY}), [](const Seen &s) { EXPECT_FALSE(s.imsi); }},
        {"IMSI with its prefix", With([](Answers &a) {
             a.sim = Lines({"+CPIN: READY", "+CIMI: " + kImsi, "ERROR"});
         }),
         false, then({DE_PHONE_READY}), [](const Seen &s) { EXPECT_EQ(s.imsi, kImsi); }},
    };
    for (const Scenario &sc : scenarios) {
        SCOPED_TRACE(sc.name);
        ScriptedPhone phone(sc.answers.table(), sc.echo);
        const std::vector<Seen> seen = Probe(phone.path(), 0, sc.stopAt);
        EXPECT_EQ(Events(seen), sc.events);
        if (!seen.empty())
            sc.check(seen.back());
        for (const Seen &s : seen) {
            EXPECT_EQ(s.devicePath, phone.path());
            EXPECT_EQ(s.displayName, vln::DisplayNameOf(phone.path(), 0));
        }
    }
}

TEST(Probe, NoiseAndChatterMoveTheSpeedLoopTo57600) {
    for (const std::string &answer : {std::string("\x01\x01", 2), Lines({"RING", "RING", "RING", "RING"})}) {
        ScriptedPhone phone({{kBinaryIdent, {answer}}});
        // Stopped through the callback at the third speed: nothing after it.
        const std::vector<Seen> seen = Probe(phone.path(), 0, DE_TRY_SPEED, 2);
        EXPECT_EQ(Speeds(seen), (std::vector<uint32_t>{115200, 57600, 57600}));
        EXPECT_EQ(Events(seen).back(), DE_TRY_SPEED);
        EXPECT_EQ(phone.timesHeard(kBinaryIdent), 2u);
    }
}

TEST(Probe, StoppedAtItsStartTheProbeNeverTouchesThePort) {
    ScriptedPhone phone(Answers{}.table());
    const std::vector<Seen> seen = Probe(phone.path(), DF_REPEAT, DE_PROBE_START);
    EXPECT_EQ(Events(seen), std::vector<int>{DE_PROBE_START});
    EXPECT_TRUE(phone.heard().empty());
    EXPECT_FALSE(vln::DetectionRunning());
}

TEST(Probe, AnAcceptedPhoneKeepsItsPortOpenForTheCaller) {
    ScriptedPhone phone(Answers{}.table());
    Recorder recorder;
    VLNPort taken = VLN_INVALID_PORT;
    recorder.decide = [&](const Seen &s) {
        if (s.event != DE_PHONE_READY)
            return 0;
        taken = s.handle;
        return 1;
    };
    ASSERT_EQ(VLNDetectOne(phone.path().c_str(), DF_REPEAT | DF_KEEP_OPEN, Recorder::Callback, 30000, 0), 1);
    ASSERT_TRUE(vln::WaitForProbesToEnd(10s));
    ASSERT_NE(taken, VLN_INVALID_PORT);
    EXPECT_EQ(Events(recorder.seen()).back(), DE_PHONE_READY);  // one pass: accepted
    // The port is still open and set up: the caller talks to the phone on it.
    EXPECT_EQ(Comm_GetBaudRate(taken), 115200);
    EXPECT_EQ(ModemSend(taken, kSim.data(), static_cast<int>(kSim.size())), 1);
    uint8_t line[64];
    EXPECT_EQ(ModemRecvTimeout(taken, line, sizeof line, nullptr, 2000), MR_LINE);
    EXPECT_STREQ(reinterpret_cast<char *>(line), "+CPIN: READY");
    EXPECT_EQ(::close(taken), 0);  // the caller's now: closed as any descriptor
}

TEST(Probe, OpenFailures) {
    FakeSysfs tree;
    {
        const std::vector<Seen> seen = Probe(tree.dev("absent"), 0);
        EXPECT_EQ(Events(seen), (std::vector<int>{DE_PROBE_START, DE_PORT_NOT_FOUND}));
        EXPECT_EQ(seen.back().openError, ENOENT);
    }
    {
        ScriptedPhone phone({});
        const vln::OpenResult held = vln::OpenPort(phone.path());  // another user of the port
        ASSERT_EQ(held.error, vln::OpenError::None);
        const std::vector<Seen> seen = Probe(phone.path(), 0);
        EXPECT_EQ(Events(seen), (std::vector<int>{DE_PROBE_START, DE_PORT_BUSY}));
        vln::ClosePort(held.handle);
        EXPECT_TRUE(phone.heard().empty());
    }
    {
        // Not a terminal at all.
        const std::vector<Seen> seen = Probe(tree.dev(""), 0);
        EXPECT_EQ(Events(seen), (std::vector<int>{DE_PROBE_START, DE_PORT_ERROR}));
    }
    {
        // No right to open the device: no one may read or write it. Root
        // passes over that, so as root the probe thread (which inherits the
        // credentials of the thread that starts it) starts from one that
        // opens files as an ordinary user.
        const std::string device = tree.dev("ttyS9");
        std::ofstream(device).put('x');
        ASSERT_EQ(::chmod(device.c_str(), 0), 0);
        std::vector<Seen> seen;
        std::thread([&] {
            if (::geteuid() == 0) {
                ::setfsuid(65534);
                ::setfsgid(65534);
            }
            seen = Probe(device, 0);
        }).join();
        EXPECT_EQ(Events(seen), (std::vector<int>{DE_PROBE_START, DE_PORT_ERROR}));
        if (!seen.empty()) {
            EXPECT_EQ(seen.back().openError, EACCES);
        }
    }
}

TEST(Probe, ServiceModes) {
    const std::string preamble(1, static_cast<char>(vln::kServicePreamble));
    const std::string ack(1, static_cast<char>(vln::kServiceAck));
    {
        // The wake-up before the first binary request, answered at once.
        ScriptedPhone phone({{preamble, {ack}}});
        const std::vector<Seen> seen = Probe(phone.path(), DF_SERVICE_WAKE, DE_SERVICE_ACK);
        EXPECT_EQ(Events(seen), (std::vector<int>{DE_PROBE_START, DE_TRY_SPEED, DE_SERVICE_ACK}));
        const std::vector<std::string> heard = phone.heard();
        ASSERT_GE(heard.size(), 3u);
        EXPECT_EQ(heard[heard.size() - 2], std::string(1, '\0'));
        EXPECT_EQ(heard.back(), preamble);
    }
    {
        // The service probe: a phone acknowledging is offered at 115200.
        ScriptedPhone phone({{preamble, {ack}}});
        const std::vector<Seen> seen = Probe(phone.path(), DF_SERVICE_PROBE | DF_REPEAT, DE_PHONE_READY);
        // Its reads wait 30 ms: a machine slower than that to answer makes
        // the probe go round once more, hence no fixed count of speeds.
        std::vector<int> events = Events(seen);
        ASSERT_GE(events.size(), 3u);
        EXPECT_EQ(events.front(), DE_PROBE_START);
        EXPECT_EQ(events.back(), DE_PHONE_READY);
        EXPECT_TRUE(
            std::all_of(events.begin() + 1, events.end() - 1, [](int e) { return e == DE_TRY_SPEED; }));
        EXPECT_EQ(seen.back().baud, Speeds(seen).back());
    }
    {
        // Unanswered, it switches between 115200 and 9600.
        ScriptedPhone phone({});
        const std::vector<Seen> seen = Probe(phone.path(), DF_SERVICE_PROBE | DF_REPEAT, DE_TRY_SPEED, 2);
        EXPECT_EQ(Speeds(seen), (std::vector<uint32_t>{115200, 9600, 115200}));
        EXPECT_EQ(phone.timesHeard(preamble), 2u);
    }
    {
        // The autobaud probe: a boot-code answer becomes the model.
        ScriptedPhone phone({{std::string(1, static_cast<char>(vln::kAutobaudSync)), {"", "", "C"}}});
        const std::vector<Seen> seen = Probe(phone.path(), DF_AUTOBAUD_PROBE | DF_REPEAT, DE_PHONE_READY);
        EXPECT_EQ(Events(seen), (std::vector<int>{DE_PROBE_START, DE_PHONE_READY}));
        EXPECT_EQ(seen.back().model, "C");
        EXPECT_EQ(seen.back().baud, 57600u);
    }
}

TEST(Probe, InfraredProbesAt115200OnlyWithItsOwnPauseAndTimeOuts) {
    // What the port's time-outs were when an event was reported.
    struct Noted {
        int event;
        uint32_t readConstant, writeConstant;
    };
    const auto timeoutsAt = [](std::vector<Noted> &noted, std::mutex &lock) {
        return [&noted, &lock](const Seen &s) {
            if (const auto port = vln::FindPort(s.handle)) {
                const vln::Timeouts t = port->timeouts();
                std::lock_guard<std::mutex> g(lock);
                noted.push_back({s.event, t.readTotalConstant, t.writeTotalConstant});
            }
        };
    };
    {
        // A silent phone: every speed is 115200, and before the first
        // request the probe pauses 2500 ms (a serial port waits 200 ms).
        ScriptedPhone phone({});
        Recorder recorder;
        std::mutex lock;
        std::vector<Noted> noted;
        const auto note = timeoutsAt(noted, lock);
        int speeds = 0;
        recorder.decide = [&](const Seen &s) {
            note(s);
            return s.event == DE_TRY_SPEED && ++speeds == 3 ? 1 : 0;
        };
        ASSERT_EQ(VLNDetectOneAsync(phone.path().c_str(), DF_INFRARED, Recorder::Callback, 0), 1);
        ASSERT_TRUE(recorder.waitFor([](const Seen &s) { return s.event == DE_TRY_SPEED; }));
        std::this_thread::sleep_for(1000ms);
        EXPECT_TRUE(phone.heard().empty());  // still in its first pause
        ASSERT_TRUE(vln::WaitForProbesToEnd(60s));
        VLNDetectAsync_Stop();
        EXPECT_EQ(Speeds(recorder.seen()), (std::vector<uint32_t>{115200, 115200, 115200}));
        EXPECT_EQ(phone.timesHeard(kBinaryIdent), 2u);
        // Reads wait twice as long as at 115200 on a serial port; writes 2 s.
        // Noted at each speed, before that speed sets its own: the first
        // shows the port as opened, the later ones what the first speed set.
        std::lock_guard<std::mutex> g(lock);
        ASSERT_EQ(noted.size(), 3u);
        for (size_t i = 1; i < noted.size(); ++i) {
            EXPECT_EQ(noted[i].readConstant, 304u);
            EXPECT_EQ(noted[i].writeConstant, 2000u);
        }
    }
    // A phone that takes the speed change: the time-outs that follow it.
    for (const uint32_t flags : {0u, DF_INFRARED}) {
        SCOPED_TRACE(flags);
        ScriptedPhone phone(Answers{}.table());
        Recorder recorder;
        std::mutex lock;
        std::vector<Noted> noted;
        const auto note = timeoutsAt(noted, lock);
        recorder.decide = [&](const Seen &s) {
            if (s.event == DE_SPEED_SET || s.event == DE_IDENTITY)
                note(s);
            return 0;
        };
        ASSERT_EQ(VLNDetectOneAsync(phone.path().c_str(), flags, Recorder::Callback, 0), 1);
        ASSERT_TRUE(vln::WaitForProbesToEnd(60s));
        VLNDetectAsync_Stop();
        EXPECT_EQ(Events(recorder.seen()), (std::vector<int>{DE_PROBE_START, DE_TRY_SPEED, DE_SPEED_SET,
                                                             DE_IDENTITY, DE_PHONE_READY}));
        const uint32_t read = flags ? 304 : 152, write = flags ? 2000 : 1000;
        std::lock_guard<std::mutex> g(lock);
        ASSERT_EQ(noted.size(), 2u);
        for (const Noted &n : noted) {
            SCOPED_TRACE(n.event);
            EXPECT_EQ(n.readConstant, read);
            EXPECT_EQ(n.writeConstant, write);
        }
    }
}

// A port whose modem lines answer as a table says, by the state of RTS and DTR.
class LinePort final : public vln::Port {
public:
    LinePort(uint32_t initial, uint32_t rtsDropped, uint32_t dtrDropped)
        : initial_(initial), rtsDropped_(rtsDropped), dtrDropped_(dtrDropped) {}

    bool getSettings(vln::LineSettings &out) override {
        out = settings;
        return true;
    }
    bool setSettings(const vln::LineSettings &s) override {
        settings = s;
        rtsOff = s.rtsControl == vln::RtsControl::Disable;
        dtrOff = s.dtrControl == vln::DtrControl::Disable;
        return true;
    }
    void setTimeouts(const vln::Timeouts &) override {}
    vln::Timeouts timeouts() const override { return {}; }
    vln::IoResult read(uint8_t *, size_t, int, int) override { return {}; }
    vln::IoResult write(const uint8_t *, size_t n, int) override { return {vln::IoStatus::Ok, n, 0}; }
    bool purge(unsigned) override { return true; }
    bool escape(vln::ModemLine line) override {
        if (line == vln::ModemLine::ClearDtr)
            dtrOff = true;
        else if (line == vln::ModemLine::SetDtr)
            dtrOff = false;
        else if (line == vln::ModemLine::ClearRts)
            rtsOff = true;
        else
            rtsOff = false;
        return true;
    }
    bool modemStatus(uint32_t &bits) override {
        bits = dtrOff ? dtrDropped_ : rtsOff ? rtsDropped_ : initial_;
        return true;
    }
    bool outputQueue(uint32_t &bytes) override {
        bytes = 0;
        return true;
    }
    bool takeLineErrors(uint32_t &bits) override {
        bits = 0;
        return true;
    }

    vln::LineSettings settings;
    bool rtsOff = false, dtrOff = false;

private:
    uint32_t initial_, rtsDropped_, dtrDropped_;
};

TEST(Probe, LineTestBranches) {
    using namespace vln;
    const uint32_t both = kMsCts | kMsDsr;
    struct Case {
        uint32_t initial, rtsDropped, dtrDropped;
        std::vector<int> events;
        bool noStatusLines;
    };
    const std::vector<Case> cases = {
        {kMsRing, 0, 0, {DE_LINES_RING_RLSD}, false},
        {kMsRlsd | kMsCts, 0, 0, {DE_LINES_RING_RLSD}, false},
        {kMsDsr, 0, 0, {DE_LINES_DSR_ONLY}, false},
        {0, 0, 0, {DE_LINES_NONE}, false},
        {kMsCts, 0, 0, {DE_LINES_OTHER}, false},
        {both, kMsDsr, 0, {DE_LINES_CTS_DSR, DE_LINES_RTS_FOLLOWED}, false},
        {both, both | kMsRing, 0, {DE_LINES_CTS_DSR, DE_LINES_RING_RLSD}, false},
        {both, kMsCts, 0, {DE_LINES_CTS_DSR, DE_LINES_OTHER}, false},
        {both, both, kMsCts, {DE_LINES_CTS_DSR, DE_LINES_DTR_FOLLOWED}, false},
        {both, both, kMsDsr, {DE_LINES_CTS_DSR, DE_LINES_OTHER}, false},
        {both, both, kMsRlsd, {DE_LINES_CTS_DSR, DE_LINES_RING_RLSD}, false},
        {both, both, 0, {DE_LINES_CTS_DSR, DE_LINES_FIXED}, true},
        {both, both, both, {DE_LINES_CTS_DSR, DE_LINES_FIXED}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "lines " << c.initial << " " << c.rtsDropped << " " << c.dtrDropped);
        auto port = std::make_shared<LinePort>(c.initial, c.rtsDropped, c.dtrDropped);
        port->settings.rtsControl = RtsControl::Handshake;
        ProbeRecord record;
        record.phone.callback = Recorder::Callback;
        Recorder recorder;
        LineTest(record, port);
        EXPECT_EQ(Events(recorder.seen()), c.events);
        EXPECT_EQ((record.flags.load() & DF_NO_STATUS_LINES) != 0, c.noStatusLines);
        // Both lines are raised again after a toggling test.
        EXPECT_FALSE(port->rtsOff);
        EXPECT_FALSE(port->dtrOff);
        EXPECT_EQ(port->settings.rtsControl, RtsControl::Handshake);
    }
}

TEST(Probe, TheFoundStepTakesOutputFlowControlFromTheLinesBeforeTheOffer) {
    using namespace vln;
    struct Case {
        uint32_t lines;
        bool cts, dsr;
    };
    const std::vector<Case> cases = {
        {0, false, false},
        {kMsCts, true, false},
        {kMsDsr, false, true},
        {kMsCts | kMsDsr | kMsRing, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "lines " << c.lines);
        auto port = std::make_shared<LinePort>(c.lines, c.lines, c.lines);
        ProbeRecord record;
        record.phone.callback = Recorder::Callback;
        record.phone.handle = VLN_INVALID_PORT;
        record.flags = DF_KEEP_OPEN;
        // The probe writes its settings with CTS flow off.
        record.settings.outxCtsFlow = false;
        record.settings.outxDsrFlow = false;
        Recorder recorder;
        std::optional<LineSettings> onThePort;
        recorder.decide = [&](const Seen &s) {
            if (s.event == DE_PHONE_READY)
                onThePort = port->settings;
            return 0;  // declined: the port stays the probe's
        };
        FoundStep(record, port);
        EXPECT_EQ(Events(recorder.seen()), std::vector<int>{DE_PHONE_READY});
        // Written to the port before the phone was offered.
        ASSERT_TRUE(onThePort);
        EXPECT_EQ(onThePort->outxCtsFlow, c.cts);
        EXPECT_EQ(onThePort->outxDsrFlow, c.dsr);
        EXPECT_EQ(record.settings.outxCtsFlow, c.cts);
        EXPECT_EQ(record.settings.outxDsrFlow, c.dsr);
    }
}

TEST(ProbeAnswers, BinaryIdentificationReplies) {
    auto version = [](const std::string &data) {
        return vln::BinaryIdentVersion(reinterpret_cast<const uint8_t *>(data.data()),
                                       static_cast<int>(data.size()));
    };
    EXPECT_EQ(version(std::string("5X1\0V2\0", 7)), "V2");
    EXPECT_EQ(version(std::string("5X1\0\0", 5)), "");
    EXPECT_EQ(version(std::string("5X\0", 3)), std::nullopt);       // too short
    EXPECT_EQ(version(std::string("4X1\0V2\0", 7)), std::nullopt);  // not an identification
    EXPECT_EQ(version(std::string("5X1\0V2", 6)), std::nullopt);    // no closing NUL
    EXPECT_EQ(version(std::string("5X1V2\0", 6)), std::nullopt);    // one text only

    EXPECT_EQ(vln::VersionWithoutMaker("MAKER \t V1", "MAKER"), "V1");
    EXPECT_EQ(vln::VersionWithoutMaker("MAKE V1", "MAKER"), "MAKE V1");
    EXPECT_EQ(vln::LeadingNumber("12x"), 12);
    EXPECT_EQ(vln::LeadingNumber("x"), 0);
    EXPECT_EQ(vln::LeadingNumber("99999999999999999999"), INT32_MAX);
}

}  // namespace
