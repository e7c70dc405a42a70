// Arbitrary bytes as the phone's 8-bit text: the result is always valid UTF-8,
// valid UTF-8 passes unchanged, and no byte is lost.

#include "protocol/PhoneCharset.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    const std::string text = phonora::PhoneTextToUtf8(bytes);
    if (!phonora::IsValidUtf8(text))
        __builtin_trap();
    if (phonora::IsValidUtf8(bytes) ? text != bytes : text.size() < size)
        __builtin_trap();
    return 0;
}
