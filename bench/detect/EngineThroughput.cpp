// Engine throughput over a pseudo-terminal, beside the same pseudo-terminal
// pair copied with plain read/write (the limit the engine can approach).
//
//   send:    Comm_Send in 4 KiB blocks -> bytes read on the master side
//   receive: bytes written on the master side -> the receive callback
//
// Usage: bench_engine_throughput [MiB]   (default 16)

#include "Port.h"
#include "tests/support/PtyPair.h"
#include "VLNDetect.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Bytes counted by CountBytes; it is atomic because main's wait loop reads it while receives are
// being counted.
std::atomic<uint64_t> gReceived{0};

int32_t CountBytes(const uint8_t *, uint32_t count) {
    gReceived += count;
    return 1;
}

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Reads `total` bytes from fd as fast as they come.
void Drain(int fd, uint64_t total) {
    // Stops early after 5 s without data or on a failed read, so a stalled transfer ends the
    // timing instead of hanging the run.
    std::vector<char> buf(65536);
    uint64_t got = 0;
    while (got < total) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0)
            break;
        const ssize_t r = ::read(fd, buf.data(), buf.size());
        if (r <= 0)
            break;
        got += static_cast<uint64_t>(r);
    }
}

// Repeats until all n bytes are out, carrying on after short writes; poll waits at most 5 s for
// room before each attempt.
void WriteAll(int fd, const char *data, size_t n) {
    while (n > 0) {
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 5000);
        const ssize_t w = ::write(fd, data, n);
        if (w > 0) {
            data += w;
            n -= static_cast<size_t>(w);
        }
    }
}

// With toMaster true it writes on the port's own descriptor and reads the master side, which is
// the send direction; false is the receive direction. The timing includes starting the reader
// thread.
double PlainCopy(PtyPair &pty, int slave, uint64_t total, bool toMaster) {
    const std::vector<char> block(4096, 'p');
    const auto start = Clock::now();
    std::thread reader([&] { Drain(toMaster ? pty.master() : slave, total); });
    for (uint64_t sent = 0; sent < total; sent += block.size())
        WriteAll(toMaster ? slave : pty.master(), block.data(), block.size());
    reader.join();
    return Seconds(start);
}

}  // namespace

int main(int argc, char **argv) {
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 16;
    // 16 MiB gives 16777216 bytes, a whole number of 4096-byte blocks, so the block loops send
    // exactly total.
    const uint64_t total = mib << 20;
    const std::vector<char> block(4096, 'e');

    PtyPair pty;
    const vln::OpenResult r = vln::OpenPort(pty.path());
    if (r.error != vln::OpenError::None) {
        std::fprintf(stderr, "cannot open %s\n", pty.path().c_str());
        return 1;
    }

    // Limits: the same pair, plain non-blocking read/write on the same descriptors.
    const double plainSend = PlainCopy(pty, r.handle, total, true);
    // Both plain copies run before Comm_Start, while nothing else reads or writes the port's
    // descriptor.
    const double plainRecv = PlainCopy(pty, r.handle, total, false);

    if (Comm_Start(r.handle, CountBytes, 0) != 1) {
        std::fprintf(stderr, "engine did not start\n");
        return 1;
    }
    auto start = Clock::now();
    std::thread drain([&] { Drain(pty.master(), total); });
    // The send time ends when Drain has read every byte on the master side, not when Comm_Send
    // returns.
    for (uint64_t sent = 0; sent < total; sent += block.size())
        Comm_Send(block.data(), static_cast<int>(block.size()));
    drain.join();
    const double engineSend = Seconds(start);

    start = Clock::now();
    std::thread feed([&] {
        for (uint64_t sent = 0; sent < total; sent += block.size())
            WriteAll(pty.master(), block.data(), block.size());
    });
    // Polls every 200 µs for up to 60 s; the receive time also includes waiting for the feeding
    // thread to finish.
    while (gReceived.load() < total && Seconds(start) < 60)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    feed.join();
    const double engineRecv = Seconds(start);
    Comm_Stop(1);

    const double m = static_cast<double>(mib);
    std::printf("%-10s %12s %12s %8s\n", "direction", "engine MB/s", "plain MB/s", "ratio");
    // The ratio is plain time over engine time: plain 0.5 s against engine 1.0 s prints 0.50,
    // meaning the engine runs at half the plain rate.
    std::printf("%-10s %12.1f %12.1f %8.2f\n", "send", m / engineSend, m / plainSend, plainSend / engineSend);
    std::printf("%-10s %12.1f %12.1f %8.2f\n", "receive", m / engineRecv, m / plainRecv,
                plainRecv / engineRecv);
    std::printf("(%llu MiB each way; a ratio of 1.00 means the engine moves bytes as fast as a plain copy)\n",
                static_cast<unsigned long long>(mib));
    return 0;
}
