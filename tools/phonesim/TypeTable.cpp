/*
 * Holds the phone's type rows and category names in fixed tables and answers every lookup by a
 * linear scan, so row order settles all ties: the first matching row is returned. CategoriesOf
 * unpacks a row's categories, and FindTypeByExtension uses it to prefer a row filed under the
 * asked category. Category numbers 1..7 map to one or more phone names through kCategoryNames, and
 * CategoryNumber maps a name back to its number for IsFormatCategory and CapabilityBlock.
 */
#include "tools/phonesim/TypeTable.h"

#include "tools/phonesim/Text.h"

namespace phonesim {
namespace {

// Several extensions and ids occur in more than one row: gif, upcbmp, mpg and sdp as extensions,
// and 104 for jpg, jpeg, jpe and jif. Lookups return the earliest row, so moving a row changes
// which one wins.
const TypeRow kTypes[] = {
    {2, "mid", "MIDI", 0x53},       {4, "imy", "IMEL", 0x53},       {5, "ezl1", "ZEL1", 0x53},
    {6, "ezl2", "ZEL2", 0x53},      {15, "mld", "MFI", 0x53},       {20, "xmf", "XMF", 0x53},
    {9, "mmf", "SMAF", 0x53},       {1, "wav", "WAV", 0x43},        {14, "amr", "AMR", 0x43},
    {3, "mp3", "MP3", 0x43},        {17, "aac", "AAC", 0x43},       {18, "awb", "AWB", 0x43},
    {8, "mfm", "MFMP", 0x43},       {7, "m4a", "M4A", 0x43},        {22, "ra", "RA", 0x43},
    {23, "wma", "WMA", 0x43},       {102, "bmp", "BMP", 0x1},       {104, "jpg", "JPEG", 0x1},
    {105, "gif", "FGIF", 0x1},      {103, "png", "PNG", 0x1},       {101, "wbmp", "WBMP", 0x1},
    {109, "ems_gr", "EMSG", 0x1},   {106, "tif", "TIFF", 0x1},      {107, "pct", "PICT", 0x1},
    {108, "eps", "EPS", 0x1},       {118, "simbmp", "SIMBMP", 0x1}, {205, "ems_an", "EMSA", 0x142},
    {203, "qx1", "QX1", 0x142},     {202, "mng", "MNG", 0x142},     {302, "swf", "FLASH", 0x142},
    {206, "ssa", "SSA", 0x142},     {204, "qx2", "QX2", 0x142},     {207, "mjpg", "MJPEG", 0x142},
    {303, "m3g", "M3G", 0x142},     {201, "gif", "AGIF", 0x142},    {231, "avi", "AVI", 0x142},
    {232, "mp4", "MPG4", 0x142},    {233, "3gp", "3GPP", 0x142},    {301, "svg", "SVG", 0x142},
    {237, "rv", "RV", 0x142},       {238, "rm", "RM", 0x142},       {236, "pvx", "PVX", 0x142},
    {239, "sdp", "SDP", 0x142},     {240, "wmv", "WMV", 0x142},     {241, "asf", "ASF", 0x142},
    {221, "vcs", "VCAL", 0x7},      {220, "vcf", "VCRD", 0x6},      {222, "cg", "CGPS", 0},
    {223, "vcat", "VCAT", 0},       {225, "url", "VBOOKMARK", 0},   {224, "mms", "MMS", 0},
    {401, "dcf", "DCF", 0},         {402, "dm", "DRM", 0},          {403, "dr", "RO", 0},
    {404, "drc", "WRO", 0},         {1001, "jar", "JAR", 0},        {1002, "jad", "JAD", 0},
    {1003, "jam", "JAM", 0},        {114, "bw", "BW", 0x1},         {110, "obwp", "OBWP", 0x1},
    {112, "upcbmp", "UPCBMP", 0x1}, {2, "midi", "MIDI", 0x53},      {20, "mxmf", "XMF", 0x53},
    {104, "jpeg", "JPEG", 0x1},     {104, "jpe", "JPEG", 0x1},      {104, "jif", "JPEG", 0x1},
    {106, "tiff", "TIFF", 0x1},     {107, "pict", "PICT", 0x1},     {108, "ai", "EPS", 0x1},
    {108, "ps", "EPS", 0x1},        {301, "svgz", "SVG", 0x142},    {232, "mpg", "MPG4", 0x142},
    {232, "mpeg", "MPG4", 0x142},   {233, "3gpp", "3GPP", 0x142},   {201, "agif", "AGIF", 0x142},
    {225, "vbm", "VBOOKMARK", 0x6}, {105, "gif", "GIF", 0x1},       {116, "upcbmp", "ABSTRACT", 0x1},
    {234, "mpg", "MPG", 0x142},     {242, "sdp", "SDP", 0x142},
};

// Adding or removing a row stops the build until this count is changed to match.
static_assert(sizeof(kTypes) / sizeof(kTypes[0]) == 80, "the type table has 80 rows");

// Index 0 is an empty placeholder, so a category number indexes its names directly. Category 1
// answers to both PICTURES and PHOTO, and 7 to both VEVENT and VTODO.
const std::vector<std::vector<std::string>> kCategoryNames = {
    {},         {"PICTURES", "PHOTO"}, {"ANIMATIONS"}, {"SOUNDS"}, {"VIDEOMUSIC"}, {"USRRINGTONES"},
    {"VCARDS"}, {"VEVENT", "VTODO"},
};

}  // namespace

std::span<const TypeRow> AllTypes() { return kTypes; }

// Compares against the type name, not the extension: "fgif" finds the FGIF row, and "Gif" finds
// the later GIF row.
const TypeRow *FindTypeByName(std::string_view typeName) {
    for (const TypeRow &row : kTypes) {
        if (text::EqualsNoCase(row.typeName, typeName))
            return &row;
    }
    return nullptr;
}

// For id 104 this always gives the jpg row, never the jpeg, jpe or jif row.
const TypeRow *FindTypeById(int id) {
    for (const TypeRow &row : kTypes) {
        if (row.id == id)
            return &row;
    }
    return nullptr;
}

std::vector<int> CategoriesOf(const TypeRow &row) {
    std::vector<int> out;
    // Reads four bits at a time from the lowest end and stops at the first zero nibble. So 0x142
    // gives 2, 4, 1; 0x53 gives 3, 5; and 0 gives an empty list.
    for (unsigned v = row.categories; (v & 0xF) != 0; v >>= 4)
        out.push_back(static_cast<int>(v & 0xF));
    return out;
}

// Keeps the first row with the extension as a fallback and returns early on a row also filed under
// category. For "gif", category 1 returns the FGIF row. Category 2 skips FGIF (0x1) and returns
// AGIF (0x142). Category 3 matches nothing and falls back to FGIF. The result is null only when no
// row has the extension.
const TypeRow *FindTypeByExtension(std::string_view extension, int category) {
    const TypeRow *first = nullptr;
    for (const TypeRow &row : kTypes) {
        if (!text::EqualsNoCase(row.extension, extension))
            continue;
        if (!first)
            first = &row;
        for (int c : CategoriesOf(row)) {
            if (c == category)
                return &row;
        }
    }
    return first;
}

const std::vector<std::string> &CategoryPhoneNames(int number) {
    static const std::vector<std::string> kNone;
    // Numbers outside 1..7 get a function-local static empty list, so the returned reference stays
    // valid after the call.
    if (number < 1 || number > 7)
        return kNone;
    return kCategoryNames[static_cast<size_t>(number)];
}

int CategoryNumber(std::string_view phoneName) {
    // The comparison is exact and case-sensitive, unlike FindTypeByName: "PHOTO" gives 1 while
    // "photo" gives 0.
    for (int c = 1; c <= 7; ++c) {
        for (const std::string &name : kCategoryNames[static_cast<size_t>(c)]) {
            if (name == phoneName)
                return c;
        }
    }
    return 0;
}

bool IsFormatCategory(std::string_view phoneName) {
    int c = CategoryNumber(phoneName);
    return c == 6 || c == 7;
}

// Every line ends in CRLF. A name CategoryNumber does not know yields 0 and takes the empty
// default.
std::string CapabilityBlock(std::string_view phoneName) {
    // Format lines: type name and properties before the first ':', then maximum size (KB),
    // and for pictures width, height and colours, for sounds tracks and sampling.
    switch (CategoryNumber(phoneName)) {
    case 1:
        return "JPEG;PROGRESSIVE;-VECTOR:512:1280:1024:256;65536;16777216\r\n"
               "FGIF::640:480:2;16;256\r\n"
               "PNG:256:640:480:256;65536;16777216\r\n"
               "BMP;-COMPRESSION=0:256:640:480:2;256;65536;16777216\r\n"
               "WBMP:16:128:128:1\r\n";
    case 2:
        return "AGIF:300:176:220:256\r\n"
               "MPG4:1024:176:144:65536\r\n"
               "3GPP:1024:176:144:65536\r\n";
    case 3:
        return "MIDI;FREQUENCY=20-20000:64:32:\r\n"
               "AMR::1:8000M12.2\r\n"
               "WAV;-STEREO:512:1:8000M4;8000M16;16000M16\r\n"
               "MP3::2:44100S128;22050M64\r\n";
    case 4:
        return "MPG4:2048:176:144:65536\r\n"
               "3GPP:2048:176:144:65536\r\n"
               "MP3::2:44100S128\r\n";
    case 5:
        return "MIDI::32:\r\n"
               "IMEL:8:1:\r\n";
    case 6:
        return "VCRD:4:\r\n";
    case 7:
        return "VCAL:4:\r\n";
    default:
        return {};
    }
}

}  // namespace phonesim
