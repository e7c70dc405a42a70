// A switchable trace of what the library does on the line: set the
// environment variable PHONORA_TRACE to 1 (standard error) or to a file path.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vln {

bool TraceEnabled();
void Trace(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// One line with the bytes shown as text where printable and \xNN elsewhere.
void TraceBytes(const char *what, int handle, const uint8_t *bytes, size_t count);

}  // namespace vln
