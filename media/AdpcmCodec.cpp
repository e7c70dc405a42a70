/*
 * Converts sound samples. G.711 A-law and µ-law codes expand through 256-entry tables built at
 * compile time. ADPCM blocks of either coding decode through one template, DecodeChannel; the two
 * codings differ only in nibble order and in how a code's difference is summed. Encoding to the
 * phone's coding mirrors PhoneDifference bit by bit and updates its prediction exactly as the
 * decoder will, so both sides follow the same predicted sample and step index. The step index
 * moves through kNextIndex after every code, and the encoder hands its last index back to the
 * caller for the next block.
 */
#include "media/AdpcmCodec.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace phonora::sound {
namespace {

// 89 step sizes, one for each step index 0..88; a larger index gives a larger step.
constexpr std::array<std::int32_t, kMaxStepIndex + 1> kStepTable{
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

constexpr std::array<int, 8> kIndexAdjust{-1, -1, -1, -1, 2, 4, 6, 8};

// Next step index for (index, code magnitude), clamped to 0..88. Built at
// compile time, so it is complete before any thread can look at it.
constexpr auto kNextIndex = [] {
    std::array<std::array<std::uint8_t, 8>, kMaxStepIndex + 1> table{};
    for (int index = 0; index <= kMaxStepIndex; ++index) {
        for (int magnitude = 0; magnitude < 8; ++magnitude) {
            // Example: index 0 with magnitude 1 stays at 0; index 85 with magnitude 7 would reach
            // 93 and becomes 88.
            table[index][magnitude] =
                static_cast<std::uint8_t>(std::clamp(index + kIndexAdjust[magnitude], 0, kMaxStepIndex));
        }
    }
    return table;
}();

constexpr std::int16_t ExpandALaw(std::uint8_t code) {
    // XOR with 0x55 undoes G.711's inversion of alternate bits, after which bit 7 set means a
    // positive sample. Example: 0xD5 gives a = 0x80, segment 0 and mantissa 0, so the sample is
    // +8.
    const int a = code ^ 0x55;
    int magnitude = (a & 0x0F) << 4;
    const int segment = (a & 0x70) >> 4;
    if (segment == 0) {
        magnitude += 8;
    } else {
        magnitude = (magnitude + 0x108) << (segment - 1);
    }
    return static_cast<std::int16_t>((a & 0x80) ? magnitude : -magnitude);
}

constexpr std::int16_t ExpandMuLaw(std::uint8_t code) {
    constexpr int kBias = 0x84;
    const int u = ~code & 0xFF;
    // The mantissa plus the bias is shifted by the segment, and the bias is then taken off again.
    // Example: 0xFF complements to 0, giving 132 - 132 = 0.
    const int magnitude = (((u & 0x0F) << 3) + kBias) << ((u & 0x70) >> 4);
    // After the complement, bit 7 set means a negative sample.
    return static_cast<std::int16_t>((u & 0x80) ? (kBias - magnitude) : (magnitude - kBias));
}

template <std::int16_t (*Expand)(std::uint8_t)>
constexpr std::array<std::int16_t, 256> MakeTable() {
    std::array<std::int16_t, 256> table{};
    for (int code = 0; code < 256; ++code)
        table[code] = Expand(static_cast<std::uint8_t>(code));
    return table;
}

constexpr auto kALawTable = MakeTable<ExpandALaw>();
constexpr auto kMuLawTable = MakeTable<ExpandMuLaw>();

constexpr std::int32_t Clamp16(std::int32_t value) { return std::clamp<std::int32_t>(value, -32768, 32767); }

// Byte offset of code k (0-based, after the header sample) of `channel`.
constexpr std::size_t CodeByteOffset(std::uint32_t k, unsigned channel, unsigned channels) {
    const std::size_t word = k / 8;
    // The headers come first, one word per channel; after them each word holds 8 codes of one
    // channel, two codes to a byte. Example: 2 channels, channel 1, k = 9 is in word 1, so the
    // offset is 8 + (1 x 2 + 1) x 4 + 0 = byte 20.
    return 4u * channels + (word * channels + channel) * 4u + (k % 8) / 2;
}

// Standard IMA difference: (2 x magnitude + 1) x step / 8.
inline std::int32_t ImaDifference(unsigned code, std::int32_t step) {
    return static_cast<std::int32_t>((2 * (code & 7) + 1) * step / 8);
}

// The phone's difference, summed bit by bit as its encoder does.
inline std::int32_t PhoneDifference(unsigned code, std::int32_t step) {
    // Each term is truncated on its own. For step 7 and magnitude 7 this gives 0 + 7 + 3 + 1 = 11,
    // where ImaDifference gives 105 / 8 = 13.
    std::int32_t difference = step >> 3;
    if (code & 4)
        difference += step;
    if (code & 2)
        difference += step >> 1;
    if (code & 1)
        difference += step >> 2;
    return difference;
}

template <AdpcmCoding kCoding>
void DecodeChannel(const std::uint8_t *block, unsigned channel, unsigned channels, std::uint32_t frames,
                   std::int16_t *out) {
    const std::uint8_t *header = block + 4u * channel;
    // The first two header bytes are a signed little-endian sample, which is also the first output
    // frame.
    std::int32_t predicted = static_cast<std::int16_t>(header[0] | (header[1] << 8));
    unsigned index = header[2];
    out[channel] = static_cast<std::int16_t>(predicted);
    // Frame 0 comes from the header, so `frames` frames use frames - 1 codes; the caller keeps
    // `frames` within what the bytes hold.
    for (std::uint32_t k = 0; k + 1 < frames; ++k) {
        const std::uint8_t byte = block[CodeByteOffset(k, channel, channels)];
        const bool firstOfByte = (k % 2) == 0;
        unsigned code;
        if constexpr (kCoding == AdpcmCoding::Ima) {
            code = firstOfByte ? (byte & 0x0F) : (byte >> 4);
        } else {
            code = firstOfByte ? (byte >> 4) : (byte & 0x0F);
        }
        const std::int32_t step = kStepTable[index];
        const std::int32_t difference =
            kCoding == AdpcmCoding::Ima ? ImaDifference(code, step) : PhoneDifference(code, step);
        // Bit 3 of the code is the sign, and the result is kept inside 16 bits.
        predicted = Clamp16((code & 8) ? predicted - difference : predicted + difference);
        index = kNextIndex[index][code & 7];
        out[(k + 1) * channels + channel] = static_cast<std::int16_t>(predicted);
    }
}

}  // namespace

std::int16_t ALawToLinear(std::uint8_t code) { return kALawTable[code]; }
std::int16_t MuLawToLinear(std::uint8_t code) { return kMuLawTable[code]; }

std::uint32_t AdpcmFramesInBytes(std::size_t blockBytes, unsigned channels) {
    const std::size_t headers = 4u * channels;
    if (channels == 0 || blockBytes < headers)
        return 0;
    // A partial trailing word is dropped by the division. Example: 2 channels and 40 bytes give
    // (40 - 8) / 8 = 4 words, so 4 x 8 + 1 = 33 frames. The channels == 0 test comes first because
    // headers would be 0 here.
    const std::size_t frames = (blockBytes - headers) / headers * 8 + 1;
    return static_cast<std::uint32_t>(std::min<std::size_t>(frames, UINT32_MAX));
}

std::size_t AdpcmBytesForFrames(std::uint32_t frames, unsigned channels) {
    // The frames after the first are rounded up to whole words. Example: with 2 channels, 33
    // frames take 8 x (1 + 4) = 40 bytes and 34 frames take 48; 0 or 1 frame takes the headers
    // alone.
    const std::size_t words = frames == 0 ? 0 : (std::size_t{frames} - 1 + 7) / 8;
    return 4u * channels * (1 + words);
}

bool DecodeAdpcmBlock(AdpcmCoding coding, const std::uint8_t *block, std::size_t blockBytes,
                      unsigned channels, std::uint32_t frames, std::int16_t *out) {
    const std::uint32_t decodable = std::min(frames, AdpcmFramesInBytes(blockBytes, channels));
    // The whole output is zeroed first, so frames beyond `decodable` and skipped channels come out
    // as silence; `out` must hold frames x channels samples.
    std::fill(out, out + std::size_t{frames} * channels, std::int16_t{0});
    bool allDecoded = true;
    // When decodable is 0, no header byte is read, not even the step index, and the result stays
    // true.
    for (unsigned channel = 0; channel < channels && decodable > 0; ++channel) {
        if (block[4u * channel + 2] > kMaxStepIndex) {
            allDecoded = false;
            continue;
        }
        if (coding == AdpcmCoding::Ima) {
            DecodeChannel<AdpcmCoding::Ima>(block, channel, channels, decodable, out);
        } else {
            DecodeChannel<AdpcmCoding::Phone>(block, channel, channels, decodable, out);
        }
    }
    return allDecoded;
}

void EncodePhoneAdpcmBlock(const std::int16_t *in, unsigned channels, std::uint32_t frames,
                           std::uint8_t *stepIndex, std::uint8_t *out) {
    // The output is zeroed so each code can be ORed into its half of a byte.
    std::memset(out, 0, AdpcmBytesForFrames(frames, channels));
    for (unsigned channel = 0; channel < channels; ++channel) {
        std::int32_t predicted = in[channel];
        // A carried index above 88 is clamped rather than rejected.
        unsigned index = std::min<unsigned>(stepIndex[channel], kMaxStepIndex);
        std::uint8_t *header = out + 4u * channel;
        header[0] = static_cast<std::uint8_t>(predicted & 0xFF);
        header[1] = static_cast<std::uint8_t>((predicted >> 8) & 0xFF);
        header[2] = static_cast<std::uint8_t>(index);
        header[3] = 1;
        for (std::uint32_t k = 0; k + 1 < frames; ++k) {
            const std::int32_t step = kStepTable[index];
            std::int32_t delta = in[(k + 1) * channels + channel] - predicted;
            unsigned code = 0;
            if (delta < 0) {
                code = 8;
                delta = -delta;
            }
            // Bits are chosen greedily from the largest, and `difference` collects exactly what
            // PhoneDifference will rebuild. Example: step 16 and delta 22: 22 >= 16 sets bit 2 and
            // leaves 6; 6 < 8, then 6 >= 4 sets bit 0. The code is 5 and the difference is 2 + 16
            // + 4 = 22.
            std::int32_t difference = step >> 3;
            if (delta >= step) {
                code |= 4;
                delta -= step;
                difference += step;
            }
            if (delta >= (step >> 1)) {
                code |= 2;
                delta -= step >> 1;
                difference += step >> 1;
            }
            if (delta >= (step >> 2)) {
                code |= 1;
                difference += step >> 2;
            }
            // The prediction is updated from the rebuilt difference rather than from the input, so
            // it follows what the decoder will produce.
            predicted = Clamp16((code & 8) ? predicted - difference : predicted + difference);
            index = kNextIndex[index][code & 7];
            std::uint8_t &byte = out[CodeByteOffset(k, channel, channels)];
            // Even k goes in the high nibble, which is the phone's order.
            byte |= static_cast<std::uint8_t>((k % 2) == 0 ? code << 4 : code);
        }
        // The final index is written back for the channel's next block.
        stepIndex[channel] = static_cast<std::uint8_t>(index);
    }
}

}  // namespace phonora::sound
