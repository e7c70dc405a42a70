// AMR-NB files from anywhere: the frame walk and the decoding of what it
// finds. A result must hold 320 bytes per frame after its 44-byte header.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "media/SoundConversion.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::vector<std::uint8_t> file(data, data + size);
    const std::vector<std::uint8_t> out = phonora::ConvertAmrToPcmWav(file);
    if (!out.empty() && (out.size() < 44 || (out.size() - 44) % 320 != 0))
        std::abort();
    return 0;
}
