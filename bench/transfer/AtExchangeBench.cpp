// One AT exchange ("AT" answered by "OK") with the simulated phone pacing both
// directions at 115200 bit/s, against the time its bytes need on the line:
// "AT\r" out, "\r\nOK\r\n" back. What lies above the line time is the
// program's own delay in handing the reply to its reader.
//
//   bench_at_exchange [exchanges]   (default 200)
#include "tests/support/QuietConnectionHost.h"
#include "tests/support/TakePhone.h"
#include "connection/PhoneConnection.h"
#include "protocol/AtChannel.h"
#include "protocol/ProtocolError.h"
#include "tools/phonesim/PhoneSim.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace phonora;

int main(int argc, char **argv) {
    const int exchanges = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    constexpr long kBaud = 115200;
    phonesim::Options options;
    options.baud = kBaud;
    phonesim::Simulator sim(options);
    std::string error;
    if (!sim.Start(&error)) {
        std::fprintf(stderr, "the simulated phone did not start: %s\n", error.c_str());
        return 1;
    }
    auto host = testing::QuietConnectionHost::Echoing(true);
    auto connection = std::make_shared<PhoneConnection>(ConnectionHost::Of(host));
    if (const std::string failed =
            testing::TakeSimulatedPhone(*connection, sim, options, kBaud, DF_KDOBJ, "ttyBENCH");
        !failed.empty()) {
        std::fprintf(stderr, "%s\n", failed.c_str());
        return 1;
    }
    std::vector<double> ms;
    {
        std::lock_guard<std::recursive_mutex> lock(connection->connectionLock());
        AtChannel &channel = AtChannel::Instance();
        for (int i = 0; i < exchanges; ++i) {
            channel.Clear();
            const auto start = std::chrono::steady_clock::now();
            channel.SendCommand("AT");
            try {
                channel.WaitFor("OK", 2000);
            } catch (const ProtocolError &e) {
                std::fprintf(stderr, "exchange %d failed: %d\n", i, static_cast<int>(e.code()));
                return 1;
            }
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
    }
    connection->Close();
    std::sort(ms.begin(), ms.end());
    const double line = (3 + 6) / (kBaud / 10.0) * 1000.0;
    const double median = ms[ms.size() / 2];
    std::printf("one AT exchange @%ld bit/s, %d exchanges: median %.2f ms, min %.2f ms, max %.2f ms; "
                "line %.2f ms; median above the line %.2f ms\n",
                kBaud, exchanges, median, ms.front(), ms.back(), line, median - line);
    return 0;
}
