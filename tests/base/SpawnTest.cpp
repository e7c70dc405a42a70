// Child processes: the descriptors a child is given and no others, its
// standard streams, its environment, and a program that cannot be started.

#include "base/Spawn.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace phonora {
namespace {

int ExitOf(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What the child writes on its standard output.
std::string Output(SpawnRequest request) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return "pipe failed";
    request.output = fds[1];
    const pid_t pid = SpawnChild(request);
    ::close(fds[1]);
    std::string out;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    if (pid < 0 || ExitOf(pid) != 0)
        return "failed: " + out;
    return out;
}

TEST(SpawnChild, TheChildHasOnlyTheDescriptorsItIsGiven) {
    // Opened without close-on-exec, as a library might leave one.
    const int inherited = ::open("/dev/null", O_RDONLY);
    const int given = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(inherited, 3);
    ASSERT_GE(given, 3);
    SpawnRequest request;
    request.arguments = {"/bin/sh", "-c",
                         "for fd in 0 1 2 3 " + std::to_string(inherited) + " " + std::to_string(given) +
                             "; do [ -e /proc/self/fd/$fd ] && printf '%s ' $fd; done; printf '%s' \"$ONLY\""};
    request.keep = {{given, 3}};
    request.environment = std::vector<std::string>{"ONLY=this"};
    EXPECT_EQ(Output(request), "0 1 2 3 this");
    ::close(inherited);
    ::close(given);
}

TEST(SpawnChild, StreamsByPathOrNameAndAProgramThatIsNotThere) {
    SpawnRequest request;
    request.arguments = {"sh", "-c", "read line || echo empty"};  // input: /dev/null
    request.searchPath = true;
    EXPECT_EQ(Output(request), "empty\n");

    request.arguments = {"/nonexistent/program"};
    request.searchPath = false;
    errno = 0;
    EXPECT_EQ(SpawnChild(request), -1);
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace phonora
