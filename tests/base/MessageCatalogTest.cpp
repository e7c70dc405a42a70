// The catalog reader against catalogs made by the gettext tools' format:
// both byte orders, plural entries, and files that do not hold together.

#include "base/MessageCatalog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace phonora {
namespace {

// A compiled catalog of `entries` (sorted keys, as the tools write them).
std::vector<uint8_t> MakeCatalog(const std::vector<std::pair<std::string, std::string>> &entries,
                                 bool bigEndian) {
    // Lays out a catalog as the gettext binary format has it: a seven-word header, then a table of
    // (length, offset) pairs for the keys, one for the translations, then the strings, each ended
    // by a NUL.
    std::vector<uint8_t> out;
    auto word = [&](uint32_t value) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(bigEndian ? value >> (24 - 8 * i) : value >> (8 * i)));
    };
    const uint32_t n = static_cast<uint32_t>(entries.size());
    // The header takes 7 words, 28 bytes, and each table entry takes 8. With two entries the
    // translations table starts at 44 and the strings at 60.
    const uint32_t originals = 28, translations = originals + 8 * n;
    uint32_t data = translations + 8 * n;
    // The magic number, then revision 0, the count, the two table offsets, and a hash table of
    // size 0 at offset 0.
    word(0x950412de);
    word(0);
    word(n);
    word(originals);
    word(translations);
    word(0);
    word(0);
    std::string strings;
    std::vector<std::pair<uint32_t, uint32_t>> keys, texts;
    for (const auto &[key, text] : entries) {
        // The stored length leaves out the NUL that follows each string.
        keys.emplace_back(key.size(), data + strings.size());
        strings += key + '\0';
    }
    for (const auto &[key, text] : entries) {
        texts.emplace_back(text.size(), data + strings.size());
        strings += text + '\0';
    }
    for (const auto &[length, offset] : keys) {
        word(length);
        word(offset);
    }
    for (const auto &[length, offset] : texts) {
        word(length);
        word(offset);
    }
    out.insert(out.end(), strings.begin(), strings.end());
    return out;
}

TEST(MessageCatalog, ReadsEntriesInBothByteOrders) {
    // The keys are sorted, as the tools write them. The empty key is the catalog header. The
    // plural key and its text hold inner NULs, so they are built with explicit lengths.
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"", "Content-Type: text/plain; charset=UTF-8\n"},
        {"4096", "Recherche d'un téléphone..."},
        {"IDS_EMPTY", ""},
        {std::string("%d file\0%d files", 16), std::string("%d fichier\0%d fichiers", 22)},
    };
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        const auto catalog = MessageCatalog::Parse(MakeCatalog(entries, bigEndian));
        ASSERT_TRUE(catalog.has_value());
        EXPECT_EQ(catalog->Lookup("4096"), "Recherche d'un téléphone...");
        // A plural entry is looked up by its first form and answers with the first translated
        // form.
        EXPECT_EQ(catalog->Lookup("%d file"), "%d fichier");
        EXPECT_EQ(catalog->Lookup("IDS_EMPTY"), "IDS_EMPTY") << "an empty translation shows the key";
        EXPECT_EQ(catalog->Lookup("IDS_MISSING"), "IDS_MISSING");
        // Four entries are written but only three count, since the empty-key header is not a text.
        EXPECT_EQ(catalog->size(), 3u) << "the header entry is no text";
    }
}

TEST(MessageCatalog, RefusesFilesThatDoNotHoldTogether) {
    const std::vector<uint8_t> good = MakeCatalog({{"IDS_A", "a"}, {"IDS_B", "b"}}, false);
    // Returns a copy of the good catalog with the four bytes at offset replaced by value.
    auto with = [&](size_t offset, uint32_t value) {
        std::vector<uint8_t> bytes = good;
        std::memcpy(bytes.data() + offset, &value, 4);
        return bytes;
    };
    // Offset 8 holds the entry count, 12 the keys table's offset, 28 the first key's length and 32
    // its offset. Each case breaks one of these, and three cases cut or empty the file.
    const struct {
        const char *what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"no magic", with(0, 0x12345678)},
        {"cut short", std::vector<uint8_t>(good.begin(), good.begin() + 20)},
        {"more entries than the file holds", with(8, 0x40000000)},
        {"table beyond the end", with(12, 0xFFFFFFF0)},
        {"string beyond the end", with(28 + 4, static_cast<uint32_t>(good.size()))},
        {"length beyond the end", with(28, 0xFFFFFFFF)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(MessageCatalog::Parse(c.bytes).has_value());
    }
    // The unchanged catalog is accepted, so each refusal above comes from its one change.
    EXPECT_TRUE(MessageCatalog::Parse(good).has_value());
}

}  // namespace
}  // namespace phonora
