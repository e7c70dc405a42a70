// The built-in objects are real files of their types: the headers real programs look
// for, and the phone's ADPCM WAV laid out as the sound conversion expects it.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <map>

#include "tools/phonesim/PhoneSim.h"

namespace {

// Little-endian 32-bit read at offset o; callers check the length first, as the ASSERT_GE lines
// below do.
uint32_t Le32(const std::string &b, size_t o) {
    return static_cast<uint32_t>(static_cast<unsigned char>(b[o])) |
           static_cast<uint32_t>(static_cast<unsigned char>(b[o + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[o + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[o + 3])) << 24;
}

unsigned Le16(const std::string &b, size_t o) {
    return static_cast<unsigned char>(b[o]) | static_cast<unsigned>(static_cast<unsigned char>(b[o + 1]))
                                                  << 8;
}

// Starts a fresh simulator with default options and indexes its objects by name; a repeated name
// keeps the last one, and a failed Start only records a failure, leaving the map possibly empty so
// the lookups below fail.
std::map<std::string, phonesim::StoredObject> Samples() {
    phonesim::Simulator sim(phonesim::Options{});
    EXPECT_TRUE(sim.Start());
    std::map<std::string, phonesim::StoredObject> byName;
    for (const auto &o : sim.Objects())
        byName[o.name] = o;
    return byName;
}

TEST(PhoneSimSamples, EachSampleStartsAsItsTypeRequires) {
    auto s = Samples();
    struct Expect {
        const char *name;
        const char *category;
        const char *type;
        std::string head;
    } kExpect[] = {
        {"Caf\xC3\xA9", "PICTURES", "JPEG", std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10)},
        {"Logo", "PICTURES", "PNG", "\x89PNG\r\n\x1A\n"},
        {"Icon", "PICTURES", "FGIF", "GIF8"},
        {"Spinner", "ANIMATIONS", "AGIF", "GIF89a"},
        {"Voice memo", "SOUNDS", "AMR", "#!AMR\n\x3C"},  // first frame: 12.2 kbit/s speech
        {"Beep", "SOUNDS", "WAV", "RIFF"},
        {"Recording", "SOUNDS", "WAV", "RIFF"},
        {"Melody", "USRRINGTONES", "MIDI", "MThd"},
        {"Smith, Anna", "VCARDS", "VCRD", "BEGIN:VCARD\r\n"},
        {"Dentist", "VEVENT", "VCAL", "BEGIN:VCALENDAR\r\n"},
    };
    for (const Expect &e : kExpect) {
        SCOPED_TRACE(e.name);
        ASSERT_EQ(1u, s.count(e.name));
        const auto &o = s[e.name];
        EXPECT_EQ(e.category, o.category);
        EXPECT_EQ(e.type, o.typeName);
        EXPECT_EQ(e.head, o.data.substr(0, e.head.size()));
        EXPECT_LT(o.data.size(), 8000u) << "samples stay small";
    }
    // operator[] on a missing name inserts a default object, whose hidden flag would then fail
    // this check.
    EXPECT_TRUE(s["System tone"].hidden);
    // The spinner really is animated: more than one image descriptor.
    const std::string &gif = s["Spinner"].data;
    // 0x2C is the GIF image separator; counting raw bytes can also hit image data, so this is only
    // a loose check.
    EXPECT_GT(std::count(gif.begin(), gif.end(), '\x2C'), 1);
}

TEST(PhoneSimSamples, WavFilesFollowTheirLayouts) {
    auto s = Samples();
    const std::string &pcm = s["Beep"].data;
    ASSERT_GE(pcm.size(), 44u);
    // The RIFF size covers everything after its own 8-byte tag and size field.
    EXPECT_EQ(pcm.size() - 8, Le32(pcm, 4));
    EXPECT_EQ("WAVEfmt ", pcm.substr(8, 8));
    EXPECT_EQ(16u, Le32(pcm, 16));
    EXPECT_EQ(1u, Le16(pcm, 20));  // PCM
    EXPECT_EQ(1u, Le16(pcm, 22));  // mono
    EXPECT_EQ(8000u, Le32(pcm, 24));
    EXPECT_EQ(16u, Le16(pcm, 34));
    EXPECT_EQ("data", pcm.substr(36, 4));
    EXPECT_EQ(pcm.size() - 44, Le32(pcm, 40));

    const std::string &adpcm = s["Recording"].data;
    ASSERT_GE(adpcm.size(), 70u);
    EXPECT_EQ(adpcm.size() - 8, Le32(adpcm, 4));
    // 30 = 16 standard fmt bytes + 2 for cbSize + 12 extra, so the fmt chunk ends at 20 + 30 = 50,
    // where "fact" starts.
    EXPECT_EQ(30u, Le32(adpcm, 16));
    EXPECT_EQ(257u, Le16(adpcm, 20));  // the phone's ADPCM
    EXPECT_EQ(1u, Le16(adpcm, 22));
    EXPECT_EQ(8000u, Le32(adpcm, 24));
    unsigned align = Le16(adpcm, 32);
    EXPECT_EQ(44u, align);
    EXPECT_EQ(4u, Le16(adpcm, 34));
    EXPECT_EQ(12u, Le16(adpcm, 36));                      // cbSize
    // With align 44: (44 - 4) / 4 * 8 + 1 = 81 samples, since the 4-byte block header carries one
    // sample itself.
    EXPECT_EQ((align - 4) / 4 * 8 + 1, Le16(adpcm, 38));  // samples per block
    EXPECT_EQ(4346u, Le32(adpcm, 28));                    // 44 x 8000 / 81, rounded
    EXPECT_EQ("fact", adpcm.substr(50, 4));
    EXPECT_EQ(4u, Le32(adpcm, 54));
    uint32_t samples = Le32(adpcm, 58);
    EXPECT_EQ("data", adpcm.substr(62, 4));
    uint32_t dataLength = Le32(adpcm, 66);
    EXPECT_EQ(adpcm.size() - 70, dataLength);
    EXPECT_EQ(0u, dataLength % align) << "whole blocks only";
    // Rounds up: a partial last block still takes a whole block, e.g. 82 samples need 2 blocks.
    EXPECT_EQ((samples + 80) / 81, dataLength / align);
    // Each block starts with a 4-byte header; byte 2 is the step index, checked to be at most 88.
    for (size_t block = 70; block < adpcm.size(); block += align) {
        EXPECT_LE(static_cast<unsigned char>(adpcm[block + 2]), 88) << "step index";
        EXPECT_EQ(1, adpcm[block + 3]) << "the phone's coder writes 1 here";
    }
}

}  // namespace
