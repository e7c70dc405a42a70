/*
 * Writes time-stamped trace lines to a file, standard error and/or a callback sink. One mutex
 * covers opening and writing, so lines from different threads do not interleave. Open sets the
 * sink, the target and the zero point of the time stamps, and should come before Line.
 */
#include "tools/phonesim/Trace.h"

#include <cerrno>
#include <cstring>

namespace phonesim {

Tracer::~Tracer() {
    if (ownFile_ && file_)
        std::fclose(file_);
}

// An empty target leaves only the sink. With "-", standard error is used but not owned, so the
// destructor leaves it open. The "e" mode flag opens the file close-on-exec.
bool Tracer::Open(const std::string &target, std::function<void(const std::string &)> sink,
                  std::string &error) {
    std::lock_guard<std::mutex> lock(mutex_);
    sink_ = std::move(sink);
    start_ = std::chrono::steady_clock::now();
    if (target.empty())
        return true;
    if (target == "-") {
        file_ = stderr;
        return true;
    }
    file_ = std::fopen(target.c_str(), "we");
    if (!file_) {
        error = "cannot open the trace file " + target + ": " + std::strerror(errno);
        return false;
    }
    ownFile_ = true;
    return true;
}

void Tracer::Line(const std::string &text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!file_ && !sink_)
        return;
    // Seconds since Open; for example, 1.5 s gives "  1.500000 ".
    double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%10.6f ", t);
    std::string line = std::string("phonesim ") + stamp + text;
    // Each line is flushed so the file stays current while the simulator runs.
    if (file_) {
        std::fprintf(file_, "%s\n", line.c_str());
        std::fflush(file_);
    }
    if (sink_)
        sink_(line);
}

}  // namespace phonesim
