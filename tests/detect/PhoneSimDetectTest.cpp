// Detection against the simulated phone: the probe's event sequences for the
// phone's scenarios, a run over several ports, a phone coming and going, and
// the still checks on the running engine.

#include "DetectFixtures.h"
#include "Detection.h"
#include "tools/phonesim/PhoneSim.h"
#include "Port.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace std::chrono_literals;
using phonesim::Options;
using phonesim::Simulator;

// Starts a simulated phone with the given options. A failed start is recorded as a non-fatal
// failure that carries the simulator's error text, and the simulator is still returned, so the
// test goes on and fails later on its events.
std::unique_ptr<Simulator> StartPhone(Options options) {
    auto sim = std::make_unique<Simulator>(std::move(options));
    std::string error;
    EXPECT_TRUE(sim->Start(&error)) << error;
    return sim;
}

// One probe pass on the phone's port, without repetition; the callback
// stops detection at the event `stopAt`.
std::vector<Seen> ProbeOnce(const std::string &path, int stopAt = -1) {
    Recorder recorder;
    // The callback answers 1 only to the event equal to stopAt and 0 to every other event, so the
    // pass runs on until that event or its own end.
    recorder.decide = [stopAt](const Seen &s) { return s.event == stopAt ? 1 : 0; };
    // Flags 0 give a single plain pass with no repetition; the user value is 0. A return of 1
    // means the asynchronous probe was started.
    EXPECT_EQ(VLNDetectOneAsync(path.c_str(), 0, Recorder::Callback, 0), 1);
    EXPECT_TRUE(vln::WaitForProbesToEnd(60s));
    // Ends the asynchronous detection before the next probe is started, so each call begins from a
    // stopped engine.
    VLNDetectAsync_Stop();
    return recorder.seen();
}

// One row of the table. setUp changes default Options before the phone starts, events is the exact
// sequence expected, check looks at the last event reported (a no-op by default), and stopAt is
// handed to ProbeOnce.
struct Scenario {
    const char *name;
    std::function<void(Options &)> setUp;
    std::vector<int> events;
    std::function<void(const Seen &last, const Options &o)> check = [](const Seen &, const Options &) {};
    int stopAt = -1;
};

TEST(PhoneSimDetection, ScenarioTable) {
    // The prefix shared by most rows. For example, then(DE_PHONE_READY) yields five events: these
    // four plus the ready event.
    const std::vector<int> identified = {DE_PROBE_START, DE_TRY_SPEED, DE_SPEED_SET, DE_IDENTITY};
    auto then = [&](int more) {
        std::vector<int> e = identified;
        e.push_back(more);
        return e;
    };
    // In rows without a check the sequence alone is compared. An IMEI of 14 or 16 characters ends
    // at DE_AT_FAILED with no IMEI. The PIN states map to pinState 1, 1, 2 and 3, and a busy SIM
    // ends the pass after DE_IDENTITY with nothing further reported.
    const std::vector<Scenario> scenarios = {
        {"ready phone at 115200", [](Options &) {}, then(DE_PHONE_READY),
         [](const Seen &s, const Options &o) {
             // The phone took the speed change, so the pass ends at 115200.
             EXPECT_EQ(s.baud, 115200u);
             EXPECT_EQ(s.manufacturer, o.manufacturer);
             EXPECT_EQ(s.model, o.model);
             EXPECT_EQ(s.version, o.version);  // from the binary identification
             EXPECT_EQ(s.imei, o.imei);
             EXPECT_EQ(s.imsi, o.imsi);
             EXPECT_EQ(s.pinState, 0);
             // DF_KDOBJ is expected because the phone answers +KDOBJ by default; kdobjValue is
             // then the phone's configured value.
             EXPECT_TRUE(s.flags & DF_KDOBJ);
             EXPECT_EQ(s.kdobjValue, o.kdobjValue);
         }},
        {"binary identification only",
         [](Options &o) {
             // An error entry for +KIPR. With its last field 0 the pass ends at DE_BINARY_IDENT
             // without DE_SPEED_SET; the next row's 1 lets the speed change follow and the pass
             // reach DE_PHONE_READY.
             o.errors.push_back({"+KIPR", "", false, 0});
         },
         {DE_PROBE_START, DE_TRY_SPEED, DE_BINARY_IDENT},
         [](const Seen &s, const Options &o) {
             EXPECT_EQ(s.version, o.version);
             // The binary identification frame starts with the character 5 followed by the model
             // text.
             EXPECT_EQ(s.frame.substr(0, 1 + o.model.size()), "5" + o.model);
         }},
        {"binary identification, then the speed change",
         [](Options &o) {
             o.errors.push_back({"+KIPR", "", false, 1});
         },
         then(DE_PHONE_READY), [](const Seen &s, const Options &o) { EXPECT_EQ(s.version, o.version); }},
        {"AT only, echo on, prefixed answers, version after the maker's name",
         [](Options &o) {
             o.echo = true;
             o.identityPrefixes = true;
             o.binaryIdent = phonesim::BinaryIdent::Ignore;
             // The version begins with the maker's name and two spaces; the check expects the name
             // and the spaces removed, leaving "V2.31 MU".
             o.version = o.manufacturer + "  V2.31 MU";
         },
         then(DE_PHONE_READY),
         [](const Seen &s, const Options &o) {
             EXPECT_EQ(s.version, "V2.31 MU");
             EXPECT_EQ(s.imei, o.imei);
             EXPECT_EQ(s.imsi, o.imsi);
         }},
        {"a data frame answers the binary request",
         [](Options &o) {
             o.errors.push_back({"+KIPR", "", false, 0});
             o.binaryIdent = phonesim::BinaryIdent::DataFrame;
         },
         {DE_PROBE_START, DE_TRY_SPEED, DE_BINARY_FRAME},
         [](const Seen &s, const Options &) {
             // The literal is split because "\x80BOOT" would read B as a further hex digit of the
             // escape. The pass is stopped at DE_BINARY_FRAME through stopAt.
             EXPECT_EQ(s.frame.substr(0, 5),
                       "\x80"
                       "BOOT");
         },
         DE_BINARY_FRAME},
        {"IMEI of 14 characters",
         [](Options &o) { o.imei = "35123456789012"; },
         {DE_PROBE_START, DE_TRY_SPEED, DE_SPEED_SET, DE_AT_FAILED},
         [](const Seen &s, const Options &) { EXPECT_FALSE(s.imei); }},
        {"IMEI of 16 characters",
         [](Options &o) { o.imei = "3512345678901280"; },
         {DE_PROBE_START, DE_TRY_SPEED, DE_SPEED_SET, DE_AT_FAILED},
         [](const Seen &s, const Options &) { EXPECT_FALSE(s.imei); }},
        {"+KDOBJ: 4", [](Options &o) { o.kdobjValue = 4; }, then(DE_PHONE_READY),
         [](const Seen &s, const Options &) {
             EXPECT_TRUE(s.flags & DF_KDOBJ);
             EXPECT_EQ(s.kdobjValue, 4);
         }},
        {"no +KDOBJ", [](Options &o) { o.kdobj = false; }, then(DE_PHONE_READY),
         [](const Seen &s, const Options &) { EXPECT_FALSE(s.flags & DF_KDOBJ); }},
        {"SIM PIN", [](Options &o) { o.pin = phonesim::PinState::SimPin; }, then(DE_PIN_NEEDED),
         [](const Seen &s, const Options &) { EXPECT_EQ(s.pinState, 1); }},
        {"SIM PUK", [](Options &o) { o.pin = phonesim::PinState::SimPuk; }, then(DE_PIN_NEEDED),
         [](const Seen &s, const Options &) { EXPECT_EQ(s.pinState, 1); }},
        {"PH-SIM PIN", [](Options &o) { o.pin = phonesim::PinState::PhSimPin; }, then(DE_PIN_NEEDED),
         [](const Seen &s, const Options &) { EXPECT_EQ(s.pinState, 2); }},
        {"PH-NET PIN", [](Options &o) { o.pin = phonesim::PinState::PhNetPin; }, then(DE_PIN_NEEDED),
         [](const Seen &s, const Options &) { EXPECT_EQ(s.pinState, 3); }},
        {"no SIM", [](Options &o) { o.pin = phonesim::PinState::NoSim; }, then(DE_NO_SIM)},
        {"SIM busy: the pass ends silently", [](Options &o) { o.pin = phonesim::PinState::SimBusy; },
         identified},
    };
    // Each scenario gets fresh Options and its own simulator, and the simulator is destroyed at
    // the end of its iteration.
    for (const Scenario &sc : scenarios) {
        SCOPED_TRACE(sc.name);
        Options options;
        sc.setUp(options);
        const std::unique_ptr<Simulator> phone = StartPhone(options);
        const std::vector<Seen> seen = ProbeOnce(phone->DevicePath(), sc.stopAt);
        EXPECT_EQ(Events(seen), sc.events);
        // The check runs only when something was reported, so an empty run fails on the sequence
        // comparison instead of reading back() of an empty vector.
        if (!seen.empty())
            sc.check(seen.back(), options);
    }
}

TEST(PhoneSimDetection, ADeadPhoneGetsTheSpeedLoopThenTheLineTest) {
    // Mute to everything the probe asks (a silenced phone would not even
    // note what it heard).
    Options options;
    options.errors.push_back({"+KIPR", "", false, 0});
    options.binaryIdent = phonesim::BinaryIdent::Ignore;
    const std::unique_ptr<Simulator> phone = StartPhone(options);
    const std::vector<Seen> seen = ProbeOnce(phone->DevicePath());
    std::vector<uint32_t> speeds;
    for (const Seen &s : seen)
        if (s.event == DE_TRY_SPEED)
            speeds.push_back(s.baud);
    // The full speed loop in its order, eight speeds, when no answer arrives at any of them.
    EXPECT_EQ(speeds, (std::vector<uint32_t>{115200, 19200, 4800, 57600, 9600, 38400, 2400, 1200}));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().event, DE_PROBE_START);
    // A pseudo-terminal has no modem lines: nothing is on.
    EXPECT_EQ(seen.back().event, DE_LINES_NONE);
    // Ten events: the start, eight speed tries and the closing line test.
    EXPECT_EQ(seen.size(), 10u);
    // The speed change is asked at the first speed only.
    const std::vector<std::string> heard = phone->ReceivedCommands();
    // The +KIPR request appears once, at 115200, while "#23" is heard once for each of the eight
    // speeds.
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "AT+KIPR=115200"), 1);
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "#23"), 8);
}

// Runs over several ports: ports from a fake tree's extra list.
class PhoneSimRun : public DetectionRunTest {
protected:
    PhoneSimRun() : DetectionRunTest(100ms) {}
};

// Three ports, of which only the middle one answers. acceptFirstReady stores the accepted handle
// in taken, and the run repeats with DF_REPEAT until that acceptance stops it.
TEST_F(PhoneSimRun, AcceptingOnOnePortOfSeveralStopsTheOthers) {
    Options quiet;
    const std::unique_ptr<Simulator> silent1 = StartPhone(quiet), phone = StartPhone(Options{}),
                                     silent2 = StartPhone(quiet);
    silent1->SetSilent(true);
    silent2->SetSilent(true);
    use({silent1->DevicePath(), phone->DevicePath(), silent2->DevicePath()});
    Recorder recorder;
    VLNPort taken = VLN_INVALID_PORT;
    recorder.acceptFirstReady(taken);
    ASSERT_EQ(VLNDetect(DF_REPEAT | DF_KEEP_OPEN, Recorder::Callback, 30000, 0), 1);
    ASSERT_TRUE(vln::WaitForProbesToEnd(30s));
    ASSERT_NE(taken, VLN_INVALID_PORT);
    EXPECT_EQ(recorder.events(phone->DevicePath()).back(), DE_PHONE_READY);
    // The others were stopped: every probe has ended above although the run
    // repeats, the last pass of each with its line test.
    for (const Simulator *s : {silent1.get(), silent2.get()}) {
        const std::vector<int> events = recorder.events(s->DevicePath());
        ASSERT_FALSE(events.empty());
        // Each silent port's last pass ended with its line test, which on a pseudo-terminal
        // reports no lines.
        EXPECT_EQ(events.back(), DE_LINES_NONE);
    }
    EXPECT_FALSE(vln::DetectionRunning());
    // With DF_KEEP_OPEN the accepted handle is an open descriptor that the test must close itself.
    EXPECT_EQ(::close(taken), 0);  // the caller's now
}

// The phone is named by a link path, and detection starts before the simulator does, so the first
// probes find no port.
TEST_F(PhoneSimRun, APhoneArrivingAndLeavingDuringARun) {
    Options options;
    options.linkPath = tree.dev("phone");  // how a user names the simulated phone
    Simulator phone(options);
    use({options.linkPath});
    Recorder recorder;  // declines every phone: the run goes on
    VLNDetectAsync(DF_REPEAT, Recorder::Callback, 0);
    ASSERT_TRUE(phone.Start());
    ASSERT_TRUE(recorder.waitFor([](const Seen &s) { return s.event == DE_PHONE_READY; }));
    EXPECT_EQ(recorder.seen().front().event, DE_PROBE_START);
    EXPECT_EQ(recorder.seen().front().devicePath, options.linkPath);
    // Removing the phone must produce DE_PORT_REMOVED, and every probe must end before the phone
    // returns.
    ASSERT_TRUE(phone.Disappear());
    ASSERT_TRUE(recorder.waitFor([](const Seen &s) { return s.event == DE_PORT_REMOVED; }));
    ASSERT_TRUE(WaitUntil([] { return vln::ActiveProbeCount() == 0; }, 20s));
    EXPECT_EQ(recorder.seen().back().event, DE_PORT_REMOVED);
    // It comes back: a new probe finds it again.
    const size_t before = recorder.seen().size();
    ASSERT_TRUE(phone.Reappear());
    // The wait starts at index before, so the ready event from the first appearance does not
    // satisfy it.
    ASSERT_TRUE(recorder.waitFor([](const Seen &s) { return s.event == DE_PHONE_READY; }, 20s, before));
    const std::vector<Seen> after = recorder.seen();
    ASSERT_GT(after.size(), before);
    // The first event after the return is a fresh DE_PROBE_START, which shows a new probe rather
    // than a resumed one.
    EXPECT_EQ(after[before].event, DE_PROBE_START);
    EXPECT_EQ(after.back().event, DE_PHONE_READY);
}

// The still checks on the engine, after the phone has been detected and taken.
class PhoneSimStill : public ::testing::Test {
protected:
    // Detects the phone with DF_KEEP_OPEN, taking its handle and IMEI at DE_PHONE_READY and
    // accepting it. It then starts Comm on that handle with a receive callback that answers 1 and
    // clears the phone's log, so each test sees only its own commands.
    void SetUp() override {
        phone = StartPhone(options);
        Recorder recorder;
        recorder.decide = [&](const Seen &s) {
            if (s.event != DE_PHONE_READY)
                return 0;
            port = s.handle;
            imei = s.imei.value_or("");
            return 1;
        };
        ASSERT_EQ(VLNDetectOne(phone->DevicePath().c_str(), DF_KEEP_OPEN, Recorder::Callback, 20000, 0), 1);
        ASSERT_TRUE(vln::WaitForProbesToEnd(10s));
        // Also shows that the callback ran, since imei is set only there.
        ASSERT_EQ(imei, options.imei);
        ASSERT_EQ(Comm_Start(
                      port, [](const uint8_t *, uint32_t) -> int32_t { return 1; }, 0),
                  1);
        phone->ClearReceivedCommands();
    }
    void TearDown() override { Comm_Stop(1); }

    Options options;
    std::unique_ptr<Simulator> phone;
    VLNPort port = VLN_INVALID_PORT;
    std::string imei;
};

// State shared between the engine thread that calls OnStill and the test thread that waits on it.
std::mutex gCallsLock;
std::condition_variable gCallsChanged;
std::vector<int32_t> gCalls;
int32_t gAnswerToAsk = 0;  // guarded by gCallsLock

// Records every value passed in and wakes the waiters. The value -1 is answered with gAnswerToAsk,
// and every other value with 0.
int32_t OnStill(int32_t value) {
    std::lock_guard<std::mutex> g(gCallsLock);
    gCalls.push_back(value);
    gCallsChanged.notify_all();
    return value == -1 ? gAnswerToAsk : 0;
}

// Waits up to 15 s for at least n calls and returns a copy either way, so a timeout shows up as a
// failed comparison.
std::vector<int32_t> WaitForCalls(size_t n) {
    std::unique_lock<std::mutex> g(gCallsLock);
    gCallsChanged.wait_for(g, 15s, [&] { return gCalls.size() >= n; });
    return gCalls;
}

TEST_F(PhoneSimStill, BothChecksFindThePhone) {
    EXPECT_EQ(VLNDetect_ATStill(imei.c_str()), 1);
    EXPECT_EQ(VLNDetect_Still(imei.c_str()), 1);
    // Each check sends exactly one command: the AT check sends AT+CGSN and the binary check sends
    // "#D7".
    EXPECT_EQ(phone->ReceivedCommands(), (std::vector<std::string>{"AT+CGSN", "#D7"}));
}

TEST_F(PhoneSimStill, AnotherImeiEndsTheBinaryCheckAtOnce) {
    {
        std::lock_guard<std::mutex> g(gCallsLock);
        gCalls.clear();
        gAnswerToAsk = 0;
    }
    // An IMEI the phone does not have. The check must report -1 and then 0 within 3 s.
    static const char kOther[] = "351234567890127";
    VLNDetect_StillAsync(kOther, OnStill);
    std::unique_lock<std::mutex> g(gCallsLock);
    // Well before the 6 s an unanswered check waits.
    EXPECT_TRUE(gCallsChanged.wait_for(g, 3s, [] { return gCalls.size() >= 2; }));
    EXPECT_EQ(gCalls, (std::vector<int32_t>{-1, 0}));
}

TEST_F(PhoneSimStill, ASkippedCheckSendsNothingAndALostPhoneIsReported) {
    {
        std::lock_guard<std::mutex> g(gCallsLock);
        gCalls.clear();
        gAnswerToAsk = 1;
    }
    // Answering 1 to the -1 call skips the check. Only that single call is expected, and no
    // command is sent.
    VLNDetect_ATStillAsync(imei.c_str(), OnStill);
    ASSERT_EQ(WaitForCalls(1).size(), 1u);
    {
        std::lock_guard<std::mutex> g(gCallsLock);
        gAnswerToAsk = 0;
    }
    ASSERT_TRUE(phone->Disappear());
    VLNDetect_ATStillAsync(imei.c_str(), OnStill);
    // The second check, after the phone is gone, asks with -1 and then reports 0, giving three
    // calls in all.
    EXPECT_EQ(WaitForCalls(3), (std::vector<int32_t>{-1, -1, 0}));
    EXPECT_TRUE(phone->ReceivedCommands().empty());
}

}  // namespace
