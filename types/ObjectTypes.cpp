/*
 * Holds the object type table and the category table as constants. Every lookup scans the type
 * table from its first row, so each query answers with the first matching row. Extensions and type
 * names compare with only A..Z folded to lower case. Type rows name their categories as packed
 * nibbles, while the category table is reached by number through GetObjectCategory. File-dialog
 * patterns are built by collecting the extensions of the selected rows, skipping those already
 * present, and stripping the final semicolon.
 */
#include "types/ObjectTypes.h"

#include <array>
#include <string_view>

namespace phonora {
namespace {

// Category lists as stored in the table (see ObjectType::categories).
constexpr std::uint32_t kSoundsRingtones = 0x53;  // 3, 5
constexpr std::uint32_t kSoundsVideo = 0x43;      // 3, 4
constexpr std::uint32_t kPictures = 0x1;          // 1
constexpr std::uint32_t kAnimations = 0x142;      // 2, 4, 1
constexpr std::uint32_t kVCards = 0x6;            // 6
constexpr std::uint32_t kVCalendars = 0x7;        // 7
// A row with this value has no nibble at all: GetCategoryOfTypeName finds no category for it, and
// GetPatternForCategory selects it only for category 0.
constexpr std::uint32_t kNone = 0;

// Order matters: the first matching row wins ("gif" is 105 and never 201,
// "mpg" is 232 and never 234). Rows 77..80 are reachable by type name or id
// only, because earlier rows take their extensions.
constexpr std::array<ObjectType, kObjectTypeCount> kObjectTypes{{
    {2, L"mid", L"MIDI", kSoundsRingtones},
    {4, L"imy", L"IMEL", kSoundsRingtones},
    {5, L"ezl1", L"ZEL1", kSoundsRingtones},
    {6, L"ezl2", L"ZEL2", kSoundsRingtones},
    {15, L"mld", L"MFI", kSoundsRingtones},
    {20, L"xmf", L"XMF", kSoundsRingtones},
    {9, L"mmf", L"SMAF", kSoundsRingtones},
    {1, L"wav", L"WAV", kSoundsVideo},
    {14, L"amr", L"AMR", kSoundsVideo},
    {3, L"mp3", L"MP3", kSoundsVideo},
    {17, L"aac", L"AAC", kSoundsVideo},
    {18, L"awb", L"AWB", kSoundsVideo},
    {8, L"mfm", L"MFMP", kSoundsVideo},
    {7, L"m4a", L"M4A", kSoundsVideo},
    {22, L"ra", L"RA", kSoundsVideo},
    {23, L"wma", L"WMA", kSoundsVideo},
    {102, L"bmp", L"BMP", kPictures},
    {104, L"jpg", L"JPEG", kPictures},
    {105, L"gif", L"FGIF", kPictures},
    {103, L"png", L"PNG", kPictures},
    {101, L"wbmp", L"WBMP", kPictures},
    {109, L"ems_gr", L"EMSG", kPictures},
    {106, L"tif", L"TIFF", kPictures},
    {107, L"pct", L"PICT", kPictures},
    {108, L"eps", L"EPS", kPictures},
    {118, L"simbmp", L"SIMBMP", kPictures},
    {205, L"ems_an", L"EMSA", kAnimations},
    {203, L"qx1", L"QX1", kAnimations},
    {202, L"mng", L"MNG", kAnimations},
    {302, L"swf", L"FLASH", kAnimations},
    {206, L"ssa", L"SSA", kAnimations},
    {204, L"qx2", L"QX2", kAnimations},
    {207, L"mjpg", L"MJPEG", kAnimations},
    {303, L"m3g", L"M3G", kAnimations},
    {201, L"gif", L"AGIF", kAnimations},
    {231, L"avi", L"AVI", kAnimations},
    {232, L"mp4", L"MPG4", kAnimations},
    {233, L"3gp", L"3GPP", kAnimations},
    {301, L"svg", L"SVG", kAnimations},
    {237, L"rv", L"RV", kAnimations},
    {238, L"rm", L"RM", kAnimations},
    {236, L"pvx", L"PVX", kAnimations},
    {239, L"sdp", L"SDP", kAnimations},
    {240, L"wmv", L"WMV", kAnimations},
    {241, L"asf", L"ASF", kAnimations},
    {221, L"vcs", L"VCAL", kVCalendars},
    {220, L"vcf", L"VCRD", kVCards},
    {222, L"cg", L"CGPS", kNone},
    {223, L"vcat", L"VCAT", kNone},
    {225, L"url", L"VBOOKMARK", kNone},
    {224, L"mms", L"MMS", kNone},
    {401, L"dcf", L"DCF", kNone},
    {402, L"dm", L"DRM", kNone},
    {403, L"dr", L"RO", kNone},
    {404, L"drc", L"WRO", kNone},
    {1001, L"jar", L"JAR", kNone},
    {1002, L"jad", L"JAD", kNone},
    {1003, L"jam", L"JAM", kNone},
    {114, L"bw", L"BW", kPictures},
    {110, L"obwp", L"OBWP", kPictures},
    {112, L"upcbmp", L"UPCBMP", kPictures},
    {2, L"midi", L"MIDI", kSoundsRingtones},
    {20, L"mxmf", L"XMF", kSoundsRingtones},
    {104, L"jpeg", L"JPEG", kPictures},
    {104, L"jpe", L"JPEG", kPictures},
    {104, L"jif", L"JPEG", kPictures},
    {106, L"tiff", L"TIFF", kPictures},
    {107, L"pict", L"PICT", kPictures},
    {108, L"ai", L"EPS", kPictures},
    {108, L"ps", L"EPS", kPictures},
    {301, L"svgz", L"SVG", kAnimations},
    {232, L"mpg", L"MPG4", kAnimations},
    {232, L"mpeg", L"MPG4", kAnimations},
    {233, L"3gpp", L"3GPP", kAnimations},
    {201, L"agif", L"AGIF", kAnimations},
    {225, L"vbm", L"VBOOKMARK", kVCards},
    {105, L"gif", L"GIF", kPictures},
    {116, L"upcbmp", L"ABSTRACT", kPictures},
    {234, L"mpg", L"MPG", kAnimations},
    {242, L"sdp", L"SDP", kAnimations},
}};

// Each list ends with nullptr, as ObjectCategory::phoneNames requires; pictures are known under
// two phone names, and vCalendars under two.
constexpr const wchar_t *kPicturesNames[] = {L"PICTURES", L"PHOTO", nullptr};
constexpr const wchar_t *kAnimationsNames[] = {L"ANIMATIONS", nullptr};
constexpr const wchar_t *kSoundsNames[] = {L"SOUNDS", nullptr};
constexpr const wchar_t *kVideoMusicNames[] = {L"VIDEOMUSIC", nullptr};
constexpr const wchar_t *kRingtonesNames[] = {L"USRRINGTONES", nullptr};
constexpr const wchar_t *kVCardsNames[] = {L"VCARDS", nullptr};
constexpr const wchar_t *kVCalendarsNames[] = {L"VEVENT", L"VTODO", nullptr};

// Indexed by category number - 1.
constexpr std::array<ObjectCategory, kLastCategory> kCategories{{
    {kPicturesNames, L"IDS_MY_PICTURES", false},
    {kAnimationsNames, L"IDS_MY_ANIMATIONS", false},
    {kSoundsNames, L"IDS_MY_SOUNDS", false},
    {kVideoMusicNames, L"IDS_MY_VIDEOMUSIC", false},
    {kRingtonesNames, L"IDS_MY_RINGTONES", false},
    {kVCardsNames, L"IDS_FORMATS_VCARDS", true},
    {kVCalendarsNames, L"IDS_FORMATS_VCALENDARS", true},
}};

// Extensions and type names are ASCII; folding only A..Z keeps the comparison
// independent of the process locale (towlower follows LC_CTYPE).
constexpr wchar_t FoldAscii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? wchar_t(c - L'A' + L'a') : c; }

// Lengths are compared first, so a name that only begins with the other never matches: "mid" and
// "midi" differ.
bool EqualsIgnoringCase(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i]))
            return false;
    }
    return true;
}

std::wstring LowerAscii(std::wstring_view text) {
    std::wstring out(text);
    for (wchar_t &c : out)
        c = FoldAscii(c);
    return out;
}

// A null name matches nothing. Only the first row with the name is returned, so "XMF" gives the
// row of xmf, never mxmf, and "JPEG" gives the row of jpg.
const ObjectType *FindByTypeName(const wchar_t *typeName) {
    if (typeName == nullptr)
        return nullptr;
    for (const ObjectType &row : kObjectTypes) {
        if (EqualsIgnoringCase(row.typeName, typeName))
            return &row;
    }
    return nullptr;
}

// Ids repeat in the table, so this returns the first row with the id: 104 gives jpg and 232 gives
// mp4.
const ObjectType *FindById(std::int32_t id) {
    for (const ObjectType &row : kObjectTypes) {
        if (row.id == id)
            return &row;
    }
    return nullptr;
}

// Appends "*.ext;" unless ".ext;" is already in the pattern (case-sensitive,
// so a row repeating an earlier extension adds nothing).
void AddToPattern(std::wstring &pattern, const wchar_t *extension) {
    // The semicolon in the probe keeps one extension from matching as the prefix of another:
    // ".jpe;" is not found in "*.jpeg;".
    std::wstring probe = L".";
    probe += extension;
    probe += L';';
    if (pattern.find(probe) == std::wstring::npos) {
        pattern += L'*';
        pattern += probe;
    }
}

template <typename Selected>
std::wstring BuildPattern(Selected selected) {
    std::wstring pattern;
    // Example: id 104 selects jpg, jpeg, jpe and jif, giving "*.jpg;*.jpeg;*.jpe;*.jif" once the
    // last semicolon is stripped.
    for (const ObjectType &row : kObjectTypes) {
        if (selected(row))
            AddToPattern(pattern, row.extension);
    }
    return StripTrailing(std::move(pattern), L';');
}

}  // namespace

std::span<const ObjectType> GetObjectTypes() { return kObjectTypes; }

const ObjectCategory *GetObjectCategory(int number) {
    if (number < kFirstCategory || number > kLastCategory)
        return nullptr;
    // Number 3 reads index 2, the sounds entry; the range test above keeps 0 and 8 out of the
    // array.
    return &kCategories[static_cast<std::size_t>(number - 1)];
}

std::int32_t GetTypeIdFromExtension(const wchar_t *extension) {
    if (extension == nullptr)
        return -1;
    for (const ObjectType &row : kObjectTypes) {
        // Letter case is folded, so "GIF" gives 105 from the first gif row.
        if (EqualsIgnoringCase(row.extension, extension))
            return row.id;
    }
    return -1;
}

int GetCategoryOfTypeName(const wchar_t *typeName, std::uint32_t mask) {
    const ObjectType *row = FindByTypeName(typeName);
    if (row == nullptr)
        return 0;
    // The loop stops at the first zero nibble. Example: "MIDI" has 0x53, and with a mask of 1 << 5
    // (0x20), nibble 3 is not in the mask but nibble 5 is, so 5 is returned.
    for (std::uint32_t list = row->categories; (list & 0xF) != 0; list >>= 4) {
        const unsigned category = list & 0xF;
        if (mask & (1u << category))
            return static_cast<int>(category);
    }
    return 0;
}

const wchar_t *GetExtensionOfTypeName(const wchar_t *typeName, std::int32_t &id) {
    const ObjectType *row = FindByTypeName(typeName);
    // Example: "MPG4" gives "mp4" and id 232; an unknown name sets id to -1.
    id = row ? row->id : -1;
    return row ? row->extension : nullptr;
}

const wchar_t *GetTypeNameOfId(std::int32_t id) {
    const ObjectType *row = FindById(id);
    return row ? row->typeName : nullptr;
}

const wchar_t *GetExtensionOfId(std::int32_t id) {
    const ObjectType *row = FindById(id);
    return row ? row->extension : nullptr;
}

std::wstring GetPatternForTypeId(std::int32_t id, const wchar_t *fallbackExtension) {
    // Only -1 takes the fallback; any other id that no row carries selects nothing and gives an
    // empty pattern. A null fallback gives "*.".
    if (id == -1)
        return L"*." + LowerAscii(fallbackExtension ? fallbackExtension : L"");
    // Id 105 has two gif rows; the second adds nothing, so the pattern is "*.gif".
    return BuildPattern([id](const ObjectType &row) { return row.id == id; });
}

std::wstring GetPatternForTypeName(const wchar_t *typeName) {
    const std::wstring_view name = typeName ? typeName : L"";
    std::wstring pattern =
        BuildPattern([name](const ObjectType &row) { return EqualsIgnoringCase(row.typeName, name); });
    // No row has the name: an unknown "OGG" gives "*.ogg", and a null name gives "*.".
    if (pattern.empty())
        return L"*." + LowerAscii(name);
    return pattern;
}

std::wstring GetPatternForCategory(int category) {
    return BuildPattern([category](const ObjectType &row) {
        // Only the lowest nibble, the primary category, is compared, so a type listed under a
        // category only in a later nibble is not selected. No row has 4 or 5 first, so those
        // categories give an empty pattern.
        return category == 0 || static_cast<int>(row.categories & 0xF) == category;
    });
}

std::wstring StripTrailing(std::wstring text, wchar_t c) {
    // When the text is empty or made only of c, npos erases from 0 and the result is empty;
    // "*.gif;" becomes "*.gif".
    const std::size_t keep = text.find_last_not_of(c);
    text.erase(keep == std::wstring::npos ? 0 : keep + 1);
    return text;
}

}  // namespace phonora
