// Feeds arbitrary phone bytes to ModemRecvTimeout through a scripted port,
// unit after unit, with a buffer of exactly the size the caller gives.

#include "Port.h"
#include "VLNDetect.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// A scripted port that hands out the fuzz input. Each read copies at most n of the remaining
// bytes. Once the input is used up, read reports Failed so that the receive call ends instead of
// waiting. Writes claim every byte, and modem-line calls report failure.
class BytesPort final : public vln::Port {
public:
    const uint8_t *data = nullptr;
    size_t left = 0;

    bool getSettings(vln::LineSettings &out) override {
        out = {};
        return true;
    }
    bool setSettings(const vln::LineSettings &) override { return true; }
    void setTimeouts(const vln::Timeouts &) override {}
    vln::Timeouts timeouts() const override { return {}; }
    vln::IoResult read(uint8_t *buf, size_t n, int, int) override {
        vln::IoResult r;
        if (left == 0) {
            r.status = vln::IoStatus::Failed;  // the line is gone: the call ends
            return r;
        }
        r.count = std::min(n, left);
        std::memcpy(buf, data, r.count);
        data += r.count;
        left -= r.count;
        return r;
    }
    vln::IoResult write(const uint8_t *, size_t n, int) override {
        vln::IoResult r;
        r.count = n;
        return r;
    }
    bool purge(unsigned) override { return true; }
    bool escape(vln::ModemLine) override { return false; }
    bool modemStatus(uint32_t &) override { return false; }
    bool outputQueue(uint32_t &b) override {
        b = 0;
        return true;
    }
    bool takeLineErrors(uint32_t &b) override {
        b = 0;
        return true;
    }
};

struct Fixture {
    // The eventfd supplies a real descriptor number that no other file holds, so the scripted port
    // can be registered under it and ModemRecvTimeout finds it by that number.
    int handle = ::eventfd(0, EFD_CLOEXEC);
    std::shared_ptr<BytesPort> port = std::make_shared<BytesPort>();
    Fixture() { vln::RegisterPort(handle, port); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The fixture is built once and reused for every input; only the port's data and left are
    // reset each time.
    static Fixture fixture;
    if (size < 1)
        return 0;
    // The buffer size runs from 4 to 203 and is taken from the first byte. For example, data[0] =
    // 250 gives 4 + 250 % 200 = 54.
    const int bufferSize = 4 + data[0] % 200;
    fixture.port->data = data + 1;
    fixture.port->left = size - 1;
    // The guard bounds the loop in case calls keep returning without consuming input.
    for (int guard = 0; guard < 100000; ++guard) {
        std::vector<uint8_t> buffer(static_cast<size_t>(bufferSize));
        int length = -1;
        const ModemResult r = ModemRecvTimeout(fixture.handle, buffer.data(), bufferSize, &length, 1000);
        if (r == MR_LINE) {
            // A line must be NUL-terminated inside the buffer, with a length equal to its strlen.
            // Frames may fill the buffer exactly.
            if (length < 0 || length >= bufferSize ||
                std::strlen(reinterpret_cast<char *>(buffer.data())) != static_cast<size_t>(length))
                std::abort();
        } else if (r == MR_REPLY_FRAME || r == MR_DATA_FRAME) {
            if (length < 0 || length > bufferSize)
                std::abort();
        } else if (fixture.port->left == 0) {
            // Other results only end the run once the input is used up; otherwise the loop keeps
            // receiving.
            break;
        }
    }
    return 0;
}
