// The program's vocabulary of phone objects: which phone type name, numeric id
// and file extension belong together, and which storage categories a type is
// listed under. Everything here is a pure function over two constant tables, so
// it may be called from any thread.
//
// Callers: the listing (type name -> extension and id), retrieval and the
// object browser (id -> extension, save patterns), the uploads (id -> type
// name), the send command and main window (extension -> id, category
// patterns), the phone connection (category names) and the capabilities report
// (type name -> category, patterns).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace phonora {

// One row of the object type table. Several rows may share an id (one type,
// several extensions); lookups scan from the first row and the first match
// wins, so the order of the rows is part of the behaviour.
struct ObjectType {
    std::int32_t id;
    const wchar_t *extension;  // lower case, without the dot
    const wchar_t *typeName;   // the phone's name for the type
    // Category numbers 1..7, four bits each, first in the lowest nibble, ended by
    // the first zero nibble; the first one is the primary category.
    std::uint32_t categories;
};

// One storage category the program knows, indexed by its number 1..7.
struct ObjectCategory {
    // The names the phone uses for this category, in the order they are listed;
    // the array ends with a null entry.
    const wchar_t *const *phoneNames;
    const wchar_t *displayKey;  // catalog key of the tab / group title
    bool isFormat;              // vCards and vCalendars: offered only when allowed
};

inline constexpr int kObjectTypeCount = 80;

// Ids of the types the program treats apart from the table: sounds it may
// convert (WAV, AMR, and IMEL files that are AMR inside), pictures whose
// content may be of another type than the phone says (WBMP holding a BMP or
// a JPEG), and JPEGs, which the picture viewer shows.
inline constexpr std::int32_t kTypeWav = 1;
inline constexpr std::int32_t kTypeImel = 4;
inline constexpr std::int32_t kTypeAmr = 14;
inline constexpr std::int32_t kTypeWbmp = 101;
inline constexpr std::int32_t kTypeBmp = 102;
inline constexpr std::int32_t kTypeJpeg = 104;
// The id of a file whose extension no row carries.
inline constexpr std::int32_t kTypeUnknown = -1;
inline constexpr int kFirstCategory = 1;
inline constexpr int kLastCategory = 7;

// The whole object type table, in its significant order.
std::span<const ObjectType> GetObjectTypes();

// The category with the given number; null for 0 (no category) or any number
// outside 1..7.
const ObjectCategory *GetObjectCategory(int number);

// Id of the first row whose extension equals `extension` (letter case
// ignored); -1 when `extension` is null or no row carries it.
std::int32_t GetTypeIdFromExtension(const wchar_t *extension);

// The first category of the first row named `typeName` whose bit (1 << n) is
// set in `mask`; 0 when no row has the name or none of its categories is in
// the mask. Only that first row is considered.
int GetCategoryOfTypeName(const wchar_t *typeName, std::uint32_t mask);

// Extension of the first row named `typeName`; its id goes to `id`. Null and
// -1 when no row has the name.
const wchar_t *GetExtensionOfTypeName(const wchar_t *typeName, std::int32_t &id);

// Type name / extension of the first row with `id`; null when none has it.
const wchar_t *GetTypeNameOfId(std::int32_t id);
const wchar_t *GetExtensionOfId(std::int32_t id);

// File-dialog wildcard patterns ("*.jpg;*.jpeg"), never ending with ';'.
// Id -1: "*." + fallback in lower case. An id no row carries: empty.
std::wstring GetPatternForTypeId(std::int32_t id, const wchar_t *fallbackExtension);
// Every extension of the type; "*." + the name in lower case when unknown.
std::wstring GetPatternForTypeName(const wchar_t *typeName);
// Every row whose primary category is `category`; 0 selects every row.
std::wstring GetPatternForCategory(int category);

// `text` without all trailing occurrences of `c`.
std::wstring StripTrailing(std::wstring text, wchar_t c);

}  // namespace phonora
