// The termios form of the port layer, and the registry of open ports.

#include "Port.h"
#include "Trace.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "../include/VLNDetect.h"

namespace vln {
namespace {

using Clock = std::chrono::steady_clock;

struct SpeedEntry {
    uint32_t rate;
    speed_t constant;
};

constexpr SpeedEntry kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

uint32_t RateOfSpeed(speed_t speed) {
    for (const SpeedEntry &e : kSpeeds)
        if (e.constant == speed)
            return e.rate;
    return 0;
}

// Milliseconds left until a deadline, clamped to what poll takes.
int MillisLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0)
        return 0;
    return left > 1000000 ? 1000000 : static_cast<int>(left);
}

// How long a line end must be followed by silence before a read ends there:
// three character times (ten bits each) at the port's speed, at least a
// quarter of a millisecond, so that a reply whose next line is already on its
// way is not cut at every line end.
std::chrono::microseconds LineEndGap(uint32_t baudRate) {
    const uint32_t rate = baudRate != 0 ? baudRate : 9600;
    return std::chrono::microseconds(std::max<uint64_t>(250, uint64_t{30} * 1000000 / rate));
}

bool EndsLine(uint8_t b) { return b == '\r' || b == '\n'; }

bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

void DrainEventFd(int fd) {
    uint64_t value;
    while (::read(fd, &value, sizeof value) == static_cast<ssize_t>(sizeof value)) {
    }
}

void Signal(int fd) {
    const uint64_t one = 1;
    // An eventfd only fails to take a value when its counter would overflow,
    // in which case it is readable already.
    [[maybe_unused]] ssize_t r = ::write(fd, &one, sizeof one);
}

class TermiosPort final : public Port {
public:
    TermiosPort(int fd, bool owned) : fd_(fd), owned_(owned) {
        rxAbortFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        txAbortFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        serial_icounter_struct counts{};
        haveCounts_ = ::ioctl(fd_, TIOCGICOUNT, &counts) == 0;
        if (haveCounts_)
            lastCounts_ = counts;
    }

    ~TermiosPort() override {
        if (owned_.load()) {
            if (haveOriginal_)
                ::tcsetattr(fd_, TCSANOW, &original_);
            ::ioctl(fd_, TIOCNXCL);
            ::close(fd_);
        }
        if (rxAbortFd_ >= 0)
            ::close(rxAbortFd_);
        if (txAbortFd_ >= 0)
            ::close(txAbortFd_);
    }

    bool valid() const { return rxAbortFd_ >= 0 && txAbortFd_ >= 0; }

    // For a descriptor the caller opened: whether the number still names the
    // file it named when adopted (the caller may have closed it and opened
    // another under the same number).
    bool sameFile() const {
        struct stat now {};
        return ::fstat(fd_, &now) == 0 && now.st_dev == identity_.st_dev && now.st_ino == identity_.st_ino &&
               now.st_rdev == identity_.st_rdev;
    }
    void noteIdentity() { ::fstat(fd_, &identity_); }
    bool owned() const { return owned_.load(); }
    void setOwnsDescriptor(bool owns) override { owned_.store(owns); }

    void keepOriginal(const termios &t) {
        original_ = t;
        haveOriginal_ = true;
    }

    bool getSettings(LineSettings &out) override {
        termios t{};
        if (::tcgetattr(fd_, &t) != 0)
            return false;
        std::lock_guard<std::mutex> guard(lock_);
        out = shadow_;
        out.baudRate = RateOfSpeed(cfgetospeed(&t));
        out.outxCtsFlow = (t.c_cflag & CRTSCTS) != 0;
        return true;
    }

    // The port's speed now (0 when it cannot be read).
    uint32_t speed() const {
        termios t{};
        return ::tcgetattr(fd_, &t) == 0 ? RateOfSpeed(cfgetospeed(&t)) : 0;
    }

    bool setSettings(const LineSettings &s) override {
        const speed_t speed = SpeedConstant(s.baudRate);
        if (speed == 0) {
            errno = EINVAL;
            return false;
        }
        termios t{};
        if (::tcgetattr(fd_, &t) != 0)
            return false;
        cfmakeraw(&t);
        t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
        t.c_cflag |= CS8 | CLOCAL | CREAD;
        // One termios switch covers both directions of RTS/CTS flow control;
        // it follows CTS output flow control. RTS handshaking alone (input flow
        // control) is left to the line being raised: with the switch on, a
        // port with nothing attached (CTS off) would hold back every write.
        if (s.outxCtsFlow)
            t.c_cflag |= CRTSCTS;
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        cfsetispeed(&t, speed);
        cfsetospeed(&t, speed);
        if (::tcsetattr(fd_, TCSANOW, &t) != 0)
            return false;
        // Modem lines: devices without them (pseudo-terminals) refuse these,
        // which leaves nothing to set.
        escape(s.dtrControl == DtrControl::Disable ? ModemLine::ClearDtr : ModemLine::SetDtr);
        if (s.rtsControl != RtsControl::Handshake)
            escape(s.rtsControl == RtsControl::Disable ? ModemLine::ClearRts : ModemLine::SetRts);
        else if (!s.outxCtsFlow)
            escape(ModemLine::SetRts);
        std::lock_guard<std::mutex> guard(lock_);
        shadow_ = s;
        return true;
    }

    void setTimeouts(const Timeouts &t) override {
        std::lock_guard<std::mutex> guard(lock_);
        timeouts_ = t;
    }

    Timeouts timeouts() const override {
        std::lock_guard<std::mutex> guard(lock_);
        return timeouts_;
    }

    IoResult read(uint8_t *buf, size_t n, int stopFd, int maxWaitMs) override {
        IoResult result;
        if (n == 0)
            return result;
        const Timeouts t = timeouts();
        const uint64_t generation = rxGeneration_.load();
        const bool noWait =
            t.readInterval == Timeouts::kNoWait && t.readTotalMultiplier == 0 && t.readTotalConstant == 0;
        const bool hasTotal = t.readTotalMultiplier != 0 || t.readTotalConstant != 0;
        const bool hasInterval = t.readInterval != 0 && t.readInterval != Timeouts::kNoWait;
        const Clock::time_point start = Clock::now();
        const Clock::time_point totalDeadline =
            start + std::chrono::milliseconds(uint64_t{t.readTotalMultiplier} * n + t.readTotalConstant);
        const Clock::time_point callerDeadline =
            start + std::chrono::milliseconds(maxWaitMs < 0 ? 0 : maxWaitMs);
        Clock::time_point lastByte = start;
        bool hungUp = false;
        const std::chrono::microseconds lineEndGap = LineEndGap(speed());

        for (;;) {
            const ssize_t r = ::read(fd_, buf + result.count, n - result.count);
            if (r > 0) {
                result.count += static_cast<size_t>(r);
                lastByte = Clock::now();
                if (result.count == n)
                    return result;
                continue;
            }
            if (r < 0 && errno == EINTR)
                continue;
            // In raw mode with no minimum count, "nothing there" reads as 0
            // bytes or EAGAIN; a hang-up shows as an error or as a poll
            // event with nothing to read.
            if ((r < 0 && errno != EAGAIN) || hungUp) {
                // Bytes that came before the failure are delivered first;
                // the failure shows on the next read.
                if (result.count == 0) {
                    result.status = IoStatus::Failed;
                    result.error = r < 0 && errno != EAGAIN ? errno : EIO;
                }
                return result;
            }
            if (noWait)
                return result;

            // The earliest of the deadlines that apply; none: wait for ever.
            std::optional<Clock::time_point> until;
            const auto sooner = [&](Clock::time_point t) { until = until ? std::min(*until, t) : t; };
            if (hasTotal)
                sooner(totalDeadline);
            else if (maxWaitMs >= 0)
                sooner(callerDeadline);
            if (hasInterval && result.count > 0)
                sooner(lastByte + std::chrono::milliseconds(t.readInterval));
            if (t.readEndsAtLineEnd && result.count > 0 && EndsLine(buf[result.count - 1]))
                sooner(lastByte + lineEndGap);
            timespec left{};
            if (until) {
                const auto ns =
                    std::chrono::duration_cast<std::chrono::nanoseconds>(*until - Clock::now()).count();
                if (ns <= 0)
                    return result;
                left.tv_sec = static_cast<time_t>(ns / 1000000000);
                left.tv_nsec = static_cast<long>(ns % 1000000000);
            }

            pollfd fds[3] = {{fd_, POLLIN, 0}, {rxAbortFd_, POLLIN, 0}, {stopFd, POLLIN, 0}};
            const int pr = ::ppoll(fds, stopFd >= 0 ? 3 : 2, until ? &left : nullptr, nullptr);
            if (pr < 0) {
                if (errno == EINTR)
                    continue;
                result.status = IoStatus::Failed;
                result.error = errno;
                return result;
            }
            if (stopFd >= 0 && (fds[2].revents & POLLIN)) {
                result.status = IoStatus::Stopped;
                return result;
            }
            if (fds[1].revents & POLLIN) {
                DrainEventFd(rxAbortFd_);
                if (rxGeneration_.load() != generation) {
                    result.status = IoStatus::Aborted;
                    return result;
                }
            }
            if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))
                hungUp = true;  // read what is left, then report the failure
        }
    }

    IoResult write(const uint8_t *buf, size_t n, int stopFd) override {
        IoResult result;
        const Timeouts t = timeouts();
        const uint64_t generation = txGeneration_.load();
        const bool hasTotal = t.writeTotalMultiplier != 0 || t.writeTotalConstant != 0;
        const Clock::time_point deadline =
            Clock::now() +
            std::chrono::milliseconds(uint64_t{t.writeTotalMultiplier} * n + t.writeTotalConstant);
        while (result.count < n) {
            // A pending abort or stop takes effect before more bytes go out.
            if (stopFd >= 0 && Readable(stopFd)) {
                result.status = IoStatus::Stopped;
                return result;
            }
            const ssize_t w = ::write(fd_, buf + result.count, n - result.count);
            if (w > 0) {
                result.count += static_cast<size_t>(w);
                continue;
            }
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0 && errno != EAGAIN) {
                result.status = IoStatus::Failed;
                result.error = errno;
                return result;
            }
            const int wait = hasTotal ? MillisLeft(deadline) : -1;
            if (wait == 0)
                return result;  // timed out: fewer bytes written
            pollfd fds[3] = {{fd_, POLLOUT, 0}, {txAbortFd_, POLLIN, 0}, {stopFd, POLLIN, 0}};
            const int pr = ::poll(fds, stopFd >= 0 ? 3 : 2, wait);
            if (pr < 0 && errno != EINTR) {
                result.status = IoStatus::Failed;
                result.error = errno;
                return result;
            }
            if (pr <= 0)
                continue;
            if (stopFd >= 0 && (fds[2].revents & POLLIN)) {
                result.status = IoStatus::Stopped;
                return result;
            }
            if (fds[1].revents & POLLIN) {
                DrainEventFd(txAbortFd_);
                if (txGeneration_.load() != generation) {
                    result.status = IoStatus::Aborted;
                    return result;
                }
            }
            if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
                result.status = IoStatus::Failed;
                result.error = EIO;
                return result;
            }
        }
        return result;
    }

    bool purge(unsigned flags) override {
        if (flags & kPurgeTxAbort) {
            ++txGeneration_;
            Signal(txAbortFd_);
        }
        if (flags & kPurgeRxAbort) {
            ++rxGeneration_;
            Signal(rxAbortFd_);
        }
        bool ok = true;
        const bool tx = flags & kPurgeTxClear, rx = flags & kPurgeRxClear;
        if (tx || rx)
            ok = ::tcflush(fd_, tx && rx ? TCIOFLUSH : tx ? TCOFLUSH : TCIFLUSH) == 0;
        return ok;
    }

    bool clearBreak() override { return ::ioctl(fd_, TIOCCBRK) == 0; }

    bool escape(ModemLine line) override {
        int bits = (line == ModemLine::SetDtr || line == ModemLine::ClearDtr) ? TIOCM_DTR : TIOCM_RTS;
        const bool set = line == ModemLine::SetDtr || line == ModemLine::SetRts;
        return ::ioctl(fd_, set ? TIOCMBIS : TIOCMBIC, &bits) == 0;
    }

    bool modemStatus(uint32_t &out) override {
        int bits = 0;
        if (::ioctl(fd_, TIOCMGET, &bits) != 0)
            return false;
        out = ((bits & TIOCM_CTS) ? kMsCts : 0) | ((bits & TIOCM_DSR) ? kMsDsr : 0) |
              ((bits & TIOCM_RNG) ? kMsRing : 0) | ((bits & TIOCM_CAR) ? kMsRlsd : 0);
        return true;
    }

    bool outputQueue(uint32_t &bytes) override {
        int queued = 0;
        if (::ioctl(fd_, TIOCOUTQ, &queued) != 0)
            return false;
        bytes = queued < 0 ? 0 : static_cast<uint32_t>(queued);
        return true;
    }

    bool takeLineErrors(uint32_t &ceBits) override {
        ceBits = 0;
        serial_icounter_struct counts{};
        if (::ioctl(fd_, TIOCGICOUNT, &counts) != 0)
            return false;
        std::lock_guard<std::mutex> guard(lock_);
        if (haveCounts_) {
            if (counts.frame != lastCounts_.frame)
                ceBits |= CE_FRAME;
            if (counts.overrun != lastCounts_.overrun)
                ceBits |= CE_OVERRUN;
            if (counts.parity != lastCounts_.parity)
                ceBits |= CE_RXPARITY;
            if (counts.buf_overrun != lastCounts_.buf_overrun)
                ceBits |= CE_RXOVER;
        }
        lastCounts_ = counts;
        haveCounts_ = true;
        return true;
    }

private:
    const int fd_;
    std::atomic<bool> owned_;
    termios original_{};
    bool haveOriginal_ = false;
    int rxAbortFd_ = -1;
    int txAbortFd_ = -1;
    // A purge abandons only the operations pending when it happens: each
    // operation remembers the generation it started in.
    std::atomic<uint64_t> rxGeneration_{0};
    std::atomic<uint64_t> txGeneration_{0};
    mutable std::mutex lock_;
    Timeouts timeouts_;
    LineSettings shadow_;
    serial_icounter_struct lastCounts_{};
    bool haveCounts_ = false;
    struct stat identity_ {};
};

struct Registry {
    std::mutex lock;
    std::unordered_map<int, std::shared_ptr<Port>> ports;
};

// Never destroyed: probe and engine threads may still use ports while the
// process exits.
Registry &Ports() {
    static Registry *registry = new Registry;
    return *registry;
}

// Reads and writes honour their time-outs only on a non-blocking descriptor.
void EnsureNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK))
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

OpenError ClassifyOpenError(int err) {
    switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return OpenError::NotFound;
    case EACCES:
    case EPERM:
        return OpenError::AccessDenied;
    case EBUSY:
    case EWOULDBLOCK:
        return OpenError::Busy;
    default:
        return OpenError::Other;
    }
}

}  // namespace

unsigned SpeedConstant(uint32_t rate) {
    for (const SpeedEntry &e : kSpeeds)
        if (e.rate == rate)
            return e.constant;
    return 0;
}

OpenResult OpenPort(const std::string &path) {
    OpenResult result;
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        result.sysError = errno;
        result.error = ClassifyOpenError(errno);
        Trace("open %s failed: errno %d", path.c_str(), result.sysError);
        return result;
    }
    auto fail = [&](int err) {
        ::close(fd);
        result.sysError = err;
        result.error = ClassifyOpenError(err);
        Trace("open %s refused: errno %d", path.c_str(), err);
        return result;
    };
    // Both an advisory lock (honoured by other careful programs, and by root)
    // and the terminal's exclusive mode (refuses other opens by non-root).
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return fail(errno == EWOULDBLOCK ? EBUSY : errno);
    termios original{};
    if (::tcgetattr(fd, &original) != 0)
        return fail(errno == ENOTTY ? ENODEV : errno);
    if (::ioctl(fd, TIOCEXCL) != 0)
        return fail(errno);
    auto port = std::make_shared<TermiosPort>(fd, true);
    if (!port->valid()) {
        result.sysError = EMFILE;
        result.error = OpenError::Other;
        return result;  // the port owns the descriptor and closes it
    }
    port->keepOriginal(original);
    termios raw = original;
    cfmakeraw(&raw);
    raw.c_cflag |= CLOCAL | CREAD;
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &raw) != 0) {
        result.sysError = errno;
        result.error = OpenError::Other;
        return result;  // the port's destructor restores and closes
    }
    RegisterPort(fd, std::move(port));
    result.handle = fd;
    Trace("open %s -> %d", path.c_str(), fd);
    return result;
}

void RegisterPort(int handle, std::shared_ptr<Port> port) {
    Registry &r = Ports();
    std::lock_guard<std::mutex> guard(r.lock);
    std::shared_ptr<Port> &entry = r.ports[handle];
    if (entry && entry != port) {
        // The number is the new port's now: the stale entry must not close it.
        Trace("stale port entry %d dropped", handle);
        entry->setOwnsDescriptor(false);
    }
    entry = std::move(port);
}

std::shared_ptr<Port> FindPort(int handle) {
    if (handle < 0)
        return nullptr;
    Registry &r = Ports();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.ports.find(handle);
    if (it != r.ports.end()) {
        const auto *adopted = dynamic_cast<const TermiosPort *>(it->second.get());
        if (adopted == nullptr || adopted->owned())
            return it->second;
        if (adopted->sameFile()) {
            EnsureNonBlocking(handle);  // the number may name a fresh open of the same device
            return it->second;
        }
        r.ports.erase(it);  // a new file under an old number: adopt it afresh
    }
    if (::fcntl(handle, F_GETFD) < 0 || !::isatty(handle))
        return nullptr;
    // A terminal opened by the caller: usable, not owned.
    EnsureNonBlocking(handle);
    auto port = std::make_shared<TermiosPort>(handle, false);
    if (!port->valid())
        return nullptr;
    port->noteIdentity();
    r.ports[handle] = port;
    return port;
}

bool ClosePort(int handle) {
    std::shared_ptr<Port> port;
    {
        Registry &r = Ports();
        std::lock_guard<std::mutex> guard(r.lock);
        auto it = r.ports.find(handle);
        if (it == r.ports.end())
            return false;
        port = std::move(it->second);
        r.ports.erase(it);
    }
    // Wake anything still waiting on it; the last reference closes it.
    port->purge(kPurgeTxAbort | kPurgeRxAbort);
    Trace("close %d", handle);
    return true;
}

namespace {

// Takes the port's entry out of the registry when the number still names it.
void Unregister(int handle, const std::shared_ptr<Port> &port) {
    std::shared_ptr<Port> entry;
    Registry &r = Ports();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.ports.find(handle);
    if (it != r.ports.end() && it->second == port) {
        entry = std::move(it->second);
        r.ports.erase(it);
    }
}

}  // namespace

void CloseDescriptor(int handle, const std::shared_ptr<Port> &port) {
    if (!port)
        return;
    Unregister(handle, port);
    port->setOwnsDescriptor(true);
    port->purge(kPurgeTxAbort | kPurgeRxAbort);
    Trace("close %d", handle);
}

void ReleasePort(int handle, const std::shared_ptr<Port> &port) {
    if (!port)
        return;
    port->setOwnsDescriptor(false);
    // A termios port stays under its number, unowned, with its settings and
    // time-outs: the caller's next use of the number finds it as long as the
    // number names the same file (FindPort checks), and a new file under the
    // number is adopted afresh.
    if (auto *termios = dynamic_cast<TermiosPort *>(port.get()))
        termios->noteIdentity();
    else
        Unregister(handle, port);
    Trace("handed over %d", handle);
}

}  // namespace vln
