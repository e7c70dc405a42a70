// The phone's line for one stored object in a listing reply:
//
//   +KPSL: "name",hidden,size,"","type","","","display name"
//
// eight comma-separated fields and nothing else. Quoted texts have no escape
// (a text runs to the next double quote); numbers are decimal, optionally
// signed, after optional blanks. A pure function of one reply line, called on
// the listing thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace phonora {

// The fields of an object line, as the phone wrote them.
struct ObjectLine {
    std::string name;         // field 1: the object's name (hexadecimal UCS2 on phones with UCS2 names)
    bool hidden = false;      // field 2 not 0: the object is left out; the fields below are not read
    int32_t size = 0;         // field 3: bytes, 0 to INT32_MAX
    std::string typeName;     // field 5: the phone's type name (hexadecimal UCS2 on phones with UCS2 names)
    std::string displayName;  // field 8: always hexadecimal UCS2
};

// True for a line that the listing reads as an object line ("+KPSL: \"...").
bool IsObjectLine(std::string_view line);

// Parses one object line. Throws ProtocolError(BadReplySyntax) on any line
// that does not follow the form above, including a number that does not fit
// (a size beyond 0..INT32_MAX, a hidden mark beyond 64 bits).
ObjectLine ParseObjectLine(std::string_view line);

}  // namespace phonora
