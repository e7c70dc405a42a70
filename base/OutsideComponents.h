// The maker's optional outside components: the usage-monitoring library and
// the update checker. Neither exists on a normal system; the program looks for
// them, finds nothing and goes on. When they are installed:
//  - the monitoring library (found by name on the standard library search
//    path) gets InfoApplication at start and InfoEnd at the end;
//  - the update checker, whose path is the "Path" value of the machine-wide
//    settings file /etc/xdg/VELNO/Updavio.conf, is started as a separate
//    process with the program's path as its only argument (an argument
//    vector, never a shell command line) and asked to quit (SIGTERM) when the
//    program ends while it still runs.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

inline constexpr const char *kMonitoringLibrary = "libQuaventis.so";
inline constexpr const char *kUpdateCheckerSettings = "/etc/xdg/VELNO/Updavio.conf";

class MonitoringHook {
public:
    explicit MonitoringHook(const char *library = kMonitoringLibrary);
    ~MonitoringHook();
    MonitoringHook(const MonitoringHook &) = delete;
    MonitoringHook &operator=(const MonitoringHook &) = delete;

    // True when the library loaded and has all three entry points.
    bool present() const { return handle_ != nullptr; }
    // Calls InfoApplication(instance, 0) when the library is present.
    void InfoApplication(std::uint32_t instance);

private:
    using InfoApplicationFn = void (*)(std::uint32_t, std::uint32_t);
    using InfoVoidFn = void (*)();
    void *handle_ = nullptr;
    InfoApplicationFn infoApplication_ = nullptr;
    InfoVoidFn infoEvenement_ = nullptr;
    InfoVoidFn infoEnd_ = nullptr;
};

// The "Path" value of the checker's settings file: a line "Path=..." (blanks
// around the name and the value are ignored). Empty when the file or the value
// is missing or the value is longer than 260 bytes.
std::string ReadUpdateCheckerPath(const std::string &settingsFile);

struct UpdateCheckerProcess {
    pid_t pid = -1;
};

// Starts the checker named in `settingsFile` with `programPath` as argument.
// Only an absolute path to an executable regular file is started. Returns
// the process (pid -1 when nothing was started).
UpdateCheckerProcess StartUpdateChecker(const std::string &settingsFile, const std::string &programPath);

enum class UpdateCheckerStop { NotStarted, AlreadyEnded, AskedToQuit };

// At exit: a checker that has not ended yet is asked to quit; the record is
// cleared in every case.
UpdateCheckerStop StopUpdateChecker(UpdateCheckerProcess &process);

// Full path of the running program file.
std::string ProgramFilePath();
