// The program's two small string operations, used when reading the phone's
// capability lines.
#pragma once

#include <string>
#include <string_view>

// The longest beginning of `text` made only of characters of `set`.
std::wstring LeadingCharsInSet(std::wstring_view text, std::wstring_view set);
// The longest beginning of `text` that holds no character of `set`.
std::wstring LeadingCharsNotInSet(std::wstring_view text, std::wstring_view set);
