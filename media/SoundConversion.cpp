/*
 * Converts whole in-memory sound files: WAV to the phone's ADPCM, WAV to 16-bit PCM WAV, and
 * AMR-NB to PCM WAV, plus a probe of a WAV header's format tag. Both WAV conversions take the same
 * path. wav::CheckFile validates the file and locates the data chunk, SampleReader turns whatever
 * coding it holds into interleaved 16-bit samples in frame order, and the output is sized in full,
 * given its header, then filled front to back. Each entry point returns an empty vector on refusal
 * or on allocation failure, so a caller never receives a half-written file.
 */
#include "media/SoundConversion.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include <opencore-amrnb/interf_dec.h>

#include "media/AdpcmCodec.h"
#include "media/WavFormat.h"

namespace phonora {
namespace {

using sound::AdpcmCoding;
using Bytes = std::vector<std::uint8_t>;

// The re-coding looks for its chunks in the first 128 bytes only.
constexpr std::size_t kRecodeHeaderLimit = 128;
// ReadWavFormatTag sees a header of this size.
constexpr std::size_t kProbeHeaderLimit = 44;
// Largest file a 32-bit RIFF length can describe.
constexpr std::uint64_t kMaxRiffFile = std::uint64_t{UINT32_MAX} + 8;

// Hands out the decoded samples of a checked WAV in order, whatever its
// coding. Block codings are decoded one block at a time.
class SampleReader {
public:
    // False for codings this module cannot decode (tags 2 and 49) and for block
    // parameters that cannot describe a real stream.
    bool SetUp(std::span<const std::uint8_t> file, const wav::Layout &layout) {
        // SetUp must run before Read; it fixes the data span, the channel count and the frame
        // total that every later call relies on.
        format_ = layout.format;
        data_ = file.subspan(layout.dataOffset, layout.dataLength);
        channels_ = format_.channels;
        switch (format_.formatTag) {
        case wav::kPcm:
        case wav::kALaw:
        case wav::kMuLaw:
            // Simple codings store whole samples back to back; e.g. 16-bit mono with 32000 data
            // bytes gives 32000 / (2 x 1) = 16000 frames. CheckFile has already limited bits to 8
            // or 16 and channels to 1, so the divisor is never zero.
            totalFrames_ = data_.size() / (format_.bytesPerSample * channels_);
            return true;
        case wav::kImaAdpcm:
        case wav::kPhoneAdpcm:
            return SetUpBlocks();
        default:
            return false;
        }
    }

    std::uint64_t TotalFrames() const { return totalFrames_; }
    unsigned Channels() const { return channels_; }
    std::uint16_t SamplesPerBlock() const { return format_.samplesPerBlock; }

    // Copies the next `frames` frames (interleaved) to `out`; frames past the
    // end of the stream are silence.
    void Read(std::int16_t *out, std::uint64_t frames) {
        // Each pass serves what the current source allows: all remaining frames for direct
        // codings, or up to the end of the current block for block codings. One request may
        // therefore loop several times.
        while (frames > 0) {
            if (nextFrame_ >= totalFrames_) {
                // Padding with silence lets callers always ask for whole output blocks; e.g. 1000
                // frames read in blocks of 81 need 13 blocks, and the last 53 frames of the
                // thirteenth come out as zeros.
                std::fill(out, out + frames * channels_, std::int16_t{0});
                return;
            }
            std::uint64_t count = std::min(frames, totalFrames_ - nextFrame_);
            // blockFrames_ stays 0 unless SetUpBlocks ran, so it doubles as the test for a block
            // coding.
            if (blockFrames_ == 0) {
                ReadDirect(out, count);
            } else {
                count = ReadFromBlocks(out, count);
            }
            nextFrame_ += count;
            out += count * channels_;
            frames -= count;
        }
    }

private:
    bool SetUpBlocks() {
        const std::uint32_t blockAlign = format_.blockAlign;
        blockFrames_ = format_.samplesPerBlock;
        // A block must be able to hold the samples the header promises.
        if (blockAlign == 0 || blockFrames_ == 0 || blockAlign < format_.expectedBlockSize)
            return false;
        // Example: 1000 data bytes with blockAlign 256 give 3 whole blocks and a 232-byte tail; at
        // 505 samples per block that is 1515 frames plus the tail's share.
        const std::uint64_t wholeBlocks = data_.size() / blockAlign;
        const std::size_t rest = data_.size() % blockAlign;
        totalFrames_ = wholeBlocks * blockFrames_;
        // A tail shorter than 4 bytes per channel adds no frames; a longer one adds what
        // AdpcmFramesInBytes reports for its bytes, never more than a full block.
        if (rest >= 4u * channels_) {
            totalFrames_ += std::min(sound::AdpcmFramesInBytes(rest, channels_), blockFrames_);
        }
        coding_ = format_.formatTag == wav::kImaAdpcm ? AdpcmCoding::Ima : AdpcmCoding::Phone;
        // block_ holds one decoded block, interleaved, and is reused for every block.
        block_.assign(std::size_t{blockFrames_} * channels_, 0);
        return true;
    }

    void ReadDirect(std::int16_t *out, std::uint64_t frames) {
        const std::uint64_t samples = frames * channels_;
        // The offset follows nextFrame_, so each call continues where the previous one stopped.
        const std::uint8_t *in = data_.data() + nextFrame_ * channels_ * format_.bytesPerSample;
        switch (format_.formatTag) {
        case wav::kPcm:
            // 8-bit PCM is unsigned about 128; times 256 minus 32768 maps 0 to -32768, 128 to 0
            // and 255 to 32512.
            if (format_.bytesPerSample == 1) {
                for (std::uint64_t i = 0; i < samples; ++i)
                    out[i] = static_cast<std::int16_t>(in[i] * 256 - 32768);
            } else {
                // 16-bit PCM is little-endian signed; the bytes are joined low first and the cast
                // restores the sign.
                for (std::uint64_t i = 0; i < samples; ++i) {
                    out[i] = static_cast<std::int16_t>(in[2 * i] | (in[2 * i + 1] << 8));
                }
            }
            break;
        case wav::kALaw:
            for (std::uint64_t i = 0; i < samples; ++i)
                out[i] = sound::ALawToLinear(in[i]);
            break;
        // Only mu-law reaches this branch, since SetUp leaves blockFrames_ at 0 only for PCM,
        // A-law and mu-law.
        default:
            for (std::uint64_t i = 0; i < samples; ++i)
                out[i] = sound::MuLawToLinear(in[i]);
            break;
        }
    }

    // Serves up to `frames` frames from the current block; returns how many.
    std::uint64_t ReadFromBlocks(std::int16_t *out, std::uint64_t frames) {
        // Example: with 505 frames per block, frame 1200 lies in block 2 at position 190 (2 x 505
        // = 1010, 1200 - 1010 = 190).
        const std::uint64_t blockIndex = nextFrame_ / blockFrames_;
        const std::uint32_t inBlock = static_cast<std::uint32_t>(nextFrame_ % blockFrames_);
        // A block is decoded only when the reader moves into it; decodedBlock_ starts at
        // UINT64_MAX, so the first call always decodes.
        if (blockIndex != decodedBlock_) {
            const std::size_t start = blockIndex * format_.blockAlign;
            // The last block can be shorter than blockAlign; only the bytes that remain in the
            // data chunk are handed to the decoder.
            const std::size_t bytes = std::min<std::size_t>(format_.blockAlign, data_.size() - start);
            sound::DecodeAdpcmBlock(coding_, data_.data() + start, bytes, channels_, blockFrames_,
                                    block_.data());
            decodedBlock_ = blockIndex;
        }
        // Stopping at the block's end makes Read's loop move on to the next block for any frames
        // still wanted.
        const std::uint64_t count = std::min<std::uint64_t>(frames, blockFrames_ - inBlock);
        std::copy_n(block_.data() + std::size_t{inBlock} * channels_, count * channels_, out);
        return count;
    }

    wav::Format format_;
    std::span<const std::uint8_t> data_;
    unsigned channels_ = 1;
    std::uint64_t totalFrames_ = 0;
    std::uint64_t nextFrame_ = 0;
    // Block codings only.
    AdpcmCoding coding_ = AdpcmCoding::Ima;
    std::uint32_t blockFrames_ = 0;
    std::vector<std::int16_t> block_;
    // Index of the block whose samples block_ now holds.
    std::uint64_t decodedBlock_ = UINT64_MAX;
};

// Output block of the phone's coding for a source: 81 or 321 samples for
// sample codings, as many samples as a source block for IMA.
std::uint32_t ChooseSamplesPerBlock(const SampleReader &reader, std::uint16_t formatTag) {
    // Example: 1000 frames leave 1000 % 321 = 37, so blocks of 81 are chosen; 3500 frames leave
    // 290, so blocks of 321.
    if (formatTag != wav::kImaAdpcm)
        return reader.TotalFrames() % 321 < 200 ? 81 : 321;
    // The phone's blocks hold 8n + 1 samples (whole 4-byte code words); a
    // source block of another size is rounded up to the next such block.
    const std::uint32_t source = reader.SamplesPerBlock();
    // Example: a source block of 500 gives (499 + 7) / 8 x 8 + 1 = 505, and 505 stays 505; 65535
    // would round to 65537, which the next step brings back to 65529, the largest such size a
    // 16-bit field holds.
    std::uint32_t frames = (source - 1 + 7) / 8 * 8 + 1;
    if (frames > UINT16_MAX)
        frames -= 8;
    return frames;
}

// Writes each sample as two bytes, low byte first; `out` must hold 2 x count bytes.
void PutSamplesLittleEndian(const std::int16_t *samples, std::size_t count, std::uint8_t *out) {
    for (std::size_t i = 0; i < count; ++i) {
        const auto value = static_cast<std::uint16_t>(samples[i]);
        out[2 * i] = static_cast<std::uint8_t>(value);
        out[2 * i + 1] = static_cast<std::uint8_t>(value >> 8);
    }
}

// Lets unique_ptr release the AMR decoder state with Decoder_Interface_exit on every return path.
struct AmrDecoderDeleter {
    void operator()(void *state) const { Decoder_Interface_exit(state); }
};

// Frame lengths in bytes (header byte included) by frame type; 0 is invalid.
constexpr std::array<std::size_t, 16> kAmrFrameLength{13, 14, 16, 18, 20, 21, 27, 32, 6, 0, 0, 0, 0, 0, 0, 1};
constexpr std::size_t kAmrFrameSamples = 160;
constexpr char kAmrMagic[] = "#!AMR\n";
constexpr std::size_t kAmrMagicLength = sizeof(kAmrMagic) - 1;

}  // namespace

std::vector<std::uint8_t> ConvertWavToPhoneAdpcm(std::span<const std::uint8_t> wav) noexcept try {
    // With the 128-byte limit, the fmt and data chunk headers must both lie near the front of the
    // file, or the file is not re-coded.
    const std::optional<wav::Layout> layout = wav::CheckFile(wav, kRecodeHeaderLimit);
    // A file already in the phone's coding would come out unchanged: not converted.
    if (!layout || layout->format.formatTag == wav::kPhoneAdpcm)
        return {};
    SampleReader reader;
    if (!reader.SetUp(wav, *layout))
        return {};

    const unsigned channels = reader.Channels();
    const std::uint64_t frames = reader.TotalFrames();
    const std::uint32_t blockFrames = ChooseSamplesPerBlock(reader, layout->format.formatTag);
    const std::size_t blockAlign = sound::AdpcmBytesForFrames(blockFrames, channels);
    // Rounds up so the last partial run of frames gets a block of its own; e.g. 1000 frames in
    // blocks of 81 make 13 blocks.
    const std::uint64_t blocks = (frames + blockFrames - 1) / blockFrames;
    const std::uint64_t dataLength = blocks * blockAlign;
    // The frame count goes into a 32-bit header field and the whole file must fit a 32-bit RIFF
    // length, so larger results are refused rather than written with truncated counts.
    if (frames > UINT32_MAX || wav::kPhoneAdpcmHeaderSize + dataLength > kMaxRiffFile)
        return {};

    Bytes out(wav::kPhoneAdpcmHeaderSize + dataLength);
    wav::WritePhoneAdpcmHeader(out.data(), static_cast<std::uint16_t>(channels), layout->format.sampleRate,
                               static_cast<std::uint16_t>(blockAlign),
                               static_cast<std::uint16_t>(blockFrames), static_cast<std::uint32_t>(frames),
                               static_cast<std::uint32_t>(dataLength));
    std::vector<std::int16_t> samples(std::size_t{blockFrames} * channels);
    // One step index per channel, starting at 0; the same array goes to every block, so whatever
    // the encoder leaves in it carries into the next block.
    std::vector<std::uint8_t> stepIndex(channels, 0);
    std::uint8_t *block = out.data() + wav::kPhoneAdpcmHeaderSize;
    for (std::uint64_t i = 0; i < blocks; ++i, block += blockAlign) {
        reader.Read(samples.data(), blockFrames);  // the last block is padded with silence
        sound::EncodePhoneAdpcmBlock(samples.data(), channels, blockFrames, stepIndex.data(), block);
    }
    if (out.size() == wav.size())
        return {};
    return out;
} catch (const std::bad_alloc &) {
    return {};
}

std::vector<std::uint8_t> ConvertWavToPcmWav(std::span<const std::uint8_t> wav) noexcept try {
    // The header limit is the whole file, so chunk headers anywhere in it are found.
    const std::optional<wav::Layout> layout = wav::CheckFile(wav, wav.size());
    if (!layout)
        return {};
    SampleReader reader;
    if (!reader.SetUp(wav, *layout))
        return {};

    const std::uint64_t samples = reader.TotalFrames() * reader.Channels();
    // The output takes 2 bytes per sample; this check keeps it within a 32-bit RIFF length before
    // anything is allocated.
    if (wav::kPcmHeaderSize + 2 * samples > kMaxRiffFile)
        return {};
    Bytes out(wav::kPcmHeaderSize + 2 * samples);
    wav::WritePcmHeader(out.data(), static_cast<std::uint16_t>(reader.Channels()), layout->format.sampleRate,
                        static_cast<std::uint32_t>(2 * samples));

    // Decoding goes through a fixed 4096-frame buffer, so memory beyond the output itself does not
    // grow with the file.
    constexpr std::size_t kPieceFrames = 4096;
    std::vector<std::int16_t> piece(kPieceFrames * reader.Channels());
    std::uint8_t *next = out.data() + wav::kPcmHeaderSize;
    for (std::uint64_t left = reader.TotalFrames(); left > 0;) {
        const std::uint64_t frames = std::min<std::uint64_t>(left, kPieceFrames);
        reader.Read(piece.data(), frames);
        PutSamplesLittleEndian(piece.data(), frames * reader.Channels(), next);
        next += 2 * frames * reader.Channels();
        left -= frames;
    }
    return out;
} catch (const std::bad_alloc &) {
    return {};
}

std::vector<std::uint8_t> ConvertAmrToPcmWav(std::span<const std::uint8_t> amr) noexcept try {
    if (amr.size() < kAmrMagicLength || std::memcmp(amr.data(), kAmrMagic, kAmrMagicLength) != 0)
        return {};

    std::uint64_t frames = 0;
    std::size_t end = kAmrMagicLength;
    // The first pass only measures. It counts frames until a zero header byte, a frame type whose
    // table entry is 0, or a frame that would run past the buffer, and remembers where the last
    // whole frame ends.
    while (end < amr.size() && amr[end] != 0) {
        // The frame type is bits 3 to 6 of the header byte; e.g. header byte 0x3C gives (0x3C >>
        // 3) & 0x0F = 7, a 32-byte frame.
        const std::size_t length = kAmrFrameLength[(amr[end] >> 3) & 0x0F];
        if (length == 0 || length > amr.size() - end)
            break;
        end += length;
        ++frames;
    }
    // Each frame yields 160 samples of 2 bytes; e.g. 50 frames make 16000 data bytes, one second
    // at 8000 Hz.
    const std::uint64_t dataLength = frames * kAmrFrameSamples * 2;
    if (wav::kPcmHeaderSize + dataLength > kMaxRiffFile)
        return {};

    Bytes out(wav::kPcmHeaderSize + dataLength);
    wav::WritePcmHeader(out.data(), 1, 8000, static_cast<std::uint32_t>(dataLength));
    // A file holding only the magic gives a header-only WAV without creating a decoder.
    if (frames == 0)
        return out;

    const std::unique_ptr<void, AmrDecoderDeleter> decoder(Decoder_Interface_init());
    if (!decoder)
        return {};
    std::array<std::int16_t, kAmrFrameSamples> samples{};
    std::uint8_t *next = out.data() + wav::kPcmHeaderSize;
    // The second pass retraces exactly the frames the first pass counted, so it writes one
    // 320-byte run for each frame that the output was sized for.
    for (std::size_t offset = kAmrMagicLength; offset < end; next += 2 * kAmrFrameSamples) {
        Decoder_Interface_Decode(decoder.get(), amr.data() + offset, samples.data(), 0);
        PutSamplesLittleEndian(samples.data(), samples.size(), next);
        // The length comes from the same table the first pass checked for these frames, so it is
        // never 0 here.
        offset += kAmrFrameLength[(amr[offset] >> 3) & 0x0F];
    }
    return out;
} catch (const std::bad_alloc &) {
    return {};
}

std::uint16_t ReadWavFormatTag(std::span<const std::uint8_t> data) noexcept {
    // The fmt chunk header must lie in the first 44 bytes; in a plain header it starts at offset
    // 12.
    const std::optional<wav::Format> format = wav::ParseHeader(data, kProbeHeaderLimit);
    return format ? format->formatTag : 0;
}

}  // namespace phonora
