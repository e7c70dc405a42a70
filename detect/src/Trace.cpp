/*
 * Writes timestamped trace lines to a sink chosen once per process from PHONORA_TRACE. Unset,
 * empty or "0" leaves tracing off, "1" sends lines to standard error, and any other value is a
 * file path opened for appending; if that open fails, the file stays null and TraceEnabled reports
 * false. Trace formats printf-style text and TraceBytes renders raw bytes, and both hand the
 * finished line to WriteLine.
 */
#include "Trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

namespace vln {
namespace {

struct TraceSink {
    FILE *file = nullptr;
    std::mutex lock;

    TraceSink() {
        const char *where = std::getenv("PHONORA_TRACE");
        if (where == nullptr || *where == '\0' || std::strcmp(where, "0") == 0)
            return;
        if (std::strcmp(where, "1") == 0)
            file = stderr;
        else
            file = std::fopen(where, "ae");
    }
};

TraceSink &Sink() {
    static TraceSink sink;
    return sink;
}

void WriteLine(const std::string &text) {
    TraceSink &sink = Sink();
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::lock_guard<std::mutex> guard(sink.lock);
    // The mutex serialises whole lines from concurrent threads. Each line is flushed, and the
    // stamp is monotonic seconds plus milliseconds: tv_nsec 123456789 prints as ".123".
    std::fprintf(sink.file, "[vln %ld.%03ld] %s\n", static_cast<long>(now.tv_sec), now.tv_nsec / 1000000,
                 text.c_str());
    std::fflush(sink.file);
}

}  // namespace

bool TraceEnabled() { return Sink().file != nullptr; }

void Trace(const char *fmt, ...) {
    if (!TraceEnabled())
        return;
    // Formatted text longer than 511 characters is cut short by vsnprintf.
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    WriteLine(text);
}

void TraceBytes(const char *what, int handle, const uint8_t *bytes, size_t count) {
    if (!TraceEnabled())
        return;
    std::string text = std::string(what) + " [" + std::to_string(handle) + "] \"";
    for (size_t i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];
        // The backslash is escaped too, so a literal "\x41" in the data cannot be mistaken for an
        // escape. For example, byte 0x0D shows as \x0D and a backslash shows as \x5C.
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            text += static_cast<char>(b);
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02X", b);
            text += esc;
        }
    }
    text += '"';
    WriteLine(text);
}

}  // namespace vln
