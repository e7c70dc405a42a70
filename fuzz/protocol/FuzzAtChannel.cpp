// Feeds arbitrary phone bytes, in arbitrary chunks, to the AT channel's ring,
// and reads them back as lines (of various buffer sizes) and error lines.

#include "protocol/AtChannel.h"
#include "protocol/ProtocolError.h"

#include <cstring>
#include <string>
#include <vector>

using phonora::AtChannel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    AtChannel &channel = AtChannel::Instance();
    channel.Clear();
    const int32_t room = 2 + data[0] % 300;
    const size_t chunk = 1 + data[1] % 64;
    std::vector<char> line(static_cast<size_t>(room));
    for (size_t at = 2; at < size; at += chunk) {
        const size_t n = std::min(chunk, size - at);
        if (!channel.Ring().Append(data + at, static_cast<uint32_t>(n), 0))
            channel.Clear();
        while (channel.ReadLine(line.data(), room, 0)) {
            if (std::strlen(line.data()) >= static_cast<size_t>(room))
                __builtin_trap();
            try {
                AtChannel::CheckErrorLine(line.data());
            } catch (const phonora::ProtocolError &) {
            }
        }
    }
    uint8_t rest[512];
    channel.ReadBytes(rest, sizeof rest, 0);
    AtChannel::HexDecodeUcs2(std::string(reinterpret_cast<const char *>(data), size));
    return 0;
}
