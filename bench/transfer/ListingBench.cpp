// How long a listing of a long store takes against the time its bytes need on
// the line: the simulated phone holds N objects and paces both directions at
// baud / 10 bytes per second; the listing of "PICTURES" then "PHOTO" (the
// browser's picture tab) is timed, and the bytes it moved (commands and reply
// lines with their line ends) give the line's own time. A ratio near 1 means
// the program keeps up with the line; the unpaced run shows its own cost.
//
//   bench_listing [objects] [runs]   (default 1000 objects, 2 runs)
#include "tests/support/QuietConnectionHost.h"
#include "tests/support/TakePhone.h"
#include "connection/PhoneConnection.h"
#include "protocol/AtChannel.h"
#include "protocol/ProtocolError.h"
#include "tools/phonesim/PhoneSim.h"
#include "transfer/ObjectListing.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace phonora;

namespace {

using Clock = std::chrono::steady_clock;

class CountingSink : public ObjectListSink {
public:
    void OnObjectListed(const PhoneObject &, const std::string &, int32_t) override { ++count; }
    int32_t count = 0;
};

struct Result {
    bool ok = false;
    int32_t objects = 0;
    double seconds = 0;
    size_t lineBytes = 0;
};

// Bytes of the exchange: each command and its carriage return, each reply
// line between the phone's CR LF pairs (as the log shows them, one a line).
size_t BytesOnTheLine(const std::vector<std::string> &names, const std::string &log) {
    size_t bytes = 0;
    for (const std::string &name : names)
        bytes += std::string("AT+KPSL=\"" + name + "\",1\r").size();
    std::istringstream lines(log);
    const std::string prefix = "Listing reply: ";
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(prefix))
            bytes += line.size() - prefix.size() + 4;
    return bytes;
}

Result Measure(int objects, long baud) {
    Result r;
    phonesim::Options options;
    options.samples = false;
    options.generatedObjects = objects;
    options.baud = baud;
    phonesim::Simulator sim(options);
    std::string error;
    if (!sim.Start(&error)) {
        std::fprintf(stderr, "the simulated phone did not start: %s\n", error.c_str());
        return r;
    }
    auto host = testing::QuietConnectionHost::Echoing(true);
    auto connection = std::make_shared<PhoneConnection>(ConnectionHost::Of(host));
    if (const std::string failed =
            testing::TakeSimulatedPhone(*connection, sim, options, 115200, DF_KDOBJ, "ttyBENCH");
        !failed.empty()) {
        std::fprintf(stderr, "%s\n", failed.c_str());
        return r;
    }

    const std::vector<std::string> names{"PICTURES", "PHOTO"};
    CountingSink sink;
    std::ostringstream log;
    std::streambuf *saved = std::clog.rdbuf(log.rdbuf());
    {
        OperationLock lock(*connection);
        try {
            testing::TurnOnExtendedErrors(*connection);
        } catch (const ProtocolError &) {
            std::fprintf(stderr, "the phone did not take AT+CMEE=1\n");
        }
        const auto start = Clock::now();
        if (const int32_t code = ListObjects(lock.link(), names, false, sink); code != 0)
            std::fprintf(stderr, "listing: error %d\n", static_cast<int>(code));
        else
            r.ok = true;
        r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    std::clog.rdbuf(saved);
    r.objects = sink.count;
    r.lineBytes = BytesOnTheLine(names, log.str());
    connection->Close();
    AtChannel::Instance().Clear();
    r.ok = r.ok && r.objects == objects;
    return r;
}

}  // namespace

int main(int argc, char **argv) {
    const int objects = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 2;
    const long baud = 115200;
    std::printf("%-14s %8s %10s %12s %10s %8s\n", "line", "objects", "bytes", "line time s", "listing s",
                "ratio");
    for (int run = 0; run < runs; ++run) {
        const Result r = Measure(objects, baud);
        if (!r.ok) {
            std::printf("%-14ld failed (%d objects listed)\n", baud, r.objects);
            return 1;
        }
        const double lineSeconds = r.lineBytes / (baud / 10.0);
        std::printf("%-14ld %8d %10zu %12.3f %10.3f %8.3f\n", baud, r.objects, r.lineBytes, lineSeconds,
                    r.seconds, r.seconds / lineSeconds);
    }
    const Result free = Measure(objects, 0);
    if (!free.ok) {
        std::printf("unpaced failed\n");
        return 1;
    }
    std::printf("%-14s %8d %10zu %12s %10.3f %8s\n", "unpaced pty", free.objects, free.lineBytes, "-",
                free.seconds, "-");
    return 0;
}
