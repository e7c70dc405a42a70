// Fixtures for the detection tests: a phone played from a transcript table on
// a pseudo-terminal, a recorder of detection events, a fake sysfs tree.
#pragma once

#include "Detection.h"
#include "Discovery.h"
#include "tests/support/PtyPair.h"
#include "VLNDetect.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// A reply frame around its data: 02 L D2 05 01 data checksum 03.
inline std::string ReplyFrame(const std::string &data) {
    std::string f = "\x02";
    f += static_cast<char>(data.size() + 3);
    f += "\xD2\x05\x01";
    f += data;
    uint8_t x = 0;
    for (char c : f)
        x ^= static_cast<uint8_t>(c);
    f += static_cast<char>(x);
    f += '\x03';
    return f;
}

// The binary identification reply carrying a version text.
inline std::string IdentReply(const std::string &version) {
    return ReplyFrame(std::string("5X1\0", 4) + version + std::string(1, '\0'));
}

// The binary IMEI reply for a 15-digit IMEI.
inline std::string ImeiReply(const std::string &imei) {
    std::string data = "\xD7";
    for (int k = 0; k < 7; ++k)
        data += static_cast<char>((imei[2 * k] - '0') * 16 + (imei[2 * k + 1] - '0'));
    data += static_cast<char>(imei[14] - '0');
    return ReplyFrame(data);
}

inline const std::string kBinaryIdent("\x02\x04\xD2\x05\x00\x23\xF2\x03", 8);

// A phone that answers from a table. What the probe sends is cut into
// requests: a binary frame (02 L ... 03), an AT command up to its carriage
// return, or any other single byte. A request found in the table gets its
// next reply (the last one repeats); others get silence. The test keeps a
// descriptor of the terminal open so that the phone side sees no hang-up
// between the probe's passes.
class ScriptedPhone {
public:
    struct Exchange {
        std::string request;
        std::vector<std::string> replies;
    };

    explicit ScriptedPhone(std::vector<Exchange> table, bool echo = false)
        : table_(std::move(table)), used_(table_.size(), 0), echo_(echo) {
        slave_ = ::open(pty_.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        thread_ = std::thread([this] { run(); });
    }
    ~ScriptedPhone() {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t r = ::write(stopFd_, &one, sizeof one);
        thread_.join();
        ::close(stopFd_);
        if (slave_ >= 0)
            ::close(slave_);
    }
    ScriptedPhone(const ScriptedPhone &) = delete;
    ScriptedPhone &operator=(const ScriptedPhone &) = delete;

    const std::string &path() const { return pty_.path(); }

    std::vector<std::string> heard() const {
        std::lock_guard<std::mutex> g(lock_);
        return heard_;
    }
    // Bytes the phone sends of its own accord (after a pause, say).
    void send(const std::string &bytes) const {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t w = ::write(pty_.master(), bytes.data() + done, bytes.size() - done);
            if (w <= 0)
                return;
            done += static_cast<size_t>(w);
        }
    }

    size_t timesHeard(const std::string &request) const {
        std::lock_guard<std::mutex> g(lock_);
        size_t n = 0;
        for (const std::string &h : heard_)
            n += h == request;
        return n;
    }

private:
    void run() {
        std::string pending;
        for (;;) {
            pollfd p[2] = {{pty_.master(), POLLIN, 0}, {stopFd_, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0 || (p[1].revents & POLLIN))
                return;
            char buf[1024];
            const ssize_t n = ::read(pty_.master(), buf, sizeof buf);
            if (n <= 0)
                continue;
            pending.append(buf, static_cast<size_t>(n));
            while (std::optional<std::string> request = next(pending))
                answer(*request);
        }
    }

    static std::optional<std::string> next(std::string &pending) {
        if (pending.empty())
            return std::nullopt;
        size_t length = 1;
        if (pending[0] == '\x02') {
            if (pending.size() < 2)
                return std::nullopt;
            length = static_cast<uint8_t>(pending[1]) + 4u;
            if (pending.size() < length)
                return std::nullopt;
        } else if (pending[0] == 'A') {
            const size_t cr = pending.find('\r');
            if (cr == std::string::npos)
                return std::nullopt;
            length = cr + 1;
        }
        std::string request = pending.substr(0, length);
        pending.erase(0, length);
        return request;
    }

    void answer(const std::string &request) {
        std::string reply;
        {
            std::lock_guard<std::mutex> g(lock_);
            heard_.push_back(request);
            if (echo_ && request[0] == 'A')
                reply = request;
            for (size_t i = 0; i < table_.size(); ++i) {
                if (table_[i].request != request || table_[i].replies.empty())
                    continue;
                const std::vector<std::string> &replies = table_[i].replies;
                reply += replies[std::min(used_[i], replies.size() - 1)];
                ++used_[i];
                break;
            }
        }
        send(reply);
    }

    PtyPair pty_;
    int slave_ = -1;
    int stopFd_ = -1;
    mutable std::mutex lock_;
    std::vector<Exchange> table_;     // guarded by lock_
    std::vector<size_t> used_;        // guarded by lock_
    std::vector<std::string> heard_;  // guarded by lock_
    bool echo_;
    std::thread thread_;
};

// What the record held at one event (the record itself lives only during
// the callback).
struct Seen {
    int event = -1;
    std::string displayName, devicePath;
    VLNPort handle = VLN_INVALID_PORT;
    uint32_t flags = 0, baud = 0, userValue = 0;
    std::optional<std::string> manufacturer, model, version, imei, imsi;
    int32_t kdobjValue = 0, pinState = 0, openError = 0;
    std::string frame;
};

// The event codes of a run, in order.
inline std::vector<int> Events(const std::vector<Seen> &seen) {
    std::vector<int> out;
    for (const Seen &s : seen)
        out.push_back(s.event);
    return out;
}

inline std::optional<std::string> Copy(const char *s) {
    return s ? std::optional<std::string>(s) : std::nullopt;
}

// Collects the events of the detection callback. Only one recorder is active
// at a time; `decide` gives the callback's answer.
class Recorder {
public:
    Recorder() { Active() = this; }
    ~Recorder() {
        std::lock_guard<std::mutex> g(Lock());
        Active() = nullptr;
    }

    std::function<int32_t(const Seen &)> decide = [](const Seen &) { return 0; };

    // Accepts the first phone ready and notes its open port.
    void acceptFirstReady(VLNPort &taken) {
        decide = [&taken](const Seen &s) {
            if (s.event != DE_PHONE_READY)
                return 0;
            taken = s.handle;
            return 1;
        };
    }

    static int32_t Callback(int32_t event, DetectedPhone *p) {
        Seen s;
        s.event = event;
        s.displayName = p->displayName ? p->displayName : "";
        s.devicePath = p->devicePath ? p->devicePath : "";
        s.handle = p->handle;
        s.flags = p->flags;
        s.baud = p->settings.baudRate;
        s.userValue = p->userValue;
        s.manufacturer = Copy(p->manufacturer);
        s.model = Copy(p->model);
        s.version = Copy(p->version);
        s.imei = Copy(p->imei);
        s.imsi = Copy(p->imsi);
        s.kdobjValue = p->kdobjValue;
        s.pinState = p->pinState;
        s.openError = p->openError;
        if (p->frame != nullptr)
            s.frame.assign(reinterpret_cast<const char *>(p->frame), static_cast<size_t>(p->frameLength));
        std::unique_lock<std::mutex> g(Lock());
        Recorder *r = Active();
        if (r == nullptr)
            return 0;
        r->seen_.push_back(s);
        r->changed_.notify_all();
        const auto decide = r->decide;
        g.unlock();
        return decide(s);
    }

    std::vector<Seen> seen() const {
        std::lock_guard<std::mutex> g(Lock());
        return seen_;
    }
    std::vector<Seen> seenOn(const std::string &path) const {
        std::vector<Seen> out;
        for (const Seen &s : seen())
            if (s.devicePath == path)
                out.push_back(s);
        return out;
    }
    std::vector<int> events(const std::string &path) const {
        std::vector<int> out;
        for (const Seen &s : seenOn(path))
            out.push_back(s.event);
        return out;
    }
    // Waits until some event, from the `from`-th on, satisfies the predicate.
    bool waitFor(const std::function<bool(const Seen &)> &pred,
                 std::chrono::milliseconds within = std::chrono::seconds(20), size_t from = 0) {
        std::unique_lock<std::mutex> g(Lock());
        return changed_.wait_for(g, within, [&] {
            for (size_t i = from; i < seen_.size(); ++i)
                if (pred(seen_[i]))
                    return true;
            return false;
        });
    }

private:
    static std::mutex &Lock() {
        static std::mutex m;
        return m;
    }
    static Recorder *&Active() {
        static Recorder *r = nullptr;
        return r;
    }
    std::vector<Seen> seen_;  // guarded by Lock()
    std::condition_variable changed_;
};

// A small sysfs tree (class/tty entries, their device links and drivers) and
// a device folder, in a temporary folder.
class FakeSysfs {
public:
    FakeSysfs() {
        char tmpl[] = "/tmp/phonora-sysfs-XXXXXX";
        root_ = ::mkdtemp(tmpl);
        std::filesystem::create_directories(root_ + "/sys/class/tty");
        std::filesystem::create_directories(root_ + "/dev");
    }
    ~FakeSysfs() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    FakeSysfs(const FakeSysfs &) = delete;
    FakeSysfs &operator=(const FakeSysfs &) = delete;

    // A terminal; with a driver it has a device behind it, with a type it is
    // a serial-core port. node: also make its device node.
    void addTty(const std::string &name, const std::string &driver, std::optional<int> type = {},
                bool node = true) {
        namespace fs = std::filesystem;
        const std::string entry = root_ + "/sys/class/tty/" + name;
        fs::create_directories(entry);
        if (!driver.empty()) {
            const std::string device = root_ + "/sys/devices/" + name + "-parent";
            const std::string drv = root_ + "/sys/bus/drivers/" + driver;
            fs::create_directories(device);
            fs::create_directories(drv);
            fs::create_directory_symlink(drv, device + "/driver");
            fs::create_directory_symlink(device, entry + "/device");
        }
        if (type)
            std::ofstream(entry + "/type") << *type << "\n";
        if (node)
            std::ofstream(dev(name));
    }
    std::string dev(const std::string &name) const { return root_ + "/dev/" + name; }

    vln::DiscoverySource source(std::string extraPorts = "") const {
        vln::DiscoverySource s;
        s.sysfsRoot = root_ + "/sys";
        s.devRoot = root_ + "/dev";
        s.extraPorts = std::move(extraPorts);
        return s;
    }

private:
    std::string root_;
};

// Detection runs over a fake sysfs tree and chosen extra ports; every run is
// stopped and its probes have ended before the next test.
class DetectionRunTest : public ::testing::Test {
protected:
    explicit DetectionRunTest(std::chrono::milliseconds rescan) : rescan_(rescan) {}
    void SetUp() override { vln::SetDeviceRescanPeriod(rescan_); }
    void TearDown() override {
        VLNDetectAsync_Stop();
        EXPECT_TRUE(vln::WaitForProbesToEnd(std::chrono::seconds(30)));
        vln::SetDiscoverySource(std::nullopt);
        vln::SetDeviceRescanPeriod(std::chrono::milliseconds(1000));
    }
    // Discovery sees the fake tree and these extra ports.
    void use(const std::vector<std::string> &extra) {
        std::string joined;
        for (const std::string &p : extra)
            joined += (joined.empty() ? "" : ":") + p;
        vln::SetDiscoverySource(tree.source(joined));
    }

    FakeSysfs tree;

private:
    std::chrono::milliseconds rescan_;
};
