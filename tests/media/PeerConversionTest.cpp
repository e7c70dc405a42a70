// The sound conversion beside other decoders and encoders: IMA ADPCM files
// made by sox and ffmpeg, G.711 tables, the phone coder's quality beside an
// IMA coder, and AMR-NB files made by the opencore-amr encoder, each decoded
// here and by ffmpeg.
#include "media/SoundConversion.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <opencore-amrnb/interf_enc.h>

#include "MediaTestSupport.h"

namespace phonora {
namespace {

using test::Bytes;

// Samples ffmpeg decodes from `input`, as raw 16-bit little-endian mono.
std::vector<std::int16_t> FfmpegDecode(const test::TempDir &dir, const std::filesystem::path &input) {
    const std::filesystem::path raw = dir / (input.stem().string() + ".ffmpeg.raw");
    EXPECT_EQ(test::Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", input.string(), "-f", "s16le",
                         "-ac", "1", raw.string()}),
              0)
        << "ffmpeg could not decode " << input;
    return test::RawSamples(test::ReadFile(raw));
}

Bytes Wav16(const std::vector<std::int16_t> &signal, std::uint32_t rate) {
    return test::MakePcm16Wav(signal, rate);
}

struct ImaCase {
    const char *encoder;
    std::uint32_t rate;
};

class ImaFromPeer : public testing::TestWithParam<ImaCase> {};

// An IMA file made by a peer encoder.
Bytes PeerImaFile(const test::TempDir &dir, const ImaCase &c, const std::vector<std::int16_t> &signal) {
    const auto source = dir / "source.wav";
    const auto ima = dir / "ima.wav";
    test::WriteFile(source, Wav16(signal, c.rate));
    const std::string encoder = c.encoder;
    const int status = encoder == "sox" ? test::Run({"sox", source.string(), "-e", "ima-adpcm", ima.string()})
                                        : test::Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i",
                                                     source.string(), "-c:a", "adpcm_ima_wav", ima.string()});
    EXPECT_EQ(status, 0) << encoder << " could not make an IMA ADPCM file";
    return test::ReadFile(ima);
}

TEST_P(ImaFromPeer, DecodesSampleForSampleAsFfmpeg) {
    const ImaCase &c = GetParam();
    test::TempDir dir;
    const std::vector<std::int16_t> signal = test::TestSignal(2 * c.rate + 123, c.rate);
    const Bytes ima = PeerImaFile(dir, c, signal);
    ASSERT_EQ(ReadWavFormatTag(ima), 17);

    const Bytes ours = ConvertWavToPcmWav(ima);
    ASSERT_FALSE(ours.empty());
    const std::vector<std::int16_t> reference = FfmpegDecode(dir, dir / "ima.wav");
    ASSERT_FALSE(reference.empty());
    EXPECT_EQ(test::PcmSamples(ours), reference);
}

TEST_P(ImaFromPeer, RecodesIntoPhoneBlocksOfTheSameSize) {
    const ImaCase &c = GetParam();
    test::TempDir dir;
    const std::vector<std::int16_t> signal = test::TestSignal(2 * c.rate, c.rate);
    const Bytes ima = PeerImaFile(dir, c, signal);
    const std::uint16_t imaBlockAlign = static_cast<std::uint16_t>(ima[32] | (ima[33] << 8));
    const std::uint16_t imaSamplesPerBlock = static_cast<std::uint16_t>(ima[38] | (ima[39] << 8));

    const Bytes phone = ConvertWavToPhoneAdpcm(ima);
    ASSERT_FALSE(phone.empty());
    EXPECT_EQ(phone[32] | (phone[33] << 8), imaBlockAlign);
    EXPECT_EQ(phone[38] | (phone[39] << 8), imaSamplesPerBlock);

    // Re-coding adds the phone coder's own error to the IMA coder's.
    const std::vector<std::int16_t> fromIma = test::PcmSamples(ConvertWavToPcmWav(ima));
    const std::vector<std::int16_t> fromPhone = test::PcmSamples(ConvertWavToPcmWav(phone));
    ASSERT_EQ(fromPhone.size(), fromIma.size());
    EXPECT_GT(test::SnrDb(fromIma, fromPhone), 14.0);
    EXPECT_GT(test::SnrDb(signal, fromPhone), 12.0);
}

INSTANTIATE_TEST_SUITE_P(Peers, ImaFromPeer,
                         testing::Values(ImaCase{"sox", 8000}, ImaCase{"sox", 22050}, ImaCase{"ffmpeg", 8000},
                                         ImaCase{"ffmpeg", 16000}),
                         [](const testing::TestParamInfo<ImaCase> &info) {
                             return std::string(info.param.encoder) + "_" + std::to_string(info.param.rate);
                         });

TEST(PeerCoders, PhoneCoderMatchesAnImaCodersQuality) {
    // The phone's coding is IMA with another rounding: coded and decoded here it
    // should lose no more than ffmpeg's IMA coder loses on the same signal.
    test::TempDir dir;
    const std::vector<std::int16_t> signal = test::TestSignal(3 * 8000, 8000);
    const auto source = dir / "source.wav";
    const auto ima = dir / "ima.wav";
    test::WriteFile(source, Wav16(signal, 8000));
    ASSERT_EQ(test::Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", source.string(), "-c:a",
                         "adpcm_ima_wav", ima.string()}),
              0);
    const double peerSnr = test::SnrDb(signal, FfmpegDecode(dir, ima));
    const double ourSnr = test::SnrDb(
        signal, test::PcmSamples(ConvertWavToPcmWav(ConvertWavToPhoneAdpcm(Wav16(signal, 8000)))));
    RecordProperty("phone_snr_db", std::to_string(ourSnr));
    RecordProperty("ffmpeg_ima_snr_db", std::to_string(peerSnr));
    EXPECT_GT(ourSnr, peerSnr - 1.0) << "ffmpeg IMA " << peerSnr << " dB";
}

TEST(PeerCoders, G711TablesMatchFfmpeg) {
    test::TempDir dir;
    Bytes codes(256);
    for (int i = 0; i < 256; ++i)
        codes[i] = static_cast<std::uint8_t>(i);
    for (std::uint16_t tag : {6, 7}) {
        SCOPED_TRACE(tag);
        test::FmtChunk fmt;
        fmt.tag = tag;
        fmt.bitsPerSample = 8;
        fmt.blockAlign = 1;
        fmt.byteRate = 8000;
        const Bytes file = test::MakeWav(fmt, codes);
        const auto path = dir / ("g711_" + std::to_string(tag) + ".wav");
        test::WriteFile(path, file);
        EXPECT_EQ(test::PcmSamples(ConvertWavToPcmWav(file)), FfmpegDecode(dir, path));
    }
}

// AMR-NB file of `frames` frames of the test signal coded in `mode` (or in
// every mode in turn when `mode` is -1), by the opencore-amr encoder.
Bytes EncodeAmr(int mode, std::size_t frames) {
    struct EncoderDeleter {
        void operator()(void *state) const { Encoder_Interface_exit(state); }
    };
    const std::unique_ptr<void, EncoderDeleter> encoder(Encoder_Interface_init(0));
    Bytes file = {'#', '!', 'A', 'M', 'R', '\n'};
    const std::vector<std::int16_t> signal = test::TestSignal(160 * frames, 8000, 7);
    for (std::size_t f = 0; f < frames; ++f) {
        std::uint8_t frame[64];
        const auto frameMode = static_cast<Mode>(mode >= 0 ? mode : static_cast<int>(f % 8));
        const int length =
            Encoder_Interface_Encode(encoder.get(), frameMode, signal.data() + 160 * f, frame, 0);
        if (length <= 0)
            return {};
        file.insert(file.end(), frame, frame + length);
    }
    return file;
}

class AmrFromEncoder : public testing::TestWithParam<int> {};

TEST_P(AmrFromEncoder, DecodesLikeFfmpeg) {
    constexpr std::size_t kFrames = 150;
    const Bytes amr = EncodeAmr(GetParam(), kFrames);
    ASSERT_FALSE(amr.empty());
    const Bytes wav = ConvertAmrToPcmWav(amr);
    ASSERT_EQ(wav.size(), 44 + 320 * kFrames);
    const std::vector<std::int16_t> ours = test::PcmSamples(wav);

    test::TempDir dir;
    test::WriteFile(dir / "speech.amr", amr);
    const std::vector<std::int16_t> reference = FfmpegDecode(dir, dir / "speech.amr");
    ASSERT_EQ(reference.size(), 160 * kFrames);
    // ffmpeg has its own floating-point decoder, so the two agree closely but
    // not sample for sample (about 23 to 28 dB apart on this signal); a decoder
    // that lost frames or sync would be near 0 dB.
    const double snr = test::SnrDb(reference, ours);
    RecordProperty("snr_db", std::to_string(snr));
    EXPECT_GT(snr, 15.0);
}

INSTANTIATE_TEST_SUITE_P(Modes, AmrFromEncoder, testing::Values(0, 1, 2, 3, 4, 5, 6, 7, -1),
                         [](const testing::TestParamInfo<int> &info) {
                             return info.param < 0 ? std::string("mixed")
                                                   : "mode" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace phonora
