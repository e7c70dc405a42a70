// Outside programs (the video encoder, jpegtran): found on disk and run as
// child processes from an argument vector, never through a shell.
#pragma once

#include "base/Spawn.h"

#include <functional>
#include <string>
#include <vector>

namespace phonora {

struct ChildRun {
    bool started = false;
    bool cancelled = false;
    int exitCode = -1;  // -1 when killed by a signal or unknown
};

// Runs arguments[0] (a path) with the arguments and waits for it. `cancelled`
// is asked as it goes: when it says so, the child is sent SIGTERM, then
// SIGKILL two seconds later. `onLine` receives each line the child writes on
// its standard output and error. The child inherits no descriptor but those
// three (its input is /dev/null), default signal handling, and runs `niceness`
// steps below normal when the system allows.
ChildRun RunChild(const std::vector<std::string> &arguments, const std::function<bool()> &cancelled,
                  const std::function<void(const std::string &)> &onLine, int niceness = 0);

}  // namespace phonora
