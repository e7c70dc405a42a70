// Retrieval from the simulated phone, in-process, through the whole stack
// (engine, AT channel, RetrieveObjects, files): content bytes per second of
// objects paced at 115200 bit/s against the line's limit (11520 bytes/s),
// plain and framed; then unpaced, MB/s against a plain copy of the same
// number of bytes through a pseudo-terminal.
//
//   bench_retrieval [unpaced-MiB]   (default 8)
#include "tests/support/QuietConnectionHost.h"
#include "connection/PhoneConnection.h"
#include "protocol/AtChannel.h"
#include "tools/phonesim/PhoneSim.h"
#include "transfer/ObjectRetrieval.h"
#include "transfer/TransferPlan.h"
#include "transfer/TransferRunner.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

using namespace phonora;
using Clock = std::chrono::steady_clock;

namespace {

// Silent plays all five roles a transfer job asks for, so one object serves the whole retrieval
// without any prompt or output: overwrites are answered Yes, conversion and a lower speed are
// declined, unexpected errors are ignored, and only ShowError prints anything, to stderr.
struct Silent : TransferProgress, TransferQuestions, TransferMessages, TransferTexts, TransferSettings {
    void OnProgress(const TransferStatus &) override {}
    OverwriteReply AskOverwrite(const std::string &) override { return {OverwriteAnswer::Yes, ""}; }
    ConvertReply AskConvert(Conversion, const std::string &) override { return {}; }
    bool OfferLowerSpeed(const std::string &) override { return false; }
    void ShowError(const std::string &text, const std::string &) override {
        std::fprintf(stderr, "error: %s\n", text.c_str());
    }
    ReportAnswer ReportUnexpectedError(const std::string &, int) override { return ReportAnswer::Ignore; }
    void NotifyPhoneLost(const std::string &) override {}
    // Returning the key itself stands in for a text table, so any message that does reach stderr
    // still shows which text was meant.
    std::string Text(const std::string &key) override { return key; }
    std::string Format(const std::string &key, const std::vector<TextArg> &) override { return key; }
    ConverterMode GetConverterMode(Conversion) override { return ConverterMode::Never; }
    void SetConverterMode(Conversion, ConverterMode) override {}
    // The same object fills each slot in the order progress, questions, messages, texts, settings,
    // the order the services are listed in elsewhere.
    TransferServices services() { return {this, this, this, this, this}; }
};

// A simulated phone taken by a connection, as after detection.
class Phone {
public:
    // Each failure below returns early, leaving connection_ null or not connected; ok() is how
    // callers see it.
    Phone(const std::string &version, long baud) {
        phonesim::Options options;
        options.protocolVersion = version;
        options.baud = baud;
        options.samples = false;
        sim_ = std::make_unique<phonesim::Simulator>(options);
        if (!sim_->Start())
            return;
        connection_ = std::make_shared<PhoneConnection>(ConnectionHost::Of(host_));
        path_ = sim_->DevicePath();
        // The device is opened here, as detection would open it, and the descriptor is handed over
        // in the detection record.
        const int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return;
        // Called with 115200 even when the simulator is unpaced (baud 0).
        Comm_SetBaudRate(fd, 115200);
        DetectedPhone record{};
        record.displayName = "ttyBENCH";
        // The record points into path_, a member, so the pointer stays good for as long as this
        // Phone lives.
        record.devicePath = path_.c_str();
        record.handle = fd;
        record.flags = DF_KDOBJ;
        record.model = "PS-100";
        record.version = "V1.20";
        record.imei = "351234567890128";
        // Anything but 1 means the phone was not taken, so the descriptor opened above is closed
        // here.
        if (connection_->OnDetection(DE_PHONE_READY, &record) != 1) {
            ::close(fd);
            return;
        }
        connection_->OnConnectionShown();
    }
    // AtChannel::Instance() is shared by every Phone that main makes in turn; clearing it keeps
    // one run's leftover replies out of the next.
    ~Phone() {
        if (connection_)
            connection_->Close();
        AtChannel::Instance().Clear();
    }
    bool ok() const { return connection_ && connection_->connected(); }
    // Stores a JPEG-typed object of `size` bytes under PICTURES with varying, reproducible
    // content.
    void Put(const std::string &name, size_t size) {
        phonesim::StoredObject object;
        object.category = "PICTURES";
        object.name = name;
        object.typeName = "JPEG";
        object.typeId = 104;
        object.data.assign(size, '\0');
        for (size_t i = 0; i < size; ++i)
            object.data[i] = static_cast<char>(i * 131 + (i >> 9));
        sim_->PutObject(object);
    }
    // Seconds to fetch the object into `folder`, or a negative number on failure.
    double Fetch(const std::string &name, const std::string &folder) {
        Silent silent;
        PhoneObject object;
        object.name = name;
        object.typeId = 104;
        RetrievalItem item = PlanRetrievalTo(object, name, folder + "/" + name + ".jpg");
        item.replace = true;
        TransferJob job = TransferJob::ForRetrieve({item}, silent.services());
        const auto start = Clock::now();
        const TransferResult result = RunTransfer(job, *connection_, DefaultOperations());
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        return result == TR_DONE ? seconds : -1;
    }

private:
    std::unique_ptr<phonesim::Simulator> sim_;
    std::shared_ptr<testing::QuietConnectionHost> host_ = testing::QuietConnectionHost::Echoing(true);
    std::shared_ptr<PhoneConnection> connection_;
    std::string path_;
};

// MB/s of `bytes` written to a pseudo-terminal's master and read raw from its
// device, in pieces of 4096 bytes.
double PlainCopy(size_t bytes) {
    // Raw mode on the device side keeps the line discipline from echoing or translating bytes. The
    // writer thread sends zeros in 4096-byte blocks to the master while this thread reads from the
    // device until every byte has arrived. The clock starts before the thread does, so its
    // start-up is counted.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        return -1;
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    const auto start = Clock::now();
    std::thread writer([&] {
        char block[4096] = {};
        for (size_t sent = 0; sent < bytes;) {
            const ssize_t n = ::write(master, block, std::min(sizeof block, bytes - sent));
            // A write that fails or takes nothing ends the writer; the reader then stops short,
            // and -1 is returned.
            if (n <= 0)
                break;
            sent += static_cast<size_t>(n);
        }
    });
    char buffer[4096];
    size_t got = 0;
    while (got < bytes) {
        const ssize_t n = ::read(slave, buffer, sizeof buffer);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Joined only after the clock is read; once every byte has been read, the writer has nothing
    // left to send.
    writer.join();
    ::close(slave);
    ::close(master);
    // Decimal megabytes: 8 MiB (8388608 bytes) in 0.5 s gives 16.8.
    return got == bytes ? bytes / seconds / 1e6 : -1;
}

}  // namespace

int main(int argc, char **argv) {
    // A value that is not a number gives 0 MiB.
    const size_t unpacedMiB = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 8;
    // mkdtemp fills in the XXXXXX in place; the folder receives every fetched file and is removed
    // at the end.
    char pattern[] = "/tmp/phonora-bench-XXXXXX";
    if (!::mkdtemp(pattern))
        return 1;
    const std::string folder = pattern;
    // Ten bits per byte on the line: 115200 / 10 = 11520 bytes/s.
    constexpr double kLine = 115200 / 10.0;
    int status = 0;

    std::printf("Retrieval paced at 115200 bit/s (line limit %.0f bytes/s)\n", kLine);
    std::printf("%-8s %8s %10s %14s %8s\n", "form", "object", "seconds", "content B/s", "ratio");
    // The last digit picks the label: "2.00" is shown as plain, "2.01" as framed.
    for (const char *version : {"2.00", "2.01"}) {
        Phone phone(version, 115200);
        if (!phone.ok()) {
            std::fprintf(stderr, "no simulated phone\n");
            return 1;
        }
        // Each size is a new object on the same phone; a failed fetch marks the exit status and
        // the loop goes on.
        for (size_t kib : {16, 64, 256}) {
            const std::string name = "obj" + std::to_string(kib);
            phone.Put(name, kib * 1024);
            const double seconds = phone.Fetch(name, folder);
            if (seconds < 0) {
                status = 1;
                std::printf("%-8s %5zu KiB  failed\n", version[3] == '0' ? "plain" : "framed", kib);
                continue;
            }
            // For example, 64 KiB (65536 bytes) in 6.0 s is 10923 B/s, a ratio of 0.948 to the
            // line.
            const double rate = kib * 1024 / seconds;
            std::printf("%-8s %5zu KiB %10.2f %14.0f %8.3f\n", version[3] == '0' ? "plain" : "framed", kib,
                        seconds, rate, rate / kLine);
        }
    }

    std::printf("\nUnpaced, %zu MiB\n", unpacedMiB);
    std::printf("%-24s %10s\n", "", "MB/s");
    const size_t bytes = unpacedMiB * 1024 * 1024;
    for (const char *version : {"2.00", "2.01"}) {
        // Baud 0 leaves the simulator unpaced, so this measures the program's own cost.
        Phone phone(version, 0);
        phone.Put("big", bytes);
        const double seconds = phone.Fetch("big", folder);
        if (seconds < 0)
            status = 1;
        std::printf("%-24s %10.1f\n", version[3] == '0' ? "retrieval, plain" : "retrieval, framed",
                    seconds < 0 ? -1 : bytes / seconds / 1e6);
    }
    // The same byte count through a bare pseudo-terminal serves as the ceiling for the two
    // retrieval rows.
    std::printf("%-24s %10.1f\n", "plain pty copy", PlainCopy(bytes));
    std::filesystem::remove_all(folder);
    return status;
}
