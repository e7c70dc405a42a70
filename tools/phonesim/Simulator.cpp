// The serving side of the simulated phone: the pseudo-terminal, the serving thread,
// the pacing of both directions at the phone's line speed, the link, and the
// disappearing and reappearing of the phone.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "tools/phonesim/ObjectStore.h"
#include "tools/phonesim/PhoneEngine.h"
#include "tools/phonesim/PhoneSim.h"
#include "tools/phonesim/Text.h"
#include "tools/phonesim/Trace.h"

namespace phonesim {
namespace {

using Clock = std::chrono::steady_clock;

std::string Errno(const char *what) { return std::string(what) + ": " + std::strerror(errno); }

void CloseFd(int &fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Points `link` at `target` in one step (a new link renamed over the old one).
bool PointLink(const std::string &link, const std::string &target, std::string &error) {
    std::string tmp = link + ".new." + std::to_string(::getpid());
    ::unlink(tmp.c_str());
    if (::symlink(target.c_str(), tmp.c_str()) != 0) {
        error = Errno(("cannot create the link " + link).c_str());
        return false;
    }
    if (::rename(tmp.c_str(), link.c_str()) != 0) {
        error = Errno(("cannot place the link " + link).c_str());
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

void RemoveLink(const std::string &link) {
    struct stat st;
    if (!link.empty() && ::lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        ::unlink(link.c_str());
}

// The n-th made-up object of a long store: a JPEG-typed object of a few hundred
// bytes whose content tells which one it is.
StoredObject GeneratedObject(const std::string &category, int n) {
    char name[32];
    std::snprintf(name, sizeof name, "Picture %04d", n);
    StoredObject o;
    o.category = category;
    o.name = name;
    o.typeName = "JPEG";
    o.typeId = 104;
    const size_t size = 200 + static_cast<size_t>(n % 7) * 100;
    for (size_t k = 0; o.data.size() < size; ++k)
        o.data += name[k % std::strlen(name)];
    return o;
}

}  // namespace

struct Simulator::Impl {
    explicit Impl(Options o) : options(std::move(o)) {}

    Options options;
    ObjectStore store;
    Tracer tracer;
    std::unique_ptr<PhoneEngine> engine;

    // Shared with callers, under `mutex`.
    mutable std::mutex mutex;
    mutable std::condition_variable commandCv;
    std::vector<std::string> commands;
    std::vector<std::string> data;
    std::string devicePath;
    std::atomic<long> speed{115200};

    // Calls run on the serving thread.
    std::mutex requestMutex;
    std::condition_variable requestCv;
    std::deque<std::function<void()>> requests;
    uint64_t requestsDone = 0;
    uint64_t requestsPosted = 0;

    std::thread thread;
    bool running = false;  // written only by Start/Stop
    int wakeFd = -1;

    // Serving-thread state.
    int master = -1;
    int slaveHold = -1;
    bool stopRequested = false;
    bool stalled = false;
    std::optional<Clock::time_point> reappearAt;
    std::optional<Clock::time_point> drainUntil;  // a hang-up waiting for the program to read
    std::optional<Clock::time_point> emptySince;  // since when that wait found the queue empty
    double outCredit = 0;
    double inCredit = 0;
    Clock::time_point lastRefill = Clock::now();
    bool frontTraced = false;
    size_t frontOffset = 0;

    void Trace(const std::string &t) { tracer.Line(t); }

    void OnCommand(const std::string &line) {
        std::lock_guard<std::mutex> lock(mutex);
        commands.push_back(line);
        commandCv.notify_all();
    }

    bool OpenPty(std::string &error) {
        int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m < 0) {
            error = Errno("posix_openpt");
            return false;
        }
        char name[128];
        if (::grantpt(m) != 0 || ::unlockpt(m) != 0 || ::ptsname_r(m, name, sizeof name) != 0) {
            error = Errno("cannot set up the pseudo-terminal");
            ::close(m);
            return false;
        }
        ::fcntl(m, F_SETFL, ::fcntl(m, F_GETFL) | O_NONBLOCK);
        // Packet mode tells the phone when the program purges its queues: the part of a
        // data-mode abort that a pseudo-terminal carries (it has no DTR line).
        int packet = 1;
        if (::ioctl(m, TIOCPKT, &packet) != 0) {
            error = Errno("cannot set packet mode");
            ::close(m);
            return false;
        }
        // The phone keeps one descriptor of the device open: its line settings (raw, so the
        // program sees neither echo nor line editing) then last between the program's
        // openings, and the master side does not see a hang-up each time the program closes.
        int s = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (s < 0) {
            error = Errno("cannot open the pseudo-terminal's device");
            ::close(m);
            return false;
        }
        struct termios t;
        if (::tcgetattr(s, &t) == 0) {
            ::cfmakeraw(&t);
            ::cfsetspeed(&t, B115200);
            ::tcsetattr(s, TCSANOW, &t);
        }
        master = m;
        slaveHold = s;
        std::string path = name;
        if (!options.linkPath.empty() && !PointLink(options.linkPath, path, error)) {
            CloseFd(master);
            CloseFd(slaveHold);
            return false;
        }
        std::lock_guard<std::mutex> lock(mutex);
        devicePath = path;
        return true;
    }

    // The link and the path go first, so that a program that sees the hang-up already
    // finds the phone gone.
    void ClosePty() {
        RemoveLink(options.linkPath);
        {
            std::lock_guard<std::mutex> lock(mutex);
            devicePath.clear();
        }
        CloseFd(master);
        CloseFd(slaveHold);
    }

    bool DoDisappear() {
        if (master < 0)
            return false;
        ClosePty();
        engine->Output().clear();
        frontOffset = 0;
        frontTraced = false;
        stalled = false;
        Trace("** gone: the line is closed");
        return true;
    }

    bool DoReappear(std::string &error) {
        reappearAt.reset();
        if (master >= 0)
            return true;
        if (!OpenPty(error)) {
            Trace("** cannot come back: " + error);
            return false;
        }
        engine->PowerOn();
        speed = engine_speed_at_power_on();
        std::string path = DevicePathLocked();
        Trace("** back on " + path);
        if (options.onAppear)
            options.onAppear(path);
        return true;
    }

    long engine_speed_at_power_on() const { return options.baud > 0 ? options.baud : 115200; }

    std::string DevicePathLocked() const {
        std::lock_guard<std::mutex> lock(mutex);
        return devicePath;
    }

    // Runs `fn` on the serving thread and waits for it; directly when it does not run.
    void Run(const std::function<void()> &fn) {
        if (!running || std::this_thread::get_id() == thread.get_id()) {
            fn();
            return;
        }
        std::unique_lock<std::mutex> lock(requestMutex);
        uint64_t ticket = ++requestsPosted;
        requests.push_back(fn);
        uint64_t one = 1;
        ssize_t w = ::write(wakeFd, &one, sizeof one);
        (void)w;
        requestCv.wait(lock, [&] { return requestsDone >= ticket; });
    }

    void RunRequests() {
        uint64_t value;
        while (::read(wakeFd, &value, sizeof value) > 0) {
        }
        while (true) {
            std::function<void()> fn;
            {
                std::lock_guard<std::mutex> lock(requestMutex);
                if (requests.empty())
                    return;
                fn = std::move(requests.front());
                requests.pop_front();
            }
            fn();
            {
                std::lock_guard<std::mutex> lock(requestMutex);
                ++requestsDone;
            }
            requestCv.notify_all();
        }
    }

    // Bytes per second in each direction; 0: as fast as the pseudo-terminal goes.
    double Rate() const { return options.baud > 0 ? static_cast<double>(speed.load()) / 10.0 : 0.0; }

    void Refill(Clock::time_point now) {
        double rate = Rate();
        double dt = std::chrono::duration<double>(now - lastRefill).count();
        lastRefill = now;
        if (rate <= 0)
            return;
        // Short bursts only: a phone that was quiet does not get to send faster afterwards.
        double cap = std::max(2.0, rate * 0.02);
        outCredit = std::min(cap, outCredit + dt * rate);
        inCredit = std::min(cap, inCredit + dt * rate);
    }

    size_t PendingOutBytes() const {
        const auto &out = engine->Output();
        return out.empty() ? 0 : out.front().bytes.size() - frontOffset;
    }

    void ExecuteMarker(const OutItem &item) {
        switch (item.marker) {
        case Marker::Speed:
            speed = item.arg;
            Trace("** speed " + std::to_string(item.arg) + " bit/s");
            break;
        case Marker::Silence:
            Trace("** silent from here on");
            break;
        case Marker::Stall:
            stalled = true;
            Trace("** stalled: no more reading or writing");
            break;
        case Marker::HangUp:
            DoDisappear();
            if (options.reappearAfterMs >= 0) {
                reappearAt = Clock::now() + std::chrono::milliseconds(options.reappearAfterMs);
            }
            break;
        case Marker::None:
            break;
        }
    }

    // Before hanging up, the phone lets the program read what is already on its way, as
    // bytes already on a serial line would still arrive; a program that does not read gets
    // its hang-up after two seconds. (Closing the master discards unread input.)
    bool LineDrained() {
        // Bytes written to the master reach the device's input queue through the kernel's
        // buffer work; polling the device waits for that work, so the count below is whole.
        struct pollfd p = {slaveHold, POLLIN, 0};
        ::poll(&p, 1, 0);
        int queued = 0;
        if (::ioctl(slaveHold, TIOCINQ, &queued) != 0 || queued == 0) {
            // The device's queue also looks empty for a moment while the program reads it and
            // the kernel still holds bytes on their way: only a queue that stays empty is drained.
            Clock::time_point now = Clock::now();
            if (!emptySince)
                emptySince = now;
            if (now - *emptySince >= std::chrono::milliseconds(50)) {
                drainUntil.reset();
                emptySince.reset();
                return true;
            }
            if (!drainUntil)
                drainUntil = now + std::chrono::milliseconds(2000);
            return false;
        }
        emptySince.reset();
        if (!drainUntil)
            drainUntil = Clock::now() + std::chrono::milliseconds(2000);
        if (Clock::now() >= *drainUntil) {
            drainUntil.reset();
            return true;
        }
        return false;
    }

    // Writes what the pacing allows; runs markers whose bytes have all gone.
    void PumpOutput() {
        auto &out = engine->Output();
        double rate = Rate();
        while (!out.empty() && master >= 0 && !stalled) {
            OutItem &item = out.front();
            if (frontOffset < item.bytes.size()) {
                if (!frontTraced) {
                    Trace(item.note.empty() ? "-> " + text::Escape(item.bytes) : item.note);
                    frontTraced = true;
                }
                size_t n = item.bytes.size() - frontOffset;
                if (rate > 0)
                    n = std::min(n, static_cast<size_t>(outCredit));
                if (n == 0)
                    return;
                ssize_t w = ::write(master, item.bytes.data() + frontOffset, n);
                if (w < 0) {
                    if (errno != EAGAIN && errno != EINTR)
                        Trace(Errno("** write"));
                    return;
                }
                frontOffset += static_cast<size_t>(w);
                if (rate > 0)
                    outCredit -= static_cast<double>(w);
                if (frontOffset < item.bytes.size())
                    return;
            }
            if (item.marker == Marker::HangUp && !LineDrained())
                return;
            OutItem done = std::move(item);
            out.pop_front();
            frontOffset = 0;
            frontTraced = false;
            ExecuteMarker(done);
        }
    }

    // The program purged what it was reading: the rest of the object data the phone was
    // sending is abandoned and the transfer closes with NO CARRIER.
    void AbandonSending() {
        auto &out = engine->Output();
        if (out.empty() || !out.front().data)
            return;
        size_t dropped = 0;
        while (!out.empty() && out.front().data) {
            dropped += out.front().bytes.size() - frontOffset;
            out.pop_front();
            frontOffset = 0;
            frontTraced = false;
        }
        Trace("** the program purged its input: " + std::to_string(dropped) + " bytes of data abandoned");
        std::deque<OutItem> rest;
        rest.swap(out);
        engine->AbandonedSending();
        for (OutItem &item : rest)
            out.push_back(std::move(item));
    }

    void ReadInput() {
        // In packet mode every read starts with a status byte: 0 before data, else flags.
        char buf[4097];
        size_t want = sizeof buf - 1;
        double rate = Rate();
        if (rate > 0)
            want = std::min(want, static_cast<size_t>(inCredit));
        if (want == 0)
            return;
        ssize_t n = ::read(master, buf, want + 1);
        if (n <= 0)
            return;
        if (buf[0] != TIOCPKT_DATA) {
            if (buf[0] & TIOCPKT_FLUSHWRITE) {
                if (engine->ReceivingData())
                    DropPurgedInput();
                engine->ProgramPurgedOutput();
            }
            if (buf[0] & TIOCPKT_FLUSHREAD)
                AbandonSending();
            return;
        }
        size_t count = static_cast<size_t>(n) - 1;
        if (rate > 0)
            inCredit -= static_cast<double>(count);
        if (engine->Silent() || count == 0)
            return;
        engine->Feed(buf + 1, count);
    }

    // A purge of the program's output drops what its driver still held. A pseudo-terminal
    // has already moved those bytes to this side, where a real line would never have
    // carried them: the rest of abandoned object data is read and dropped here. (Only
    // then: a program that purges before a command sends it right after the purge.)
    void DropPurgedInput() {
        char buf[4097];
        size_t dropped = 0;
        while (true) {
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0)
                break;
            if (buf[0] == TIOCPKT_DATA)
                dropped += static_cast<size_t>(n) - 1;
        }
        if (dropped > 0)
            Trace("** " + std::to_string(dropped) + " bytes queued before the purge dropped");
    }

    static int MsUntil(double seconds) { return std::max(1, static_cast<int>(std::ceil(seconds * 1000.0))); }

    void Loop() {
        while (!stopRequested) {
            Clock::time_point now = Clock::now();
            Refill(now);
            double rate = Rate();
            int timeout = -1;
            auto shorten = [&timeout](int ms) { timeout = timeout < 0 ? ms : std::min(timeout, ms); };

            bool wantRead = master >= 0 && !stalled;
            bool wantWrite = master >= 0 && !stalled && PendingOutBytes() > 0;
            if (rate > 0) {
                double chunk = std::max(1.0, rate * 0.01);
                if (wantRead && inCredit < 1.0) {
                    wantRead = false;
                    shorten(MsUntil((1.0 - inCredit) / rate));
                }
                double need = std::min(static_cast<double>(PendingOutBytes()), chunk);
                if (wantWrite && outCredit < need) {
                    wantWrite = false;
                    shorten(MsUntil((need - outCredit) / rate));
                }
            }
            if (drainUntil)
                shorten(5);  // the queue level has no event of its own
            if (reappearAt) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*reappearAt - now).count();
                shorten(static_cast<int>(std::max<long long>(0, left)));
            }

            struct pollfd fds[2] = {{wakeFd, POLLIN, 0}, {master, 0, 0}};
            nfds_t count = 1;
            if (wantRead || wantWrite) {
                fds[1].events = static_cast<short>((wantRead ? POLLIN : 0) | (wantWrite ? POLLOUT : 0));
                count = 2;
            }
            int r = ::poll(fds, count, timeout);
            if (r < 0 && errno != EINTR) {
                Trace(Errno("** poll"));
                break;
            }
            if (fds[0].revents & POLLIN)
                RunRequests();
            if (stopRequested)
                break;
            if (reappearAt && Clock::now() >= *reappearAt) {
                std::string error;
                DoReappear(error);
            }
            Refill(Clock::now());
            if (count == 2 && master >= 0 && (fds[1].revents & POLLIN))
                ReadInput();
            PumpOutput();
        }
    }
};

Simulator::Simulator(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Simulator::~Simulator() { Stop(); }

bool Simulator::Start(std::string *error) {
    Impl &d = *impl_;
    if (d.running)
        return true;
    std::string why;
    auto fail = [&](const std::string &e) {
        if (error)
            *error = e;
        CloseFd(d.wakeFd);
        return false;
    };
    if (!d.options.linkPath.empty()) {
        struct stat st;
        if (::lstat(d.options.linkPath.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
            return fail(d.options.linkPath + " exists and is not a symbolic link");
        }
    }
    if (!d.tracer.Open(d.options.trace, d.options.traceSink, why))
        return fail(why);
    if (d.options.storageDir.empty()) {
        d.store.OpenBuiltIn(d.options.samples);
    } else if (!d.store.OpenFolder(d.options.storageDir, d.options.seedStorage, why)) {
        return fail(why);
    }
    for (int n = 1; n <= d.options.generatedObjects; ++n) {
        if (!d.store.Put(GeneratedObject(d.options.generatedCategory, n), why))
            return fail(why);
    }
    d.store.Announce(d.options.categories);
    d.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (d.wakeFd < 0)
        return fail(Errno("eventfd"));
    d.engine = std::make_unique<PhoneEngine>(
        d.options, d.store, [&d](const std::string &t) { d.Trace(t); },
        [&d](const std::string &c) { d.OnCommand(c); });
    d.engine->SetDataHook([&d](const std::string &bytes) {
        std::lock_guard<std::mutex> lock(d.mutex);
        d.data.push_back(bytes);
    });
    d.speed = d.engine_speed_at_power_on();
    if (!d.OpenPty(why))
        return fail(why);
    d.Trace("** serving " + d.DevicePathLocked() +
            (d.options.linkPath.empty() ? "" : " (link " + d.options.linkPath + ")"));
    d.stopRequested = false;
    d.lastRefill = Clock::now();
    d.running = true;
    d.thread = std::thread([&d] { d.Loop(); });
    return true;
}

void Simulator::Stop() {
    Impl &d = *impl_;
    if (d.running) {
        d.Run([&d] { d.stopRequested = true; });
        d.thread.join();
        d.running = false;
        d.Trace("** stopped");
    }
    d.ClosePty();
    CloseFd(d.wakeFd);
}

std::string Simulator::DevicePath() const { return impl_->DevicePathLocked(); }

const std::string &Simulator::LinkPath() const { return impl_->options.linkPath; }

bool Simulator::Present() const { return !impl_->DevicePathLocked().empty(); }

bool Simulator::Disappear() {
    Impl &d = *impl_;
    bool was = false;
    d.Run([&] {
        was = d.master >= 0 && d.engine && d.DoDisappear();
        d.reappearAt.reset();
    });
    return was;
}

bool Simulator::Reappear(std::string *error) {
    Impl &d = *impl_;
    if (!d.engine) {
        if (error)
            *error = "the simulator is not started";
        return false;
    }
    bool ok = false;
    std::string why;
    d.Run([&] { ok = d.DoReappear(why); });
    if (!ok && error)
        *error = why;
    return ok;
}

void Simulator::SetSilent(bool silent) {
    Impl &d = *impl_;
    if (!d.engine)
        return;
    d.Run([&] {
        d.engine->SetSilent(silent);
        if (silent) {
            d.engine->Output().clear();
            d.frontOffset = 0;
            d.frontTraced = false;
        } else {
            d.stalled = false;
        }
        d.Trace(silent ? "** silenced" : "** answering again");
    });
}

long Simulator::Speed() const { return impl_->speed.load(); }

std::vector<std::string> Simulator::ReceivedCommands() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->commands;
}

std::vector<std::string> Simulator::ReceivedData() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->data;
}

void Simulator::ClearReceivedCommands() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->commands.clear();
}

bool Simulator::WaitForCommand(const std::string &text, std::chrono::milliseconds timeout,
                               size_t count) const {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    return impl_->commandCv.wait_for(lock, timeout, [&] {
        size_t seen = 0;
        for (const std::string &c : impl_->commands) {
            if (c.find(text) != std::string::npos)
                ++seen;
        }
        return seen >= count;
    });
}

std::vector<StoredObject> Simulator::Objects() const { return impl_->store.All(); }

std::optional<StoredObject> Simulator::FindObject(const std::string &category,
                                                  const std::string &name) const {
    return impl_->store.Find(category, name);
}

bool Simulator::PutObject(const StoredObject &object, std::string *error) {
    std::string why;
    bool ok = impl_->store.Put(object, why);
    if (!ok && error)
        *error = why;
    return ok;
}

bool Simulator::RemoveObject(const std::string &name) { return impl_->store.Remove(name); }

}  // namespace phonesim
