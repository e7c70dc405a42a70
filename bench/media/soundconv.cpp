// Command-line front end of the sound conversion: converts one file, so that
// the conversion can be timed as a whole process beside other tools.
//
//   phonora_soundconv wav2adpcm|wav2pcm|amr2pcm INPUT OUTPUT
//   phonora_soundconv tag INPUT
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "media/SoundConversion.h"

namespace {

bool ReadFile(const char *path, std::vector<std::uint8_t> &bytes) {
    // Opening at the end makes tellg report the file size, so the buffer can be sized in one step
    // before seeking back to the start.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return false;
    const std::streamoff size = in.tellg();
    if (size < 0)
        return false;
    bytes.resize(static_cast<std::size_t>(size));
    in.seekg(0);
    in.read(reinterpret_cast<char *>(bytes.data()), size);
    return static_cast<bool>(in);
}

bool WriteFile(const char *path, const std::vector<std::uint8_t> &bytes) {
    // trunc discards whatever an earlier run left in OUTPUT.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the stream, so a failed final write also shows up in fail().
    out.close();
    return !out.fail();
}

int Usage() {
    std::fprintf(stderr,
                 "usage: phonora_soundconv wav2adpcm|wav2pcm|amr2pcm INPUT OUTPUT\n"
                 "       phonora_soundconv tag INPUT\n");
    // Exit status 2 marks a usage error, distinct from 1 for a failed read, conversion or write.
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3)
        return Usage();
    const char *mode = argv[1];
    std::vector<std::uint8_t> input;
    // INPUT is read before the mode is checked, so an unreadable file is reported even when the
    // mode is unknown.
    if (!ReadFile(argv[2], input)) {
        std::fprintf(stderr, "phonora_soundconv: cannot read %s\n", argv[2]);
        return 1;
    }
    // "tag" takes exactly one file. With extra arguments it falls through to the four-argument
    // check and prints the usage.
    if (std::strcmp(mode, "tag") == 0 && argc == 3) {
        std::printf("%u\n", unsigned{phonora::ReadWavFormatTag(input)});
        return 0;
    }
    if (argc != 4)
        return Usage();
    std::vector<std::uint8_t> output;
    if (std::strcmp(mode, "wav2adpcm") == 0) {
        output = phonora::ConvertWavToPhoneAdpcm(input);
    } else if (std::strcmp(mode, "wav2pcm") == 0) {
        output = phonora::ConvertWavToPcmWav(input);
    } else if (std::strcmp(mode, "amr2pcm") == 0) {
        output = phonora::ConvertAmrToPcmWav(input);
    } else {
        return Usage();
    }
    // An empty result from any conversion counts as a failure, and OUTPUT is not written.
    if (output.empty()) {
        std::fprintf(stderr, "phonora_soundconv: %s was not converted\n", argv[2]);
        return 1;
    }
    if (!WriteFile(argv[3], output)) {
        std::fprintf(stderr, "phonora_soundconv: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
