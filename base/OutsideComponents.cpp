/*
 * Handles outside components. MonitoringHook loads a shared library and keeps its entry points
 * only when all three resolve, calling InfoEnd before the library is unloaded. The update
 * checker's path is read from a settings file, and the checker is started as a child with this
 * program's path; it is later asked to quit without being waited for. ProgramFilePath reads
 * /proc/self/exe.
 */
#include "base/OutsideComponents.h"

#include "base/Spawn.h"

#include <cerrno>
#include <csignal>
#include <dlfcn.h>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

MonitoringHook::MonitoringHook(const char *library) {
    void *handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return;
    auto infoApplication = reinterpret_cast<InfoApplicationFn>(dlsym(handle, "InfoApplication"));
    auto infoEvenement = reinterpret_cast<InfoVoidFn>(dlsym(handle, "InfoEvenement"));
    auto infoEnd = reinterpret_cast<InfoVoidFn>(dlsym(handle, "InfoEnd"));
    // If any of the three symbols is missing, the library is closed again and none of the members
    // is set.
    if (!infoApplication || !infoEvenement || !infoEnd) {
        dlclose(handle);
        return;
    }
    handle_ = handle;
    infoApplication_ = infoApplication;
    infoEvenement_ = infoEvenement;
    infoEnd_ = infoEnd;
}

MonitoringHook::~MonitoringHook() {
    if (!handle_)
        return;
    // InfoEnd runs before dlclose, while the library's code is still loaded.
    infoEnd_();
    dlclose(handle_);
    handle_ = nullptr;
    infoApplication_ = nullptr;
    infoEvenement_ = nullptr;
    infoEnd_ = nullptr;
}

void MonitoringHook::InfoApplication(std::uint32_t instance) {
    if (infoApplication_)
        infoApplication_(instance, 0);
}

namespace {

std::string Trim(const std::string &s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

constexpr size_t kMaxPath = 260;

}  // namespace

// Takes the first line whose trimmed key is exactly "Path" (letter case counts); lines without '='
// are skipped. A missing file, a missing key, or a value over 260 characters gives "".
std::string ReadUpdateCheckerPath(const std::string &settingsFile) {
    std::ifstream in(settingsFile);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        if (Trim(line.substr(0, eq)) != "Path")
            continue;
        std::string value = Trim(line.substr(eq + 1));
        if (value.size() > kMaxPath)
            return {};
        return value;
    }
    return {};
}

UpdateCheckerProcess StartUpdateChecker(const std::string &settingsFile, const std::string &programPath) {
    UpdateCheckerProcess process;
    const std::string path = ReadUpdateCheckerPath(settingsFile);
    // Only an absolute path to an executable file is started; otherwise the default-made process
    // is returned.
    if (path.empty() || path.front() != '/')
        return process;
    if (!phonora::IsExecutableFile(path))
        return process;
    // The checker inherits no descriptor of ours beyond the standard three.
    phonora::SpawnRequest request;
    request.arguments = {path, programPath};
    request.input = phonora::SpawnRequest::kSameStream;
    // A failed spawn also leaves the process as default-made.
    if (const pid_t pid = phonora::SpawnChild(request); pid > 0)
        process.pid = pid;
    return process;
}

UpdateCheckerStop StopUpdateChecker(UpdateCheckerProcess &process) {
    if (process.pid <= 0) {
        process.pid = -1;
        return UpdateCheckerStop::NotStarted;
    }
    int status = 0;
    pid_t r;
    do {
        // WNOHANG only polls: 0 means the child still runs, so it gets SIGTERM and is not reaped
        // here; an error such as ECHILD is reported as AlreadyEnded.
        r = waitpid(process.pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    UpdateCheckerStop result = UpdateCheckerStop::AlreadyEnded;
    if (r == 0) {
        kill(process.pid, SIGTERM);
        result = UpdateCheckerStop::AskedToQuit;
    }
    // pid is reset, so a second call gives NotStarted.
    process.pid = -1;
    return result;
}

std::string ProgramFilePath() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    // A failing readlink gives "".
    if (n <= 0)
        return {};
    return std::string(path, static_cast<size_t>(n));
}
