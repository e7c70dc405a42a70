// Object upload to the simulated phone paced at 115200 bit/s: content bytes per
// second of whole uploads (command to confirmation) against the line's limit of
// 11520 bytes/s, plain and framed; and how far the time-left line is from the
// time really left when the gauge shows 25, 50 and 75 % of a 256 KiB upload.
//
//   bench_upload [runs]   (default 1; the best run of each size is shown)
#include "tests/support/QuietConnectionHost.h"
#include "tests/support/TakePhone.h"
#include "connection/PhoneConnection.h"
#include "protocol/AtChannel.h"
#include "tests/support/TransferFakes.h"
#include "tools/phonesim/PhoneSim.h"
#include "objects/ProgressWords.h"
#include "transfer/TransferRunner.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

using namespace phonora;
using Clock = std::chrono::steady_clock;

namespace {

// 115200 bit/s at ten bits per byte.
constexpr double kLineRate = 11520.0;

// The gauge and the time-left line, with the time of each change.
class TimedProgress : public TransferProgress {
public:
    // position is -1 for a mark that records a new time-left text; otherwise it is the gauge's
    // done count and info is empty.
    struct Mark {
        Clock::time_point at;
        int64_t position;
        std::string info;
    };
    // The gauge's position, and the time-left line as the dialog words it
    // (keys and arguments) whenever the estimate changes.
    void OnProgress(const TransferStatus &status) override {
        // A text mark is added only when the estimate changes to a value that is not negative.
        // secondsLeft_ is updated even to a negative value, so an estimate that returns after one
        // is recorded again.
        if (status.secondsLeft != secondsLeft_ && status.secondsLeft >= 0) {
            phonora::testing::KeyTexts texts;
            Add(-1, TimeLeftText(status.secondsLeft, texts));
        }
        secondsLeft_ = status.secondsLeft;
        // Each call adds a position mark after any text mark, so a scan in order meets each text
        // before the position it came with.
        Add(status.done, {});
    }
    std::vector<Mark> marks;

private:
    void Add(int64_t position, const std::string &info) {
        std::lock_guard<std::mutex> guard(lock_);
        marks.push_back({Clock::now(), position, info});
    }
    std::mutex lock_;
    int64_t secondsLeft_ = -1;
};

// options is a copy, kept for TakeSimulatedPhone; Take must be called before connection is used.
struct Phone {
    phonesim::Options options;
    phonesim::Simulator sim;
    std::shared_ptr<testing::QuietConnectionHost> host = testing::QuietConnectionHost::Echoing(true);
    std::shared_ptr<PhoneConnection> connection;

    explicit Phone(const phonesim::Options &options) : options(options), sim(options) {}
    bool Take() {
        if (!sim.Start())
            return false;
        connection = std::make_shared<PhoneConnection>(ConnectionHost::Of(host));
        const std::string failed =
            testing::TakeSimulatedPhone(*connection, sim, options, 115200, DF_KDOBJ, "ttyBENCH");
        if (!failed.empty())
            std::fprintf(stderr, "%s\n", failed.c_str());
        return failed.empty();
    }
    // AtChannel::Instance() is shared across the Phones that each Upload call makes in turn; it is
    // cleared so the next one starts empty.
    ~Phone() {
        if (connection)
            connection->Close();
        AtChannel::Instance().Clear();
    }
};

struct Run {
    bool ok = false;
    double seconds = 0;
    std::vector<TimedProgress::Mark> marks;
    Clock::time_point start, end;
};

// Each upload gets a fresh simulated phone: framed uses protocol "2.05", plain "2.00".
Run Upload(bool framed, size_t size, const std::string &file) {
    Run run;
    phonesim::Options options;
    options.baud = 115200;
    options.samples = false;
    options.protocolVersion = framed ? "2.05" : "2.00";
    Phone phone(options);
    if (!phone.Take())
        return run;
    std::string bytes(size, '\0');
    // The low byte of i * 131 + (i >> 8): i = 256 gives 33537, whose low byte is 1.
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 131 + (i >> 8));
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the transfer reads it.
    std::ofstream(file, std::ios::binary) << bytes;
    phonora::testing::TransferFakes fakes;
    TimedProgress progress;
    TransferServices services = fakes.services();
    // The fakes supply the other services; only progress is replaced, to collect the marks.
    services.progress = &progress;
    // One object write (AT+KPSW) of the file as it is.
    SendItem item;
    item.path = file;
    item.typeId = 104;
    item.name = "bench";
    item.channel = SendChannel::ObjectWrite;
    TransferJob job = TransferJob::ForSend({item}, services);
    run.start = Clock::now();
    const TransferResult result = RunTransfer(job, *phone.connection, DefaultOperations());
    run.end = Clock::now();
    run.seconds = std::chrono::duration<double>(run.end - run.start).count();
    // A plain upload is looked for under the name "JPEG 1", a framed one under "bench"; both
    // checks need TR_DONE as well.
    run.ok = result == TR_DONE && phone.sim.FindObject("PICTURES", framed ? "bench" : "JPEG 1").has_value();
    run.marks = progress.marks;
    ::unlink(file.c_str());
    return run;
}

// The seconds a time-left text says ("IDS_SECONDS_LEFT|45", "IDS_MINUTES_LEFT|2").
double SecondsOf(const std::string &text) {
    const size_t bar = text.find('|');
    if (bar == std::string::npos)
        return -1;
    // "IDS_MINUTES_LEFT|2" gives 2 * 60 = 120; a text without a bar gives -1, which main shows as
    // "(none yet)".
    const double n = std::atof(text.c_str() + bar + 1);
    return text.rfind("IDS_MINUTES_LEFT", 0) == 0 ? n * 60 : n;
}

}  // namespace

int main(int argc, char **argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    // The process id keeps runs that happen at the same time from sharing the file.
    const std::string file = "/tmp/phonora-bench-upload-" + std::to_string(::getpid()) + ".jpg";

    std::printf("Upload at 115200 bit/s (line limit %.0f bytes/s), whole operation, best of %d\n", kLineRate,
                runs);
    std::printf("%-8s %-7s %10s %12s %10s\n", "size", "form", "seconds", "content B/s", "of line");
    // Holds the first successful 256 KiB framed run that has marks; it stays empty if none does.
    Run timed;
    for (size_t kib : {16, 64, 256}) {
        for (bool framed : {false, true}) {
            double best = 0;
            for (int r = 0; r < runs; ++r) {
                Run run = Upload(framed, kib * 1024, file);
                if (!run.ok) {
                    std::printf("%-8zu %-7s upload failed\n", kib, framed ? "framed" : "plain");
                    continue;
                }
                // A best of 0 means no run of this size and form has succeeded yet.
                if (best == 0 || run.seconds < best)
                    best = run.seconds;
                if (kib == 256 && framed && timed.marks.empty())
                    timed = run;
            }
            if (best > 0) {
                const double rate = static_cast<double>(kib * 1024) / best;
                std::printf("%-4zu KiB %-7s %10.2f %12.0f %10.3f\n", kib, framed ? "framed" : "plain", best,
                            rate, rate / kLineRate);
            }
        }
    }

    std::printf("\nTime left during a 256 KiB framed upload (gauge position vs. the time really left)\n");
    std::printf("%-6s %10s %12s %12s %10s\n", "gauge", "elapsed s", "shown s", "really s", "error s");
    const int64_t total = 256 * 1024;
    // Text marks update `shown`; the first position mark at or past the percentage is reported
    // with the last text seen before it.
    for (int percent : {25, 50, 75}) {
        std::string shown;
        bool found = false;
        for (const auto &mark : timed.marks) {
            if (mark.position < 0) {
                shown = mark.info;
                continue;
            }
            // Integer form of position / total >= percent / 100: at 25 %, 65536 * 100 >= 262144 *
            // 25.
            if (mark.position * 100 >= total * percent) {
                const double elapsed = std::chrono::duration<double>(mark.at - timed.start).count();
                // The time really left is measured to the end of RunTransfer.
                const double really = std::chrono::duration<double>(timed.end - mark.at).count();
                const double says = SecondsOf(shown);
                if (says < 0)
                    std::printf("%5d%% %10.2f %12s %12.2f %10s\n", percent, elapsed, "(none yet)", really,
                                "-");
                else
                    std::printf("%5d%% %10.2f %12.0f %12.2f %+10.2f\n", percent, elapsed, says, really,
                                says - really);
                found = true;
                break;
            }
        }
        // This also covers an empty `timed`, when no 256 KiB framed run succeeded.
        if (!found)
            std::printf("%5d%% not reached\n", percent);
    }
    return 0;
}
