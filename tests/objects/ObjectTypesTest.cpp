// The object type table's lookups and pattern builders, checked against the
// documented results (tables of cases) and the locale rule for letter case.
#include "objects/ObjectTypes.h"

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

// Turns a null C string into a visible marker, so failure messages and comparisons of optional
// results can build a std::wstring, which must never be built from null.
std::wstring OrNull(const wchar_t* text) { return text ? text : L"<null>"; }

TEST(ObjectTypes, TableShapeAndCategoryLists) {
  const auto rows = GetObjectTypes();
  // The indexed spot checks below read up to rows[79], so ASSERT stops the test before they could
  // read past a shorter table.
  ASSERT_EQ(rows.size(), 80u);
  // Every category list holds numbers 1..7 only, ended by a zero nibble.
  for (const ObjectType& row : rows) {
    // Reads the packed list one nibble at a time from the lowest. For example, 0x31 yields 1 then
    // 3 and stops once the shifted value is zero. A zero nibble below a nonzero one, as in 0x30,
    // yields c = 0 and fails.
    for (std::uint32_t list = row.categories; list != 0; list >>= 4) {
      const unsigned c = list & 0xF;
      EXPECT_TRUE(c >= 1 && c <= 7) << OrNull(row.typeName);
    }
  }
  // Spot rows that pin the order: first and last rows, and the duplicates.
  EXPECT_EQ(rows[0].id, 2);
  EXPECT_EQ(std::wstring(rows[0].extension), L"mid");
  EXPECT_EQ(rows[34].id, 201);  // "gif" AGIF after "gif" FGIF
  EXPECT_EQ(rows[75].categories, 0x6u);  // "vbm" gives bookmarks category 6
  EXPECT_EQ(rows[79].id, 242);
  EXPECT_EQ(std::wstring(rows[79].typeName), L"SDP");
}

TEST(ObjectTypes, TypeIdFromExtension) {
  struct Case {
    const wchar_t* extension;
    std::int32_t id;
  };
  // Extensions match whole and without regard to ASCII case ("jPg"). "jp", "jpgx" and ".jpg" all
  // miss. Empty and null input give -1. Several extensions can share one id, such as "url" and
  // "vbm" giving 225, or "mid" and "MIDI" giving 2.
  const Case cases[] = {
      {L"jpg", 104},  {L"JPG", 104},   {L"jPg", 104},  {L"gif", 105},    {L"GIF", 105},
      {L"mpg", 232},  {L"upcbmp", 112}, {L"sdp", 239}, {L"vbm", 225},    {L"url", 225},
      {L"ems_an", 205}, {L"3GPP", 233}, {L"mid", 2},   {L"MIDI", 2},     {L"jam", 1003},
      {L"xyz", -1},   {L"", -1},       {L"jp", -1},    {L"jpgx", -1},    {L".jpg", -1},
      {nullptr, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetTypeIdFromExtension(c.extension), c.id) << OrNull(c.extension);
  }
}

// Builds the Turkish locale, where towlower('I') is a dotless i, into a
// private folder. Returns false when the system cannot build it.
bool UseTurkishLocale(const std::filesystem::path& folder) {
  // Compiles the tr_TR source into the given folder, so nothing needs installing system-wide. All
  // output of the command is discarded.
  const std::string command = "localedef -i tr_TR -f UTF-8 '" + (folder / "tr_TR.UTF-8").string() +
                              "' >/dev/null 2>&1";
  // A nonzero status, from a missing localedef or a failed build, makes the caller skip the
  // Turkish checks rather than fail.
  if (std::system(command.c_str()) != 0) return false;
  ::setenv("LOCPATH", folder.c_str(), 1);
  // Success also requires that towlower really maps 'I' to something other than 'i'. The checks
  // therefore only run when the locale changes ASCII case folding.
  return std::setlocale(LC_ALL, "tr_TR.UTF-8") != nullptr && std::towlower(L'I') != L'i';
}

TEST(ObjectTypes, LetterCaseDoesNotDependOnLocale) {
  // mkdtemp rewrites the trailing XXXXXX in place, so the name must be a writable array ending in
  // exactly those six characters.
  char folderName[] = "/tmp/phonora-locale-XXXXXX";
  ASSERT_NE(::mkdtemp(folderName), nullptr);
  const std::filesystem::path folder = folderName;
  const bool turkish = UseTurkishLocale(folder);
  if (turkish) {
    EXPECT_EQ(GetTypeIdFromExtension(L"MIDI"), 2);
    EXPECT_EQ(GetTypeIdFromExtension(L"GIF"), 105);
    EXPECT_EQ(GetCategoryOfTypeName(L"midi", 1u << 5), 5);
    std::int32_t id = 0;
    EXPECT_EQ(OrNull(GetExtensionOfTypeName(L"fgif", id)), L"gif");
    EXPECT_EQ(GetPatternForTypeId(-1, L"WIMI"), L"*.wimi");
    EXPECT_EQ(GetPatternForTypeName(L"midi"), L"*.mid;*.midi");
  }
  // Resets the locale and LOCPATH before deleting the folder. Later tests in the same process then
  // run neither under Turkish rules nor with a path to a removed folder.
  std::setlocale(LC_ALL, "C");
  ::unsetenv("LOCPATH");
  std::filesystem::remove_all(folder);
  // Non-ASCII letters are compared as they stand, never folded.
  EXPECT_EQ(GetTypeIdFromExtension(L"\u0130mf"), -1);  // capital I with dot
  // The skip comes last, so the cleanup and the non-ASCII check above run whether or not the
  // locale could be built.
  if (!turkish) GTEST_SKIP() << "localedef could not build tr_TR.UTF-8 (package 'locales')";
}

TEST(ObjectTypes, ExtensionOfTypeName) {
  struct Case {
    const wchar_t* typeName;
    const wchar_t* extension;  // null: unknown
    std::int32_t id;
  };
  // Names and extensions are not one to one. "GIF" and "AGIF" both give "gif" with different ids.
  // "jpeg", "MPG4" and "ABSTRACT" resolve to rows whose extension differs from the name.
  const Case cases[] = {
      {L"GIF", L"gif", 105},      {L"AGIF", L"gif", 201},      {L"MPG", L"mpg", 234},
      {L"SDP", L"sdp", 239},      {L"ABSTRACT", L"upcbmp", 116}, {L"jpeg", L"jpg", 104},
      {L"MPG4", L"mp4", 232},     {L"VBOOKMARK", L"url", 225}, {L"NOPE", nullptr, -1},
      {L"", nullptr, -1},         {nullptr, nullptr, -1},
  };
  for (const Case& c : cases) {
    // Starts from a sentinel, so a miss is proven to write -1 into the out parameter rather than
    // leave it untouched.
    std::int32_t id = 12345;
    const wchar_t* extension = GetExtensionOfTypeName(c.typeName, id);
    EXPECT_EQ(OrNull(extension), OrNull(c.extension)) << OrNull(c.typeName);
    EXPECT_EQ(id, c.id) << OrNull(c.typeName);
  }
}

TEST(ObjectTypes, TypeNameAndExtensionOfId) {
  struct Case {
    std::int32_t id;
    const wchar_t* typeName;
    const wchar_t* extension;
  };
  // Ids with no row, including 0 and -1, give null for both the type name and the extension.
  const Case cases[] = {
      {105, L"FGIF", L"gif"}, {225, L"VBOOKMARK", L"url"}, {232, L"MPG4", L"mp4"},
      {234, L"MPG", L"mpg"},  {242, L"SDP", L"sdp"},       {116, L"ABSTRACT", L"upcbmp"},
      {1, L"WAV", L"wav"},    {999, nullptr, nullptr},     {-1, nullptr, nullptr},
      {0, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OrNull(GetTypeNameOfId(c.id)), OrNull(c.typeName)) << c.id;
    EXPECT_EQ(OrNull(GetExtensionOfId(c.id)), OrNull(c.extension)) << c.id;
  }
}

TEST(ObjectTypes, CategoryOfTypeName) {
  struct Case {
    const wchar_t* typeName;
    std::uint32_t mask;
    int category;
  };
  // 14 is binary 1110, bits 1 to 3, so only categories 1, 2 and 3 may be returned.
  constexpr std::uint32_t kMask123 = 14;
  // Bit n of the mask allows category n, and 0 means none of the type's categories is allowed.
  // MIDI gives 5 under bit 5 alone but 3 under kMask123. When bits 1 and 4 are both set, AVI must
  // give 4. JPEG under bit 0 gives 0, since categories start at 1.
  const Case cases[] = {
      {L"AVI", kMask123, 2},       {L"MP3", kMask123, 3},  {L"JPEG", kMask123, 1},
      {L"VCAL", kMask123, 0},      {L"MIDI", 1u << 5, 5},  {L"MIDI", kMask123, 3},
      {L"AVI", 1u << 1, 1},        {L"AVI", 1u << 4, 4},   {L"avi", (1u << 4) | (1u << 1), 4},
      {L"VBOOKMARK", 0xFFFFFFFF, 0}, {L"VBOOKMARK", 1u << 6, 0}, {L"VCRD", 1u << 6, 6},
      {L"SDP", 1u << 2, 2},        {L"NOPE", 0xFFFFFFFF, 0}, {nullptr, 0xFFFFFFFF, 0},
      {L"JPEG", 1u << 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetCategoryOfTypeName(c.typeName, c.mask), c.category)
        << OrNull(c.typeName) << " mask " << c.mask;
  }
}

TEST(ObjectTypes, Patterns) {
  struct Case {
    const char* what;
    std::wstring pattern;
    std::wstring expected;
  };
  // A pattern is "*." plus each extension, joined by ';' with none at the end. The extension of
  // the id's own row comes first (225 gives url before vbm). For id -1 the lowercased name passed
  // in is used, so null leaves just "*.". An unknown positive id gives an empty string. An unknown
  // name falls back like id -1 ("OGG" gives "*.ogg").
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
  for (const Case& c : cases) EXPECT_EQ(c.pattern, c.expected) << c.what;
}

TEST(ObjectTypes, PatternOfAllCategoriesListsEveryExtensionOnce) {
  // Category 0 stands for all categories here.
  const std::wstring all = GetPatternForCategory(0);
  ASSERT_FALSE(all.empty());
  EXPECT_NE(all.back(), L';');
  std::set<std::wstring> seen;
  std::size_t start = 0;
  // The <= lets the loop read the text after the last ';'. There find returns npos, which is
  // clamped to size, and start moves one past the end to stop.
  while (start <= all.size()) {
    const std::size_t end = std::min(all.find(L';', start), all.size());
    const std::wstring item = all.substr(start, end - start);
    ASSERT_EQ(item.rfind(L"*.", 0), 0u) << item;
    EXPECT_TRUE(seen.insert(item).second) << "duplicate " << std::string(item.begin(), item.end());
    start = end + 1;
  }
  std::set<std::wstring> extensions;
  // Comparing with the set built from every row shows that each extension appears exactly once,
  // even "gif", which several rows share.
  for (const ObjectType& row : GetObjectTypes()) extensions.insert(std::wstring(L"*.") + row.extension);
  EXPECT_EQ(seen, extensions);
}

TEST(ObjectTypes, StripTrailing) {
  struct Case {
    std::wstring text;
    wchar_t c;
    std::wstring expected;
  };
  // Only trailing copies of the given character go. Leading ones stay, and a string made only of
  // that character becomes empty.
  const Case cases[] = {
      {L"*.a;*.b;;;", L';', L"*.a;*.b"}, {L";;;", L';', L""}, {L"", L';', L""},
      {L"a;b", L';', L"a;b"},            {L";a", L';', L";a"}, {L"abc  ", L' ', L"abc"},
  };
  for (const Case& c : cases) EXPECT_EQ(StripTrailing(c.text, c.c), c.expected);
}

TEST(ObjectTypes, Categories) {
  struct Case {
    int number;
    std::vector<std::wstring> names;
    std::wstring key;
    bool isFormat;
  };
  // Only categories 6 and 7 are flagged as formats, and each category lists one or more phone
  // names.
  const Case cases[] = {
      {1, {L"PICTURES", L"PHOTO"}, L"IDS_MY_PICTURES", false},
      {2, {L"ANIMATIONS"}, L"IDS_MY_ANIMATIONS", false},
      {3, {L"SOUNDS"}, L"IDS_MY_SOUNDS", false},
      {4, {L"VIDEOMUSIC"}, L"IDS_MY_VIDEOMUSIC", false},
      {5, {L"USRRINGTONES"}, L"IDS_MY_RINGTONES", false},
      {6, {L"VCARDS"}, L"IDS_FORMATS_VCARDS", true},
      {7, {L"VEVENT", L"VTODO"}, L"IDS_FORMATS_VCALENDARS", true},
  };
  for (const Case& c : cases) {
    const ObjectCategory* category = GetObjectCategory(c.number);
    ASSERT_NE(category, nullptr) << c.number;
    std::vector<std::wstring> names;
    // phoneNames ends with a null entry, which stops the walk.
    for (const wchar_t* const* name = category->phoneNames; *name; ++name) names.emplace_back(*name);
    EXPECT_EQ(names, c.names) << c.number;
    EXPECT_EQ(std::wstring(category->displayKey), c.key) << c.number;
    EXPECT_EQ(category->isFormat, c.isFormat) << c.number;
  }
  // Only numbers 1 to 7 have a category, so 0, 8 and -1 give null.
  EXPECT_EQ(GetObjectCategory(0), nullptr);
  EXPECT_EQ(GetObjectCategory(8), nullptr);
  EXPECT_EQ(GetObjectCategory(-1), nullptr);
}

}  // namespace
}  // namespace phonora
