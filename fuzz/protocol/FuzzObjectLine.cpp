// Arbitrary lines as object lines of a listing reply: either the fields come
// back, each a piece of the line, or the syntax error; nothing else escapes.

#include "protocol/ObjectLine.h"
#include "protocol/ProtocolError.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view line(reinterpret_cast<const char *>(data), size);
    try {
        const phonora::ObjectLine object = phonora::ParseObjectLine(line);
        if (!phonora::IsObjectLine(line))
            __builtin_trap();
        if (object.size < 0)
            __builtin_trap();
        if (object.name.size() + object.typeName.size() + object.displayName.size() > size)
            __builtin_trap();
        if (line.find(object.name) == std::string_view::npos ||
            line.find(object.displayName) == std::string_view::npos)
            __builtin_trap();
    } catch (const phonora::ProtocolError &error) {
        if (error.code() != phonora::ProtocolError::BadReplySyntax)
            __builtin_trap();
    }
    return 0;
}
