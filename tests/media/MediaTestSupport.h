// Builders and measurements shared by the sound conversion tests: WAV files
// made byte by byte (so that a test can put any value in any field), test
// signals, signal-to-noise ratios, and running the peer tools.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace phonora::test {

using Bytes = std::vector<std::uint8_t>;

// Little-endian byte writer with patching, for hand-made files.
class ByteWriter {
public:
    ByteWriter &U8(std::uint8_t v);
    ByteWriter &U16(std::uint16_t v);
    ByteWriter &U32(std::uint32_t v);
    ByteWriter &Id(const char (&id)[5]);
    ByteWriter &Append(std::span<const std::uint8_t> bytes);
    void Patch32(std::size_t offset, std::uint32_t v);
    std::size_t Size() const { return bytes_.size(); }
    Bytes Take() { return std::move(bytes_); }

private:
    Bytes bytes_;
};

// The fields of a `fmt ` chunk. For any tag but 1, cbSize and `extension`
// follow the 16 standard bytes.
struct FmtChunk {
    std::uint16_t tag = 1;
    std::uint16_t channels = 1;
    std::uint32_t sampleRate = 8000;
    std::uint32_t byteRate = 16000;
    std::uint16_t blockAlign = 2;
    std::uint16_t bitsPerSample = 16;
    Bytes extension;  // written after cbSize = extension.size() when tag != 1
};

// An extra chunk placed between `fmt ` and `data`. Written as it stands: an
// odd length is followed by a pad byte when `pad` is set.
struct ExtraChunk {
    char id[5];
    Bytes contents;
    bool pad = true;
};

// RIFF/WAVE file with the given format, extra chunks and data; every length
// field is correct.
Bytes MakeWav(const FmtChunk &fmt, std::span<const std::uint8_t> data,
              const std::vector<ExtraChunk> &extra = {});

// A 16-bit PCM WAV of the samples (interleaved when channels > 1).
Bytes MakePcm16Wav(std::span<const std::int16_t> samples, std::uint32_t sampleRate = 8000,
                   std::uint16_t channels = 1);

// An IMA ADPCM (or, with tag 257, phone ADPCM) format chunk for mono blocks.
FmtChunk AdpcmFmt(std::uint16_t tag, std::uint16_t blockAlign, std::uint16_t samplesPerBlock,
                  std::uint32_t sampleRate = 8000);

// Samples of a 16-bit PCM WAV with the 44-byte header this module writes.
std::vector<std::int16_t> PcmSamples(std::span<const std::uint8_t> wav);
std::vector<std::int16_t> RawSamples(std::span<const std::uint8_t> s16le);

// Speech-like test signal: a rising sweep with a syllable envelope plus noise.
std::vector<std::int16_t> TestSignal(std::size_t count, std::uint32_t sampleRate, std::uint32_t seed = 1);

// 10 log10(signal energy / error energy) over the common length.
double SnrDb(std::span<const std::int16_t> reference, std::span<const std::int16_t> test);

// A fresh folder, removed with everything in it at the end of the scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::filesystem::path operator/(const std::string &name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

void WriteFile(const std::filesystem::path &path, std::span<const std::uint8_t> bytes);
Bytes ReadFile(const std::filesystem::path &path);

// Runs a program found on PATH with the arguments (no shell); its exit code,
// or -1 when it could not be started. Standard output and error go to
// /dev/null unless `keepOutput`.
int Run(const std::vector<std::string> &argv, bool keepOutput = false);

}  // namespace phonora::test
