#include "protocol/PhoneReplies.h"

#include "protocol/Digits.h"

namespace phonora {
namespace {

// Versions have one or two digits before the point; anything longer is not a
// version and must not overflow the arithmetic below.
constexpr int64_t kLargestMajor = 9999;

}  // namespace

std::optional<VersionReply> ParseVersionLine(std::string_view line) {
    constexpr std::string_view kPrefix = "+KPSV: ";
    if (!line.starts_with(kPrefix))
        return std::nullopt;
    // The major part as a C library would read it: blanks, a sign, digits.
    size_t at = kPrefix.size();
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
        ++at;
    bool negative = false;
    if (at < line.size() && (line[at] == '-' || line[at] == '+'))
        negative = line[at++] == '-';
    const int64_t major = static_cast<int64_t>(ReadDigits(line, at, kLargestMajor + 1));
    if (major > kLargestMajor)
        return std::nullopt;
    VersionReply reply;
    reply.version = static_cast<int32_t>((negative ? -major : major) * 100);
    // Only a two-digit minor part right after "+KPSV: N" counts.
    if (line.size() >= 11 && line[8] == '.' && IsDigit(line[9]) && IsDigit(line[10]) &&
        (line.size() == 11 || line[11] == ' '))
        reply.version += (line[9] - '0') * 10 + (line[10] - '0');
    reply.ucs2Names = line.find(" MU", kPrefix.size()) != std::string_view::npos;
    return reply;
}

std::optional<std::vector<std::string>> ParseCategoryLine(std::string_view line) {
    if (!line.starts_with("+KPSL: (") && !line.starts_with("+KPSL : ("))
        return std::nullopt;
    std::vector<std::string> names;
    size_t at = line.find('(') + 1;
    if (at < line.size() && line[at] == ' ')
        ++at;
    while (at < line.size() && line[at] == '"') {
        const size_t close = line.find('"', at + 1);
        if (close == std::string_view::npos)
            break;
        names.emplace_back(line.substr(at + 1, close - at - 1));
        at = close + 1;
        if (at < line.size() && line[at] == ' ')
            ++at;
        if (at < line.size() && line[at] == ',')
            ++at;
    }
    return names;
}

}  // namespace phonora
