// The detection services: runs of probe threads over the candidate ports,
// device changes during a run, and the waiting forms.
//
// Lifetimes: a probe thread owns its record and frees it when it ends; the
// run state below is never destroyed. A stop therefore need not wait for any
// thread: what a late thread touches is its own or lives for the process.

#include "Detection.h"

#include "DeviceWatch.h"
#include "Discovery.h"
#include "Port.h"
#include "Probe.h"
#include "Trace.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "../include/VLNDetect.h"

namespace vln {
namespace {

using namespace std::chrono_literals;

// Bits of the start's flags that hold for the whole run.
constexpr uint32_t kRunFlags = 0xEE000000u;
// Bits of the start's flags that describe the port (VLNDetectOneAsync).
constexpr uint32_t kPortKindFlags = DF_INFRARED | DF_NO_STATUS_LINES | DF_USB;

class SyncEvent {
public:
    void set() {
        std::lock_guard<std::mutex> guard(lock_);
        set_ = true;
        changed_.notify_all();
    }
    bool waitFor(std::chrono::milliseconds within) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, within, [&] { return set_; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool set_ = false;
};

struct RunState {
    std::atomic<bool> running{false};
    std::atomic<uint32_t> globalFlags{0};
    std::atomic<DetectCallback> callback{nullptr};

    // ActiveProbes. The condition wakes probe threads that wait (the repeat
    // pause, the infrared delay) when a visit changed their flags, and the
    // tests that wait for the threads to end.
    std::mutex probesLock;
    std::condition_variable probesChanged;
    std::vector<ProbeRecord *> activeProbes;

    std::mutex syncLock;
    std::shared_ptr<SyncEvent> sync;  // while a waiting form waits

    std::mutex watchLock;
    std::shared_ptr<DeviceWatch> watch;  // while a run of all ports lasts
    std::atomic<int64_t> rescanMs{1000};
    std::atomic<int64_t> infraredDelayMs{10000};
};

RunState &State() {
    static RunState *state = new RunState;  // never destroyed, see above
    return *state;
}

CandidateList Candidates() {
    CandidateList list;
    Enumerate(list, (State().globalFlags.load() & DF_AUTOBAUD_PROBE) != 0, CurrentDiscoverySource());
    return list;
}

void RemoveActive(ProbeRecord *record) {
    RunState &st = State();
    std::lock_guard<std::mutex> guard(st.probesLock);
    st.activeProbes.erase(std::remove(st.activeProbes.begin(), st.activeProbes.end(), record),
                          st.activeProbes.end());
    st.probesChanged.notify_all();
}

void ProbeThread(std::unique_ptr<ProbeRecord> record) {
    RunState &st = State();
    const uint32_t start = record->flags.load();
    if ((start & DF_INFRARED) && (start & DF_DELAY_INFRARED)) {
        {
            // The pause ends early when the run stops.
            std::unique_lock<std::mutex> guard(st.probesLock);
            st.probesChanged.wait_for(guard, std::chrono::milliseconds(st.infraredDelayMs.load()),
                                      [&] { return !st.running.load(); });
        }
        // Probes of this port started later (by device changes) do not wait.
        st.globalFlags.fetch_and(~DF_DELAY_INFRARED);
    }
    bool removalReported = false;
    const auto reportRemoval = [&] {
        removalReported = true;
        if (Report(*record, DE_PORT_REMOVED) != 0)
            StopAllDetection();
    };
    if (Report(*record, DE_PROBE_START) != 0) {
        StopAllDetection();
    } else {
        for (;;) {
            record->flags.fetch_and(kFlagsKeptAcrossPasses);
            ProbePass(*record);
            if (record->phone.handle != VLN_INVALID_PORT) {
                ClosePort(record->phone.handle);
                record->phone.handle = VLN_INVALID_PORT;
                record->phone.line = 0;
            }
            if (record->flags.load() & DF_PORT_REMOVED)
                reportRemoval();
            const uint32_t flags = record->flags.load();
            if ((flags & DF_ACCEPTED) || !(flags & DF_REPEAT))
                break;
            std::unique_lock<std::mutex> guard(st.probesLock);
            if (st.probesChanged.wait_for(guard, 500ms, [&] { return !(record->flags.load() & DF_REPEAT); }))
                break;
        }
        // A port that went away during the pause between two passes is
        // reported too: the program would otherwise keep showing it.
        if ((record->flags.load() & DF_PORT_REMOVED) && !removalReported)
            reportRemoval();
    }
    RemoveActive(record.get());
}

void StartProbe(const CandidatePort &candidate, uint32_t userValue) {
    RunState &st = State();
    auto record = std::make_unique<ProbeRecord>();
    record->devicePath = candidate.path;
    record->displayName = DisplayNameOf(candidate.path, candidate.flags);
    record->phone.callback = st.callback.load();
    record->phone.handle = VLN_INVALID_PORT;
    record->phone.userValue = userValue;
    record->flags.store(st.globalFlags.load() | candidate.flags);
    ProbeRecord *const raw = record.get();
    {
        std::lock_guard<std::mutex> guard(st.probesLock);
        st.activeProbes.push_back(raw);
    }
    Trace("probe %s flags 0x%X", candidate.path.c_str(), raw->flags.load());
    // The record moves into the thread only once the thread exists: if it
    // cannot be started, it is taken out of the list before it is freed.
    std::unique_ptr<ProbeRecord> owned = std::move(record);
    try {
        std::thread thread([](ProbeRecord *r) { ProbeThread(std::unique_ptr<ProbeRecord>(r)); }, raw);
        owned.release();
        thread.detach();
    } catch (const std::system_error &) {
        Trace("probe %s: no thread", candidate.path.c_str());
        RemoveActive(raw);
    }
}

void StartWatch(const CandidateList &list) {
    RunState &st = State();
    std::lock_guard<std::mutex> guard(st.watchLock);
    // A stop that came first has nothing to stop; one that comes later finds
    // the watch.
    if (st.watch || !st.running.load())
        return;
    std::set<std::string> baseline;
    for (const CandidatePort &c : list.entries())
        baseline.insert(c.path);
    // Device nodes appear in the device folder; extra ports (pseudo-terminals,
    // links to them) in their own folders, also those not there yet.
    const DiscoverySource source = CurrentDiscoverySource();
    std::vector<std::string> folders{source.devRoot};
    std::vector<std::string> paths(baseline.begin(), baseline.end());
    for (const std::string &path : ExtraPortPaths(source))
        paths.push_back(path);
    for (const std::string &path : paths) {
        const std::string folder = path.substr(0, path.rfind('/'));
        if (!folder.empty() && std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    }
    st.watch = DeviceWatch::Start(
        std::move(baseline), std::move(folders), std::chrono::milliseconds(st.rescanMs.load()),
        [] {
            std::set<std::string> paths;
            const CandidateList list = Candidates();
            for (const CandidatePort &c : list.entries())
                paths.insert(c.path);
            return paths;
        },
        [](uint32_t event) {
            VLNDeviceHeader header{sizeof(VLNDeviceHeader), DBT_DEVTYP_PORT, 0};
            VLNDetectAsync_DeviceChange(event, &header);
        });
}

void StopWatch() {
    RunState &st = State();
    std::shared_ptr<DeviceWatch> watch;
    {
        std::lock_guard<std::mutex> guard(st.watchLock);
        watch = std::move(st.watch);
    }
    if (watch)
        watch->stop();
}

template <typename Start>
int WaitForRun(Start start, uint32_t timeoutMs) {
    RunState &st = State();
    auto sync = std::make_shared<SyncEvent>();
    {
        std::lock_guard<std::mutex> guard(st.syncLock);
        st.sync = sync;
    }
    start();
    const bool stopped = sync->waitFor(std::chrono::milliseconds(timeoutMs));
    if (!stopped)
        VLNDetectAsync_Stop();
    {
        std::lock_guard<std::mutex> guard(st.syncLock);
        if (st.sync == sync)
            st.sync.reset();
    }
    return stopped ? 1 : 0;
}

}  // namespace

bool DetectionRunning() { return State().running.load(); }

void StopAllDetection() { VLNDetectAsync_Stop(); }

bool WaitForProbesToEnd(std::chrono::milliseconds within) {
    RunState &st = State();
    std::unique_lock<std::mutex> guard(st.probesLock);
    return st.probesChanged.wait_for(guard, within, [&] { return st.activeProbes.empty(); });
}

size_t ActiveProbeCount() {
    RunState &st = State();
    std::lock_guard<std::mutex> guard(st.probesLock);
    return st.activeProbes.size();
}

void SetDeviceRescanPeriod(std::chrono::milliseconds period) { State().rescanMs.store(period.count()); }

void SetInfraredDelay(std::chrono::milliseconds delay) { State().infraredDelayMs.store(delay.count()); }

}  // namespace vln

using namespace vln;

extern "C" {

VLN_API void VLNDetectAsync(uint32_t flags, DetectCallback callback, uint32_t userValue) {
    RunState &st = State();
    st.globalFlags.store(flags & kRunFlags);
    st.running.store(true);
    st.callback.store(callback);
    const CandidateList list = Candidates();
    Trace("detection start, flags 0x%X, %zu ports", flags, list.size());
    for (const CandidatePort &candidate : list.entries())
        StartProbe(candidate, userValue);
    StartWatch(list);
}

VLN_API int VLNDetect(uint32_t flags, DetectCallback callback, uint32_t timeoutMs, uint32_t userValue) {
    return WaitForRun([&] { VLNDetectAsync(flags, callback, userValue); }, timeoutMs);
}

VLN_API int VLNDetectOneAsync(const char *devicePath, uint32_t flags, DetectCallback callback,
                              uint32_t userValue) {
    if (devicePath == nullptr)
        return 0;
    RunState &st = State();
    st.globalFlags.store(flags & kRunFlags);
    st.callback.store(callback);
    st.running.store(true);
    StartProbe(CandidatePort{devicePath, flags & kPortKindFlags}, userValue);
    return 1;
}

VLN_API int VLNDetectOne(const char *devicePath, uint32_t flags, DetectCallback callback, uint32_t timeoutMs,
                         uint32_t userValue) {
    return WaitForRun([&] { VLNDetectOneAsync(devicePath, flags, callback, userValue); }, timeoutMs);
}

VLN_API void VLNDetectAsync_Stop(void) {
    RunState &st = State();
    {
        std::lock_guard<std::mutex> guard(st.probesLock);
        st.running.store(false);
        for (ProbeRecord *record : st.activeProbes)
            record->flags.fetch_and(~DF_REPEAT);
        st.probesChanged.notify_all();
    }
    {
        std::lock_guard<std::mutex> guard(st.syncLock);
        if (st.sync)
            st.sync->set();
    }
    StopWatch();
    Trace("detection stop");
}

VLN_API int VLNDetectAsync_DeviceChange(uint32_t event, const VLNDeviceHeader *header) {
    RunState &st = State();
    if (!st.running.load() || event < DBT_DEVICEARRIVAL || event > DBT_DEVICETYPESPECIFIC ||
        header == nullptr ||
        (header->deviceType != DBT_DEVTYP_PORT && header->deviceType != DBT_DEVTYP_DEVNODE))
        return 1;
    CandidateList fresh = Candidates();
    std::set<std::string> present;
    for (const CandidatePort &c : fresh.entries())
        present.insert(c.path);
    {
        std::lock_guard<std::mutex> guard(st.probesLock);
        for (ProbeRecord *record : st.activeProbes) {
            fresh.remove(record->devicePath);
            // Two probes may share a port (a second start during a run): the
            // port has gone only when it is missing from the fresh list.
            if (!present.count(record->devicePath)) {
                Trace("port %s went away", record->devicePath.c_str());
                record->flags.fetch_and(~DF_REPEAT);
                record->flags.fetch_or(DF_PORT_REMOVED);
            }
        }
        st.probesChanged.notify_all();
    }
    for (const CandidatePort &candidate : fresh.entries())
        StartProbe(candidate, 0);
    return 1;
}

}  // extern "C"
