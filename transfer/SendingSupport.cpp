#include "transfer/SendingSupport.h"

#include "protocol/AtChannel.h"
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

void Command(const std::string &text) {
    AtChannel &channel = AtChannel::Instance();
    channel.Clear();
    channel.SendCommand(text);
}

int64_t SecondsLeft(uint64_t total, uint64_t sent, int64_t elapsedMs) {
    const uint64_t rest = sent >= total ? 0 : total - sent;
    return static_cast<int64_t>(rest * static_cast<uint64_t>(elapsedMs) / (sent * 1000)) + 1;
}

void ResetSentCounter() { __atomic_store_n(&Comm_Sent, 0u, __ATOMIC_RELAXED); }

void WatchSending(TransferJob &job, PhoneConnection &connection, const WatchTarget &target) {
    AtChannel &channel = AtChannel::Instance();
    const uint64_t total = target.total;
    const int64_t start = NowMs();
    uint64_t lastSent = 0;
    int64_t lastChange = 0;
    // The stall limit follows the channel's time-out scale like its other time-outs.
    const int64_t stallMs = kStallMs * channel.timeoutScalePercent / 100;
    auto allButTheEnd = [&](uint64_t sent) { return sent + kEndSlack >= total; };
    uint64_t sent = 0;
    for (;;) {
        if (job.cancelled())
            ProtocolError::Raise(ProtocolError::Cancelled);
        const int64_t elapsed = NowMs() - start;
        // Looked at before the counter: an answer already there was given
        // after the phone took the bytes counted below, so the two agree
        // however long this thread is held up in between.
        const bool answered = channel.WaitData(0);
        const int counter = Comm_GetSentCounter();
        sent = counter < 0 ? 0 : static_cast<uint64_t>(counter);
        // Unplugged: the data stopped where they were, unless they had left
        // already (then the closing is what does not come).
        if (channel.PortLost()) {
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
        channel.WaitData(target.pauseMs);
    }
    if (allButTheEnd(sent)) {
        // A line the phone holds (flow control) never drains: the engine
        // gives up on it, and so does the transfer.
        if (!channel.PortLost() && Comm_FlushBuffers(connection.portHandle()) == 0)
            ProtocolError::Raise(ProtocolError::DataStalled);
        job.ReportDone(target.gaugeEnd);
        job.ReportPhase(TransferPhase::WaitingForPhone);
    }
}

void DataModeAbort(PhoneConnection &connection, bool readAfterNoCarrier) {
    if (AtChannel::Instance().PortLost())
        return;  // no phone left to take out of data mode
    const VLNPort port = connection.portHandle();
    Comm_PurgeTX(port);
    Comm_ChangeDTR(port, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Comm_ChangeDTR(port, 1);
    char line[256];
    AtChannel &channel = AtChannel::Instance();
    if (channel.ReadLine(line, sizeof line, 2000) && readAfterNoCarrier && std::string(line) == "NO CARRIER")
        channel.ReadLine(line, sizeof line, 2000);
}

bool LowerSpeedApplies(int32_t code, const PhoneConnection &connection) {
    return code == ProtocolError::NoReply && !AtChannel::Instance().PortLost() && connection.baudRate() > kLowSpeed &&
           (connection.detectionFlags() & DF_NO_STATUS_LINES) == 0;
}

bool OfferLowerSpeed(TransferJob &job, PhoneConnection &connection, const std::string &path,
                     bool readAfterNoCarrier) {
    DataModeAbort(connection, readAfterNoCarrier);
    Command("AT");
    AtChannel::Instance().WaitFor("OK", 2000);
    const std::string question =
        job.texts().Format("IDS_MAYBE_BAD_CABLE", {int64_t{ProtocolError::NoReply}, path});
    if (!job.questions().OfferLowerSpeed(question))
        return false;
    Command("AT+IPR=" + std::to_string(kLowSpeed));
    // The command leaves at the old speed, and the phone's answer comes back
    // at it, before the port changes: a reply read at the new speed would be
    // noise, and a late one could be taken for the next command's.
    Comm_FlushBuffers(connection.portHandle());
    char line[256];
    AtChannel::Instance().ReadLine(line, sizeof line, 2000);
    Comm_SetBaudRate(connection.portHandle(), kLowSpeed);
    connection.SpeedLowered(kLowSpeed);
    return true;
}

}  // namespace phonora::sending
