// The unexpected-error report box: a failed call on a local file that should
// not fail (reading a file's length, writing a converted copy...) asks the
// user what to do. Any thread may call; the box is always shown on the main
// thread (widgets live there) while the calling thread waits for the answer.
// The calling thread's errno is the same after the call as before it.
#pragma once

#include <cstdint>

// Reports errno of the calling thread. True for Retry, false for Ignore;
// Abort ends the program with exit code -1.
bool ReportLastSystemError(const char *sourcePath, int line);

// The box itself: `sourcePath` and `message` may be null.
bool ReportUnexpectedError(const char *sourcePath, int line, const wchar_t *message, std::int32_t value);

// Called when the program ends: callers still waiting get Ignore, and later
// calls answer Ignore at once (logged).
void ShutdownReportBox();
