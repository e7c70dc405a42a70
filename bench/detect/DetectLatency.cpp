// How long detection takes to offer a phone (event 128), against the simulated
// phone on a pseudo-terminal, beside the floor: the sum of the fixed sleeps
// and time-outs the probe goes through on that path.
//
//   bench_detect_latency [runs]
//
// Cases: the phone there when detection starts, alone and among 7 silent
// ports; a phone that speaks AT only; the phone appearing while detection
// runs (found by the device watch).
// The simulated phone answers at once (no line pacing: its pacing lets short
// bursts through immediately, so it would not show the line time of these
// few answers anyway).

#include "Detection.h"
#include "Discovery.h"
#include "tools/phonesim/PhoneSim.h"
#include "tests/support/PtyPair.h"
#include "VLNDetect.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::mutex gLock;
std::condition_variable gReady;
bool gFound = false;         // guarded by gLock
Clock::time_point gFoundAt;  // guarded by gLock

int32_t OnDetection(int32_t event, DetectedPhone *) {
    if (event != DE_PHONE_READY)
        return 0;
    std::lock_guard<std::mutex> g(gLock);
    gFound = true;
    gFoundAt = Clock::now();
    gReady.notify_all();
    return 1;  // accept: the run stops
}

void Reset() {
    std::lock_guard<std::mutex> g(gLock);
    gFound = false;
}

// Milliseconds from `start` to event 128, or -1 when it did not come.
double WaitFound(Clock::time_point start) {
    std::unique_lock<std::mutex> g(gLock);
    if (!gReady.wait_for(g, 30s, [] { return gFound; }))
        return -1;
    return std::chrono::duration<double, std::milli>(gFoundAt - start).count();
}

void Settle() {
    VLNDetectAsync_Stop();
    vln::WaitForProbesToEnd(30s);
}

void UsePorts(const std::string &sysfs, const std::vector<std::string> &ports) {
    std::string joined;
    for (const std::string &p : ports)
        joined += (joined.empty() ? "" : ":") + p;
    vln::DiscoverySource source;
    source.sysfsRoot = sysfs;  // no serial ports of the machine's own
    source.devRoot = sysfs;
    source.extraPorts = joined;
    vln::SetDiscoverySource(source);
}

struct Figures {
    double median = 0, min = 0, max = 0;
    int failed = 0;
};

Figures Summarise(std::vector<double> ms) {
    Figures f;
    for (double m : ms)
        f.failed += m < 0;
    ms.erase(std::remove_if(ms.begin(), ms.end(), [](double m) { return m < 0; }), ms.end());
    if (ms.empty())
        return f;
    std::sort(ms.begin(), ms.end());
    f.median = ms.size() % 2 ? ms[ms.size() / 2] : (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2;
    f.min = ms.front();
    f.max = ms.back();
    return f;
}

// The probe's fixed sleeps on that path: 200 ms before the first command,
// 50 ms before the identification request after the speed change, 50 ms
// before the SIM check. No time-out runs out on it.
constexpr double kSleepsMs = 200 + 50 + 50;

void Print(const char *name, const Figures &f, double floorMs, int runs) {
    std::printf("%-46s median %7.1f ms  (min %7.1f, max %7.1f, %d runs%s)  floor %6.1f ms  ratio %.2f\n",
                name, f.median, f.min, f.max, runs, f.failed ? ", some FAILED" : "", floorMs,
                floorMs > 0 ? f.median / floorMs : 0.0);
}

}  // namespace

// Starts detection `runs` times with the ports in place; the time of each to
// the accepted phone.
std::vector<double> TimeRuns(int runs) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        Reset();
        const Clock::time_point start = Clock::now();
        VLNDetectAsync(DF_REPEAT, OnDetection, 0);
        ms.push_back(WaitFound(start));
        Settle();
    }
    return ms;
}

int main(int argc, char **argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    char tmpl[] = "/tmp/phonora-bench-XXXXXX";
    const std::string root = ::mkdtemp(tmpl);

    phonesim::Options options;
    phonesim::Simulator phone(options);
    std::string error;
    if (!phone.Start(&error)) {
        std::fprintf(stderr, "simulated phone: %s\n", error.c_str());
        return 1;
    }

    // 1. The phone is there when detection starts.
    {
        UsePorts(root, {phone.DevicePath()});
        const std::vector<double> ms = TimeRuns(runs);
        Print("phone present, 1 port", Summarise(ms), kSleepsMs, runs);
    }

    // 2. The same among 7 silent ports.
    {
        std::vector<std::unique_ptr<PtyPair>> silent;
        std::vector<std::string> ports;
        for (int i = 0; i < 7; ++i) {
            silent.push_back(std::make_unique<PtyPair>());
            ports.push_back(silent.back()->path());
        }
        ports.insert(ports.begin() + 3, phone.DevicePath());
        UsePorts(root, ports);
        const std::vector<double> ms = TimeRuns(runs);
        Print("phone present, 8 ports (7 silent)", Summarise(ms), kSleepsMs, runs);
    }

    // 3. A phone that speaks AT only: after the speed change the probe waits
    // 2000 ms for a binary identification that does not come.
    {
        phonesim::Options atOnly = options;
        atOnly.binaryIdent = phonesim::BinaryIdent::Ignore;
        phonesim::Simulator quiet(atOnly);
        if (!quiet.Start(&error)) {
            std::fprintf(stderr, "simulated phone: %s\n", error.c_str());
            return 1;
        }
        UsePorts(root, {quiet.DevicePath()});
        const std::vector<double> ms = TimeRuns(runs);
        Print("AT-only phone present, 1 port", Summarise(ms), kSleepsMs + 2000, runs);
    }

    // 4. The phone appears while detection runs: from the moment its device
    // exists to event 128, through the device watch.
    {
        phone.Stop();
        phonesim::Options linked = options;
        linked.linkPath = root + "/phone";
        UsePorts(root, {linked.linkPath});
        std::vector<double> ms;
        for (int i = 0; i < runs; ++i) {
            phonesim::Simulator arriving(linked);
            Reset();
            VLNDetectAsync(DF_REPEAT, OnDetection, 0);
            const Clock::time_point start = Clock::now();
            if (!arriving.Start(&error)) {
                std::fprintf(stderr, "simulated phone: %s\n", error.c_str());
                return 1;
            }
            ms.push_back(WaitFound(start));
            Settle();
        }
        Print("phone appearing during a run, 1 port", Summarise(ms), kSleepsMs, runs);
    }

    vln::SetDiscoverySource(std::nullopt);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
