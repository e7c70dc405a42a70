// The simulated phone's trace: one line per line, frame, data block or event, with the
// time since the simulator started and the direction ("<-" from the program, "->" to
// it, "**" for events of the phone itself).
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

namespace phonesim {

class Tracer {
public:
    ~Tracer();
    // target: "" none, "-" standard error, else a file (created or emptied).
    bool Open(const std::string &target, std::function<void(const std::string &)> sink, std::string &error);
    void Line(const std::string &text);
    bool Enabled() const { return file_ != nullptr || static_cast<bool>(sink_); }

private:
    std::mutex mutex_;
    std::FILE *file_ = nullptr;
    bool ownFile_ = false;
    std::function<void(const std::string &)> sink_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace phonesim
