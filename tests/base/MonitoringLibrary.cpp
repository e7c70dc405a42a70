// A stand-in for the maker's usage-monitoring library, for the hook's tests.
// Each call is appended as one line to the file named by
// $PHONORA_TEST_HOOK_LOG. Built twice: complete, and without InfoEnd.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {
void Log(const char *line) {
    if (const char *path = std::getenv("PHONORA_TEST_HOOK_LOG")) {
        if (FILE *f = std::fopen(path, "a")) {
            std::fputs(line, f);
            std::fputc('\n', f);
            std::fclose(f);
        }
    }
}
}  // namespace

extern "C" {
__attribute__((visibility("default"))) void InfoApplication(std::uint32_t instance, std::uint32_t zero) {
    char line[64];
    std::snprintf(line, sizeof line, "InfoApplication %u %u", instance, zero);
    Log(line);
}
__attribute__((visibility("default"))) void InfoEvenement() { Log("InfoEvenement"); }
#ifndef WITHOUT_INFO_END
__attribute__((visibility("default"))) void InfoEnd() { Log("InfoEnd"); }
#endif
}
