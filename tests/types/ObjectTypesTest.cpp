// The object type table's lookups and pattern builders, checked against the
// documented results (tables of cases) and the locale rule for letter case.
#include "types/ObjectTypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <stdlib.h>

namespace phonora {
namespace {

// Maps a null pointer to "<null>", so a null result can be printed and compared: an expected null
// equals an actual null, and an empty string stays distinct from both.
std::wstring OrNull(const wchar_t *text) { return text ? text : L"<null>"; }

TEST(ObjectTypes, TableShapeAndCategoryLists) {
    const auto rows = GetObjectTypes();
    // The indexes below and the row-by-row test rely on exactly 80 rows.
    ASSERT_EQ(rows.size(), 80u);
    // Every category list holds numbers 1..7 only, ended by a zero nibble.
    for (const ObjectType &row : rows) {
        // Each category number sits in one nibble, lowest first. Shifting by four reaches the
        // next, and the loop stops at the first zero nibble: 0x142 yields 2, then 4, then 1, and a
        // value of 0 yields nothing.
        for (std::uint32_t list = row.categories; list != 0; list >>= 4) {
            const unsigned c = list & 0xF;
            EXPECT_TRUE(c >= 1 && c <= 7) << OrNull(row.typeName);
        }
    }
    // Spot rows that pin the order: first and last rows, and the duplicates.
    EXPECT_EQ(rows[0].id, 2);
    EXPECT_EQ(std::wstring(rows[0].extension), L"mid");
    // Indexes are zero-based, so rows[34] is the 35th row in the table below.
    EXPECT_EQ(rows[34].id, 201);           // "gif" AGIF after "gif" FGIF
    EXPECT_EQ(rows[75].categories, 0x6u);  // "vbm" gives bookmarks category 6
    EXPECT_EQ(rows[79].id, 242);
    EXPECT_EQ(std::wstring(rows[79].typeName), L"SDP");
}

// The whole table as documented, row by row: id, extension, phone type
// name and categories (stored value; the categories in order after "//").
TEST(ObjectTypes, EveryRowAsDocumented) {
    // Mirrors the table's columns so expected rows can be written inline; categories is the stored
    // nibble value, not a bit mask.
    struct Row {
        std::int32_t id;
        const wchar_t *extension;
        const wchar_t *typeName;
        std::uint32_t categories;
    };
    const Row expected[] = {
        {2, L"mid", L"MIDI", 0x53},          // 1: 3, 5
        {4, L"imy", L"IMEL", 0x53},          // 2: 3, 5
        {5, L"ezl1", L"ZEL1", 0x53},         // 3: 3, 5
        {6, L"ezl2", L"ZEL2", 0x53},         // 4: 3, 5
        {15, L"mld", L"MFI", 0x53},          // 5: 3, 5
        {20, L"xmf", L"XMF", 0x53},          // 6: 3, 5
        {9, L"mmf", L"SMAF", 0x53},          // 7: 3, 5
        {1, L"wav", L"WAV", 0x43},           // 8: 3, 4
        {14, L"amr", L"AMR", 0x43},          // 9: 3, 4
        {3, L"mp3", L"MP3", 0x43},           // 10: 3, 4
        {17, L"aac", L"AAC", 0x43},          // 11: 3, 4
        {18, L"awb", L"AWB", 0x43},          // 12: 3, 4
        {8, L"mfm", L"MFMP", 0x43},          // 13: 3, 4
        {7, L"m4a", L"M4A", 0x43},           // 14: 3, 4
        {22, L"ra", L"RA", 0x43},            // 15: 3, 4
        {23, L"wma", L"WMA", 0x43},          // 16: 3, 4
        {102, L"bmp", L"BMP", 0x1},          // 17: 1
        {104, L"jpg", L"JPEG", 0x1},         // 18: 1
        {105, L"gif", L"FGIF", 0x1},         // 19: 1
        {103, L"png", L"PNG", 0x1},          // 20: 1
        {101, L"wbmp", L"WBMP", 0x1},        // 21: 1
        {109, L"ems_gr", L"EMSG", 0x1},      // 22: 1
        {106, L"tif", L"TIFF", 0x1},         // 23: 1
        {107, L"pct", L"PICT", 0x1},         // 24: 1
        {108, L"eps", L"EPS", 0x1},          // 25: 1
        {118, L"simbmp", L"SIMBMP", 0x1},    // 26: 1
        {205, L"ems_an", L"EMSA", 0x142},    // 27: 2, 4, 1
        {203, L"qx1", L"QX1", 0x142},        // 28: 2, 4, 1
        {202, L"mng", L"MNG", 0x142},        // 29: 2, 4, 1
        {302, L"swf", L"FLASH", 0x142},      // 30: 2, 4, 1
        {206, L"ssa", L"SSA", 0x142},        // 31: 2, 4, 1
        {204, L"qx2", L"QX2", 0x142},        // 32: 2, 4, 1
        {207, L"mjpg", L"MJPEG", 0x142},     // 33: 2, 4, 1
        {303, L"m3g", L"M3G", 0x142},        // 34: 2, 4, 1
        {201, L"gif", L"AGIF", 0x142},       // 35: 2, 4, 1
        {231, L"avi", L"AVI", 0x142},        // 36: 2, 4, 1
        {232, L"mp4", L"MPG4", 0x142},       // 37: 2, 4, 1
        {233, L"3gp", L"3GPP", 0x142},       // 38: 2, 4, 1
        {301, L"svg", L"SVG", 0x142},        // 39: 2, 4, 1
        {237, L"rv", L"RV", 0x142},          // 40: 2, 4, 1
        {238, L"rm", L"RM", 0x142},          // 41: 2, 4, 1
        {236, L"pvx", L"PVX", 0x142},        // 42: 2, 4, 1
        {239, L"sdp", L"SDP", 0x142},        // 43: 2, 4, 1
        {240, L"wmv", L"WMV", 0x142},        // 44: 2, 4, 1
        {241, L"asf", L"ASF", 0x142},        // 45: 2, 4, 1
        {221, L"vcs", L"VCAL", 0x7},         // 46: 7
        {220, L"vcf", L"VCRD", 0x6},         // 47: 6
        {222, L"cg", L"CGPS", 0},            // 48: none
        {223, L"vcat", L"VCAT", 0},          // 49: none
        {225, L"url", L"VBOOKMARK", 0},      // 50: none
        {224, L"mms", L"MMS", 0},            // 51: none
        {401, L"dcf", L"DCF", 0},            // 52: none
        {402, L"dm", L"DRM", 0},             // 53: none
        {403, L"dr", L"RO", 0},              // 54: none
        {404, L"drc", L"WRO", 0},            // 55: none
        {1001, L"jar", L"JAR", 0},           // 56: none
        {1002, L"jad", L"JAD", 0},           // 57: none
        {1003, L"jam", L"JAM", 0},           // 58: none
        {114, L"bw", L"BW", 0x1},            // 59: 1
        {110, L"obwp", L"OBWP", 0x1},        // 60: 1
        {112, L"upcbmp", L"UPCBMP", 0x1},    // 61: 1
        {2, L"midi", L"MIDI", 0x53},         // 62: 3, 5
        {20, L"mxmf", L"XMF", 0x53},         // 63: 3, 5
        {104, L"jpeg", L"JPEG", 0x1},        // 64: 1
        {104, L"jpe", L"JPEG", 0x1},         // 65: 1
        {104, L"jif", L"JPEG", 0x1},         // 66: 1
        {106, L"tiff", L"TIFF", 0x1},        // 67: 1
        {107, L"pict", L"PICT", 0x1},        // 68: 1
        {108, L"ai", L"EPS", 0x1},           // 69: 1
        {108, L"ps", L"EPS", 0x1},           // 70: 1
        {301, L"svgz", L"SVG", 0x142},       // 71: 2, 4, 1
        {232, L"mpg", L"MPG4", 0x142},       // 72: 2, 4, 1
        {232, L"mpeg", L"MPG4", 0x142},      // 73: 2, 4, 1
        {233, L"3gpp", L"3GPP", 0x142},      // 74: 2, 4, 1
        {201, L"agif", L"AGIF", 0x142},      // 75: 2, 4, 1
        {225, L"vbm", L"VBOOKMARK", 0x6},    // 76: 6
        {105, L"gif", L"GIF", 0x1},          // 77: 1
        {116, L"upcbmp", L"ABSTRACT", 0x1},  // 78: 1
        {234, L"mpg", L"MPG", 0x142},        // 79: 2, 4, 1
        {242, L"sdp", L"SDP", 0x142},        // 80: 2, 4, 1
    };
    const auto rows = GetObjectTypes();
    // Sizes are checked first so the indexed loop cannot read past either array.
    ASSERT_EQ(rows.size(), std::size(expected));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Rows are numbered from 1 to match the numbers in the comments of the expected table.
        SCOPED_TRACE("row " + std::to_string(i + 1));
        EXPECT_EQ(rows[i].id, expected[i].id);
        EXPECT_EQ(OrNull(rows[i].extension), expected[i].extension);
        EXPECT_EQ(OrNull(rows[i].typeName), expected[i].typeName);
        EXPECT_EQ(rows[i].categories, expected[i].categories);
    }
}

TEST(ObjectTypes, TypeIdFromExtension) {
    struct Case {
        const wchar_t *extension;
        std::int32_t id;
    };
    // Lookups fold ASCII case and need the whole extension: no leading dot, no prefix, no longer
    // match. Empty, unknown and null input give -1. Where an extension sits on several rows, the
    // first row in table order wins: "gif" gives 105 (row 19), not 201 or the later 105 row; "mpg"
    // gives 232, not 234; "upcbmp" 112, not 116; "sdp" 239, not 242.
    const Case cases[] = {
        {L"jpg", 104},    {L"JPG", 104}, {L"jPg", 104},  {L"gif", 105}, {L"GIF", 105},    {L"mpg", 232},
        {L"upcbmp", 112}, {L"sdp", 239}, {L"vbm", 225},  {L"url", 225}, {L"ems_an", 205}, {L"3GPP", 233},
        {L"mid", 2},      {L"MIDI", 2},  {L"jam", 1003}, {L"xyz", -1},  {L"", -1},        {L"jp", -1},
        {L"jpgx", -1},    {L".jpg", -1}, {nullptr, -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(GetTypeIdFromExtension(c.extension), c.id) << OrNull(c.extension);
    }
}

// Builds the Turkish locale, where towlower('I') is a dotless i, into a
// private folder. Returns false when the system cannot build it.
bool UseTurkishLocale(const std::filesystem::path &folder) {
    // The target path is single-quoted for the shell and all output is discarded. A non-zero
    // status means the locale could not be compiled.
    const std::string command =
        "localedef -i tr_TR -f UTF-8 '" + (folder / "tr_TR.UTF-8").string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return false;
    ::setenv("LOCPATH", folder.c_str(), 1);
    // LOCPATH points the C library at the private folder. The towlower check makes sure the
    // Turkish case rule is really in force, rather than relying on setlocale alone.
    return std::setlocale(LC_ALL, "tr_TR.UTF-8") != nullptr && std::towlower(L'I') != L'i';
}

TEST(ObjectTypes, LetterCaseDoesNotDependOnLocale) {
    char folderName[] = "/tmp/phonora-locale-XXXXXX";
    // mkdtemp replaces the six X characters in place with a unique suffix, so the array must be
    // writable; the folder is new.
    ASSERT_NE(::mkdtemp(folderName), nullptr);
    const std::filesystem::path folder = folderName;
    const bool turkish = UseTurkishLocale(folder);
    // Here towlower('I') is not 'i', so these pass only if lookups fold ASCII letters without the
    // locale: "MIDI" must still find its row, and the unknown "WIMI" must become "*.wimi".
    if (turkish) {
        EXPECT_EQ(GetTypeIdFromExtension(L"MIDI"), 2);
        EXPECT_EQ(GetTypeIdFromExtension(L"GIF"), 105);
        EXPECT_EQ(GetCategoryOfTypeName(L"midi", 1u << 5), 5);
        std::int32_t id = 0;
        EXPECT_EQ(OrNull(GetExtensionOfTypeName(L"fgif", id)), L"gif");
        EXPECT_EQ(GetPatternForTypeId(-1, L"WIMI"), L"*.wimi");
        EXPECT_EQ(GetPatternForTypeName(L"midi"), L"*.mid;*.midi");
    }
    // The locale and LOCPATH are restored and the folder removed before any skip, so later tests
    // run in the C locale either way.
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
    std::filesystem::remove_all(folder);
    // Non-ASCII letters are compared as they stand, never folded.
    EXPECT_EQ(GetTypeIdFromExtension(L"\u0130mf"), -1);  // capital I with dot
    // The skip comes last so the non-ASCII check above still runs when localedef is unavailable.
    if (!turkish)
        GTEST_SKIP() << "localedef could not build tr_TR.UTF-8 (package 'locales')";
}

TEST(ObjectTypes, ExtensionOfTypeName) {
    struct Case {
        const wchar_t *typeName;
        const wchar_t *extension;  // null: unknown
        std::int32_t id;
    };
    // Type names match regardless of case ("jpeg" finds JPEG), and the first row with that name
    // supplies the extension: JPEG's first row is "jpg" and VBOOKMARK's is "url". "MPG" matches
    // only the MPG row, not MPG4.
    const Case cases[] = {
        {L"GIF", L"gif", 105},  {L"AGIF", L"gif", 201},        {L"MPG", L"mpg", 234},
        {L"SDP", L"sdp", 239},  {L"ABSTRACT", L"upcbmp", 116}, {L"jpeg", L"jpg", 104},
        {L"MPG4", L"mp4", 232}, {L"VBOOKMARK", L"url", 225},   {L"NOPE", nullptr, -1},
        {L"", nullptr, -1},     {nullptr, nullptr, -1},
    };
    for (const Case &c : cases) {
        // The id starts at a sentinel, so each case proves the lookup writes it, -1 included,
        // instead of leaving it untouched on failure.
        std::int32_t id = 12345;
        const wchar_t *extension = GetExtensionOfTypeName(c.typeName, id);
        EXPECT_EQ(OrNull(extension), OrNull(c.extension)) << OrNull(c.typeName);
        EXPECT_EQ(id, c.id) << OrNull(c.typeName);
    }
}

TEST(ObjectTypes, TypeNameAndExtensionOfId) {
    struct Case {
        std::int32_t id;
        const wchar_t *typeName;
        const wchar_t *extension;
    };
    // The first row with the id answers, so 105 names FGIF rather than GIF, and 232 gives "mp4".
    // Ids 999, -1 and 0 have no row and give null for both lookups.
    const Case cases[] = {
        {105, L"FGIF", L"gif"}, {225, L"VBOOKMARK", L"url"}, {232, L"MPG4", L"mp4"},
        {234, L"MPG", L"mpg"},  {242, L"SDP", L"sdp"},       {116, L"ABSTRACT", L"upcbmp"},
        {1, L"WAV", L"wav"},    {999, nullptr, nullptr},     {-1, nullptr, nullptr},
        {0, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(OrNull(GetTypeNameOfId(c.id)), OrNull(c.typeName)) << c.id;
        EXPECT_EQ(OrNull(GetExtensionOfId(c.id)), OrNull(c.extension)) << c.id;
    }
}

TEST(ObjectTypes, CategoryOfTypeName) {
    struct Case {
        const wchar_t *typeName;
        std::uint32_t mask;
        int category;
    };
    // Bit n stands for category n, so 14 (binary 1110) selects categories 1, 2 and 3; bit 0
    // selects none, as the last JPEG case shows.
    constexpr std::uint32_t kMask123 = 14;
    // The result is the first category, in the row's stored order, whose bit is set, else 0. AVI
    // stores 2, 4, 1, so the mask {1, 4} gives 4 before 1, and {1, 2, 3} gives 2. The row used is
    // the first with the type name, so VBOOKMARK reads the "url" row, which has no categories, and
    // gives 0 even for bit 6.
    const Case cases[] = {
        {L"AVI", kMask123, 2},         {L"MP3", kMask123, 3},      {L"JPEG", kMask123, 1},
        {L"VCAL", kMask123, 0},        {L"MIDI", 1u << 5, 5},      {L"MIDI", kMask123, 3},
        {L"AVI", 1u << 1, 1},          {L"AVI", 1u << 4, 4},       {L"avi", (1u << 4) | (1u << 1), 4},
        {L"VBOOKMARK", 0xFFFFFFFF, 0}, {L"VBOOKMARK", 1u << 6, 0}, {L"VCRD", 1u << 6, 6},
        {L"SDP", 1u << 2, 2},          {L"NOPE", 0xFFFFFFFF, 0},   {nullptr, 0xFFFFFFFF, 0},
        {L"JPEG", 1u << 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(GetCategoryOfTypeName(c.typeName, c.mask), c.category)
            << OrNull(c.typeName) << " mask " << c.mask;
    }
}

TEST(ObjectTypes, Patterns) {
    struct Case {
        const char *what;
        std::wstring pattern;
        std::wstring expected;
    };
    // An id pattern joins "*." plus each distinct extension of the rows with that id, in table
    // order, with ';'; both 105 rows say "gif", so it appears once. Id -1 uses the lower-cased
    // name instead ("*." for null), and an unknown id gives an empty pattern whatever the name. A
    // category pattern takes only rows whose first category is that number, each extension once.
    // That is why category 4 is empty although many rows list 4 later.
    const Case cases[] = {
        {"id 104", GetPatternForTypeId(104, L"x"), L"*.jpg;*.jpeg;*.jpe;*.jif"},
        {"id 105", GetPatternForTypeId(105, L"x"), L"*.gif"},
        {"id 225", GetPatternForTypeId(225, L"x"), L"*.url;*.vbm"},
        {"id 232", GetPatternForTypeId(232, nullptr), L"*.mp4;*.mpg;*.mpeg"},
        {"id -1 AVI", GetPatternForTypeId(-1, L"AVI"), L"*.avi"},
        {"id -1 null", GetPatternForTypeId(-1, nullptr), L"*."},
        {"id 999", GetPatternForTypeId(999, L"zzz"), L""},
        {"name MPG4", GetPatternForTypeName(L"MPG4"), L"*.mp4;*.mpg;*.mpeg"},
        {"name mpg4", GetPatternForTypeName(L"mpg4"), L"*.mp4;*.mpg;*.mpeg"},
        {"name SDP", GetPatternForTypeName(L"SDP"), L"*.sdp"},
        {"name GIF", GetPatternForTypeName(L"GIF"), L"*.gif"},
        {"name EPS", GetPatternForTypeName(L"EPS"), L"*.eps;*.ai;*.ps"},
        {"name unknown", GetPatternForTypeName(L"OGG"), L"*.ogg"},
        {"category 1", GetPatternForCategory(1),
         L"*.bmp;*.jpg;*.gif;*.png;*.wbmp;*.ems_gr;*.tif;*.pct;*.eps;*.simbmp;*.bw;*.obwp;"
         L"*.upcbmp;*.jpeg;*.jpe;*.jif;*.tiff;*.pict;*.ai;*.ps"},
        {"category 2", GetPatternForCategory(2),
         L"*.ems_an;*.qx1;*.mng;*.swf;*.ssa;*.qx2;*.mjpg;*.m3g;*.gif;*.avi;*.mp4;*.3gp;*.svg;"
         L"*.rv;*.rm;*.pvx;*.sdp;*.wmv;*.asf;*.svgz;*.mpg;*.mpeg;*.3gpp;*.agif"},
        {"category 3", GetPatternForCategory(3),
         L"*.mid;*.imy;*.ezl1;*.ezl2;*.mld;*.xmf;*.mmf;*.wav;*.amr;*.mp3;*.aac;*.awb;*.mfm;"
         L"*.m4a;*.ra;*.wma;*.midi;*.mxmf"},
        {"category 4", GetPatternForCategory(4), L""},
        {"category 5", GetPatternForCategory(5), L""},
        {"category 6", GetPatternForCategory(6), L"*.vcf;*.vbm"},
        {"category 7", GetPatternForCategory(7), L"*.vcs"},
        {"category 8", GetPatternForCategory(8), L""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.pattern, c.expected) << c.what;
}

TEST(ObjectTypes, PatternOfAllCategoriesListsEveryExtensionOnce) {
    // Category 0 stands for every row.
    const std::wstring all = GetPatternForCategory(0);
    ASSERT_FALSE(all.empty());
    EXPECT_NE(all.back(), L';');
    std::set<std::wstring> seen;
    std::size_t start = 0;
    // Splits on ';'. The last item ends at size(), after which start passes size() and the loop
    // stops. An empty item, such as one after a trailing ';', would fail the "*." check.
    while (start <= all.size()) {
        const std::size_t end = std::min(all.find(L';', start), all.size());
        const std::wstring item = all.substr(start, end - start);
        ASSERT_EQ(item.rfind(L"*.", 0), 0u) << item;
        EXPECT_TRUE(seen.insert(item).second) << "duplicate " << std::string(item.begin(), item.end());
        start = end + 1;
    }
    std::set<std::wstring> extensions;
    for (const ObjectType &row : GetObjectTypes())
        extensions.insert(std::wstring(L"*.") + row.extension);
    // Together with the insert check, this proves every table extension appears exactly once.
    EXPECT_EQ(seen, extensions);
}

TEST(ObjectTypes, StripTrailing) {
    struct Case {
        std::wstring text;
        wchar_t c;
        std::wstring expected;
    };
    // Only the trailing run of the given character is removed; leading and inner ones stay, and an
    // empty or all-matching text becomes empty.
    const Case cases[] = {
        {L"*.a;*.b;;;", L';', L"*.a;*.b"},
        {L";;;", L';', L""},
        {L"", L';', L""},
        {L"a;b", L';', L"a;b"},
        {L";a", L';', L";a"},
        {L"abc  ", L' ', L"abc"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(StripTrailing(c.text, c.c), c.expected);
}

TEST(ObjectTypes, Categories) {
    struct Case {
        int number;
        std::vector<std::wstring> names;
        std::wstring key;
        bool isFormat;
    };
    const Case cases[] = {
        {1, {L"PICTURES", L"PHOTO"}, L"IDS_MY_PICTURES", false},
        {2, {L"ANIMATIONS"}, L"IDS_MY_ANIMATIONS", false},
        {3, {L"SOUNDS"}, L"IDS_MY_SOUNDS", false},
        {4, {L"VIDEOMUSIC"}, L"IDS_MY_VIDEOMUSIC", false},
        {5, {L"USRRINGTONES"}, L"IDS_MY_RINGTONES", false},
        {6, {L"VCARDS"}, L"IDS_FORMATS_VCARDS", true},
        {7, {L"VEVENT", L"VTODO"}, L"IDS_FORMATS_VCALENDARS", true},
    };
    for (const Case &c : cases) {
        const ObjectCategory *category = GetObjectCategory(c.number);
        ASSERT_NE(category, nullptr) << c.number;
        std::vector<std::wstring> names;
        // phoneNames is an array ended by a null pointer; a category can carry more than one phone
        // name.
        for (const wchar_t *const *name = category->phoneNames; *name; ++name)
            names.emplace_back(*name);
        EXPECT_EQ(names, c.names) << c.number;
        EXPECT_EQ(std::wstring(category->displayKey), c.key) << c.number;
        EXPECT_EQ(category->isFormat, c.isFormat) << c.number;
    }
    // Only the numbers 1 to 7 have a category; 0, 8 and negatives give null.
    EXPECT_EQ(GetObjectCategory(0), nullptr);
    EXPECT_EQ(GetObjectCategory(8), nullptr);
    EXPECT_EQ(GetObjectCategory(-1), nullptr);
}

}  // namespace
}  // namespace phonora
