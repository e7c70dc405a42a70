// The phone's answer to "AT+KPSCAP": a "+KPSCAP: N" line, then in data mode a
// block of N bytes made of format lines. Pure functions of the bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace phonora {

// Blocks larger than this are not believed (a phone's list of formats is a
// few hundred bytes).
inline constexpr int64_t kLargestCapabilityBlock = 1 << 20;

// N of a "+KPSCAP: N" line (its leading digits, 0 when none); nothing when the
// line is not one or N is beyond kLargestCapabilityBlock.
std::optional<int64_t> ParseCapabilityHeader(std::string_view line);

// The format lines of a block: each ends with a carriage return, optionally
// followed by a line feed; a last line without a carriage return is ignored.
std::vector<std::string> SplitFormatLines(std::string_view block);

// The part of `text` before the first `separator`, leaving in `text` what
// follows it; without a separator, the whole text, leaving `text` empty.
std::string TakeField(std::string &text, char separator);

}  // namespace phonora
