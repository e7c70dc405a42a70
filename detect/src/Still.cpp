/*
 * Still-there checks, run against the engine's live port. A check holds checkLock for its whole
 * length, puts a fresh receiver into the shared state and swaps the engine's receive callback for
 * StillReceive. It then queues the request with Comm_Send and waits up to 6000 ms for StillReceive
 * to record a verdict. Afterwards it clears the receiver and puts the previous callback back. The
 * async forms run the same check on a detached thread and report through the caller's callback.
 */
#include "Still.h"

#include "Engine.h"
#include "Trace.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <variant>

#include "../include/VLNDetect.h"

namespace vln {

// Scans the buffer for 0x02. An unfinished candidate frame stops the scan so that its bytes stay
// for the next chunk. Any other byte is skipped one at a time.
StillVerdict BinaryStillReceiver::feed(const uint8_t *bytes, size_t count) {
    // What does not fit is dropped, as the phone's answer is short.
    const size_t room = sizeof buffer_ - size_;
    const size_t take = count < room ? count : room;
    if (take > 0)
        std::memcpy(buffer_ + size_, bytes, take);
    size_ += take;
    size_t start = 0;
    StillVerdict verdict = StillVerdict::More;
    while (start < size_) {
        const uint8_t *b = buffer_ + start;
        const size_t have = size_ - start;
        if (b[0] == 0x02) {
            if (have < 2)
                break;
            if (b[1] == 0x0C) {
                if (have < 16)
                    break;
                // The layout is 02 0C D2 05 01 D7, seven packed bytes (6..12), the 15th digit
                // (13), the checksum (14, not examined) and 03 (15).
                if (b[2] == 0xD2 && b[3] == 0x05 && b[4] == 0x01 && b[5] == 0xD7 && b[15] == 0x03) {
                    verdict = matches(b) ? StillVerdict::Match : StillVerdict::Mismatch;
                    start += 16;
                    break;
                }
            }
        }
        ++start;
    }
    // Drops the scanned bytes, or the bytes up to the end of a consumed reply, and moves any
    // unfinished frame to the front.
    std::memmove(buffer_, buffer_ + start, size_ - start);
    size_ -= start;
    return verdict;
}

bool BinaryStillReceiver::matches(const uint8_t *reply) const {
    // An IMEI of any other length can never match, so any complete reply gives Mismatch.
    if (imei_.size() != 15)
        return false;
    const auto digit = [&](size_t i) { return static_cast<int>(static_cast<uint8_t>(imei_[i])) - '0'; };
    for (size_t k = 0; k < 7; ++k) {
        // Two digits share a byte, the first in the high nibble. For example, "35" gives 3*16+5 =
        // 0x35.
        if (reply[6 + k] != static_cast<uint8_t>(digit(2 * k) * 16 + digit(2 * k + 1)))
            return false;
    }
    // The 15th digit sits alone in byte 13, so '7' must be 0x07.
    return reply[13] == static_cast<uint8_t>(digit(14));
}

StillVerdict AtStillReceiver::feed(const uint8_t *bytes, size_t count) {
    static constexpr char kAnswerEnd[] = "\r\n\r\nOK\r\n";
    static constexpr size_t kAnswerEndLength = sizeof kAnswerEnd - 1;
    // The text keeps the last 256 characters; a NUL in the chunk ends what
    // is appended of it.
    if (count > 256) {
        // Only the last 256 bytes of an oversized chunk can survive the 256-character limit.
        bytes += count - 256;
        count = 256;
    }
    // Trims the oldest text first so that text plus chunk stays within 256.
    if (text_.size() + count > 256)
        text_.erase(0, text_.size() + count - 256);
    const void *nul = std::memchr(bytes, 0, count);
    if (nul != nullptr)
        count = static_cast<size_t>(static_cast<const uint8_t *>(nul) - bytes);
    text_.append(reinterpret_cast<const char *>(bytes), count);

    while (!text_.empty()) {
        if (text_[0] >= '0' && text_[0] <= '9' && text_.compare(0, imei_.size(), imei_) == 0) {
            const std::string rest = text_.substr(imei_.size());
            if (rest.size() >= kAnswerEndLength && rest.compare(0, kAnswerEndLength, kAnswerEnd) == 0)
                return StillVerdict::Match;
            // The answer's end may still be on its way: keep the line while
            // what follows the IMEI is a beginning of it.
            if (rest.size() < kAnswerEndLength && std::strncmp(kAnswerEnd, rest.c_str(), rest.size()) == 0)
                return StillVerdict::More;
        }
        // A line that does not start with the IMEI, or is followed by other text, is skipped
        // through its "\r" and the character after it. For example, "OK\r\nX" loses 4 characters.
        // A "\r" at the very end waits for the rest.
        const size_t cr = text_.find('\r');
        if (cr == std::string::npos || cr + 1 >= text_.size())
            return StillVerdict::More;
        text_.erase(0, cr + 2);
    }
    return StillVerdict::More;
}

namespace {

// The check under way, shared between the checking thread and the engine's
// reader thread. One check at a time: a second waits for the first.
struct StillState {
    std::mutex checkLock;  // held for a whole check
    std::mutex lock;
    std::condition_variable answered;
    bool pending = false;                                                         // guarded by lock
    bool done = false;                                                            // guarded by lock
    bool matched = false;                                                         // guarded by lock
    std::variant<std::monostate, BinaryStillReceiver, AtStillReceiver> receiver;  // guarded by lock
};

StillState &Still() {
    // The state is leaked so that a reader thread calling StillReceive late still finds valid
    // storage.
    static StillState *state = new StillState;  // never destroyed: late reader threads
    return *state;
}

int32_t StillReceive(const uint8_t *bytes, uint32_t count) {
    StillState &s = Still();
    std::lock_guard<std::mutex> guard(s.lock);
    // Chunks that arrive with no check pending, or after a verdict, are ignored. The engine is
    // still told to keep receiving.
    if (!s.pending || s.done)
        return 1;
    const StillVerdict v = std::visit(
        [&](auto &r) -> StillVerdict {
            if constexpr (std::is_same_v<std::decay_t<decltype(r)>, std::monostate>)
                return StillVerdict::More;
            else
                return r.feed(bytes, count);
        },
        s.receiver);
    // Match and Mismatch both end the wait. More leaves the check running until the time-out.
    if (v != StillVerdict::More) {
        s.matched = v == StillVerdict::Match;
        s.done = true;
        s.answered.notify_all();
    }
    return 1;  // reception goes on
}

template <typename Receiver>
int RunCheck(const char *imei, const void *request, int requestLength) {
    if (imei == nullptr)
        return 0;
    StillState &s = Still();
    std::lock_guard<std::mutex> check(s.checkLock);
    {
        std::lock_guard<std::mutex> guard(s.lock);
        // Each check gets a new receiver, so no buffered text carries over from an earlier check.
        s.receiver.template emplace<Receiver>(imei);
        s.pending = true;
        s.done = false;
        s.matched = false;
    }
    // The callback is installed before the request is sent so that a fast answer is not lost.
    const CommReceiveCallback previous = ExchangeReceiveCallback(StillReceive);
    // No writer (the port failed, or no engine): no answer can come.
    const bool sent = Comm_Send(request, requestLength) != 0;
    if (!sent)
        Trace("still check: the request could not be queued");
    bool matched = false;
    {
        std::unique_lock<std::mutex> guard(s.lock);
        if (sent)
            s.answered.wait_for(guard, std::chrono::milliseconds(6000), [&] { return s.done; });
        // After a time-out, done is still false, so the result is 0 whatever matched holds.
        matched = s.done && s.matched;
        s.pending = false;
        s.receiver.template emplace<std::monostate>();
    }
    // The engine's previous receiver is restored only after this check has stopped accepting
    // chunks.
    ExchangeReceiveCallback(previous);
    Trace("still check: %s", matched ? "phone there" : "no answer");
    return matched ? 1 : 0;
}

template <int (*Check)(const char *)>
void RunAsync(const char *imei, StillCallback callback) {
    if (callback == nullptr)
        return;
    // Only the imei pointer is captured, so its text must stay valid until the check has finished.
    const auto job = [imei, callback] {
        // A start notice (-1) is sent first. A nonzero answer to it cancels the check.
        if (callback(-1) != 0)
            return;
        callback(Check(imei));
    };
    try {
        std::thread(job).detach();
    } catch (const std::system_error &) {
        // If no thread can be started, the result 0 is reported at once on the caller's thread.
        callback(0);
    }
}

}  // namespace
}  // namespace vln

using namespace vln;

extern "C" {

VLN_API int VLNDetect_Still(const char *imei) {
    // All 9 bytes are sent, including the trailing 0x00.
    return RunCheck<BinaryStillReceiver>(imei, kImeiRequest, sizeof kImeiRequest);
}

VLN_API void VLNDetect_StillAsync(const char *imei, StillCallback callback) {
    RunAsync<VLNDetect_Still>(imei, callback);
}

VLN_API int VLNDetect_ATStill(const char *imei) {
    static constexpr char kCommand[] = "AT+CGSN\r";
    // The terminating NUL is left out, so the 8 characters up to and including "\r" are sent.
    return RunCheck<AtStillReceiver>(imei, kCommand, sizeof kCommand - 1);
}

VLN_API void VLNDetect_ATStillAsync(const char *imei, StillCallback callback) {
    RunAsync<VLNDetect_ATStill>(imei, callback);
}

}  // extern "C"
