// Parsers of the phone's answers to the two questions asked when a phone is
// taken: the object protocol's version ("+KPSV:") and the storage categories
// ("+KPSL: (...)"). Pure functions of one reply line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace phonora {

struct VersionReply {
    int32_t version = 0;     // major x 100 + minor ("2.05" is 205; "2.5" is 200)
    bool ucs2Names = false;  // " MU" after the version: names travel as UCS2
};

// The "+KPSV: " line, or nothing when the line is not one or its version
// number is beyond any the protocol has.
std::optional<VersionReply> ParseVersionLine(std::string_view line);

// The quoted names of a "+KPSL: (" (or "+KPSL : (") line, in order, as the
// phone wrote them; nothing when the line is not one. Reading stops at the
// first entry that is not a complete quoted name.
std::optional<std::vector<std::string>> ParseCategoryLine(std::string_view line);

}  // namespace phonora
