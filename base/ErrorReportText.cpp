/*
 * Builds the report box's texts without any window, and provides the pieces around them: the
 * system's text for an error number, the running program's name, and what the user's answer does.
 * The formats are filled by position through FormatText, so a translation may reorder the
 * arguments.
 */
#include "base/ErrorReportText.h"

#include "base/PathParts.h"
#include "base/TextFormat.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unistd.h>

UnexpectedErrorText BuildUnexpectedErrorText(const char *sourcePath, int line, const wchar_t *message,
                                             std::int32_t value, const std::wstring &programName,
                                             const std::wstring &captionFormat,
                                             const std::wstring &bodyFormat,
                                             const std::wstring &defaultMessage) {
    std::string_view source = sourcePath ? std::string_view(sourcePath) : std::string_view("source");
    // Only a non-null path is cut to its file name: "src/app/Main.cpp" shows as "Main.cpp".
    if (const size_t slash = source.find_last_of('/'); sourcePath && slash != std::string_view::npos)
        source.remove_prefix(slash + 1);

    UnexpectedErrorText out;
    out.caption = FormatText(captionFormat, {programName});
    // The five arguments follow the body format's positions: file name, line, an empty text, the
    // message (or defaultMessage when null), and the value.
    out.text = FormatText(bodyFormat, {FormatArg(source), line, FormatArg(std::string_view()),
                                       std::wstring(message ? message : defaultMessage.c_str()), value});
    return out;
}

std::wstring SystemErrorText(int error) {
    char buffer[256] = {};
    // GNU strerror_r returns a pointer that may or may not be into buffer.
    const char *text = strerror_r(error, buffer, sizeof buffer);
    // glibc invents "Unknown error N" for numbers it does not know.
    if (!text || !*text || std::strncmp(text, "Unknown error", 13) == 0) {
        wchar_t hex[16];
        // Error 5000 prints as "0x00001388" and -1 as "0xFFFFFFFF"; the 16-character buffer holds
        // the 10 characters and the terminator.
        std::swprintf(hex, 16, L"0x%.8X", static_cast<unsigned>(error));
        return hex;
    }
    return FormatArg(std::string_view(text)).text();
}

std::wstring RunningProgramName() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return L"<unknown application>";
    const std::string name =
        phonora::WithoutExtension(phonora::FileNameOf(std::string(path, static_cast<size_t>(n))));
    // A path whose name comes out empty falls back to the same placeholder as a failing readlink.
    if (name.empty())
        return L"<unknown application>";
    return FormatArg(std::string_view(name)).text();
}

bool ApplyReportAnswer(ReportAnswer answer) {
    // std::_Exit skips atexit handlers and the destructors of static objects, so nothing is
    // flushed or saved.
    if (answer == ReportAnswer::Abort)
        std::_Exit(-1);
    return answer == ReportAnswer::Retry;
}
