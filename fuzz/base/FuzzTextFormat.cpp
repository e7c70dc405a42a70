// Catalog texts are files that translators edit: whatever format text they
// hold, filling it must neither crash nor read what was not supplied.
// Input: the format text (UTF-8), a NUL, then bytes that make the arguments.
#include "base/TextFormat.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const std::size_t split = input.find('\0');
    const std::string_view formatBytes = input.substr(0, split);
    const std::string_view rest =
        split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

    const std::wstring format = FormatArg(formatBytes).text();
    long long number = 0;
    if (!rest.empty())
        std::memcpy(&number, rest.data(), std::min(rest.size(), sizeof number));
    const std::vector<FormatArg> args = {number, FormatArg(rest), -1, 3.5,
                                         FormatArg(rest.substr(rest.size() / 2))};
    for (std::size_t count = 0; count <= args.size(); count += 2) {
        const std::wstring out = FormatText(format, std::span<const FormatArg>(args.data(), count));
        if (out.size() > format.size() * 600 + rest.size() * 4 + 4096)
            __builtin_trap();  // the output is bounded by the format and the arguments
    }
    for (const FormatSpec &spec : ParseFormatSpecs(format))
        if (spec.argument < 1)
            __builtin_trap();
    return 0;
}
