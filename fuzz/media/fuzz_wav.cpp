// WAV files from anywhere: the header probe and both conversions that read a
// WAV. A result, when there is one, must be a whole file whose RIFF length
// matches its size.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media/SoundConversion.h"

namespace {

void CheckResult(const std::vector<std::uint8_t> &out) {
    if (out.empty())
        return;
    if (out.size() < 44 || std::memcmp(out.data(), "RIFF", 4) != 0)
        std::abort();
    const std::uint32_t riffLength = out[4] | (out[5] << 8) | (out[6] << 16) | (std::uint32_t{out[7]} << 24);
    if (riffLength != out.size() - 8)
        std::abort();
}

void Exercise(const std::uint8_t *data, std::size_t size) {
    // Exact-size copy, so that any read past the end is caught.
    const std::vector<std::uint8_t> file(data, data + size);
    (void)phonora::ReadWavFormatTag(file);
    CheckResult(phonora::ConvertWavToPhoneAdpcm(file));
    CheckResult(phonora::ConvertWavToPcmWav(file));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Exercise(data, size);
    // Most mutations break the RIFF length first; try each input once more with
    // that field made consistent, so that the deeper checks and decoders run.
    if (size >= 8) {
        std::vector<std::uint8_t> fixed(data, data + size);
        const auto riffLength = static_cast<std::uint32_t>(size - 8);
        for (int i = 0; i < 4; ++i)
            fixed[4 + i] = static_cast<std::uint8_t>(riffLength >> (8 * i));
        Exercise(fixed.data(), fixed.size());
    }
    return 0;
}
