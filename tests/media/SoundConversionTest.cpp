// The sound conversion on hand-made files: the layouts it writes, the format
// check, the codecs, and files whose headers lie about their contents.
#include "media/SoundConversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "media/AdpcmCodec.h"
#include "MediaTestSupport.h"

namespace phonora {
namespace {

using test::Bytes;
using test::ByteWriter;
using test::ExtraChunk;
using test::FmtChunk;

// Same little-endian layout as MakePcm16Wav, for literal sample lists.
Bytes Le16(std::initializer_list<std::int16_t> samples) {
    Bytes out;
    for (std::int16_t s : samples) {
        out.push_back(static_cast<std::uint8_t>(s));
        out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8));
    }
    return out;
}

std::uint32_t Read32At(const Bytes &b, std::size_t offset) {
    // The top byte is widened to uint32_t before the 24-bit shift, so a byte of 0x80 or more
    // cannot run into an int's sign bit.
    return b[offset] | (b[offset + 1] << 8) | (b[offset + 2] << 16) | (std::uint32_t{b[offset + 3]} << 24);
}

std::uint16_t Read16At(const Bytes &b, std::size_t offset) {
    return static_cast<std::uint16_t>(b[offset] | (b[offset + 1] << 8));
}

// The exact 44-byte header the conversions are expected to write for 16-bit PCM. Byte rate and
// block align are fixed for one channel, and every caller here passes 1.
Bytes PcmHeader(std::uint16_t channels, std::uint32_t rate, std::uint32_t dataLength) {
    ByteWriter w;
    w.Id("RIFF").U32(36 + dataLength).Id("WAVE").Id("fmt ").U32(16).U16(1).U16(channels).U32(rate);
    w.U32(2 * rate).U16(2).U16(16).Id("data").U32(dataLength);
    return w.Take();
}

// A mono IMA or phone-ADPCM file of whole blocks, coded by re-coding a test
// signal (the phone's coding) or taken from the phone coder's own output.
Bytes PhoneAdpcmFile(std::size_t samples, std::uint32_t rate = 8000) {
    const std::vector<std::int16_t> signal = test::TestSignal(samples, rate);
    return ConvertWavToPhoneAdpcm(test::MakePcm16Wav(signal, rate));
}

// 1000 samples in blocks of 81 need 13 blocks (12 × 81 = 972, so the last one holds 28 real
// samples and 53 of padding), giving 13 × 44 = 572 data bytes. The header is 70 bytes: 12 of RIFF,
// 38 of fmt, 12 of fact and 8 for the data chunk header.
TEST(PhoneAdpcmLayout, ThousandSamplesAt8000) {
    const std::vector<std::int16_t> signal = test::TestSignal(1000, 8000);
    const Bytes out = ConvertWavToPhoneAdpcm(test::MakePcm16Wav(signal));
    ASSERT_EQ(out.size(), 70u + 572u);

    ByteWriter expected;
    // 634 is the 642-byte file minus 8.
    expected.Id("RIFF").U32(62 + 572).Id("WAVE");
    // A length of 30 is the 16 standard bytes, the 2 of cbSize and 12 extension bytes. 4346 is
    // 8000 × 44 / 81 = 4345.7 rounded to the nearest value.
    expected.Id("fmt ").U32(30).U16(257).U16(1).U32(8000).U32(4346).U16(44).U16(4);
    // cbSize 12, then samples per block 81 followed by ten zero bytes.
    expected.U16(12).U16(81).U16(0).U32(0).U32(0);
    // fact holds the true count, 1000, not the padded 1053.
    expected.Id("fact").U32(4).U32(1000);
    expected.Id("data").U32(572);
    const Bytes header = expected.Take();
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 70), header);

    // Thirteen blocks: each starts with its first sample, the carried step
    // index and the byte 1; the first block starts at step index 0.
    for (std::size_t block = 0; block < 13; ++block) {
        // Each 44-byte block is a 4-byte header plus 40 bytes of codes: 80 codes and the header
        // sample make 81.
        const std::size_t at = 70 + block * 44;
        SCOPED_TRACE(block);
        // The header sample is the source sample at the block's start, uncoded.
        EXPECT_EQ(static_cast<std::int16_t>(Read16At(out, at)), signal[block * 81]);
        EXPECT_LE(out[at + 2], 88);
        EXPECT_EQ(out[at + 3], 1);
    }
    EXPECT_EQ(out[70 + 2], 0);
    EXPECT_NE(out[70 + 44 + 2], 0) << "the step index is carried from block to block";

    // The padding of the last block decodes to (near) silence; the rest follows
    // the signal.
    const std::vector<std::int16_t> decoded = test::PcmSamples(ConvertWavToPcmWav(out));
    // Decoding keeps the padding: 13 × 81 = 1053 samples.
    ASSERT_EQ(decoded.size(), 13u * 81u);
    EXPECT_GT(test::SnrDb(signal, decoded), 15.0);
    // Samples 1000 to 1052 come from the padding only.
    for (std::size_t i = 1000; i < decoded.size(); ++i)
        EXPECT_LT(std::abs(decoded[i]), 2000) << i;
}

TEST(PhoneAdpcmLayout, BlockSizeFollowsSampleCount) {
    struct Case {
        std::size_t samples;
        std::uint16_t blockAlign;
        std::uint16_t samplesPerBlock;
        std::uint32_t byteRate;
        std::size_t blocks;
    };
    // The block size follows the count, but not in one direction: 199 samples give 3 blocks of 44,
    // 200 give 1 of 164, 321 give 4 of 44 again, and 521 give 2 of 164. 0 samples give a header
    // with no blocks. 4087 is 8000 × 164 / 321 = 4087.2 rounded.
    const Case cases[] = {
        {1000, 44, 81, 4346, 13}, {199, 44, 81, 4346, 3}, {200, 164, 321, 4087, 1}, {520, 44, 81, 4346, 7},
        {521, 164, 321, 4087, 2}, {321, 44, 81, 4346, 4}, {1, 44, 81, 4346, 1},     {0, 44, 81, 4346, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.samples);
        const std::vector<std::int16_t> signal = test::TestSignal(c.samples, 8000);
        // The same rule for 16-bit PCM, 8-bit PCM and A-law sources.
        FmtChunk eightBit;
        eightBit.blockAlign = 1;
        eightBit.bitsPerSample = 8;
        eightBit.byteRate = 8000;
        FmtChunk aLaw = eightBit;
        aLaw.tag = 6;
        // The byte values don't matter; one byte is one sample in both 8-bit PCM and A-law.
        const Bytes bytes(c.samples, 0x55);
        for (const Bytes &source :
             {test::MakePcm16Wav(signal), test::MakeWav(eightBit, bytes), test::MakeWav(aLaw, bytes)}) {
            const Bytes out = ConvertWavToPhoneAdpcm(source);
            ASSERT_EQ(out.size(), 70 + c.blocks * c.blockAlign);
            // Fixed offsets of the 70-byte header: byte rate at 28, block align at 32, samples per
            // block at 38 after cbSize at 36, the fact count at 58 and the data length at 66.
            EXPECT_EQ(Read32At(out, 28), c.byteRate);
            EXPECT_EQ(Read16At(out, 32), c.blockAlign);
            EXPECT_EQ(Read16At(out, 38), c.samplesPerBlock);
            EXPECT_EQ(Read32At(out, 58), c.samples);
            EXPECT_EQ(Read32At(out, 66), c.blocks * c.blockAlign);
        }
    }
}

TEST(AdpcmCodec, SamplesPerBlockAndBlockSize) {
    struct Case {
        std::size_t bytes;
        unsigned channels;
        std::uint32_t frames;
    };
    // Per channel, a block is a 4-byte header holding one sample plus whole 4-byte words of 8
    // codes each. So 44 bytes give 1 + 80 = 81, 7 bytes give only the header sample, 3 bytes give
    // nothing, and stereo needs twice the bytes (88 for 81).
    const Case cases[] = {{44, 1, 81}, {160, 1, 313}, {164, 1, 321}, {256, 1, 505}, {1024, 1, 2041},
                          {4, 1, 1},   {3, 1, 0},     {8, 2, 1},     {88, 2, 81},   {7, 1, 1}};
    for (const Case &c : cases) {
        EXPECT_EQ(sound::AdpcmFramesInBytes(c.bytes, c.channels), c.frames) << c.bytes << "/" << c.channels;
        // The reverse is only checked where the bytes fill whole words: 7 bytes hold 1 frame, but
        // 1 frame needs only 4.
        if (c.frames > 0 && c.bytes % (4 * c.channels) == 0) {
            EXPECT_EQ(sound::AdpcmBytesForFrames(c.frames, c.channels), c.bytes);
        }
    }
}

// One block of three samples: header sample 0 at step index 0, then the byte
// 0x7F. IMA takes the low nibble first and (2m + 1) x step / 8; the phone's
// coding takes the high nibble first and adds step / 8, step, step / 2 and
// step / 4 bit by bit.
TEST(AdpcmCodec, DecodesKnownBlockInBothCodings) {
    // The block is 8 bytes, but samplesPerBlock 3 means only the two nibbles of 0x7F are decoded.
    const Bytes block = {0x00, 0x00, 0x00, 0x00, 0x7F, 0x00, 0x00, 0x00};
    struct Case {
        std::uint16_t tag;
        std::vector<std::int16_t> samples;
    };
    const Case cases[] = {
        {17, {0, -13, 17}},   // F: -(15 x 7 / 8); index 8 (step 16); 7: +(15 x 16 / 8)
        {257, {0, 11, -19}},  // 7: 0 + 7 + 3 + 1; index 8; F: -(2 + 16 + 8 + 4)
    };
    for (const Case &c : cases) {
        const Bytes out = ConvertWavToPcmWav(test::MakeWav(test::AdpcmFmt(c.tag, 8, 3), block));
        EXPECT_EQ(test::PcmSamples(out), c.samples) << c.tag;
    }

    // The phone's coder turns those samples back into the same codes.
    const std::int16_t samples[9] = {0, 11, -19, -19, -19, -19, -19, -19, -19};
    std::uint8_t stepIndex = 0;
    Bytes coded(8);
    // stepIndex is updated in place to where the block ended.
    sound::EncodePhoneAdpcmBlock(samples, 1, 9, &stepIndex, coded.data());
    // Only the header and the first code byte are pinned: sample 0, index 0, the byte 1, then
    // 0x7F. The codes for the repeated -19 are left free.
    EXPECT_EQ(Bytes(coded.begin(), coded.begin() + 5), (Bytes{0x00, 0x00, 0x00, 0x01, 0x7F}));
    std::int16_t decoded[9];
    sound::DecodeAdpcmBlock(sound::AdpcmCoding::Phone, coded.data(), coded.size(), 1, 9, decoded);
    EXPECT_EQ(decoded[1], 11);
    EXPECT_EQ(decoded[2], -19);
    EXPECT_GT(stepIndex, 0) << "the next block starts from the index this block ended with";
}

// Two phone-ADPCM blocks decoded by hand from the coding's rules: each
// magnitude bit alone with both signs, codes 0 and 8, the step index walking
// up and back down, and the clamp at both ends. Swapped bit weights, a missing
// step / 8 term, the IMA difference or the IMA nibble order all change these.
TEST(AdpcmCodec, PhoneBlocksDecodedByHand) {
    // Each 12-byte block is a 4-byte header plus 8 bytes holding 16 codes, so 17 samples per
    // block. 0xE8 0x03 is 1000 and 0x00 0x7D is 32000.
    const Bytes blocks = {// Sample 1000, index 10 (step 19); codes 4 2 1 C A 9 0 8 7 7 F 6 D 3 B 5.
                          0xE8, 0x03, 10, 1, 0x42, 0x1C, 0xA9, 0x08, 0x77, 0xF6, 0xD3, 0xB5,
                          // Sample 32000, index 70 (step 5894); codes 7 7 F F F F F F 0 0 1 2 3 4 5 6.
                          0x00, 0x7D, 70, 1, 0x77, 0xFF, 0xFF, 0xFF, 0x00, 0x12, 0x34, 0x56};
    const std::vector<std::int16_t> expected = {
        1000,
        1021,  // 4: 19/8 + 19 = 21; index 12 (23)
        1034,  // 2: 23/8 + 23/2 = 2 + 11; index 11 (21)
        1041,  // 1: 21/8 + 21/4 = 2 + 5; index 10 (19)
        1020,  // C: -(2 + 19); index 12 (23)
        1007,  // A: -(2 + 11); index 11 (21)
        1000,  // 9: -(2 + 5); index 10 (19)
        1002,  // 0: +19/8; index 9 (17)
        1000,  // 8: -17/8; index 8 (16)
        1030,  // 7: 2 + 16 + 8 + 4; index 16 (34)
        1093,  // 7: 4 + 34 + 17 + 8; index 24 (73)
        957,   // F: -(9 + 73 + 36 + 18); index 32 (157)
        1211,  // 6: 19 + 157 + 78; index 38 (279)
        829,   // D: -(34 + 279 + 69); index 42 (408)
        1186,  // 3: 51 + 204 + 102; index 41 (371)
        863,   // B: -(46 + 185 + 92); index 40 (337)
        1326,  // 5: 42 + 337 + 84; index 44
        32000,
        32767,   // 7: +11050, clamped; index 78 (12635)
        32767,   // 7: +23689, clamped; index 86 (27086)
        -18018,  // F: -50785; index 88 (32767)
        -32768,  // F: -61436, clamped; index stays 88
        -32768, -32768, -32768, -32768,
        -28673,  // 0: +32767/8 = 4095; index 87 (29794)
        -24949,  // 0: +3724; index 86 (27086)
        -14793,  // 1: 3385 + 6771; index 85 (24623)
        595,     // 2: 3077 + 12311; index 84 (22385)
        20181,   // 3: 2798 + 11192 + 5596; index 83 (20350)
        32767,   // 4: 2543 + 20350, clamped; index 85 (24623)
        32767,   // 5: clamped; index 88
        32767,   // 6: clamped
    };
    // The second block starts again from its own header sample and index 70, not from the index 44
    // the first block ended with.
    const Bytes out = ConvertWavToPcmWav(test::MakeWav(test::AdpcmFmt(257, 12, 17), blocks));
    EXPECT_EQ(test::PcmSamples(out), expected);
}

TEST(AdpcmCodec, StereoBlocksInterleaveWordsAndRoundTrip) {
    // Channels interleave in 4-byte words; coding and decoding agree on it.
    const std::vector<std::int16_t> left = test::TestSignal(81, 8000, 1);
    const std::vector<std::int16_t> right = test::TestSignal(81, 8000, 2);
    std::vector<std::int16_t> interleaved;
    for (std::size_t i = 0; i < 81; ++i) {
        interleaved.push_back(left[i]);
        interleaved.push_back(static_cast<std::int16_t>(-right[i]));
    }
    std::uint8_t stepIndex[2] = {20, 40};
    // 81 frames in stereo: two 4-byte channel headers, then 10 words per channel in turn, 88 bytes
    // in all.
    Bytes block(sound::AdpcmBytesForFrames(81, 2));
    ASSERT_EQ(block.size(), 88u);
    sound::EncodePhoneAdpcmBlock(interleaved.data(), 2, 81, stepIndex, block.data());
    EXPECT_EQ(static_cast<std::int16_t>(Read16At(block, 0)), left[0]);
    // The header stores the index the block starts from (20 and 40 here), not the one the coding
    // ends with.
    EXPECT_EQ(block[2], 20);
    EXPECT_EQ(static_cast<std::int16_t>(Read16At(block, 4)), -right[0]);
    EXPECT_EQ(block[6], 40);
    std::vector<std::int16_t> decoded(162);
    EXPECT_TRUE(sound::DecodeAdpcmBlock(sound::AdpcmCoding::Phone, block.data(), block.size(), 2, 81,
                                        decoded.data()));
    std::vector<std::int16_t> decodedLeft, decodedRight, expectedRight;
    for (std::size_t i = 0; i < 81; ++i) {
        decodedLeft.push_back(decoded[2 * i]);
        decodedRight.push_back(decoded[2 * i + 1]);
        expectedRight.push_back(static_cast<std::int16_t>(-right[i]));
    }
    EXPECT_GT(test::SnrDb(left, decodedLeft), 10.0);
    EXPECT_GT(test::SnrDb(expectedRight, decodedRight), 10.0);
}

TEST(PhoneAdpcmLayout, ImaSourceBlocksBecomeWholeCodeWords) {
    // The phone's blocks hold 8n + 1 samples. An IMA source block of 505 gives
    // the same size; one of 100 samples (56 bytes) cannot be copied as it is
    // (99 codes do not fill whole 4-byte words) and becomes a block of 105;
    // a source block with spare bytes (36 for 57 samples) gives the tight one.
    struct Case {
        std::uint16_t sourceBlockAlign, sourceSamples, blockAlign, samplesPerBlock;
    };
    // Source blocks are 7 × 505, 7 × 100 and 7 × 57 frames. With 105-sample output blocks, 700
    // frames need 7 blocks (735 samples). A 57-sample block needs 56 codes, which is 7 words, so 4
    // + 28 = 32 bytes.
    for (const Case &c : {Case{256, 505, 256, 505}, Case{56, 100, 56, 105}, Case{36, 57, 32, 57}}) {
        SCOPED_TRACE(c.sourceSamples);
        Bytes blocks(7 * c.sourceBlockAlign);
        for (std::size_t i = 0; i < blocks.size(); ++i)
            blocks[i] = static_cast<std::uint8_t>(i * 29 + 3);
        for (std::size_t b = 0; b < 7; ++b)
            blocks[b * c.sourceBlockAlign + 2] = static_cast<std::uint8_t>(30 + b);
        const Bytes ima = test::MakeWav(test::AdpcmFmt(17, c.sourceBlockAlign, c.sourceSamples), blocks);
        const Bytes phone = ConvertWavToPhoneAdpcm(ima);
        const std::size_t frames = 7u * c.sourceSamples;
        // Rounded up: the last output block is padded.
        const std::size_t outBlocks = (frames + c.samplesPerBlock - 1) / c.samplesPerBlock;
        ASSERT_EQ(phone.size(), 70 + outBlocks * c.blockAlign);
        EXPECT_EQ(Read16At(phone, 32), c.blockAlign);
        EXPECT_EQ(Read16At(phone, 38), c.samplesPerBlock);
        EXPECT_EQ(Read32At(phone, 58), frames);
        const std::vector<std::int16_t> source = test::PcmSamples(ConvertWavToPcmWav(ima));
        const std::vector<std::int16_t> recoded = test::PcmSamples(ConvertWavToPcmWav(phone));
        ASSERT_EQ(source.size(), frames);
        ASSERT_EQ(recoded.size(), outBlocks * c.samplesPerBlock);
        EXPECT_GT(test::SnrDb(source, recoded), 10.0);
    }
}

TEST(AdpcmCodec, StepIndexAbove88LeavesThatBlockSilent) {
    for (std::uint16_t tag : {17, 257}) {
        SCOPED_TRACE(tag);
        // Header sample 16 at index 5, then eight codes of 7, which drive the samples upward.
        const Bytes good = {0x10, 0x00, 0x05, 0x00, 0x77, 0x77, 0x77, 0x77};
        Bytes bad = good;
        // Only the middle block's index is out of range; its neighbours have identical bytes.
        bad[2] = 89;
        Bytes data = good;
        data.insert(data.end(), bad.begin(), bad.end());
        data.insert(data.end(), good.begin(), good.end());
        const std::vector<std::int16_t> samples =
            test::PcmSamples(ConvertWavToPcmWav(test::MakeWav(test::AdpcmFmt(tag, 8, 9), data)));
        ASSERT_EQ(samples.size(), 27u);
        EXPECT_EQ(samples[0], 0x10);
        EXPECT_NE(samples[8], 0);
        for (std::size_t i = 9; i < 18; ++i)
            EXPECT_EQ(samples[i], 0) << i;
        // The block after the bad one decodes just like the first, so the bad index upsets no
        // state beyond its own block.
        EXPECT_EQ(std::vector<std::int16_t>(samples.begin(), samples.begin() + 9),
                  std::vector<std::int16_t>(samples.begin() + 18, samples.end()));
    }
}

TEST(SampleDecoding, PcmAndG711) {
    FmtChunk eightBit;
    eightBit.bitsPerSample = 8;
    eightBit.blockAlign = 1;
    eightBit.byteRate = 11025;
    eightBit.sampleRate = 11025;
    const Bytes eightBitOut = ConvertWavToPcmWav(test::MakeWav(eightBit, Bytes{0, 1, 128, 255}));
    // The header of a PCM file, byte for byte: block align written as 2.
    ASSERT_EQ(eightBitOut.size(), 44u + 8u);
    EXPECT_EQ(Bytes(eightBitOut.begin(), eightBitOut.begin() + 44), PcmHeader(1, 11025, 8));
    // 8-bit PCM is unsigned and is shifted up by 8 bits around 128: 0 gives -32768, 1 gives
    // -32512, 128 gives 0 and 255 gives 32512.
    EXPECT_EQ(test::PcmSamples(eightBitOut), (std::vector<std::int16_t>{-32768, -32512, 0, 32512}));

    const Bytes sixteen = Le16({0, -1, 32767, -32768, 1234});
    FmtChunk pcm16;
    pcm16.sampleRate = 22050;
    // The input header says byte rate 16000 (the FmtChunk default) at 22050 Hz, while the expected
    // header says 44100. So the header is rebuilt rather than copied, and only the data bytes pass
    // through unchanged.
    EXPECT_EQ(ConvertWavToPcmWav(test::MakeWav(pcm16, sixteen)), [&] {
        Bytes b = PcmHeader(1, 22050, 10);
        b.insert(b.end(), sixteen.begin(), sixteen.end());
        return b;
    }());

    // Reference points of the G.711 expansion (the whole tables are compared
    // with a peer decoder in the peer tests).
    struct Case {
        std::uint8_t code;
        std::int16_t aLaw;
        std::int16_t muLaw;
    };
    // Codes that differ only in bit 0x80 give opposite values in both laws; for mu-law, 0x7F and
    // 0xFF both give 0.
    const Case cases[] = {{0x00, -5504, -32124}, {0x80, 5504, 32124}, {0x55, -8, -716},
                          {0xD5, 8, 716},        {0x7F, -848, 0},     {0xFF, 848, 0}};
    for (const Case &c : cases) {
        EXPECT_EQ(sound::ALawToLinear(c.code), c.aLaw) << int(c.code);
        EXPECT_EQ(sound::MuLawToLinear(c.code), c.muLaw) << int(c.code);
    }
}

// Which files each conversion takes: true when it gives a result.
TEST(FormatCheck, AcceptedAndRefusedFiles) {
    // 400 samples fill the data chunk; the fields of each case describe it differently.
    const std::vector<std::int16_t> signal = test::TestSignal(400, 8000);
    const Bytes pcmData = [&] {
        Bytes b;
        for (std::int16_t s : signal) {
            b.push_back(static_cast<std::uint8_t>(s));
            b.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8));
        }
        return b;
    }();
    const auto pcm = [&](auto change) {
        FmtChunk fmt;
        change(fmt);
        return test::MakeWav(fmt, pcmData);
    };
    const auto withRate = [&](std::uint32_t rate) {
        return pcm([rate](FmtChunk &f) { f.sampleRate = rate; });
    };
    // Block align 1 with 16-bit data bytes: only the header matters for the format check.
    const auto withTag = [&](std::uint16_t tag, std::uint16_t bits, Bytes extension) {
        return pcm([&](FmtChunk &f) {
            f.tag = tag;
            f.bitsPerSample = bits;
            f.blockAlign = 1;
            f.extension = extension;
        });
    };
    const Bytes phoneAdpcm = PhoneAdpcmFile(400);
    const Bytes ima = test::MakeWav(test::AdpcmFmt(17, 256, 505), Bytes(512, 0x12));

    struct Case {
        const char *what;
        Bytes file;
        bool recoded;
        bool decoded;
    };
    // The accepted rates lie within 80 Hz of 8000, 11025, 16000 and 22050, edges included: 7920
    // and 8080 pass, while 7919 and 8081 do not. The phone-ADPCM file is decoded but never
    // recoded.
    const std::vector<Case> cases = {
        {"mono 16-bit 8000 Hz", pcm([](FmtChunk &) {}), true, true},
        {"stereo", pcm([](FmtChunk &f) { f.channels = 2; }), false, false},
        {"44100 Hz", withRate(44100), false, false},
        {"12000 Hz", withRate(12000), false, false},
        {"7919 Hz", withRate(7919), false, false},
        {"7920 Hz", withRate(7920), true, true},
        {"8080 Hz", withRate(8080), true, true},
        {"8081 Hz", withRate(8081), false, false},
        {"10944 Hz", withRate(10944), false, false},
        {"10945 Hz", withRate(10945), true, true},
        {"11105 Hz", withRate(11105), true, true},
        {"15920 Hz", withRate(15920), true, true},
        {"16080 Hz", withRate(16080), true, true},
        {"21970 Hz", withRate(21970), true, true},
        {"22130 Hz", withRate(22130), true, true},
        {"22131 Hz", withRate(22131), false, false},
        {"8-bit PCM", pcm([](FmtChunk &f) { f.bitsPerSample = 8; }), true, true},
        {"24-bit PCM", pcm([](FmtChunk &f) { f.bitsPerSample = 24; }), false, false},
        {"A-law", withTag(6, 8, {}), true, true},
        {"A-law 16 bits", withTag(6, 16, {}), false, false},
        {"mu-law", withTag(7, 8, {}), true, true},
        {"A-law without cbSize", pcm([](FmtChunk &f) {
             f.tag = 6;
             f.bitsPerSample = 8;
             f.extension = {};
         }),
         true, true},
        {"IMA ADPCM", ima, true, true},
        {"IMA ADPCM, cbSize 0",
         test::MakeWav(
             [] {
                 auto f = test::AdpcmFmt(17, 256, 505);
                 f.extension = {};
                 return f;
             }(),
             Bytes(512, 0x12)),
         false, false},
        {"IMA ADPCM, 8 bits",
         test::MakeWav(
             [] {
                 auto f = test::AdpcmFmt(17, 256, 505);
                 f.bitsPerSample = 8;
                 return f;
             }(),
             Bytes(512, 0x12)),
         false, false},
        {"MS ADPCM", withTag(2, 4, Bytes(32, 0)), false, false},
        {"GSM 6.10", pcm([](FmtChunk &f) {
             f.tag = 49;
             f.bitsPerSample = 0;
             f.blockAlign = 65;
             f.extension = {0x40, 0x01};
         }),
         false, false},
        {"IEEE float", withTag(3, 32, {}), false, false},
        {"extensible", withTag(0xFFFE, 16, Bytes(22, 0)), false, false},
        {"phone ADPCM", phoneAdpcm, false, true},
        {"odd chunk before data, padded",
         test::MakeWav(FmtChunk{}, pcmData, {ExtraChunk{"LIST", Bytes(3, 'x'), true}}), false, false},
        {"odd chunk before data, unpadded",
         test::MakeWav(FmtChunk{}, pcmData, {ExtraChunk{"LIST", Bytes(3, 'x'), false}}), true, true},
        {"even chunk before data", test::MakeWav(FmtChunk{}, pcmData, {ExtraChunk{"LIST", Bytes(4, 'x')}}),
         true, true},
        {"data header ends at byte 128",
         test::MakeWav(FmtChunk{}, pcmData, {ExtraChunk{"LIST", Bytes(76, 'x')}}), true, true},
        {"data header ends past byte 128",
         test::MakeWav(FmtChunk{}, pcmData, {ExtraChunk{"LIST", Bytes(78, 'x')}}), false, true},
        {"no data chunk",
         [&] {
             Bytes b = pcm([](FmtChunk &) {});
             // In a plain PCM file the data chunk id sits at offset 36.
             std::memcpy(b.data() + 36, "dat_", 4);
             return b;
         }(),
         false, false},
        {"not RIFF",
         [&] {
             Bytes b = pcm([](FmtChunk &) {});
             b[0] = 'X';
             return b;
         }(),
         false, false},
        {"not WAVE",
         [&] {
             Bytes b = pcm([](FmtChunk &) {});
             b[8] = 'X';
             return b;
         }(),
         false, false},
        {"RIFF length past the end",
         [&] {
             Bytes b = pcm([](FmtChunk &) {});
             // The RIFF length then claims one byte more than the file holds. Trailing bytes
             // beyond the length, as in the next case, are accepted.
             b[4] += 1;
             return b;
         }(),
         false, false},
        {"trailing bytes after RIFF",
         [&] {
             Bytes b = pcm([](FmtChunk &) {});
             b.resize(b.size() + 10);
             return b;
         }(),
         true, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(!ConvertWavToPhoneAdpcm(c.file).empty(), c.recoded) << c.what;
        EXPECT_EQ(!ConvertWavToPcmWav(c.file).empty(), c.decoded) << c.what;
    }
}

TEST(FormatCheck, ReadWavFormatTag) {
    const Bytes phoneAdpcm = PhoneAdpcmFile(400);
    struct Case {
        const char *what;
        Bytes data;
        std::uint16_t tag;
    };
    const std::vector<Case> cases = {
        {"PCM", test::MakePcm16Wav(test::TestSignal(10, 8000)), 1},
        {"phone ADPCM", phoneAdpcm, 257},
        {"first 44 bytes of phone ADPCM", Bytes(phoneAdpcm.begin(), phoneAdpcm.begin() + 44), 257},
        {"first 39 bytes of phone ADPCM", Bytes(phoneAdpcm.begin(), phoneAdpcm.begin() + 39), 0},
        {"IMA ADPCM", test::MakeWav(test::AdpcmFmt(17, 256, 505), Bytes(256, 0)), 17},
        {"stereo 44100 Hz float (parsed, not converted)",
         test::MakeWav(FmtChunk{3, 2, 44100, 352800, 8, 32, {}}, Bytes(16, 0)), 3},
        {"fmt after a chunk that fills the first 44 bytes",
         [] {
             ByteWriter w;
             // A 28-byte LIST chunk fills offsets 12 to 47, so fmt starts at 48; outside the first
             // 44 bytes the tag reads as 0.
             w.Id("RIFF").U32(0).Id("WAVE").Id("LIST").U32(28).Append(Bytes(28, 0));
             w.Id("fmt ").U32(16).U16(1).U16(1).U32(8000).U32(16000).U16(2).U16(16);
             w.Patch32(4, static_cast<std::uint32_t>(w.Size() - 8));
             return w.Take();
         }(),
         0},
        {"empty", Bytes{}, 0},
        {"10 bytes", Bytes(10, 'R'), 0},
        {"text", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!', '!', '!', '!'}, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ReadWavFormatTag(c.data), c.tag) << c.what;
}

// Headers that claim more than the file holds give the empty result; with the
// buffers sized exactly, AddressSanitizer reports any read past their end.
TEST(DamagedFiles, HeadersThatPointOutsideTheBuffer) {
    const Bytes data = Le16({1, 2, 3, 4, 5, 6, 7, 8});
    // In goodIma, fmt is 20 bytes long: cbSize at 36, samples per block at 38, the data id at 40
    // and its length at 44.
    const Bytes good = test::MakeWav(FmtChunk{}, data);  // fmt at 12, data header at 36
    const Bytes goodIma = test::MakeWav(test::AdpcmFmt(17, 256, 505), Bytes(512, 0x12));  // data at 48
    const auto patched = [](Bytes b, std::size_t offset, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
        return b;
    };
    const auto cut = [](const Bytes &b, std::size_t size) { return Bytes(b.begin(), b.begin() + size); };
    const auto riffLengthFixed = [&](Bytes b) {
        return patched(b, 4, static_cast<std::uint32_t>(b.size() - 8));
    };

    struct Case {
        const char *what;
        Bytes file;
    };
    // 0x01F9'00C8 writes cbSize 200 and keeps samples per block at 505 (0x1F9), for a chunk that
    // holds only 2 extension bytes. 0x0004'0040 sets block align 64 and keeps 4 bits, too small
    // for 505 samples, which need 256 bytes.
    const std::vector<Case> cases = {
        {"RIFF header only", riffLengthFixed(cut(good, 12))},
        {"fmt chunk cut by the end of the file", riffLengthFixed(cut(good, 26))},
        {"fmt extension cut by the end of the file", riffLengthFixed(cut(goodIma, 37))},
        {"cbSize larger than the chunk", patched(goodIma, 36, 0x01F9'00C8)},
        {"fmt length below 16", patched(good, 16, 14)},
        {"data header cut", riffLengthFixed(cut(good, 40))},
        {"data length one past the end", patched(good, 40, static_cast<std::uint32_t>(data.size() + 1))},
        {"data length 0x7FFFFFF0", patched(good, 40, 0x7FFFFFF0)},
        {"IMA data length 0x7FFFFFF0", patched(goodIma, 44, 0x7FFFFFF0)},
        {"data length with top bit set", patched(good, 40, 0xFFFFFFF0)},
        {"chunk length 0x7FFFFFFF before data",
         test::MakeWav(FmtChunk{}, data, {ExtraChunk{"junk", Bytes(4, 0)}}) /* patched below */},
        {"IMA block align 0", patched(goodIma, 32, 0x0004'0000)},
        {"IMA 0 samples per block", patched(goodIma, 36, 0x0000'0002)},
        {"IMA block too small for its samples", patched(goodIma, 32, 0x0004'0040)},
    };
    for (Case c : cases) {
        // The junk chunk sits at 36, so its length field is at 40. The Case is a copy, so patching
        // it leaves the list unchanged.
        if (std::string(c.what).starts_with("chunk length"))
            c.file = patched(c.file, 40, 0x7FFFFFFF);
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(ConvertWavToPhoneAdpcm(c.file).empty());
        EXPECT_TRUE(ConvertWavToPcmWav(c.file).empty());
    }
}

TEST(DamagedFiles, EveryPrefixOfAFileIsHandled) {
    // Cutting a file anywhere gives either no result or a well-formed one.
    const std::vector<Bytes> files = {PhoneAdpcmFile(300),
                                      test::MakeWav(test::AdpcmFmt(17, 36, 57), Bytes(100, 0x35)),
                                      test::MakePcm16Wav(test::TestSignal(40, 8000))};
    for (const Bytes &file : files) {
        for (std::size_t size = 0; size <= file.size(); ++size) {
            Bytes prefix(file.begin(), file.begin() + size);
            // Keep the RIFF length consistent so that the deeper checks are reached.
            if (size >= 8) {
                for (int i = 0; i < 4; ++i)
                    prefix[4 + i] = static_cast<std::uint8_t>((size - 8) >> (8 * i));
            }
            for (const Bytes &out : {ConvertWavToPhoneAdpcm(prefix), ConvertWavToPcmWav(prefix)}) {
                if (out.empty())
                    continue;
                // Any result must at least hold a full header and a RIFF length that matches its
                // size.
                ASSERT_GE(out.size(), 44u) << size;
                EXPECT_EQ(Read32At(out, 4), out.size() - 8) << size;
            }
            // The result is not checked; the call must only get through every prefix.
            ReadWavFormatTag(prefix);
        }
    }
}

TEST(DamagedFiles, TruncatedLastBlockDecodesWhatItHolds) {
    // Two whole IMA / phone blocks of 57 samples (36 bytes), then r bytes of a
    // third: r >= 4 holds ((r - 4) / 4) x 8 + 1 samples, r < 4 holds none.
    for (std::uint16_t tag : {17, 257}) {
        Bytes blocks(3 * 36, 0);
        for (std::size_t i = 0; i < blocks.size(); ++i)
            blocks[i] = static_cast<std::uint8_t>(i * 37 + 11);
        for (std::size_t b = 0; b < 3; ++b)
            blocks[b * 36 + 2] = static_cast<std::uint8_t>(10 * b);  // valid indexes
        const std::vector<std::int16_t> whole =
            test::PcmSamples(ConvertWavToPcmWav(test::MakeWav(test::AdpcmFmt(tag, 36, 57), blocks)));
        ASSERT_EQ(whole.size(), 3u * 57u);
        struct Case {
            std::size_t rest;
            std::size_t samples;
        };
        for (const Case &c :
             {Case{0, 114}, Case{3, 114}, Case{4, 115}, Case{7, 115}, Case{8, 123}, Case{35, 171}}) {
            SCOPED_TRACE(testing::Message() << "tag " << tag << " rest " << c.rest);
            const Bytes truncated(blocks.begin(), blocks.begin() + 72 + c.rest);
            const std::vector<std::int16_t> samples =
                test::PcmSamples(ConvertWavToPcmWav(test::MakeWav(test::AdpcmFmt(tag, 36, 57), truncated)));
            ASSERT_EQ(samples.size(), c.samples);
            // The cut file must decode to a prefix of the whole one, not merely to the same count.
            EXPECT_EQ(samples, std::vector<std::int16_t>(whole.begin(), whole.begin() + c.samples));
        }
    }
}

TEST(Amr, FrameWalk) {
    const auto frame = [](unsigned type) {
        // Lengths count the header byte. Types 9 to 14 have length 0 here and are built as their
        // header byte alone.
        static const std::size_t kLength[16] = {13, 14, 16, 18, 20, 21, 27, 32, 6, 0, 0, 0, 0, 0, 0, 1};
        Bytes f(std::max<std::size_t>(kLength[type], 1), 0x5A);  // an invalid type: its header byte only
        // Bit 2 is set in every built frame; a header byte of 0, with that bit clear, ends the
        // walk in one case below.
        f[0] = static_cast<std::uint8_t>((type << 3) | 0x04);
        return f;
    };
    const auto amr = [](std::initializer_list<Bytes> parts) {
        Bytes b = {'#', '!', 'A', 'M', 'R', '\n'};
        for (const Bytes &p : parts)
            b.insert(b.end(), p.begin(), p.end());
        return b;
    };
    const Bytes frame7 = frame(7);
    const Bytes cutFrame7(frame7.begin(), frame7.end() - 1);
    Bytes everyType = amr({});
    for (unsigned type : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 15u}) {
        const Bytes f = frame(type);
        everyType.insert(everyType.end(), f.begin(), f.end());
    }
    struct Case {
        const char *what;
        Bytes file;
        long frames;  // -1: no result
    };
    // Type 15 is one byte yet counts as a frame. Type 9 stops the walk, so the frames after it are
    // ignored. A frame one byte short is not counted. The AMR-WB magic and a 5-byte magic give no
    // result.
    const std::vector<Case> cases = {
        {"magic only", amr({}), 0},
        {"every valid frame type", everyType, 10},
        {"type 9 ends the walk", amr({frame(7), frame(0), frame(9), Bytes(40, 0x3C), frame(7)}), 2},
        {"header byte 0 ends the walk", amr({frame(7), Bytes{0}, frame(7)}), 1},
        {"frame past the end", amr({frame7, frame7, cutFrame7}), 2},
        {"5 bytes", Bytes{'#', '!', 'A', 'M', 'R'}, -1},
        {"wrong magic", Bytes{'#', '!', 'A', 'M', 'R', '-', 'W', 'B', '\n', 0x3C}, -1},
        {"empty", Bytes{}, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes out = ConvertAmrToPcmWav(c.file);
        if (c.frames < 0) {
            EXPECT_TRUE(out.empty());
            continue;
        }
        // Every frame decodes to 160 samples, 320 bytes.
        const std::uint32_t dataLength = static_cast<std::uint32_t>(320 * c.frames);
        ASSERT_EQ(out.size(), 44u + dataLength);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 44), PcmHeader(1, 8000, dataLength));
    }
}

TEST(Amr, OutputTooLargeForAWavIsRefused) {
    // 13421773 one-byte "no data" frames would decode to 44 + 320 x frames bytes,
    // more than a 32-bit RIFF length can describe (and, computed in 32 bits,
    // wraps around to a tiny buffer).
    Bytes file = {'#', '!', 'A', 'M', 'R', '\n'};
    // 0x7C is a type-15 header byte. 320 × 13421773 = 4294967360, already 65 above 2^32 - 1, and
    // with the 44-byte header it wraps to 108 in 32 bits.
    file.resize(6 + 13421773, 0x7C);
    EXPECT_TRUE(ConvertAmrToPcmWav(file).empty());
}

TEST(RoundTrip, PhoneAdpcmStaysCloseToTheSource) {
    struct Case {
        std::uint32_t rate;
        double minSnrDb;
    };
    // IMA coders of the peer tools reach about 18 dB on this signal (see the
    // peer tests, which compare the two directly).
    for (const Case &c : {Case{8000, 16.0}, Case{11025, 16.0}, Case{16000, 16.0}, Case{22050, 16.0}}) {
        SCOPED_TRACE(c.rate);
        const std::vector<std::int16_t> signal = test::TestSignal(3 * c.rate, c.rate);
        const Bytes adpcm = ConvertWavToPhoneAdpcm(test::MakePcm16Wav(signal, c.rate));
        ASSERT_FALSE(adpcm.empty());
        EXPECT_EQ(ReadWavFormatTag(adpcm), 257);
        // An input that is already phone ADPCM gives no recoded result.
        EXPECT_TRUE(ConvertWavToPhoneAdpcm(adpcm).empty()) << "phone ADPCM is sent as it is";
        const Bytes pcm = ConvertWavToPcmWav(adpcm);
        ASSERT_FALSE(pcm.empty());
        // The sample rate sits at offset 24 of the PCM header.
        EXPECT_EQ(Read32At(pcm, 24), c.rate);
        const std::vector<std::int16_t> decoded = test::PcmSamples(pcm);
        // Padding to whole blocks can only make the decoded output longer than the signal.
        ASSERT_GE(decoded.size(), signal.size());
        const double snr = test::SnrDb(signal, decoded);
        RecordProperty("snr_" + std::to_string(c.rate), std::to_string(snr));
        EXPECT_GT(snr, c.minSnrDb);
    }
}

}  // namespace
}  // namespace phonora
