// The phone's vocabulary of object types and storage categories, as the phone itself
// uses it: type names with the program's numeric ids (carried in framed blocks and in
// download-object parts), file extensions (for the storage folder) and the categories
// each type is filed under. Kept apart from the program's own table on purpose, so that
// a fault there is not mirrored here.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace phonesim {

struct TypeRow {
    int id;
    const char *extension;
    const char *typeName;
    unsigned categories;  // category numbers, four bits each, first in the lowest bits
};

// Every row, in the phone's order.
std::span<const TypeRow> AllTypes();
const TypeRow *FindTypeByName(std::string_view typeName);  // ignoring letter case; first row
const TypeRow *FindTypeById(int id);                       // first row
// The row for a file extension, preferring one filed under `category` (a number 1..7).
const TypeRow *FindTypeByExtension(std::string_view extension, int category);
std::vector<int> CategoriesOf(const TypeRow &row);

// Categories 1..7 and the names the phone gives them.
const std::vector<std::string> &CategoryPhoneNames(int number);
int CategoryNumber(std::string_view phoneName);     // 0 when unknown
bool IsFormatCategory(std::string_view phoneName);  // vCards and vCalendars

// The capability block "AT+KPSCAP" answers for a category; empty when there is none.
std::string CapabilityBlock(std::string_view phoneName);

}  // namespace phonesim
