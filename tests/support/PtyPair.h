// A pseudo-terminal pair standing in for a serial port: the library opens the
// slave by its path as it opens a real device; the test plays the phone on the
// master side.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

class PtyPair {
public:
    PtyPair() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            throw std::runtime_error("no pseudo-terminal");
        char name[128];
        if (::ptsname_r(master_, name, sizeof name) != 0)
            throw std::runtime_error("ptsname");
        path_ = name;
        // Raw on the slave side before anyone opens it, so that bytes the
        // test writes early are not echoed back.
        const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios t{};
        ::tcgetattr(slave, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave, TCSANOW, &t);
        ::close(slave);
    }
    ~PtyPair() { closeMaster(); }
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    const std::string &path() const { return path_; }
    int master() const { return master_; }

    // The phone hangs up: reads on the slave give EIO.
    void closeMaster() {
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }

    void write(const std::string &bytes) const {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t w = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (w < 0)
                throw std::runtime_error("write to master failed");
            done += static_cast<size_t>(w);
        }
    }

    // Reads until `count` bytes arrived or the deadline passed.
    std::string read(size_t count, std::chrono::milliseconds within = std::chrono::seconds(5)) const {
        std::string out;
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (out.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                break;
            char buf[65536];
            const ssize_t r = ::read(master_, buf, std::min(sizeof buf, count - out.size()));
            if (r <= 0)
                break;
            out.append(buf, static_cast<size_t>(r));
        }
        return out;
    }

    // Whatever arrives until the line has been quiet for `quiet`.
    std::string readQuiet(std::chrono::milliseconds quiet = std::chrono::milliseconds(200)) const {
        std::string out;
        for (;;) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0)
                return out;
            char buf[4096];
            const ssize_t r = ::read(master_, buf, sizeof buf);
            if (r <= 0)
                return out;
            out.append(buf, static_cast<size_t>(r));
        }
    }

private:
    int master_ = -1;
    std::string path_;
};

// Bytes still waiting to be read on a descriptor.
inline int PendingInput(int fd) {
    int n = -1;
    ::ioctl(fd, FIONREAD, &n);
    return n;
}

// Polls a condition until it holds or the deadline passes.
template <typename Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds within = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        ::usleep(2000);
    }
    return true;
}
