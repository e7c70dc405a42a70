/*
 * Runs a child program with its output and error joined on one pipe. One loop polls that pipe,
 * checks whether the child has exited and asks the cancel test, until the child ends. Output is
 * cut into lines as it arrives. After the exit, whatever is still in the pipe is read and the last
 * partial line is delivered.
 */
#include "media/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace phonora {

ChildRun RunChild(const std::vector<std::string> &arguments, const std::function<bool()> &cancelled,
                  const std::function<void(const std::string &)> &onLine, int niceness) {
    ChildRun run;
    if (arguments.empty())
        return run;
    int pipeFds[2];
    // O_CLOEXEC keeps both pipe ends from being inherited across exec by other programs this
    // process starts.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return run;

    SpawnRequest request;
    request.arguments = arguments;
    request.output = pipeFds[1];
    request.error = pipeFds[1];
    const pid_t child = SpawnChild(request);
    ::close(pipeFds[1]);
    if (child < 0) {
        ::close(pipeFds[0]);
        return run;
    }
    run.started = true;
    if (niceness > 0)
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(child), niceness);  // when allowed

    std::string pending;
    const auto deliver = [&](bool all) {
        size_t end;
        // Either '\r' or '\n' ends a line and empty lines are dropped, so "a\r\nb" gives "a" and
        // then "b" once the rest is flushed.
        while ((end = pending.find_first_of("\r\n")) != std::string::npos) {
            if (onLine && end > 0)
                onLine(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
        // A last line with no line end is delivered only when `all` is set.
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
            // Once the pipe is closed, the loop still waits for the exit and checks every 50 ms.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) {
            exited = true;
        } else if (done < 0 && errno != EINTR) {
            // A waitpid failure other than EINTR ends the wait with exited still false, so
            // exitCode stays -1.
            break;
        } else if (!run.cancelled && cancelled && cancelled()) {
            run.cancelled = true;
            ::kill(child, SIGTERM);
            killAt = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        } else if (run.cancelled && std::chrono::steady_clock::now() >= killAt) {
            ::kill(child, SIGKILL);
            // Moving killAt to the far future makes SIGKILL go only once.
            killAt = std::chrono::steady_clock::time_point::max();
        }
    }
    // What the child wrote before it ended.
    while (open) {
        pollfd p{pipeFds[0], POLLIN, 0};
        char buffer[4096];
        // A zero poll timeout means only data already in the pipe is read.
        const ssize_t n = ::poll(&p, 1, 0) > 0 ? ::read(pipeFds[0], buffer, sizeof buffer) : 0;
        if (n <= 0)
            break;
        pending.append(buffer, static_cast<size_t>(n));
    }
    deliver(true);
    ::close(pipeFds[0]);
    // exitCode is set only when the child exited normally.
    if (exited && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    return run;
}

}  // namespace phonora
