// Feeds arbitrary phone bytes, in chunks of varying size, to the still-check
// receivers, and the same bytes to the probe's answer readers. A receiver
// that reports a match must have seen the answer it looks for.

#include "Probe.h"
#include "Still.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const std::string kImei = "356789012345678";

bool Contains(const uint8_t *data, size_t size, const std::string &what) {
    const std::string hay(reinterpret_cast<const char *>(data), size);
    return hay.find(what) != std::string::npos;
}

std::string PackedReplyStart() {
    std::string s("\x02\x0C\xD2\x05\x01\xD7", 6);
    for (int k = 0; k < 7; ++k)
        s += static_cast<char>((kImei[2 * k] - '0') * 16 + (kImei[2 * k + 1] - '0'));
    s += static_cast<char>(kImei[14] - '0');
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    const uint8_t pace = data[0];
    ++data;
    --size;

    vln::AtStillReceiver at(kImei);
    vln::BinaryStillReceiver binary(kImei);
    bool atDone = false, binaryDone = false;
    // What the AT receiver keeps of each chunk: its last 256 bytes, up to a
    // NUL. A match must lie in what was kept.
    std::string atKept;
    size_t offset = 0, chunk = 0;
    while (offset < size) {
        // Chunk sizes from 1 to 300, changing with the data.
        const size_t n = std::min<size_t>(size - offset, 1 + (pace + data[offset] + chunk * 7) % 300);
        const uint8_t *piece = data + offset;
        if (!atDone) {
            const uint8_t *tail = n > 256 ? piece + (n - 256) : piece;
            const size_t tailLength = n > 256 ? 256 : n;
            atKept.append(reinterpret_cast<const char *>(tail),
                          strnlen(reinterpret_cast<const char *>(tail), tailLength));
            const vln::StillVerdict v = at.feed(piece, n);
            if (v == vln::StillVerdict::Mismatch)
                std::abort();  // the AT receiver only ever matches or waits
            if (v == vln::StillVerdict::Match) {
                if (atKept.find(kImei + "\r\n\r\nOK\r\n") == std::string::npos)
                    std::abort();
                atDone = true;
            }
        }
        // The binary receiver in pieces that always fit its buffer, so that
        // what it sees is the stream itself.
        for (size_t done = 0; done < n && !binaryDone; done += 200) {
            const size_t m = std::min<size_t>(200, n - done);
            const vln::StillVerdict v = binary.feed(piece + done, m);
            if (v == vln::StillVerdict::Match && !Contains(data, offset + done + m, PackedReplyStart()))
                std::abort();
            binaryDone = v != vln::StillVerdict::More;
        }
        offset += n;
        ++chunk;
    }

    // The probe's readers of lines and reply frames.
    const int length = static_cast<int>(std::min<size_t>(size, 256));
    if (const auto version = vln::BinaryIdentVersion(data, length)) {
        if (version->size() >= static_cast<size_t>(length))
            std::abort();
    }
    const std::string line(reinterpret_cast<const char *>(data),
                           strnlen(reinterpret_cast<const char *>(data), size));
    const std::string maker = line.substr(0, pace % (line.size() + 1));
    const std::string version = vln::VersionWithoutMaker(vln::AfterPrefix(line, "+CGMR: "), maker);
    if (version.size() > line.size())
        std::abort();
    if (vln::IsValidImei(line) &&
        (line.size() != 15 || line.find_first_not_of("0123456789") != std::string::npos))
        std::abort();
    if (vln::LeadingNumber(line) < 0)
        std::abort();
    return 0;
}
