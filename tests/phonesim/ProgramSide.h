// The program's end of the simulated phone's line, for tests: the device opened as a
// serial port would be (raw, non-blocking), with reads and writes bounded by deadlines.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>

namespace phonesim_test {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kDeadline{5000};

class ProgramSide {
public:
    explicit ProgramSide(const std::string &path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ >= 0) {
            struct termios t;
            if (::tcgetattr(fd_, &t) == 0) {
                ::cfmakeraw(&t);
                ::tcsetattr(fd_, TCSANOW, &t);
            }
        }
    }
    ~ProgramSide() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    ProgramSide(const ProgramSide &) = delete;
    ProgramSide &operator=(const ProgramSide &) = delete;

    bool Open() const { return fd_ >= 0; }
    int Fd() const { return fd_; }

    // Writes everything before the deadline; false when the line refused or stayed full.
    bool Send(const std::string &bytes, std::chrono::milliseconds limit = kDeadline) {
        auto end = Clock::now() + limit;
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t w = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (w > 0) {
                done += static_cast<size_t>(w);
                continue;
            }
            if (w < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            if (!WaitFor(POLLOUT, end))
                return false;
        }
        return true;
    }

    // Reads exactly n bytes, or what came before the deadline.
    std::string Read(size_t n, std::chrono::milliseconds limit = kDeadline) {
        auto end = Clock::now() + limit;
        std::string out;
        char buf[4096];
        while (out.size() < n) {
            size_t want = n - out.size() < sizeof buf ? n - out.size() : sizeof buf;
            ssize_t r = ::read(fd_, buf, want);
            if (r > 0) {
                out.append(buf, static_cast<size_t>(r));
                continue;
            }
            if (r == 0)
                break;  // the phone hung up
            if (errno != EAGAIN && errno != EINTR)
                break;
            if (!WaitFor(POLLIN, end))
                break;
        }
        return out;
    }

    // Reads until the bytes read end with `tail` (or the deadline).
    std::string ReadUntil(const std::string &tail, std::chrono::milliseconds limit = kDeadline) {
        auto end = Clock::now() + limit;
        std::string out;
        while (out.size() < tail.size() || out.compare(out.size() - tail.size(), tail.size(), tail) != 0) {
            char c;
            ssize_t r = ::read(fd_, &c, 1);
            if (r == 1) {
                out.push_back(c);
                continue;
            }
            if (r == 0)
                break;
            if (errno != EAGAIN && errno != EINTR)
                break;
            if (!WaitFor(POLLIN, end))
                break;
        }
        return out;
    }

    // Waits for the hang-up poll reports when the phone's side closes.
    bool WaitHangUp(std::chrono::milliseconds limit = kDeadline) {
        auto end = Clock::now() + limit;
        while (true) {
            struct pollfd p = {fd_, POLLIN, 0};
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
            if (left < 0)
                return false;
            if (::poll(&p, 1, left) > 0 && (p.revents & POLLHUP))
                return true;
            if (p.revents & POLLIN) {
                char buf[256];
                if (::read(fd_, buf, sizeof buf) == 0)
                    continue;  // end of file comes with POLLHUP
            }
        }
    }

private:
    bool WaitFor(short events, Clock::time_point end) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0)
            return false;
        struct pollfd p = {fd_, events, 0};
        int r = ::poll(&p, 1, static_cast<int>(left));
        return r > 0 && (p.revents & (events | POLLHUP | POLLERR));
    }

    int fd_ = -1;
};

// A reply frame of the phone's binary protocol: STX, length, D2 05 01, data, XOR of
// everything before it, ETX.
inline std::string ReplyFrame(const std::string &data) {
    std::string f = "\x02";
    f.push_back(static_cast<char>(3 + data.size()));
    f += "\xD2\x05\x01";
    f += data;
    unsigned char x = 0;
    for (char c : f)
        x ^= static_cast<unsigned char>(c);
    f.push_back(static_cast<char>(x));
    f.push_back('\x03');
    return f;
}

inline void Le16(std::string &s, unsigned v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}

inline void Le32(std::string &s, uint32_t v) {
    for (int k = 0; k < 4; ++k)
        s.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}

// Object data in the framed form: total - 4, 65537, then blocks (type, kind, length,
// bytes): the name in UTF-16 (ASCII names here), then the content.
inline std::string Framed(const std::string &asciiName, unsigned typeId, const std::string &content) {
    std::string name16;
    for (char c : asciiName)
        Le16(name16, static_cast<unsigned char>(c));
    std::string f;
    Le32(f, static_cast<uint32_t>(8 + 8 + name16.size() + 8 + content.size() - 4));
    Le32(f, 65537);
    Le16(f, 0);
    Le16(f, 0);
    Le32(f, static_cast<uint32_t>(name16.size()));
    f += name16;
    Le16(f, typeId);
    Le16(f, 1);
    Le32(f, static_cast<uint32_t>(content.size()));
    return f + content;
}

}  // namespace phonesim_test
