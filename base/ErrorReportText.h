// The texts of the unexpected-error report box: what failed, where, and the
// system's error. Built without any window so that they can be checked
// directly; the box itself is in ReportBox.h.
#pragma once

#include <cstdint>
#include <string>

struct UnexpectedErrorText {
    std::wstring caption;
    std::wstring text;
};

// Caption format: argument 1 the program name.
inline constexpr const wchar_t *kUnexpectedErrorCaption = L"%1$ls - Unexpected error";
// Body format: 1 source file name, 2 line, 3 an empty text, 4 the message,
// 5 the value (shown in decimal and in upper-case hexadecimal).
inline constexpr const wchar_t *kUnexpectedErrorBody =
    L"%4$ls\nIn: %1$s line %2$d\n%3$s\nValue: %5$d (0x%5$X)\n\n"
    L"Please contact the author with this information\n(Press Ctrl-C to copy this text)";
inline constexpr const wchar_t *kUnexpectedErrorDefaultMessage = L"An unexpected error has occured !";

// `sourcePath` may be null ("source" is shown); only its file name is shown.
// `message` may be null (`defaultMessage` is shown). The formats are
// normally the catalog's translations of the constants above.
UnexpectedErrorText BuildUnexpectedErrorText(
    const char *sourcePath, int line, const wchar_t *message, std::int32_t value,
    const std::wstring &programName, const std::wstring &captionFormat = kUnexpectedErrorCaption,
    const std::wstring &bodyFormat = kUnexpectedErrorBody,
    const std::wstring &defaultMessage = kUnexpectedErrorDefaultMessage);

// The system's text for an error number, or "0x" and eight upper-case
// hexadecimal digits when the system has none.
std::wstring SystemErrorText(int error);

// The running program's file name without folder and extension, or
// "<unknown application>".
std::wstring RunningProgramName();

// The user's answer in the report box. Abort ends the program at once with
// exit code -1, without any clean-up; Retry gives true, Ignore false.
enum class ReportAnswer { Abort, Retry, Ignore };
bool ApplyReportAnswer(ReportAnswer answer);
