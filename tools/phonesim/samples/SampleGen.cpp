// Build-time generator of the simulated phone's built-in objects.
//
//   phonesim_samples OUT.cpp IMAGE_DIR
//
// Makes the sounds (an AMR-NB file through the opencore encoder, a WAV in the phone's
// own ADPCM coding, a PCM WAV, a MIDI file) and the vCard and vCalendar entry, reads the
// pictures that make_images.sh left in IMAGE_DIR, and writes every file as a byte array
// into OUT.cpp (the table `kEmbeddedFiles` declared in Samples.h).
#include <opencore-amrnb/interf_enc.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

void Le16(std::string &out, unsigned v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void Le32(std::string &out, uint32_t v) {
    for (int k = 0; k < 4; ++k)
        out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}

// A short two-tone chime, 8000 Hz mono.
std::vector<int16_t> Chime(int count) {
    std::vector<int16_t> s(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        double t = i / 8000.0;
        double env = std::exp(-3.0 * t);
        double f = i < count / 2 ? 660.0 : 880.0;
        s[static_cast<size_t>(i)] = static_cast<int16_t>(9000.0 * env * std::sin(2 * kPi * f * t));
    }
    return s;
}

std::string PcmWav(const std::vector<int16_t> &samples) {
    std::string data;
    for (int16_t v : samples)
        Le16(data, static_cast<uint16_t>(v));
    std::string w = "RIFF";
    Le32(w, static_cast<uint32_t>(36 + data.size()));
    w += "WAVEfmt ";
    Le32(w, 16);
    Le16(w, 1);      // PCM
    Le16(w, 1);      // mono
    Le32(w, 8000);   // sample rate
    Le32(w, 16000);  // byte rate
    Le16(w, 2);      // block align
    Le16(w, 16);     // bits per sample
    w += "data";
    Le32(w, static_cast<uint32_t>(data.size()));
    return w + data;
}

// The phone's ADPCM: IMA steps, a 4-byte block header whose last byte is 1, codes packed
// high nibble first, a 30-byte fmt chunk and a fact chunk.
std::string PhoneAdpcmWav(const std::vector<int16_t> &samples) {
    static const int kSteps[89] = {
        7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
        31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
        130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
        544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
        2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
        9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
    static const int kIndexMove[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
    const int blockAlign = 44;
    const int perBlock = ((blockAlign - 4) / 4) * 8 + 1;  // 81
    std::string data;
    int index = 0;
    for (size_t start = 0; start < samples.size(); start += static_cast<size_t>(perBlock)) {
        std::vector<int> block(static_cast<size_t>(perBlock), 0);
        for (int k = 0; k < perBlock && start + static_cast<size_t>(k) < samples.size(); ++k) {
            block[static_cast<size_t>(k)] = samples[start + static_cast<size_t>(k)];
        }
        int predicted = block[0];
        Le16(data, static_cast<uint16_t>(static_cast<int16_t>(predicted)));
        data.push_back(static_cast<char>(index));
        data.push_back(1);
        int pending = -1;
        for (int k = 1; k < perBlock; ++k) {
            int step = kSteps[index];
            int d = block[static_cast<size_t>(k)] - predicted;
            int code = 0;
            if (d < 0) {
                code = 8;
                d = -d;
            }
            int diff = step / 8;
            if (d >= step) {
                code |= 4;
                d -= step;
                diff += step;
            }
            if (d >= step / 2) {
                code |= 2;
                d -= step / 2;
                diff += step / 2;
            }
            if (d >= step / 4) {
                code |= 1;
                diff += step / 4;
            }
            predicted += (code & 8) ? -diff : diff;
            if (predicted > 32767)
                predicted = 32767;
            if (predicted < -32768)
                predicted = -32768;
            index += kIndexMove[code & 7];
            if (index < 0)
                index = 0;
            if (index > 88)
                index = 88;
            if (pending < 0) {
                pending = code;
            } else {
                data.push_back(static_cast<char>((pending << 4) | code));
                pending = -1;
            }
        }
    }
    uint32_t count = static_cast<uint32_t>(samples.size());
    uint32_t byteRate = static_cast<uint32_t>(std::lround(blockAlign * 8000.0 / perBlock));
    std::string w = "RIFF";
    Le32(w, static_cast<uint32_t>(62 + data.size()));
    w += "WAVEfmt ";
    Le32(w, 30);
    Le16(w, 257);  // the phone's ADPCM
    Le16(w, 1);
    Le32(w, 8000);
    Le32(w, byteRate);
    Le16(w, blockAlign);
    Le16(w, 4);
    Le16(w, 12);  // cbSize
    Le16(w, perBlock);
    Le16(w, 0);
    Le32(w, 0);
    Le32(w, 0);
    w += "fact";
    Le32(w, 4);
    Le32(w, count);
    w += "data";
    Le32(w, static_cast<uint32_t>(data.size()));
    return w + data;
}

std::string AmrNb(const std::vector<int16_t> &samples) {
    std::string out = "#!AMR\n";
    void *enc = Encoder_Interface_init(0);
    if (!enc)
        return {};
    unsigned char frame[64];
    for (size_t start = 0; start + 160 <= samples.size(); start += 160) {
        int n = Encoder_Interface_Encode(enc, MR122, samples.data() + start, frame, 0);
        if (n > 0)
            out.append(reinterpret_cast<const char *>(frame), static_cast<size_t>(n));
    }
    Encoder_Interface_exit(enc);
    return out;
}

// Format 0, one track, a short arpeggio.
std::string Midi() {
    std::string track;
    auto event = [&track](std::initializer_list<int> bytes) {
        for (int b : bytes)
            track.push_back(static_cast<char>(b));
    };
    event({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});  // tempo 500000 us per quarter
    event({0x00, 0xC0, 0x0B});                          // vibraphone
    const int notes[] = {60, 64, 67, 72};
    for (int note : notes) {
        event({0x00, 0x90, note, 0x60});
        event({0x60, 0x80, note, 0x40});
    }
    event({0x00, 0xFF, 0x2F, 0x00});
    std::string m = "MThd";
    m += std::string("\x00\x00\x00\x06\x00\x00\x00\x01\x00\x60", 10);
    m += "MTrk";
    uint32_t n = static_cast<uint32_t>(track.size());
    for (int k = 3; k >= 0; --k)
        m.push_back(static_cast<char>((n >> (8 * k)) & 0xFF));
    return m + track;
}

bool ReadFile(const std::string &path, std::string &out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !out.empty();
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUT.cpp IMAGE_DIR\n", argv[0]);
        return 2;
    }
    const std::string imageDir = argv[2];
    std::vector<std::pair<std::string, std::string>> files;
    for (const char *name : {"cafe.jpg", "logo.png", "icon.gif", "spinner.gif"}) {
        std::string bytes;
        if (!ReadFile(imageDir + "/" + name, bytes)) {
            std::fprintf(stderr, "phonesim_samples: cannot read %s/%s\n", imageDir.c_str(), name);
            return 1;
        }
        files.emplace_back(name, bytes);
    }
    std::string amr = AmrNb(Chime(8000 * 6 / 10));
    if (amr.size() <= 6) {
        std::fprintf(stderr, "phonesim_samples: the AMR-NB encoder gave nothing\n");
        return 1;
    }
    files.emplace_back("memo.amr", amr);
    files.emplace_back("recording.wav", PhoneAdpcmWav(Chime(4000)));
    files.emplace_back("beep.wav", PcmWav(Chime(2000)));
    files.emplace_back("melody.mid", Midi());
    files.emplace_back("anna.vcf",
                       "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Smith;Anna\r\nFN:Anna Smith\r\n"
                       "TEL;CELL:+33612345678\r\nEMAIL:anna.smith@example.org\r\nEND:VCARD\r\n");
    files.emplace_back("dentist.vcs",
                       "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VEVENT\r\nSUMMARY:Dentist\r\n"
                       "DTSTART:20240115T093000\r\nDTEND:20240115T100000\r\n"
                       "LOCATION:Rue Haute 12\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");

    std::ostringstream src;
    src << "// Generated by phonesim_samples; do not edit.\n#include "
           "\"tools/phonesim/Samples.h\"\n\nnamespace phonesim {\nnamespace {\n";
    for (size_t i = 0; i < files.size(); ++i) {
        src << "const unsigned char kFile" << i << "[] = {";
        const std::string &b = files[i].second;
        for (size_t k = 0; k < b.size(); ++k) {
            if (k % 16 == 0)
                src << "\n   ";
            src << ' ' << static_cast<unsigned>(static_cast<unsigned char>(b[k])) << ',';
        }
        src << "\n};\n";
    }
    src << "}  // namespace\n\nconst EmbeddedFile kEmbeddedFiles[] = {\n";
    for (size_t i = 0; i < files.size(); ++i) {
        src << "    {\"" << files[i].first << "\", kFile" << i << ", sizeof kFile" << i << "},\n";
    }
    src << "};\nconst size_t kEmbeddedFileCount = " << files.size() << ";\n\n}  // namespace phonesim\n";

    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << src.str();
    if (!out) {
        std::fprintf(stderr, "phonesim_samples: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
