/*
 * Builds RIFF/WAVE test files byte by byte, turns 16-bit PCM back into samples, makes a repeatable
 * test signal, measures signal-to-noise ratios, and handles temporary folders, files and child
 * programs for the sound conversion tests. ByteWriter appends little-endian fields and can
 * overwrite four bytes it already holds. MakeWav relies on that to write the RIFF length last.
 * MakePcm16Wav and AdpcmFmt only fill in a FmtChunk for MakeWav. PcmSamples assumes the fixed
 * 44-byte header that a tag-1 file from MakeWav has.
 */
#include "MediaTestSupport.h"

#include "media/ChildProcess.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <optional>
#include <random>
#include <stdexcept>

#include <unistd.h>

namespace phonora::test {

ByteWriter &ByteWriter::U8(std::uint8_t v) {
    bytes_.push_back(v);
    return *this;
}

ByteWriter &ByteWriter::U16(std::uint16_t v) {
    // Low byte first: 0x1234 is written as 34 12.
    return U8(static_cast<std::uint8_t>(v)).U8(static_cast<std::uint8_t>(v >> 8));
}

ByteWriter &ByteWriter::U32(std::uint32_t v) {
    // Built from two U16 calls, low half first, so 0x11223344 becomes 44 33 22 11.
    return U16(static_cast<std::uint16_t>(v)).U16(static_cast<std::uint16_t>(v >> 16));
}

ByteWriter &ByteWriter::Id(const char (&id)[5]) {
    // Only the four characters are written, never the terminating zero of the literal.
    bytes_.insert(bytes_.end(), id, id + 4);
    return *this;
}

ByteWriter &ByteWriter::Append(std::span<const std::uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

// Overwrites bytes already written; at() throws std::out_of_range when offset + 3 is past the end.
void ByteWriter::Patch32(std::size_t offset, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        bytes_.at(offset + i) = static_cast<std::uint8_t>(v >> (8 * i));
}

Bytes MakeWav(const FmtChunk &fmt, std::span<const std::uint8_t> data, const std::vector<ExtraChunk> &extra) {
    ByteWriter w;
    // The RIFF length is written as 0 here and patched at the end, once the total size is known.
    w.Id("RIFF").U32(0).Id("WAVE");
    // Only tag 1 gets the bare 16-byte chunk; every other tag gets cbSize, so an empty extension
    // still adds a cbSize of 0.
    const bool hasExtension = fmt.tag != 1;
    // For example, AdpcmFmt's two-byte extension gives 16 + 2 + 2 = 20.
    const auto fmtLength = static_cast<std::uint32_t>(16 + (hasExtension ? 2 + fmt.extension.size() : 0));
    w.Id("fmt ").U32(fmtLength).U16(fmt.tag).U16(fmt.channels).U32(fmt.sampleRate).U32(fmt.byteRate);
    w.U16(fmt.blockAlign).U16(fmt.bitsPerSample);
    if (hasExtension)
        w.U16(static_cast<std::uint16_t>(fmt.extension.size())).Append(fmt.extension);
    for (const ExtraChunk &chunk : extra) {
        char id[5];
        std::memcpy(id, chunk.id, 5);
        w.Id(id).U32(static_cast<std::uint32_t>(chunk.contents.size())).Append(chunk.contents);
        // The pad byte is not counted in the chunk's own length, but it is in the RIFF length.
        if (chunk.pad && chunk.contents.size() % 2)
            w.U8(0);
    }
    // The data chunk always comes last, after any extra chunks, and gets no pad byte even when its
    // length is odd.
    w.Id("data").U32(static_cast<std::uint32_t>(data.size())).Append(data);
    // The RIFF length leaves out the 8 bytes of "RIFF" and the field itself: mono 16-bit PCM with
    // 10 data bytes is 12 + 24 + 8 + 10 = 54 bytes, so the length is 46.
    w.Patch32(4, static_cast<std::uint32_t>(w.Size() - 8));
    return w.Take();
}

Bytes MakePcm16Wav(std::span<const std::int16_t> samples, std::uint32_t sampleRate, std::uint16_t channels) {
    Bytes data;
    for (std::int16_t s : samples) {
        data.push_back(static_cast<std::uint8_t>(s));
        // Going through uint16_t keeps the two's-complement bits, so -1 is written as FF FF.
        data.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8));
    }
    FmtChunk fmt;
    fmt.channels = channels;
    fmt.sampleRate = sampleRate;
    fmt.blockAlign = static_cast<std::uint16_t>(2 * channels);
    // Tag 1 and 16 bits are the FmtChunk defaults; at 8000 Hz stereo, blockAlign is 4 and byteRate
    // is 32000.
    fmt.byteRate = sampleRate * fmt.blockAlign;
    return MakeWav(fmt, data);
}

FmtChunk AdpcmFmt(std::uint16_t tag, std::uint16_t blockAlign, std::uint16_t samplesPerBlock,
                  std::uint32_t sampleRate) {
    FmtChunk fmt;
    fmt.tag = tag;
    fmt.sampleRate = sampleRate;
    fmt.blockAlign = blockAlign;
    fmt.bitsPerSample = 4;
    // Integer division truncates: 8000 × 256 / 505 gives 4055. samplesPerBlock must not be 0.
    fmt.byteRate = sampleRate * blockAlign / samplesPerBlock;
    // Samples per block, little-endian, ends up after cbSize at file offsets 38 and 39.
    fmt.extension = {static_cast<std::uint8_t>(samplesPerBlock),
                     static_cast<std::uint8_t>(samplesPerBlock >> 8)};
    return fmt;
}

std::vector<std::int16_t> RawSamples(std::span<const std::uint8_t> s16le) {
    // A trailing odd byte is dropped.
    std::vector<std::int16_t> samples(s16le.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Casting the combined value to int16_t restores the sign: bytes FF 7F give 32767 and 00
        // 80 give -32768.
        samples[i] = static_cast<std::int16_t>(s16le[2 * i] | (s16le[2 * i + 1] << 8));
    }
    return samples;
}

std::vector<std::int16_t> PcmSamples(std::span<const std::uint8_t> wav) {
    // Only the size is checked; the first 44 bytes are skipped without being read.
    if (wav.size() < 44)
        throw std::runtime_error("not a PCM WAV with a 44-byte header");
    return RawSamples(wav.subspan(44));
}

std::vector<std::int16_t> TestSignal(std::size_t count, std::uint32_t sampleRate, std::uint32_t seed) {
    // A fixed seed makes the signal the same on every run, so thresholds measured on it stay
    // stable.
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<std::int16_t> samples(count);
    double phase = 0;
    const double duration = static_cast<double>(count) / sampleRate;
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / sampleRate;
        // The frequency rises linearly from 100 Hz to 0.4 × rate at the end. At 8000 Hz it reaches
        // 3200 Hz, below the 4000 Hz limit.
        const double frequency = 100.0 + (0.4 * sampleRate - 100.0) * t / duration;
        // Phase is accumulated rather than computed from t, so the changing frequency causes no
        // jumps.
        phase += 2 * std::numbers::pi * frequency / sampleRate;
        // Swings between 0.1 and 1.0 four times a second.
        const double envelope = 0.55 + 0.45 * std::sin(2 * std::numbers::pi * 4.0 * t);
        const double value =
            envelope * (9000.0 * std::sin(phase) + 3000.0 * std::sin(2.7 * phase)) + 600.0 * noise(random);
        // The peaks are about 12000 plus noise with a deviation of 600, so the clamp seldom
        // applies.
        samples[i] = static_cast<std::int16_t>(std::lround(std::clamp(value, -32768.0, 32767.0)));
    }
    return samples;
}

double SnrDb(std::span<const std::int16_t> reference, std::span<const std::int16_t> test) {
    const std::size_t n = std::min(reference.size(), test.size());
    double signal = 0, error = 0;
    for (std::size_t i = 0; i < n; ++i) {
        signal += double(reference[i]) * reference[i];
        const double d = double(reference[i]) - test[i];
        error += d * d;
    }
    // Identical inputs, and empty ones, give no error energy; a fixed 200 dB is returned instead
    // of dividing by zero.
    if (error == 0)
        return 200.0;
    return 10.0 * std::log10(signal / error);
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "phonora-media-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, which is why the string's own buffer is passed.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing.
    std::filesystem::remove_all(path_, ignored);
}

void WriteFile(const std::filesystem::path &path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // close() flushes, so a failed write shows in the stream state before the check.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

Bytes ReadFile(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    // istreambuf_iterator reads raw bytes, whitespace included.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int Run(const std::vector<std::string> &argv, bool keepOutput) {
    const char *path = std::getenv("PATH");
    // An unset PATH is searched as an empty string; at(0) throws on an empty argv.
    const std::optional<std::string> program = FindOnPath(argv.at(0), path != nullptr ? path : "");
    if (!program)
        return -1;
    std::vector<std::string> arguments = argv;
    // The program name is replaced by the path that was found, and the other arguments are kept.
    arguments[0] = *program;
    // The first callback always returns false. The second prints each line it receives to stderr,
    // but only when keepOutput is set.
    const ChildRun run = RunChild(
        arguments, [] { return false; },
        [keepOutput](const std::string &line) {
            if (keepOutput)
                std::fprintf(stderr, "%s\n", line.c_str());
        });
    // A program that could not be started also gives -1.
    return run.started ? run.exitCode : -1;
}

}  // namespace phonora::test
