// The port layer: the operations the engine, the modem exchange and the probes
// perform on a serial port, behind an interface whose main form works on a
// termios device (TermiosPort). Tests put a scripted port behind a handle where
// a pseudo-terminal cannot show a behaviour (it has no modem lines).
//
// Every port lives in a registry keyed by its handle (a file descriptor). The
// registry holds one reference; threads that use a port hold their own, so a
// port closed by one thread stays valid (and its descriptor is not reused)
// until the last user lets go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vln {

// Line settings (the serial line's control record). Byte format is always
// 8 data bits, no parity, one stop bit.
enum class DtrControl : uint8_t { Disable = 0, Enable = 1, Handshake = 2 };
enum class RtsControl : uint8_t { Disable = 0, Enable = 1, Handshake = 2, Toggle = 3 };

struct LineSettings {
    uint32_t baudRate = 9600;
    bool outxCtsFlow = false;
    // No Linux form: kept so that what was set can be read back.
    bool outxDsrFlow = false;
    DtrControl dtrControl = DtrControl::Enable;
    RtsControl rtsControl = RtsControl::Enable;
};

// Read and write time-outs in milliseconds, with the meaning the probes and
// the engine expect:
// - interval: longest gap between two bytes once one has arrived (0: unused);
// - total = multiplier * requested bytes + constant (both 0: no total limit);
// - interval == kNoWait with both read totals 0: return at once with what is there.
struct Timeouts {
    static constexpr uint32_t kNoWait = 0xFFFFFFFFu;
    uint32_t readInterval = 0;
    uint32_t readTotalMultiplier = 0;
    uint32_t readTotalConstant = 0;
    uint32_t writeTotalMultiplier = 0;
    uint32_t writeTotalConstant = 0;
    // A read also ends once the bytes read so far end with a line end (CR or
    // LF) and nothing more arrives within a few character times at the
    // port's speed: a reply reaches its reader as soon as it has ended, while
    // bursts that do not end a line still follow the interval.
    bool readEndsAtLineEnd = false;
};

enum class IoStatus {
    Ok,       // finished normally (a read may have timed out with fewer bytes)
    Aborted,  // a purge abandoned the operation
    Stopped,  // the caller's stop descriptor became readable
    Failed,   // the device failed (a hang-up included)
};

struct IoResult {
    IoStatus status = IoStatus::Ok;
    size_t count = 0;
    int error = 0;  // errno of a failure
};

// Purge flags.
constexpr unsigned kPurgeTxAbort = 1, kPurgeRxAbort = 2, kPurgeTxClear = 4, kPurgeRxClear = 8;

// Modem status bits.
constexpr uint32_t kMsCts = 0x10, kMsDsr = 0x20, kMsRing = 0x40, kMsRlsd = 0x80;

enum class ModemLine { SetDtr, ClearDtr, SetRts, ClearRts };

class Port {
public:
    virtual ~Port() = default;

    virtual bool getSettings(LineSettings &out) = 0;
    virtual bool setSettings(const LineSettings &settings) = 0;
    virtual void setTimeouts(const Timeouts &t) = 0;
    virtual Timeouts timeouts() const = 0;

    // Reads up to n bytes honouring the time-outs. stopFd (or -1) is a
    // descriptor that, once readable, ends the wait with Stopped. maxWaitMs
    // (or -1) bounds the wait further when the time-outs set no total limit.
    virtual IoResult read(uint8_t *buf, size_t n, int stopFd, int maxWaitMs = -1) = 0;
    // Writes all n bytes unless stopped, aborted by a purge, timed out by the
    // write time-outs or failed; count says how many left.
    virtual IoResult write(const uint8_t *buf, size_t n, int stopFd) = 0;

    virtual bool purge(unsigned flags) = 0;
    // Ends a break condition on the line; devices without one have nothing to end.
    virtual bool clearBreak() { return true; }
    virtual bool escape(ModemLine line) = 0;
    virtual bool modemStatus(uint32_t &bits) = 0;
    // Bytes the driver still holds for output.
    virtual bool outputQueue(uint32_t &bytes) = 0;
    // Line errors (CE_* bits) seen since the last call.
    virtual bool takeLineErrors(uint32_t &ceBits) = 0;
    // Whether the last reference closes the descriptor (termios ports; a
    // scripted port has none to close).
    virtual void setOwnsDescriptor(bool owns) { (void)owns; }
};

enum class OpenError { None, NotFound, Busy, AccessDenied, Other };

struct OpenResult {
    int handle = -1;
    OpenError error = OpenError::None;
    int sysError = 0;  // errno of the failure
};

// Opens a serial device exclusively (TIOCEXCL and flock), in raw mode, and
// registers it. The original terminal settings come back when it is closed.
OpenResult OpenPort(const std::string &path);

// Registers a port under a handle (tests put scripted ports here). The handle
// must be unique among open ports; the registry keeps the port alive. An entry
// already under that number is stale (its descriptor was closed elsewhere and
// the number given out again): it is dropped without closing anything.
void RegisterPort(int handle, std::shared_ptr<Port> port);

// The port behind a handle. A descriptor that was opened elsewhere is adopted
// as a termios port that the library does not own (it will not close it).
std::shared_ptr<Port> FindPort(int handle);

// Removes the port from the registry; the device is closed once no thread
// uses it any more. Returns false for an unknown handle.
bool ClosePort(int handle);

// Closes this port whoever opened its descriptor (the library or the caller):
// its registry entry goes, and the last reference closes the descriptor.
void CloseDescriptor(int handle, const std::shared_ptr<Port> &port);

// Hands the port over to the caller: nothing the library holds will close the
// descriptor or restore its settings any more. The caller's next uses of the
// number find the port with its settings and time-outs while the number names
// the same file; a new file under the number is adopted afresh as the caller's.
void ReleasePort(int handle, const std::shared_ptr<Port> &port);

// Standard speed of a rate, 0 if the rate is not one termios knows.
unsigned SpeedConstant(uint32_t rate);

}  // namespace vln
