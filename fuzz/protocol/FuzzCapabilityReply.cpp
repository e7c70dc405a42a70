// Arbitrary capability answers: the header line, then the block split into
// format lines and each line into its fields.

#include "protocol/CapabilityReply.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    const size_t lineEnd = bytes.find('\n');
    if (const auto count = phonora::ParseCapabilityHeader(bytes.substr(0, lineEnd))) {
        if (*count < 0 || *count > phonora::kLargestCapabilityBlock)
            __builtin_trap();
    }
    size_t total = 0;
    for (std::string line : phonora::SplitFormatLines(bytes)) {
        total += line.size() + 1;
        while (!line.empty()) {
            const size_t before = line.size();
            phonora::TakeField(line, ':');
            if (line.size() >= before)
                __builtin_trap();
        }
    }
    if (total > size)
        __builtin_trap();
    return 0;
}
