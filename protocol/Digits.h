// Reading the numbers of the phone's reply lines.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace phonora {

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The run of decimal digits at `at` in `text` (0 when there is none), with
// `at` moved past it. The value stops growing at `cap`, so that no run of
// digits can overflow or wrap back into range: a result of `cap` means "at
// least `cap`". `cap` must stay below UINT64_MAX / 10.
inline uint64_t ReadDigits(std::string_view text, size_t &at, uint64_t cap) {
    uint64_t value = 0;
    for (; at < text.size() && IsDigit(text[at]); ++at)
        value = std::min(cap, value * 10 + static_cast<uint64_t>(text[at] - '0'));
    return value;
}

}  // namespace phonora
