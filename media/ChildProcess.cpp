#include "media/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

extern char **environ;

namespace phonora {

bool IsExecutableFile(const std::string &path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> FindOnPath(const std::string &name, const std::string &pathVariable) {
    size_t start = 0;
    while (start <= pathVariable.size()) {
        size_t end = pathVariable.find(':', start);
        if (end == std::string::npos)
            end = pathVariable.size();
        const std::string folder = pathVariable.substr(start, end - start);
        // Only absolute folders: a relative entry would follow the working folder.
        if (!folder.empty() && folder[0] == '/' && IsExecutableFile(folder + "/" + name))
            return folder + "/" + name;
        start = end + 1;
    }
    return std::nullopt;
}

ChildRun RunChild(const std::vector<std::string> &arguments, const std::function<bool()> &cancelled,
                  const std::function<void(const std::string &)> &onLine, int niceness) {
    ChildRun run;
    if (arguments.empty())
        return run;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return run;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char *> argv;
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        return run;
    }
    run.started = true;
    if (niceness > 0)
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(child), niceness);  // when allowed

    std::string pending;
    const auto deliver = [&](bool all) {
        size_t end;
        while ((end = pending.find_first_of("\r\n")) != std::string::npos) {
            if (onLine && end > 0)
                onLine(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
        if (all && !pending.empty() && onLine)
            onLine(pending);
    };
    bool open = true;
    int status = 0;
    bool exited = false;
    std::chrono::steady_clock::time_point killAt{};
    while (!exited) {
        if (open) {
            pollfd p{pipeFds[0], POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) {
                char buffer[4096];
                const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
                if (n > 0)
                    pending.append(buffer, static_cast<size_t>(n)), deliver(false);
                else if (n == 0 || (errno != EINTR && errno != EAGAIN))
                    open = false;
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) {
            exited = true;
        } else if (done < 0 && errno != EINTR) {
            break;
        } else if (!run.cancelled && cancelled && cancelled()) {
            run.cancelled = true;
            ::kill(child, SIGTERM);
            killAt = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        } else if (run.cancelled && std::chrono::steady_clock::now() >= killAt) {
            ::kill(child, SIGKILL);
            killAt = std::chrono::steady_clock::time_point::max();
        }
    }
    // What the child wrote before it ended.
    while (open) {
        pollfd p{pipeFds[0], POLLIN, 0};
        char buffer[4096];
        const ssize_t n = ::poll(&p, 1, 0) > 0 ? ::read(pipeFds[0], buffer, sizeof buffer) : 0;
        if (n <= 0)
            break;
        pending.append(buffer, static_cast<size_t>(n));
    }
    deliver(true);
    ::close(pipeFds[0]);
    if (exited && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    return run;
}

}  // namespace phonora
