// The program's AT command channel to the connected phone: the serial engine's
// reader thread appends what arrives to one receive ring (OnReceive); the one
// protocol operation running at a time reads reply lines, final results and
// raw object data from it, and sends through the engine.
//
// Threads: OnReceive runs on the engine's reader thread; every other call is
// made by the thread of the current operation, which holds the connection lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace phonora {

// An event built from a mutex and a condition variable, with manual or
// automatic reset.
class SignalEvent {
public:
    SignalEvent(bool autoReset, bool initiallySet) : autoReset_(autoReset), state_(initiallySet) {}
    void Set();
    void Reset();
    // True when the event was (or became) set within the time-out.
    bool Wait(int64_t timeoutMs);

private:
    friend class ReceiveRing;
    std::mutex lock_;
    std::condition_variable wakeUp_;
    const bool autoReset_;
    bool state_;
};

// The single receive buffer: 65536 bytes, one always free. One writer (the
// engine's reader thread) and one reader (the current operation).
class ReceiveRing {
public:
    static constexpr int32_t kCapacity = 65536;

    ReceiveRing() : data_(kCapacity) {}

    // Appends a chunk, waiting up to waitMs for room; false when it was dropped.
    bool Append(const uint8_t *bytes, uint32_t count, int64_t waitMs = 2000);
    // Takes up to count raw bytes; returns how many were taken.
    int32_t TakeBytes(uint8_t *out, int32_t count);
    // Takes one line (CR dropped, LF consumed) into out of `room` bytes,
    // NUL-terminated. False, consuming nothing, when no complete line is there.
    bool TakeLine(char *out, int32_t room);
    // After TakeLine found only a partial line: waits until the writer has
    // appended since that scan; false on time-out or once the port is lost.
    bool WaitForAppend(int64_t timeoutMs);
    // Waits until bytes are there; false on time-out, or at once when the
    // port is lost and nothing is left to read.
    bool WaitForData(int64_t timeoutMs);
    void Clear();
    int32_t Stored();

    // The port itself failed (the phone was unplugged): every wait ends at
    // once, what was received before stays readable.
    void MarkLost();
    void ClearLost();
    bool Lost();

    SignalEvent dataAvailable{false, false};
    SignalEvent spaceAvailable{true, true};

private:
    int32_t FreeRoom() const;

    // The positions are guarded by dataAvailable's lock: the writer appends
    // and sets the event, and the reader tests for emptiness and clears it,
    // under the same guard, so no wake-up is ever lost.
    std::vector<uint8_t> data_;
    int32_t readPos_ = 0;
    int32_t writePos_ = 0;
    uint64_t appends_ = 0;         // chunks appended so far
    uint64_t scannedAppends_ = 0;  // appends_ when TakeLine last found no line end
    bool lost_ = false;
};

class AtChannel {
public:
    // The program's one channel.
    static AtChannel &Instance();

    // The receive callback handed to Comm_Start (engine reader thread).
    static int32_t OnReceive(const uint8_t *bytes, uint32_t count);
    // The failure callback of the engine (its reader or writer thread): the
    // port reported the phone gone.
    static void OnPortFailure(int error);

    // Whether the port failed since the engine was last started (PortStarted).
    bool PortLost() { return ring_.Lost(); }
    // A new engine run on a working port begins.
    void PortStarted() { ring_.ClearLost(); }

    void Clear();
    void SendCommand(const std::string &text);
    int SendRaw(const uint8_t *bytes, int count);
    bool WaitData(int64_t timeoutMs);
    int32_t ReadBytes(uint8_t *buffer, int32_t count, int64_t timeoutMs);
    // A check made while a reply is awaited: true ends the wait with
    // ProtocolError::Cancelled (looked at every kStopCheckMs).
    using StopCheck = std::function<bool()>;
    static constexpr int64_t kStopCheckMs = 100;

    bool ReadLine(char *buffer, int32_t room, int64_t timeoutMs, const StopCheck &stop = {});
    void WaitFor(const std::string &expected, int64_t timeoutMs, const StopCheck &stop = {});
    static void CheckErrorLine(const std::string &line);

    std::string EncodeName(const std::string &name) const;
    // Names are 8-bit texts whose bytes are taken as code units (Latin-1).
    static std::string HexEncodeUcs2(const std::u16string &name);
    static std::string HexEncodeUcs2(const std::string &name);
    static std::u16string HexDecodeUcs2(const std::string &text);
    // In place: each group of four digits becomes one byte (the low 8 bits of
    // its code unit); the text shrinks to a quarter.
    static void HexDecodeUcs2InPlace(std::string &text);

    void SetUcs2Names(bool on) { ucs2Names_ = on; }
    bool Ucs2Names() const { return ucs2Names_; }

    ReceiveRing &Ring() { return ring_; }

    std::atomic<uint8_t> receiveOverflow{0};
    int32_t timeoutScalePercent = 100;

private:
    int64_t Scaled(int64_t timeoutMs) const { return timeoutMs * timeoutScalePercent / 100; }

    ReceiveRing ring_;
    std::atomic<bool> ucs2Names_{false};
};

}  // namespace phonora
