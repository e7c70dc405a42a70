// What the two uploads share: reading the file to send, watching the serial
// engine's count of bytes sent (progress, time left, stalls), and the offer
// to lower the link speed when the phone went silent after the data.
//
// Called on the transfer worker while it holds the connection lock.
#pragma once

#include "connection/PhoneConnection.h"
#include "protocol/ProtocolError.h"
#include "transfer/TransferJob.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace phonora::sending {

// The per-phone flag (PhoneConnection::perPhoneFlags) set once the phone has
// refused an ADPCM sound: its WAV files are sent unconverted from then on.
constexpr uint32_t kNoAdpcmForThisPhone = 1;
// The phone's error code for data it cannot take.
constexpr int32_t kBadFormat = -4;

// The whole file at `path`. Raises CannotOpenFile (missing, unreadable, not a
// regular file), EmptyFile, CannotReadFile (fewer bytes than its length) or
// NotEnoughMemory (too large to announce to the phone). A failed length query
// goes to the unexpected-error reporter, which may have it retried.
std::vector<uint8_t> ReadWholeFile(const std::string &path, TransferMessages &messages);

// Seconds left when `sent` of `total` bytes took `elapsedMs`; sent > 0.
int64_t SecondsLeft(uint64_t total, uint64_t sent, int64_t elapsedMs);

struct WatchTarget {
    uint32_t total = 0;    // every byte queued after CONNECT
    int64_t gaugeEnd = 0;  // the gauge's range (the content's length)
    int pauseMs = 50;      // between two looks at the counter
};

// Follows the data out: gauge, time left, cancel (raises Cancelled), a count
// that stopped moving for 10 s (raises DataStalled). Returns when all but the
// last 1000 bytes have left (then waits for the port to send the rest) or when
// the phone has started answering.
void WatchSending(TransferJob &job, PhoneLink &link, const WatchTarget &target);

// Whether a failure after the data gets the offer to lower the speed: the
// phone went silent on a fast serial line with modem-status lines.
bool LowerSpeedApplies(const ProtocolError &error, const PhoneConnection &connection);

// The offer: gets the phone back to commands, asks the user, and on yes
// switches phone and port to 19200 bit/s (true). False when the user declined.
// A failure while getting the phone back is raised as the operation's error.
bool OfferLowerSpeed(TransferJob &job, PhoneConnection &connection, const std::string &path,
                     bool readAfterNoCarrier);

}  // namespace phonora::sending
