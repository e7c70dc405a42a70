// Sample codecs of the sound conversion: G.711 expansion, block decoding of
// IMA ADPCM (format 17) and of the phone's ADPCM (format 257), and block
// encoding of the phone's ADPCM. Pure functions over caller-owned buffers; the
// tables are compile-time constants, so any number of threads may use them.
//
// Block layout shared by both ADPCM codings: per channel a 4-byte header
// (first sample, signed 16-bit little-endian; step index 0..88; one byte that
// the phone's coding writes as 1), then the codes in 4-byte words, channels
// interleaved word by word, 8 codes per word. IMA puts the first code of a
// byte in its low nibble, the phone's coding in its high nibble.
#pragma once

#include <cstddef>
#include <cstdint>

namespace phonora::sound {

inline constexpr int kMaxStepIndex = 88;

// Standard G.711 expansion of one code to a 16-bit sample.
std::int16_t ALawToLinear(std::uint8_t code);
std::int16_t MuLawToLinear(std::uint8_t code);

// Frames (samples per channel) that `blockBytes` bytes of an ADPCM block hold:
// ((bytes - 4 x channels) / (4 x channels)) x 8 + 1, or 0 when the block is
// shorter than its headers.
std::uint32_t AdpcmFramesInBytes(std::size_t blockBytes, unsigned channels);

// Bytes a block of `frames` frames takes: the headers plus whole code words.
std::size_t AdpcmBytesForFrames(std::uint32_t frames, unsigned channels);

enum class AdpcmCoding { Ima, Phone };

// Decodes the first `frames` frames of one block into `out` (interleaved,
// frames x channels samples). Never reads past block[blockBytes - 1]: frames
// the bytes cannot hold come out as silence. A channel whose header carries a
// step index above 88 is not decoded and comes out as silence; the result is
// false in that case.
bool DecodeAdpcmBlock(AdpcmCoding coding, const std::uint8_t *block, std::size_t blockBytes,
                      unsigned channels, std::uint32_t frames, std::int16_t *out);

// Encodes one block of `frames` frames (interleaved input, frames x channels
// samples, frames = 8n + 1) in the phone's coding into
// AdpcmBytesForFrames(frames, channels) bytes at `out`. `stepIndex` holds one
// step index per channel, carried from block to block (start with zeros).
void EncodePhoneAdpcmBlock(const std::int16_t *in, unsigned channels, std::uint32_t frames,
                           std::uint8_t *stepIndex, std::uint8_t *out);

}  // namespace phonora::sound
