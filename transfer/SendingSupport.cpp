#include "transfer/SendingSupport.h"

#include "protocol/ProtocolError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace phonora::sending {
namespace {

constexpr int32_t kLowSpeed = 19200;
// The count of bytes may trail this far behind the end before the data are
// taken as sent (the rest is drained with the port's flush).
constexpr uint64_t kEndSlack = 1000;
constexpr int64_t kStallMs = 10000;
// Largest object the commands can announce (a signed 32-bit number, with
// room for the framing).
constexpr uint64_t kLargestFile = 0x7FFF0000u;

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::vector<uint8_t> ReadWholeFile(const std::string &path, TransferMessages &messages) {
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.get() < 0)
        throw ProtocolError(ProtocolError::CannotOpenFile, errno, path);
    struct stat st {};
    bool haveLength = false;
    while (!haveLength) {
        if (::fstat(file.get(), &st) == 0) {
            haveLength = true;
            break;
        }
        const ReportAnswer answer = messages.ReportUnexpectedError("fstat " + path, errno);
        if (answer == ReportAnswer::Abort)
            ProtocolError::Raise(ProtocolError::Cancelled);  // the report box was the message
        if (answer == ReportAnswer::Fail)
            throw ProtocolError(ProtocolError::CannotReadFile, errno, path);
        if (answer == ReportAnswer::Ignore)
            break;  // read what there is
    }
    if (haveLength && !S_ISREG(st.st_mode))  // a folder, a device, a pipe: nothing to send
        throw ProtocolError(ProtocolError::CannotOpenFile, S_ISDIR(st.st_mode) ? EISDIR : EINVAL, path);
    if (haveLength && st.st_size == 0)
        ProtocolError::Raise(ProtocolError::EmptyFile);
    if (haveLength && static_cast<uint64_t>(st.st_size) > kLargestFile)
        ProtocolError::Raise(ProtocolError::NotEnoughMemory);
    const size_t length = haveLength ? static_cast<size_t>(st.st_size) : 0;
    std::vector<uint8_t> data;
    data.resize(haveLength ? length : 65536);
    size_t got = 0;
    for (;;) {
        if (got == data.size()) {
            if (haveLength)
                break;
            if (data.size() >= kLargestFile)
                ProtocolError::Raise(ProtocolError::NotEnoughMemory);
            data.resize(data.size() * 2);
        }
        const ssize_t n = ::read(file.get(), data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw ProtocolError(ProtocolError::CannotReadFile, errno, path);
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    if (haveLength && got < length)
        ProtocolError::Raise(ProtocolError::CannotReadFile);
    data.resize(got);
    if (data.empty())
        ProtocolError::Raise(ProtocolError::EmptyFile);
    return data;
}

int64_t SecondsLeft(uint64_t total, uint64_t sent, int64_t elapsedMs) {
    const uint64_t rest = sent >= total ? 0 : total - sent;
    return static_cast<int64_t>(rest * static_cast<uint64_t>(elapsedMs) / (sent * 1000)) + 1;
}

void WatchSending(TransferJob &job, PhoneLink &link, const WatchTarget &target) {
    const uint64_t total = target.total;
    const int64_t start = NowMs();
    uint64_t lastSent = 0;
    int64_t lastChange = 0;
    // The stall limit follows the channel's time-out scale like its other time-outs.
    const int64_t stallMs = kStallMs * link.timeoutScalePercent() / 100;
    auto allButTheEnd = [&](uint64_t sent) { return sent + kEndSlack >= total; };
    uint64_t sent = 0;
    for (;;) {
        if (job.cancelled())
            ProtocolError::Raise(ProtocolError::Cancelled);
        const int64_t elapsed = NowMs() - start;
        // Looked at before the counter: an answer already there was given
        // after the phone took the bytes counted below, so the two agree
        // however long this thread is held up in between.
        const bool answered = link.WaitData(0);
        sent = static_cast<uint64_t>(link.SentCount());
        // Unplugged: the data stopped where they were, unless they had left
        // already (then the closing is what does not come).
        if (link.Lost()) {
            if (allButTheEnd(sent))
                break;
            ProtocolError::Raise(ProtocolError::DataStalled);
        }
        if (sent == lastSent) {
            if (elapsed - lastChange >= stallMs)
                ProtocolError::Raise(ProtocolError::DataStalled);
        } else {
            lastSent = sent;
            lastChange = elapsed;
        }
        if (sent > 0 && (elapsed >= 5000 || allButTheEnd(sent))) {
            const int64_t left = SecondsLeft(total, sent, elapsed);
            if (left != job.status().secondsLeft)
                job.ReportSecondsLeft(left);
        }
        job.ReportDone(std::min<int64_t>(static_cast<int64_t>(sent), target.gaugeEnd));
        // The phone answering before the end is an error it has to tell.
        if (answered || allButTheEnd(sent))
            break;
        link.WaitData(target.pauseMs);
    }
    if (allButTheEnd(sent)) {
        // A line the phone holds (flow control) never drains: the engine
        // gives up on it, and so does the transfer.
        if (!link.Lost() && !link.DrainOutput())
            ProtocolError::Raise(ProtocolError::DataStalled);
        job.ReportDone(target.gaugeEnd);
        job.ReportPhase(TransferPhase::WaitingForPhone);
    }
}

bool LowerSpeedApplies(const ProtocolError &error, const PhoneConnection &connection) {
    return error.code() == ProtocolError::NoReply && !error.portLost() && connection.baudRate() > kLowSpeed &&
           (connection.detectionFlags() & DF_NO_STATUS_LINES) == 0;
}

bool OfferLowerSpeed(TransferJob &job, PhoneConnection &connection, const std::string &path,
                     bool readAfterNoCarrier) {
    PhoneLink &link = connection.link();
    link.LeaveSending(readAfterNoCarrier);
    link.Command("AT");
    link.WaitFor("OK", 2000);
    const std::string question =
        job.texts().Format("IDS_MAYBE_BAD_CABLE", {int64_t{ProtocolError::NoReply}, path});
    if (!job.questions().OfferLowerSpeed(question))
        return false;
    link.Command("AT+IPR=" + std::to_string(kLowSpeed));
    // The command leaves at the old speed, and the phone's answer comes back
    // at it, before the port changes: a reply read at the new speed would be
    // noise, and a late one could be taken for the next command's.
    link.DrainOutput();
    char line[256];
    link.ReadLine(line, sizeof line, 2000);
    link.SetPortSpeed(kLowSpeed);
    connection.SpeedLowered(kLowSpeed);
    return true;
}

}  // namespace phonora::sending
