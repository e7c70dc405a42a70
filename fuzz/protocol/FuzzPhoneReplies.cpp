// Arbitrary lines as the phone's version and category replies.

#include "protocol/PhoneReplies.h"

#include <string_view>

// Traps when a parsed version falls outside six digits either way, however long the digit run in
// the line.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view line(reinterpret_cast<const char *>(data), size);
    if (const auto reply = phonora::ParseVersionLine(line)) {
        if (reply->version > 999999 || reply->version < -999999)
            __builtin_trap();
    }
    if (const auto names = phonora::ParseCategoryLine(line)) {
        size_t total = 0;
        // Each name counts two bytes more than its own text, and the total must not pass the
        // line's length.
        for (const auto &name : *names)
            total += name.size() + 2;
        if (total > size)
            __builtin_trap();
    }
    return 0;
}
