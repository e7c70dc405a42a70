// Detection runs over several ports: acceptance, stop, device changes. The
// ports come from a fake sysfs tree and the extra-port list, which the tests
// change while a run lasts.

#include "DetectFixtures.h"
#include "Detection.h"
#include "Port.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace std::chrono_literals;

const std::string kSim = "AT+CPIN?;+CIMI;E0V1&K3\r";

std::string Lines(std::initializer_list<std::string> lines) {
    std::string out;
    for (const std::string &l : lines)
        out += "\r\n" + l + "\r\n";
    return out;
}

// A phone that is identified at once; `sim` is its answer to the SIM check.
ScriptedPhone::Exchange Kipr() { return {"AT+KIPR=115200\r", {Lines({"OK"})}}; }
std::vector<ScriptedPhone::Exchange> PhoneTable(const std::string &sim) {
    return {Kipr(),
            {kBinaryIdent, {IdentReply("V3.00")}},
            {"AT+CGMI;+CGMM;+CGSN;+CMEE=1;+KDOBJ?\r",
             {Lines({"MAKER", "X7", "356789012345678", "+KDOBJ: 1", "OK"})}},
            {kSim, {sim}}};
}
const std::string kReady = Lines({"+CPIN: READY", "208011234567890", "OK"});
const std::string kPinNeeded = Lines({"+CPIN: SIM PIN"});

class Detection : public DetectionRunTest {
protected:
    Detection() : DetectionRunTest(50ms) {}
    void SetUp() override {
        DetectionRunTest::SetUp();
        use({});
    }
    static bool Has(const std::vector<int> &events, int event) {
        return std::find(events.begin(), events.end(), event) != events.end();
    }

    Recorder recorder;
};

TEST_F(Detection, NoPortsNoCallsAndTheWaitingFormTimesOut) {
    EXPECT_EQ(VLNDetect(DF_REPEAT, Recorder::Callback, 300, 0), 0);
    EXPECT_EQ(vln::ActiveProbeCount(), 0u);
    EXPECT_TRUE(recorder.seen().empty());
    EXPECT_FALSE(vln::DetectionRunning());
}

TEST_F(Detection, AcceptingOnOnePortStopsTheOthers) {
    ScriptedPhone silent1({}), phone(PhoneTable(kReady)), silent2({});
    use({silent1.path(), phone.path(), silent2.path()});
    VLNPort taken = VLN_INVALID_PORT;
    recorder.acceptFirstReady(taken);
    EXPECT_EQ(VLNDetect(DF_REPEAT | DF_KEEP_OPEN, Recorder::Callback, 30000, 5), 1);
    ASSERT_TRUE(vln::WaitForProbesToEnd(30s));
    EXPECT_EQ(recorder.events(phone.path()).back(), DE_PHONE_READY);
    ASSERT_NE(taken, VLN_INVALID_PORT);
    EXPECT_EQ(::close(taken), 0);  // the caller's now
    for (const ScriptedPhone *p : {&silent1, &silent2}) {
        SCOPED_TRACE(p->path());
        const std::vector<Seen> seen = recorder.seenOn(p->path());
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.front().event, DE_PROBE_START);
        EXPECT_EQ(seen.front().userValue, 5u);
        // Stopped: no further pass (every probe has ended above although the
        // run repeats), and the last pass ended with its line test.
        EXPECT_EQ(seen.back().event, DE_LINES_NONE);
    }
    EXPECT_FALSE(vln::DetectionRunning());
}

TEST_F(Detection, ProbesOutliveTheStopAndStillReport) {
    ScriptedPhone a({}), b({});
    tree.addTty("ircomm0", "");  // the infrared port, delayed; its device node is no terminal
    use({a.path(), b.path()});
    VLNDetectAsync(DF_REPEAT | DF_DELAY_INFRARED, Recorder::Callback, 0);
    ASSERT_TRUE(
        recorder.waitFor([&](const Seen &s) { return s.devicePath == a.path() && s.event == DE_TRY_SPEED; }));
    ASSERT_TRUE(
        recorder.waitFor([&](const Seen &s) { return s.devicePath == b.path() && s.event == DE_TRY_SPEED; }));
    EXPECT_TRUE(recorder.events(tree.dev("ircomm0")).empty());  // still in its pause
    const size_t before = recorder.seen().size();
    VLNDetectAsync_Stop();
    ASSERT_TRUE(vln::WaitForProbesToEnd(30s));
    const std::vector<Seen> seen = recorder.seen();
    // Every probe reported once more after the stop had returned: the
    // pseudo-terminals their line test, the infrared port (its pause cut
    // short) its start and its failed open.
    std::vector<Seen> late(seen.begin() + static_cast<long>(before), seen.end());
    auto lateOn = [&](const std::string &path) {
        std::vector<int> out;
        for (const Seen &s : late)
            if (s.devicePath == path)
                out.push_back(s.event);
        return out;
    };
    EXPECT_EQ(lateOn(a.path()).back(), DE_LINES_NONE);
    EXPECT_EQ(lateOn(b.path()).back(), DE_LINES_NONE);
    EXPECT_EQ(lateOn(tree.dev("ircomm0")), (std::vector<int>{DE_PROBE_START, DE_PORT_NOT_FOUND}));
    for (const Seen &s : seen) {
        if (s.devicePath == tree.dev("ircomm0")) {
            EXPECT_EQ(s.displayName, "IrDA");
        }
    }
}

TEST_F(Detection, TheInfraredDelayIsWaitedOnceInARun) {
    vln::SetInfraredDelay(1500ms);
    tree.addTty("ircomm0", "");  // its device node is no terminal: each probe ends at the open
    const std::string infrared = tree.dev("ircomm0");
    VLNDetectAsync(DF_DELAY_INFRARED, Recorder::Callback, 0);
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(recorder.events(infrared).empty());  // in its pause
    ASSERT_TRUE(recorder.waitFor(
        [&](const Seen &s) { return s.devicePath == infrared && s.event == DE_PORT_NOT_FOUND; }));
    ASSERT_TRUE(WaitUntil([] { return vln::ActiveProbeCount() == 0; }));
    // A later probe of the port in the same run starts at once: were it to
    // wait again, it would wait a minute.
    vln::SetInfraredDelay(60s);
    const size_t before = recorder.seen().size();
    const VLNDeviceHeader port{sizeof(VLNDeviceHeader), DBT_DEVTYP_PORT, 0};
    EXPECT_EQ(VLNDetectAsync_DeviceChange(DBT_DEVICEARRIVAL, &port), 1);
    EXPECT_TRUE(recorder.waitFor(
        [&](const Seen &s) { return s.devicePath == infrared && s.event == DE_PROBE_START; }, 20s, before));
    vln::SetInfraredDelay(10s);
}

TEST_F(Detection, DevicesComingAndGoingDuringARun) {
    ScriptedPhone first(PhoneTable(kPinNeeded));
    use({first.path()});
    VLNDetectAsync(DF_REPEAT, Recorder::Callback, 0);
    ASSERT_TRUE(recorder.waitFor(
        [&](const Seen &s) { return s.devicePath == first.path() && s.event == DE_PIN_NEEDED; }));

    // A port appears: the watch notices it and a probe starts on it.
    auto second = std::make_unique<ScriptedPhone>(PhoneTable(kPinNeeded));
    const std::string secondPath = second->path();
    use({first.path(), secondPath});
    ASSERT_TRUE(recorder.waitFor(
        [&](const Seen &s) { return s.devicePath == secondPath && s.event == DE_PIN_NEEDED; }));
    EXPECT_EQ(recorder.seenOn(secondPath).front().event, DE_PROBE_START);
    EXPECT_EQ(recorder.seenOn(secondPath).front().userValue, 0u);

    // The first leaves the list: its probe ends with event 4 after its pass.
    use({secondPath});
    ASSERT_TRUE(recorder.waitFor(
        [&](const Seen &s) { return s.devicePath == first.path() && s.event == DE_PORT_REMOVED; }));
    // The second goes away for real: its terminal disappears.
    second.reset();
    ASSERT_TRUE(recorder.waitFor(
        [&](const Seen &s) { return s.devicePath == secondPath && s.event == DE_PORT_REMOVED; }));
    ASSERT_TRUE(WaitUntil([] { return vln::ActiveProbeCount() == 0; }, 20s));
    EXPECT_EQ(recorder.events(first.path()).back(), DE_PORT_REMOVED);
    EXPECT_EQ(recorder.events(secondPath).back(), DE_PORT_REMOVED);
    EXPECT_TRUE(vln::DetectionRunning());  // the run itself goes on
}

TEST_F(Detection, DeviceChangeNoticesOnlyPortEventsOfARunningDetection) {
    ScriptedPhone first(PhoneTable(kPinNeeded)), second(PhoneTable(kPinNeeded));
    use({first.path(), second.path()});
    // A run on one port: no device watch, only the calls below.
    ASSERT_EQ(VLNDetectOneAsync(first.path().c_str(), DF_REPEAT, Recorder::Callback, 0), 1);
    const VLNDeviceHeader port{sizeof(VLNDeviceHeader), DBT_DEVTYP_PORT, 0};
    const VLNDeviceHeader node{sizeof(VLNDeviceHeader), DBT_DEVTYP_DEVNODE, 0};
    const VLNDeviceHeader volume{sizeof(VLNDeviceHeader), 2, 0};
    EXPECT_EQ(VLNDetectAsync_DeviceChange(0x7FFF, &port), 1);
    EXPECT_EQ(VLNDetectAsync_DeviceChange(0x8006, &port), 1);
    EXPECT_EQ(VLNDetectAsync_DeviceChange(DBT_DEVICEARRIVAL, nullptr), 1);
    EXPECT_EQ(VLNDetectAsync_DeviceChange(DBT_DEVICEARRIVAL, &volume), 1);
    EXPECT_EQ(vln::ActiveProbeCount(), 1u);
    // A device-node change: the second port gets its probe; the first,
    // already probed, gets no second one.
    EXPECT_EQ(VLNDetectAsync_DeviceChange(DBT_DEVICETYPESPECIFIC, &node), 1);
    EXPECT_EQ(vln::ActiveProbeCount(), 2u);
    ASSERT_TRUE(recorder.waitFor(
        [&](const Seen &s) { return s.devicePath == second.path() && s.event == DE_PIN_NEEDED; }));

    VLNDetectAsync_Stop();
    ASSERT_TRUE(vln::WaitForProbesToEnd(30s));
    EXPECT_EQ(VLNDetectAsync_DeviceChange(DBT_DEVICEARRIVAL, &port), 1);  // no run: ignored
    EXPECT_EQ(vln::ActiveProbeCount(), 0u);
    const std::vector<int> events = recorder.events(first.path());
    EXPECT_EQ(std::count(events.begin(), events.end(), DE_PROBE_START), 1);
}

TEST_F(Detection, TheInfraredFlagNamesThePortIrDA) {
    ASSERT_EQ(VLNDetectOneAsync(tree.dev("nothing").c_str(), DF_INFRARED, Recorder::Callback, 0), 1);
    ASSERT_TRUE(vln::WaitForProbesToEnd(10s));
    const std::vector<Seen> seen = recorder.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].event, DE_PORT_NOT_FOUND);
    EXPECT_EQ(seen[0].displayName, "IrDA");
    EXPECT_TRUE(seen[0].flags & DF_INFRARED);
}

}  // namespace
