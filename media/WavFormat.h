// WAV files as the sound conversion reads and writes them: the RIFF chunk
// walk, the `fmt ` chunk, the format check that decides what may be converted,
// and the two headers this module writes (16-bit PCM and the phone's ADPCM).
//
// Every read stays inside the buffer handed in, whatever the header claims;
// a header that points outside it is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace phonora::wav {

enum FormatTag : std::uint16_t {
    kPcm = 1,
    kMsAdpcm = 2,
    kALaw = 6,
    kMuLaw = 7,
    kImaAdpcm = 17,
    kGsm610 = 49,
    kPhoneAdpcm = 257,
};

inline constexpr std::size_t kPcmHeaderSize = 44;
inline constexpr std::size_t kPhoneAdpcmHeaderSize = 70;

// The `fmt ` chunk and what is derived from it.
struct Format {
    std::uint16_t formatTag = 0;
    std::uint16_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint32_t byteRate = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint16_t cbSize = 0;  // extension size; 0 for tag 1
    // Tags 1, 6, 7: bytes per sample, (bits + 7) / 8.
    std::uint32_t bytesPerSample = 0;
    // Tags 17, 257 and 49: samples per block from the extension.
    std::uint16_t samplesPerBlock = 0;
    // Tags 17 and 257: the smallest block that holds samplesPerBlock samples,
    // channels x ((samples per block + 14) / 8) x 4.
    std::uint32_t expectedBlockSize = 0;
    // Tag 257: the two extension values after the samples per block (0 when the
    // extension is too short to hold them).
    std::uint16_t phoneExtra16 = 0;
    std::uint32_t phoneExtra32 = 0;
};

// A file that passed the format check.
struct Layout {
    Format format;
    std::size_t dataOffset = 0;  // first byte of the `data` chunk's contents
    std::size_t dataLength = 0;  // declared length; the contents lie inside the buffer
};

// A chunk found by the walk: where its contents start and its declared length.
struct Chunk {
    std::size_t offset = 0;
    std::uint32_t length = 0;
};

// Walks the chunks from offset 12 and finds `id`. Chunk headers must lie within
// the first `headerLimit` bytes of `file`; a length with its top bit set ends
// the walk. No pad byte is skipped after an odd length.
std::optional<Chunk> FindChunk(std::span<const std::uint8_t> file, std::size_t headerLimit,
                               const char (&id)[5]);

// Checks "RIFF" ... "WAVE" and reads the `fmt ` chunk, whose header must lie
// within the first `headerLimit` bytes.
std::optional<Format> ParseHeader(std::span<const std::uint8_t> file, std::size_t headerLimit);

// Parses the header and applies the format check: RIFF length within the
// buffer, a known tag with its bits per sample, one channel, a sample rate in
// one of the four windows about 8000, 11025, 16000 and 22050 Hz, and a `data`
// chunk whose header lies within `headerLimit` and whose contents lie within
// the buffer.
std::optional<Layout> CheckFile(std::span<const std::uint8_t> file, std::size_t headerLimit);

// True when `rate` lies in one of the accepted windows (bounds included).
bool IsAcceptedSampleRate(std::uint32_t rate);

// Writes the 44-byte header of a 16-bit PCM file.
void WritePcmHeader(std::uint8_t *out, std::uint16_t channels, std::uint32_t sampleRate,
                    std::uint32_t dataLength);

// Writes the 70-byte header of a file in the phone's ADPCM.
void WritePhoneAdpcmHeader(std::uint8_t *out, std::uint16_t channels, std::uint32_t sampleRate,
                           std::uint16_t blockAlign, std::uint16_t samplesPerBlock, std::uint32_t sampleCount,
                           std::uint32_t dataLength);

// Byte rate of a block-coded stream: blockSize x sampleRate / samplesPerBlock,
// rounded to the nearest integer.
std::uint32_t ByteRate(std::uint32_t blockSize, std::uint32_t sampleRate, std::uint32_t samplesPerBlock);

}  // namespace phonora::wav
