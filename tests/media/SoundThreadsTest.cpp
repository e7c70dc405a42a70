// Conversions running on several threads at once give the same files as when
// run one at a time: the codecs keep no shared state.
#include "media/SoundConversion.h"

#include <gtest/gtest.h>

#include <thread>

#include "MediaTestSupport.h"

namespace phonora {
namespace {

using test::Bytes;

TEST(SoundThreads, ParallelConversionsAgreeWithSerialOnes) {
    std::vector<Bytes> pcm;
    // Each of the four rates yields one PCM WAV, and `run` picks one by `i % pcm.size()`, so with
    // four threads each job converts a different source.
    for (std::uint32_t rate : {8000u, 11025u, 16000u, 22050u}) {
        pcm.push_back(test::MakePcm16Wav(test::TestSignal(rate, rate, rate), rate));
    }
    // A block-coded IMA source (tag 17) sets up the IMA decoder as well.
    Bytes imaBlocks(20 * 256);
    for (std::size_t i = 0; i < imaBlocks.size(); ++i)
        imaBlocks[i] = static_cast<std::uint8_t>(i * 131 + 7);
    // Byte 2 of each 256-byte block is set to b*4, at most 76. This sits in the step-index byte of
    // the IMA block header and keeps every block's start inside the 0 to 88 step range, whatever
    // the filler wrote there.
    for (std::size_t b = 0; b < 20; ++b)
        imaBlocks[b * 256 + 2] = static_cast<std::uint8_t>(b * 4);
    // A 256-byte mono IMA block holds a 4-byte header plus 252 bytes of 4-bit codes: (256 - 4) * 2
    // + 1 = 505 samples per block.
    const Bytes ima = test::MakeWav(test::AdpcmFmt(17, 256, 505), imaBlocks);
    Bytes amr = {'#', '!', 'A', 'M', 'R', '\n'};
    // Fifty AMR frames, each a one-byte frame header followed by 31 payload bytes.
    for (int f = 0; f < 50; ++f) {
        amr.push_back(0x3C);  // 12.2 kbit/s frame
        for (int i = 0; i < 31; ++i)
            amr.push_back(static_cast<std::uint8_t>(f * 31 + i * 17));
    }

    struct Job {
        Bytes adpcm, pcmBack, imaPhone, imaPcm, amrPcm;
    };
    // Each job runs all five conversions, and the second one takes the first one's output. An
    // error in either direction shows up in `pcmBack`.
    const auto run = [&](std::size_t i) {
        Job job;
        job.adpcm = ConvertWavToPhoneAdpcm(pcm[i % pcm.size()]);
        job.pcmBack = ConvertWavToPcmWav(job.adpcm);
        job.imaPhone = ConvertWavToPhoneAdpcm(ima);
        job.imaPcm = ConvertWavToPcmWav(ima);
        job.amrPcm = ConvertAmrToPcmWav(amr);
        return job;
    };
    constexpr std::size_t kThreads = 4;
    // The serial results are made first, on this thread, and become the reference the parallel
    // ones must match byte for byte.
    std::vector<Job> serial;
    for (std::size_t i = 0; i < kThreads; ++i)
        serial.push_back(run(i));

    std::vector<Job> parallel(kThreads);
    {
        // The jthreads join when this block ends, so every `parallel[i]` is written before the
        // loop below reads it. Each thread writes only its own slot.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] { parallel[i] = run(i); });
    }
    for (std::size_t i = 0; i < kThreads; ++i) {
        SCOPED_TRACE(i);
        ASSERT_FALSE(serial[i].adpcm.empty());
        ASSERT_FALSE(serial[i].imaPcm.empty());
        // A 44-byte WAV header plus 50 frames of 160 samples at 2 bytes each: 44 + 50 * 320 =
        // 16044 bytes.
        ASSERT_EQ(serial[i].amrPcm.size(), 44u + 50u * 320u);
        EXPECT_EQ(parallel[i].adpcm, serial[i].adpcm);
        EXPECT_EQ(parallel[i].pcmBack, serial[i].pcmBack);
        EXPECT_EQ(parallel[i].imaPhone, serial[i].imaPhone);
        EXPECT_EQ(parallel[i].imaPcm, serial[i].imaPcm);
        EXPECT_EQ(parallel[i].amrPcm, serial[i].amrPcm);
    }
}

}  // namespace
}  // namespace phonora
