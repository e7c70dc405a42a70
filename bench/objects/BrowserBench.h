// What the browser benchmarks share:
//   BenchPhone      a simulated phone started with `options`, taken by a
//                   connection at 115200 bit/s as detection takes one, with
//                   numeric extended errors on (errors go to standard error);
//   WatchEventLoop  the main thread's event loop run until a condition, with
//                   the longest gap between two ticks of a 2 ms timer.
#pragma once

#include "tests/support/QuietConnectionHost.h"
#include "tests/support/TakePhone.h"
#include "connection/PhoneConnection.h"
#include "protocol/AtChannel.h"
#include "protocol/ProtocolError.h"
#include "tools/phonesim/PhoneSim.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <wx/evtloop.h>
#include <wx/timer.h>

struct BenchPhone {
    std::unique_ptr<phonesim::Simulator> sim;
    std::shared_ptr<phonora::PhoneConnection> connection;

    // `stored`: put in the phone's store before it is taken (may be empty).
    bool Start(const phonesim::Options &options, const std::vector<phonesim::StoredObject> &stored = {}) {
        sim = std::make_unique<phonesim::Simulator>(options);
        std::string error;
        if (!sim->Start(&error)) {
            std::fprintf(stderr, "the simulated phone did not start: %s\n", error.c_str());
            return false;
        }
        for (const phonesim::StoredObject &object : stored) {
            if (!sim->PutObject(object, &error)) {
                std::fprintf(stderr, "%s\n", error.c_str());
                return false;
            }
        }
        connection = std::make_shared<phonora::PhoneConnection>(
            phonora::ConnectionHost::Of(phonora::testing::QuietConnectionHost::Echoing(false)));
        if (const std::string failed = phonora::testing::TakeSimulatedPhone(*connection, *sim, options, 115200,
                                                                            DF_KDOBJ, "ttyBENCH");
            !failed.empty()) {
            std::fprintf(stderr, "%s\n", failed.c_str());
            return false;
        }
        try {
            phonora::testing::TurnOnExtendedErrors(*connection);
        } catch (const phonora::ProtocolError &) {
            std::fprintf(stderr, "the phone did not take AT+CMEE=1\n");
            return false;
        }
        return true;
    }
    ~BenchPhone() {
        if (connection)
            connection->Close();
        phonora::AtChannel::Instance().Clear();
    }
};

struct LoopWatch {
    bool finished = false;      // `finished` came true before the limit
    double elapsedMs = 0;       // from the start to the end of the watch
    double longestPauseMs = 0;  // between two ticks of the timer
};

// Runs the event loop with a 2 ms timer until `finished` comes true or
// `limit` has passed.
inline LoopWatch WatchEventLoop(const std::function<bool()> &finished, std::chrono::seconds limit) {
    using Clock = std::chrono::steady_clock;
    LoopWatch watch;
    wxEvtHandler ticker;
    wxTimer timer(&ticker);
    wxEventLoop loop;
    const auto start = Clock::now();
    auto last = start;
    ticker.Bind(wxEVT_TIMER, [&](wxTimerEvent &) {
        const auto now = Clock::now();
        watch.longestPauseMs =
            std::max(watch.longestPauseMs, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
        watch.finished = finished();
        if (watch.finished || now - start > limit) {
            watch.elapsedMs = std::chrono::duration<double, std::milli>(now - start).count();
            loop.Exit();
        }
    });
    timer.Start(2);
    loop.Run();
    timer.Stop();
    return watch;
}
