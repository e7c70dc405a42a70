/*
 * Reads and writes the RIFF/WAVE structures the sound conversion uses, all in little-endian byte
 * order. ParseHeader checks the RIFF and WAVE ids, finds the fmt chunk with FindChunk and derives
 * per-coding values. CheckFile adds the acceptance rules and locates the data chunk. The two
 * writers emit fixed-layout headers through cursor helpers that advance a shared pointer.
 */
#include "media/WavFormat.h"

#include <algorithm>
#include <cstring>

namespace phonora::wav {
namespace {

std::uint16_t Read16(const std::uint8_t *p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t Read32(const std::uint8_t *p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

// The pointer is taken by reference and advanced past the bytes written, so a run of Put calls
// lays out fields one after another.
void Put16(std::uint8_t *&p, std::uint16_t v) {
    *p++ = static_cast<std::uint8_t>(v);
    *p++ = static_cast<std::uint8_t>(v >> 8);
}

void Put32(std::uint8_t *&p, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8)
        *p++ = static_cast<std::uint8_t>(v >> shift);
}

void PutId(std::uint8_t *&p, const char (&id)[5]) {
    std::memcpy(p, id, 4);
    p += 4;
}

bool HasId(std::span<const std::uint8_t> file, std::size_t offset, const char (&id)[5]) {
    // Bounds are checked before comparing, so an id past the end of the buffer simply does not
    // match.
    return offset + 4 <= file.size() && std::memcmp(file.data() + offset, id, 4) == 0;
}

bool IsBlockCoded(std::uint16_t tag) { return tag == kImaAdpcm || tag == kPhoneAdpcm; }

}  // namespace

std::optional<Chunk> FindChunk(std::span<const std::uint8_t> file, std::size_t headerLimit,
                               const char (&id)[5]) {
    // Only chunk headers are bounded by the limit; the contents of a found chunk may extend past
    // it.
    const std::size_t limit = std::min(headerLimit, file.size());
    // 64-bit positions: a chunk length near 2^31 must not wrap the walk around.
    std::uint64_t position = 12;
    // Example: with a 16-byte fmt chunk at 12, the next header sits at 12 + 8 + 16 = 36 and ends
    // at 44, so a limit of 44 still reaches it.
    while (position + 8 <= limit) {
        const std::uint8_t *header = file.data() + position;
        const std::uint32_t length = Read32(header + 4);
        // A length with the top bit set ends the search even when it belongs to a chunk before the
        // one sought.
        if (length & 0x80000000u)
            return std::nullopt;
        if (std::memcmp(header, id, 4) == 0) {
            return Chunk{static_cast<std::size_t>(position + 8), length};
        }
        position += 8 + std::uint64_t{length};
    }
    return std::nullopt;
}

std::optional<Format> ParseHeader(std::span<const std::uint8_t> file, std::size_t headerLimit) {
    // The 12-byte RIFF header must lie within both the limit and the buffer.
    if (std::min(headerLimit, file.size()) < 12 || !HasId(file, 0, "RIFF") || !HasId(file, 8, "WAVE")) {
        return std::nullopt;
    }
    const std::optional<Chunk> chunk = FindChunk(file, headerLimit, "fmt ");
    if (!chunk || chunk->length < 16)
        return std::nullopt;

    // Only the bytes actually read must be inside the buffer; the chunk's
    // declared length is checked against what the fields need.
    const std::size_t available = file.size() - chunk->offset;
    const std::uint8_t *p = file.data() + chunk->offset;
    // The contents' offset is at most the limit, itself at most the buffer's size, so `available`
    // never wraps; the 16 fixed fields must all be inside the buffer.
    if (available < 16)
        return std::nullopt;
    Format format;
    format.formatTag = Read16(p);
    format.channels = Read16(p + 2);
    format.sampleRate = Read32(p + 4);
    format.byteRate = Read32(p + 8);
    format.blockAlign = Read16(p + 12);
    format.bitsPerSample = Read16(p + 14);

    if (format.formatTag != kPcm) {
        // Every tag but plain PCM needs the cbSize field, and the chunk must declare room for the
        // whole extension that cbSize announces.
        if (chunk->length < 18 || available < 18)
            return std::nullopt;
        format.cbSize = Read16(p + 16);
        if (chunk->length < 18u + format.cbSize)
            return std::nullopt;
    }

    switch (format.formatTag) {
    case kPcm:
    case kALaw:
    case kMuLaw:
        // Example: 12 bits round up to 2 bytes, 8 bits to 1.
        format.bytesPerSample = (format.bitsPerSample + 7u) / 8u;
        break;
    case kImaAdpcm:
    case kPhoneAdpcm:
    case kGsm610:
        // GSM's samples per block are read when present but are not required.
        if (format.cbSize >= 2 && available >= 20) {
            format.samplesPerBlock = Read16(p + 18);
        } else if (IsBlockCoded(format.formatTag)) {
            return std::nullopt;  // the samples per block are needed to decode
        }
        if (IsBlockCoded(format.formatTag)) {
            // Example: mono at 505 samples per block needs 1 x ((505 + 14) / 8) x 4 = 64 x 4 = 256
            // bytes.
            format.expectedBlockSize = format.channels * ((format.samplesPerBlock + 14u) / 8u) * 4u;
        }
        // The phone's two further extension values are kept when present.
        if (format.formatTag == kPhoneAdpcm && format.cbSize >= 8 && available >= 26) {
            format.phoneExtra16 = Read16(p + 20);
            format.phoneExtra32 = Read32(p + 22);
        }
        break;
    default:
        break;
    }
    return format;
}

bool IsAcceptedSampleRate(std::uint32_t rate) {
    struct Window {
        std::uint32_t low, high;
    };
    // Each window is the nominal rate plus or minus 80 Hz; e.g. 8000 gives 7920 to 8080.
    constexpr Window kWindows[] = {{7920, 8080}, {10945, 11105}, {15920, 16080}, {21970, 22130}};
    return std::any_of(std::begin(kWindows), std::end(kWindows),
                       [rate](const Window &w) { return rate >= w.low && rate <= w.high; });
}

std::optional<Layout> CheckFile(std::span<const std::uint8_t> file, std::size_t headerLimit) {
    const std::optional<Format> format = ParseHeader(file, headerLimit);
    if (!format)
        return std::nullopt;

    // Widening to 64 bits keeps riffLength + 8 from wrapping for a length near 2^32; ParseHeader
    // already confirmed that bytes 4 to 7 exist.
    const std::uint64_t riffLength = Read32(file.data() + 4);
    if (file.size() < riffLength + 8)
        return std::nullopt;

    const Format &f = *format;
    bool known = false;
    switch (f.formatTag) {
    case kPcm:
        known = f.bitsPerSample == 8 || f.bitsPerSample == 16;
        break;
    case kALaw:
    case kMuLaw:
        known = f.bitsPerSample == 8;
        break;
    case kMsAdpcm:
        known = f.bitsPerSample == 4;
        break;
    case kImaAdpcm:
    case kPhoneAdpcm:
        known = f.bitsPerSample == 4 && f.cbSize >= 2;
        break;
    case kGsm610:
        known =
            f.blockAlign == 65 && f.samplesPerBlock == 320 && f.sampleRate >= 7920 && f.sampleRate <= 8080;
        break;
    default:
        break;
    }
    if (!known || f.channels != 1 || !IsAcceptedSampleRate(f.sampleRate))
        return std::nullopt;

    // The data chunk header is also bounded by headerLimit, which decides how far from the front
    // the samples may start.
    const std::optional<Chunk> data = FindChunk(file, headerLimit, "data");
    if (!data)
        return std::nullopt;
    // A declared length running past the end of the buffer is a damaged file.
    if (data->length > file.size() - data->offset)
        return std::nullopt;
    return Layout{f, data->offset, data->length};
}

std::uint32_t ByteRate(std::uint32_t blockSize, std::uint32_t sampleRate, std::uint32_t samplesPerBlock) {
    // Zero samples per block gives 0 instead of a division by zero.
    if (samplesPerBlock == 0)
        return 0;
    // The 64-bit product cannot overflow, and adding half the divisor rounds to nearest; e.g. (256
    // x 8000 + 252) / 505 = 4055.
    const std::uint64_t scaled = std::uint64_t{blockSize} * sampleRate;
    return static_cast<std::uint32_t>((scaled + samplesPerBlock / 2) / samplesPerBlock);
}

void WritePcmHeader(std::uint8_t *out, std::uint16_t channels, std::uint32_t sampleRate,
                    std::uint32_t dataLength) {
    std::uint8_t *p = out;
    PutId(p, "RIFF");
    // The RIFF length counts everything after its own 8 bytes: 44 - 8 = 36 plus the data.
    Put32(p, 36 + dataLength);
    PutId(p, "WAVE");
    PutId(p, "fmt ");
    Put32(p, 16);
    Put16(p, kPcm);
    Put16(p, channels);
    Put32(p, sampleRate);
    // A 1-sample block of 2 bytes makes the byte rate 2 x sampleRate.
    Put32(p, ByteRate(2, sampleRate, 1));
    Put16(p, 2);  // block align, written as 2 whatever the channel count
    Put16(p, 16);
    PutId(p, "data");
    Put32(p, dataLength);
}

void WritePhoneAdpcmHeader(std::uint8_t *out, std::uint16_t channels, std::uint32_t sampleRate,
                           std::uint16_t blockAlign, std::uint16_t samplesPerBlock, std::uint32_t sampleCount,
                           std::uint32_t dataLength) {
    std::uint8_t *p = out;
    PutId(p, "RIFF");
    // 70 - 8 = 62: after the RIFF header come a 30-byte fmt chunk (16 standard bytes, cbSize and a
    // 12-byte extension), a 12-byte fact chunk and the 8-byte data header.
    Put32(p, 62 + dataLength);
    PutId(p, "WAVE");
    PutId(p, "fmt ");
    Put32(p, 30);
    Put16(p, kPhoneAdpcm);
    Put16(p, channels);
    Put32(p, sampleRate);
    Put32(p, ByteRate(blockAlign, sampleRate, samplesPerBlock));
    Put16(p, blockAlign);
    Put16(p, 4);
    Put16(p, 12);  // cbSize
    Put16(p, samplesPerBlock);
    // The rest of the 12-byte extension, the two values ParseHeader reads into phoneExtra16 and
    // phoneExtra32 and 4 more bytes, is written as zeros.
    Put16(p, 0);
    Put32(p, 0);
    Put32(p, 0);
    PutId(p, "fact");
    Put32(p, 4);
    // The fact chunk carries the true frame count, since the last block may hold padding.
    Put32(p, sampleCount);
    PutId(p, "data");
    Put32(p, dataLength);
}

}  // namespace phonora::wav
