/*
 * Implements the receive side and reply parsing of the AT channel. The engine's reader thread
 * pushes chunks through OnReceive into the ReceiveRing, whose positions and counters sit under
 * dataAvailable's mutex, while spaceAvailable wakes a writer that is waiting for room. The
 * operation thread sends with SendCommand or SendRaw and pulls replies with ReadBytes or ReadLine,
 * which wait on the ring with time-outs scaled by timeoutScalePercent. WaitFor and CheckErrorLine
 * turn reply lines into success or a ProtocolError, and the hex helpers convert names to and from
 * four-digit UCS-2 text. A port failure marks the ring lost, which ends every wait but keeps the
 * bytes already received.
 */
#include "protocol/AtChannel.h"

#include "protocol/Digits.h"
#include "protocol/PhoneCharset.h"

#include "protocol/ProtocolError.h"
#include "VLNDetect.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace phonora {
namespace {

int64_t NowMs() {
    // A steady clock is used so that deadlines computed from it do not jump when the wall clock is
    // changed.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// UTF-8 to UTF-16; a byte that does not start a valid sequence stands for
// itself (Latin-1), so no name is ever refused.
// Well-formed UTF-8 as its code points; any other byte as the code unit of
// the same value (Latin-1).
std::u16string Utf16Of(const std::string &text) {
    std::u16string out;
    for (size_t at = 0; at < text.size();) {
        const auto sequence = Utf8SequenceAt(text, at);
        AppendUtf16(out, sequence ? sequence->codePoint : static_cast<unsigned char>(text[at]));
        at += sequence ? sequence->length : 1;
    }
    return out;
}

unsigned HexDigit(char c) {
    // Not validated: a character above '9' counts as its low four bits after
    // subtracting 7, so both letter cases give 10 to 15.
    const unsigned v = static_cast<unsigned char>(c);
    return (v > '9' ? v - 7 : v) & 0x0F;
}

}  // namespace

// ---- SignalEvent ------------------------------------------------------------

void SignalEvent::Set() {
    std::lock_guard<std::mutex> guard(lock_);
    state_ = true;
    wakeUp_.notify_one();
}

void SignalEvent::Reset() {
    std::lock_guard<std::mutex> guard(lock_);
    state_ = false;
}

bool SignalEvent::Wait(int64_t timeoutMs) {
    std::unique_lock<std::mutex> lock(lock_);
    // A negative time-out becomes zero, so the call only tests the current state. With auto-reset,
    // a successful wait consumes the set state, so one Set releases one Wait.
    const bool set = wakeUp_.wait_for(lock, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                                      [&] { return state_; });
    if (set && autoReset_)
        state_ = false;
    return set;
}

// ---- ReceiveRing ------------------------------------------------------------

int32_t ReceiveRing::FreeRoom() const {
    // Free bytes between the write and read positions, one slot kept empty. For example, with read
    // 10 and write 5 this gives 4; when both are 0 it gives 65535. The double modulo keeps a
    // negative difference in range.
    return ((readPos_ - writePos_ - 1) % kCapacity + kCapacity) % kCapacity;
}

int32_t ReceiveRing::Stored() {
    std::lock_guard<std::mutex> guard(dataAvailable.lock_);
    // Stored plus free plus the reserved slot always make kCapacity. For example, with read 0 and
    // write 100 this gives 65535 - 65435 = 100.
    return kCapacity - 1 - FreeRoom();
}

bool ReceiveRing::Append(const uint8_t *bytes, uint32_t count, int64_t waitMs) {
    if (count == 0)
        return true;
    // A chunk of kCapacity bytes or more is refused at once instead of waiting for room that
    // cannot exist.
    if (count >= static_cast<uint32_t>(kCapacity))
        return false;  // can never fit
    // The event is cleared first, so that only a take made after this call began can wake the wait
    // below.
    spaceAvailable.Reset();
    const int64_t start = NowMs();
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(dataAvailable.lock_);
            // The copy runs only while FreeRoom exceeds count. The second memcpy holds the part
            // that wraps to the start of the buffer, and it copies zero bytes when nothing wraps.
            if (FreeRoom() > static_cast<int32_t>(count)) {
                const int32_t first = std::min<int32_t>(static_cast<int32_t>(count), kCapacity - writePos_);
                std::memcpy(&data_[static_cast<size_t>(writePos_)], bytes, static_cast<size_t>(first));
                std::memcpy(data_.data(), bytes + first, count - static_cast<uint32_t>(first));
                writePos_ = (writePos_ + static_cast<int32_t>(count)) % kCapacity;
                // Each stored chunk bumps appends_, which WaitForAppend compares against the count
                // recorded at the last partial-line scan.
                ++appends_;
                dataAvailable.state_ = true;
                dataAvailable.wakeUp_.notify_all();
                return true;
            }
        }
        const int64_t left = start + waitMs - NowMs();
        // The remaining time is recomputed on every pass, so repeated wake-ups without enough room
        // still end at start + waitMs.
        if (left <= 0 || !spaceAvailable.Wait(left))
            return false;
    }
}

int32_t ReceiveRing::TakeBytes(uint8_t *out, int32_t count) {
    int32_t taken = 0;
    {
        std::lock_guard<std::mutex> guard(dataAvailable.lock_);
        // At most two passes: one up to the write position or the buffer end, then one from index
        // 0 after a wrap. For example, with read 65530, write 4 and count 20, the first pass
        // copies 6 bytes and the second copies 4, so the result is 10.
        while (taken < count && readPos_ != writePos_) {
            const int32_t end = readPos_ < writePos_ ? writePos_ : kCapacity;
            const int32_t n = std::min(count - taken, end - readPos_);
            std::memcpy(out + taken, &data_[static_cast<size_t>(readPos_)], static_cast<size_t>(n));
            taken += n;
            readPos_ = (readPos_ + n) % kCapacity;
        }
        if (readPos_ == writePos_)
            dataAvailable.state_ = false;
    }
    // The space event is set after the data lock is released, so a writer woken by it can take
    // that lock without contention.
    if (taken > 0)
        spaceAvailable.Set();
    return taken;
}

bool ReceiveRing::TakeLine(char *out, int32_t room) {
    if (room < 1)
        return false;
    {
        std::lock_guard<std::mutex> guard(dataAvailable.lock_);
        int32_t pos = readPos_;
        int32_t length = 0;
        bool ended = false;
        // The scan runs on a local position, and readPos_ moves only when a whole line (or a cut)
        // is found. A CR is skipped without using any room in out.
        while (pos != writePos_) {
            const uint8_t b = data_[static_cast<size_t>(pos)];
            if (b == '\n') {
                pos = (pos + 1) % kCapacity;
                ended = true;
                break;
            }
            // With room 5, a line "ABCDEFG\n" is returned as "ABCD", and "EFG" stays for the next
            // call.
            if (length == room - 1) {
                ended = true;  // cut: this byte begins the next line
                break;
            }
            if (b != '\r')
                out[length++] = static_cast<char>(b);
            pos = (pos + 1) % kCapacity;
        }
        if (!ended) {
            out[length] = 0;  // the partial line stays in the ring
            // Records how many chunks existed when this scan failed, so that WaitForAppend sleeps
            // until a new chunk arrives instead of rescanning the same bytes.
            scannedAppends_ = appends_;
            return false;
        }
        out[length] = 0;
        readPos_ = pos;
        if (readPos_ == writePos_)
            dataAvailable.state_ = false;
    }
    spaceAvailable.Set();
    return true;
}

bool ReceiveRing::WaitForAppend(int64_t timeoutMs) {
    std::unique_lock<std::mutex> lock(dataAvailable.lock_);
    // Losing the port wakes the wait, but the result is true only when a chunk was actually
    // appended since the scan.
    return dataAvailable.wakeUp_.wait_for(lock, std::chrono::milliseconds(std::max<int64_t>(0, timeoutMs)),
                                          [&] { return appends_ != scannedAppends_ || lost_; }) &&
           appends_ != scannedAppends_;
}

bool ReceiveRing::WaitForData(int64_t timeoutMs) {
    std::unique_lock<std::mutex> lock(dataAvailable.lock_);
    dataAvailable.wakeUp_.wait_for(lock, std::chrono::milliseconds(std::max<int64_t>(0, timeoutMs)),
                                   [&] { return dataAvailable.state_ || lost_; });
    // This returns whether bytes are stored and ignores why the wait ended, so bytes received
    // before a loss are still reported as available.
    return dataAvailable.state_;
}

void ReceiveRing::MarkLost() {
    std::lock_guard<std::mutex> guard(dataAvailable.lock_);
    lost_ = true;
    dataAvailable.wakeUp_.notify_all();
}

void ReceiveRing::ClearLost() {
    std::lock_guard<std::mutex> guard(dataAvailable.lock_);
    lost_ = false;
}

bool ReceiveRing::Lost() {
    std::lock_guard<std::mutex> guard(dataAvailable.lock_);
    return lost_;
}

void ReceiveRing::Clear() {
    {
        std::lock_guard<std::mutex> guard(dataAvailable.lock_);
        readPos_ = writePos_ = 0;
        dataAvailable.state_ = false;
    }
    // The room is free again: a writer waiting for it goes on.
    spaceAvailable.Set();
}

// ---- AtChannel --------------------------------------------------------------

AtChannel &AtChannel::Instance() {
    static AtChannel channel;
    return channel;
}

int32_t AtChannel::OnReceive(const uint8_t *bytes, uint32_t count) {
    AtChannel &channel = Instance();
    // Append waits up to its default 2000 ms for room. A dropped chunk only raises
    // receiveOverflow, and the callback still returns 1.
    if (!channel.ring_.Append(bytes, count))
        channel.receiveOverflow = 1;
    return 1;
}

void AtChannel::OnPortFailure(int /*error*/) { Instance().ring_.MarkLost(); }

void AtChannel::Clear() { ring_.Clear(); }

void AtChannel::SendCommand(const std::string &text) {
    Comm_Send(text.data(), static_cast<int>(text.size()));
    // The CR that ends an AT command is sent as a separate one-byte send after the text.
    const char cr = '\r';
    Comm_Send(&cr, 1);
}

int AtChannel::SendRaw(const uint8_t *bytes, int count) { return Comm_Send(bytes, count); }

bool AtChannel::WaitData(int64_t timeoutMs) { return ring_.WaitForData(timeoutMs); }

int32_t AtChannel::ReadBytes(uint8_t *buffer, int32_t count, int64_t timeoutMs) {
    // The same scaled time-out applies to each wait for more bytes, not to the whole read. The
    // result can be short, and it is 0 when nothing arrived.
    const int64_t t = Scaled(timeoutMs);
    int32_t total = 0;
    while (total < count && WaitData(t)) {
        const int32_t n = ring_.TakeBytes(buffer + total, count - total);
        if (n == 0)
            break;
        total += n;
    }
    return total;
}

bool AtChannel::ReadLine(char *buffer, int32_t room, int64_t timeoutMs, const StopCheck &stop) {
    // Room for at least one character besides the terminator, or no line
    // could ever be taken.
    if (room < 2) {
        if (room == 1)
            buffer[0] = 0;
        return false;
    }
    buffer[0] = 0;
    // The deadline is scaled once. For example, 5000 ms at timeoutScalePercent 150 becomes 7500
    // ms.
    const int64_t deadline = NowMs() + Scaled(timeoutMs);
    // The next wait: what is left, in slices when a stop check is to be made.
    const auto nextWait = [&] {
        const int64_t left = std::max<int64_t>(0, deadline - NowMs());
        // With a stop check, each wait is at most kStopCheckMs (100 ms), so cancellation is
        // noticed within about that time. Without one, the whole remainder is waited at once.
        return stop ? std::min(left, kStopCheckMs) : left;
    };
    for (;;) {
        if (stop && stop())
            throw ProtocolError(ProtocolError::Cancelled);
        if (!WaitData(nextWait())) {
            // A wait that ends early only because its slice ran out loops back to the stop check.
            // Only the deadline or a lost port ends the read.
            if (NowMs() >= deadline || ring_.Lost())
                return false;
            continue;
        }
        if (ring_.TakeLine(buffer, room)) {
            if (buffer[0] != 0)
                return true;
            // Empty lines, such as the CR LF before a result code, are skipped, so a true result
            // always carries text.
            continue;  // a bare line end
        }
        if (NowMs() >= deadline || ring_.Lost())
            return false;
        // Only a partial line is there: sleep until more bytes arrive.
        ring_.WaitForAppend(nextWait());
    }
}

void AtChannel::WaitFor(const std::string &expected, int64_t timeoutMs, const StopCheck &stop) {
    char line[256];
    // Each line gets its own full time-out, so the total wait can reach several time-outs.
    for (int counter = 0;;) {
        if (!ReadLine(line, sizeof line, timeoutMs, stop))
            throw ProtocolError(ProtocolError::NoReply);
        const std::string text(line);
        if (text == expected)
            return;
        // This check must come before the tolerance test below, because "+CME ERROR: " lines also
        // start with "+".
        CheckErrorLine(text);
        if (!(text.starts_with("+") || text == "RING" || text == "NO CARRIER"))
            throw ProtocolError(ProtocolError::UnexpectedReply);
        // Up to seven unsolicited lines ("+..." notifications, RING, NO CARRIER) are skipped; the
        // eighth line without the expected text fails.
        if (++counter == 8)
            throw ProtocolError(ProtocolError::UnexpectedReply);
    }
}

void AtChannel::CheckErrorLine(const std::string &line) {
    if (line.starts_with("+CME ERROR: ") || line.starts_with("+CMS ERROR: ")) {
        // Both numbers are 16-bit values; one that does not fit is no known
        // error (capped, so that long digit runs cannot wrap into range).
        constexpr uint64_t kTooBig = 0x10000;
        size_t i = 12;
        const uint64_t n = ReadDigits(line, i, kTooBig);
        if (n >= kTooBig)
            throw ProtocolError(ProtocolError::UnexpectedReply);
        int32_t detail = 0;
        if (i < line.size() && line[i] == ',') {
            ++i;
            const uint64_t m = ReadDigits(line, i, kTooBig);
            if (m >= kTooBig && n == 100)
                throw ProtocolError(ProtocolError::UnexpectedReply);
            // The second number is taken as a signed 16-bit value. For example, ",65535" gives -1,
            // which code 100 then throws as the error itself.
            detail = static_cast<int16_t>(m & 0xFFFF);
        }
        if (n == 100)
            throw ProtocolError(detail < 0 ? detail : ProtocolError::PhoneError);
        // Codes above 65000 are likewise thrown as their signed 16-bit value. For example, 65001
        // becomes -535.
        if (n > 65000)
            throw ProtocolError(static_cast<int16_t>(n & 0xFFFF));
        if (n >= 1 && n <= 127)
            throw ProtocolError(ProtocolError::CmeError + static_cast<int32_t>(n));
        throw ProtocolError(ProtocolError::UnexpectedReply);
    }
    if (line == "ERROR")
        throw ProtocolError(ProtocolError::PhoneError);
}

std::string AtChannel::EncodeName(const std::string &name) const {
    // With UCS-2 names switched off, the name goes out as its bytes, unchanged.
    return ucs2Names_ ? HexEncodeUcs2(name) : name;
}

std::string AtChannel::HexEncodeUcs2(const std::u16string &name) {
    std::string out;
    out.reserve(name.size() * 4);
    char group[8];
    for (char16_t unit : name) {
        // A char16_t is at most FFFF, so "%.4X" always writes exactly four uppercase hex digits.
        // For example, U+00E9 becomes "00E9".
        std::snprintf(group, sizeof group, "%.4X", static_cast<unsigned>(unit));
        out += group;
    }
    return out;
}

std::string AtChannel::HexEncodeUcs2(const std::string &name) { return HexEncodeUcs2(Utf16Of(name)); }

std::u16string AtChannel::HexDecodeUcs2(const std::string &text) {
    std::u16string out;
    out.reserve(text.size() / 4);
    // Only whole groups of four are read, so 1 to 3 trailing characters are ignored. For example,
    // "004100" gives one unit, 0x0041.
    for (size_t i = 0; i + 4 <= text.size(); i += 4) {
        const unsigned unit = HexDigit(text[i]) << 12 | HexDigit(text[i + 1]) << 8 |
                              HexDigit(text[i + 2]) << 4 | HexDigit(text[i + 3]);
        out += static_cast<char16_t>(unit);
    }
    return out;
}

void AtChannel::HexDecodeUcs2InPlace(std::string &text) {
    size_t w = 0;
    for (size_t i = 0; i + 4 <= text.size(); i += 4)
        text[w++] = static_cast<char>(HexDigit(text[i + 2]) << 4 | HexDigit(text[i + 3]));
    text.resize(w);
}

}  // namespace phonora
