// Writing files into the phone, one object per file ("AT+KPSW"): the job's
// send items are read whole, WAV sounds the plan marked re-coded in memory
// into the phone's ADPCM, and sent in data mode,
// plain or framed by the phone's protocol version, while the serial engine's
// count of bytes sent drives the gauge and the time left.
//
// Called on the transfer worker while it holds the connection lock
// (RunTransfer). The files themselves are only read.
#pragma once

#include "connection/PhoneConnection.h"
#include "transfer/TransferJob.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace phonora {

// The optional second block of a framed object.
struct SecondBlock {
    int32_t typeId = -1;
    uint32_t length = 0;
};

// The framing around the content, little-endian: a header (length of the
// rest, then 65537), the name block (type 0, kind 0, the name in UTF-16), the
// content block's header (type, kind 1, length) and, with a second file, the
// second block's header (type, kind 2, length). The contents go between.
struct UploadFrame {
    std::vector<uint8_t> head;        // header, name block and content block header
    std::vector<uint8_t> secondHead;  // second block header; empty without one
    uint64_t total = 0;               // every byte after CONNECT, contents included
};
UploadFrame BuildUploadFrame(std::u16string_view name, int32_t typeId, uint32_t contentLength,
                             std::optional<SecondBlock> second = std::nullopt);

// How long the phone may take to close the transfer after `total` bytes.
int64_t AckTimeoutMs(uint64_t total);

// Sends the job's items. True when every file was handled and no cancel
// came; false after a cancel or an error.
bool UploadObjects(TransferJob &job, PhoneConnection &connection);

}  // namespace phonora
