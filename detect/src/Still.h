// Still-there checks: is the phone on the running engine the one with this
// IMEI? The check replaces the engine's receive callback with a receiver that
// looks for the IMEI in what the phone answers, for at most 6 s.
//
// The receivers are pure and fed chunk by chunk (as the engine's reader thread
// delivers them), so they are tested and fuzzed without a port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vln {

enum class StillVerdict { More, Match, Mismatch };

// The IMEI request of the binary check: a request frame with code 0xD7, then
// one 0x00 byte.
constexpr uint8_t kImeiRequest[9] = {0x02, 0x04, 0xD2, 0x05, 0x00, 0xD7, 0x06, 0x03, 0x00};

// Looks for the binary IMEI reply: 02 0C D2 05 01 D7, seven bytes of packed
// digits (two per byte, first in the high nibble), the 15th digit, a checksum
// (not examined), 03. Any reply of that shape ends the check: Match when the
// digits are the IMEI's, else Mismatch.
class BinaryStillReceiver {
public:
    explicit BinaryStillReceiver(std::string imei) : imei_(std::move(imei)) {}
    StillVerdict feed(const uint8_t *bytes, size_t count);

private:
    bool matches(const uint8_t *reply) const;
    std::string imei_;
    uint8_t buffer_[257] = {};
    size_t size_ = 0;
};

// Looks for the answer to "AT+CGSN": a line that is the IMEI, followed
// directly by "\r\n\r\nOK\r\n". Other lines are skipped. Never Mismatch: only
// the time-out ends a check that has not matched.
class AtStillReceiver {
public:
    explicit AtStillReceiver(std::string imei) : imei_(std::move(imei)) {}
    StillVerdict feed(const uint8_t *bytes, size_t count);

private:
    std::string imei_;
    std::string text_;  // at most 256 characters
};

}  // namespace vln
