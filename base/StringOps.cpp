/*
 * Both scans stop at the first character that breaks their rule and copy that prefix. An empty set
 * gives an empty result from LeadingCharsInSet and the whole text from LeadingCharsNotInSet.
 */
#include "base/StringOps.h"

std::wstring LeadingCharsInSet(std::wstring_view text, std::wstring_view set) {
    size_t n = 0;
    while (n < text.size() && set.find(text[n]) != std::wstring_view::npos)
        ++n;
    return std::wstring(text.substr(0, n));
}

std::wstring LeadingCharsNotInSet(std::wstring_view text, std::wstring_view set) {
    size_t n = 0;
    while (n < text.size() && set.find(text[n]) == std::wstring_view::npos)
        ++n;
    return std::wstring(text.substr(0, n));
}
