/*
 * Parses the phone's capability reply without I/O: the byte count from the header line, the block
 * cut into format lines, and fields taken from a line one by one.
 */
#include "protocol/CapabilityReply.h"

#include "protocol/Digits.h"

namespace phonora {

std::optional<int64_t> ParseCapabilityHeader(std::string_view line) {
    constexpr std::string_view kPrefix = "+KPSCAP: ";
    if (!line.starts_with(kPrefix))
        return std::nullopt;
    size_t at = kPrefix.size();
    // The cap is one above the limit, so any longer run of digits reads as too big and is refused.
    // For example, "+KPSCAP: 512" gives 512, and "+KPSCAP: x" gives 0.
    const int64_t count = static_cast<int64_t>(ReadDigits(line, at, kLargestCapabilityBlock + 1));
    if (count > kLargestCapabilityBlock)
        return std::nullopt;
    return count;
}

std::vector<std::string> SplitFormatLines(std::string_view block) {
    std::vector<std::string> lines;
    size_t start = 0;
    // For "a\r\nb\rc" this gives "a" and "b"; the "c" after the last CR is dropped.
    for (size_t cr = block.find('\r'); cr != std::string_view::npos; cr = block.find('\r', start)) {
        lines.emplace_back(block.substr(start, cr - start));
        start = cr + 1;
        if (start < block.size() && block[start] == '\n')
            ++start;
    }
    return lines;
}

std::string TakeField(std::string &text, char separator) {
    const size_t at = text.find(separator);
    if (at == std::string::npos)
        return std::exchange(text, std::string());
    std::string field = text.substr(0, at);
    text.erase(0, at + 1);
    return field;
}

}  // namespace phonora
