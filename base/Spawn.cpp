/*
 * Starts child processes with posix_spawn from a SpawnRequest, which sets each standard stream,
 * the descriptors to pass on, the environment, a new session and whether to search PATH. It also
 * finds executables on a PATH-style list. SpawnChild builds file actions and attributes and chains
 * their error codes, so the first failure skips the rest. After both are initialised, it destroys
 * both before returning. Failures return -1 with errno set.
 */
#include "base/Spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char **environ;

namespace phonora {
namespace {

// The child's standard descriptor `child` as the request wants it.
int SetStream(posix_spawn_file_actions_t &actions, int given, int child) {
    // Returns the error number of the file action, 0 on success. kSameStream leaves the inherited
    // descriptor alone.
    if (given == SpawnRequest::kSameStream)
        return 0;
    if (given == SpawnRequest::kNullStream)
        return posix_spawn_file_actions_addopen(&actions, child, "/dev/null", child == 0 ? O_RDONLY : O_WRONLY, 0);
    return posix_spawn_file_actions_adddup2(&actions, given, child);
}

// The pointers point into the buffers of texts, so texts must stay alive and unchanged until the
// spawn. The trailing null ends the argv or envp list.
std::vector<char *> Pointers(std::vector<std::string> &texts) {
    std::vector<char *> pointers;
    for (std::string &text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

bool IsExecutableFile(const std::string &path) {
    // stat follows symbolic links, and access checks with the real user and group IDs.
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> FindOnPath(const std::string &name, const std::string &pathVariable) {
    size_t start = 0;
    // Using <= lets the part after the last ':' be tried, even when it is empty. "/usr/bin::bin"
    // checks only /usr/bin, and "" checks nothing.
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

pid_t SpawnChild(const SpawnRequest &request) {
    if (request.arguments.empty()) {
        errno = EINVAL;
        return -1;
    }
    posix_spawn_file_actions_t actions;
    if (const int error = posix_spawn_file_actions_init(&actions); error != 0) {
        errno = error;
        return -1;
    }
    posix_spawnattr_t attributes;
    if (const int error = posix_spawnattr_init(&attributes); error != 0) {
        posix_spawn_file_actions_destroy(&actions);
        errno = error;
        return -1;
    }
    // Each step runs only while nothing has failed, so failed keeps the first error.
    int failed = SetStream(actions, request.input, 0);
    failed = failed ? failed : SetStream(actions, request.output, 1);
    failed = failed ? failed : SetStream(actions, request.error, 2);
    int highest = 2;
    for (const auto &[ours, theirs] : request.keep) {
        failed = failed ? failed : posix_spawn_file_actions_adddup2(&actions, ours, theirs);
        // highest is the child's highest passed-on descriptor, at least 2; every descriptor above
        // it is closed in the child.
        highest = std::max(highest, theirs);
    }
    // Nothing else of ours: the port, sockets, pipes of other children.
    failed = failed ? failed : posix_spawn_file_actions_addclosefrom_np(&actions, highest + 1);

    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // The child starts with no blocked signals and default handling of every signal, whatever the
    // parent blocks or ignores.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // With POSIX_SPAWN_SETSID, the child leads a new session that has no controlling terminal.
    if (request.newSession)
        flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attributes, flags);

    // The strings are copied because argv and envp need char pointers into writable buffers, and
    // the request is const.
    std::vector<std::string> arguments = request.arguments;
    std::vector<char *> argv = Pointers(arguments);
    std::vector<std::string> environment = request.environment.value_or(std::vector<std::string>());
    std::vector<char *> envp = Pointers(environment);
    // A given environment replaces the parent's entirely, even when it is empty; without one, the
    // child gets environ.
    char **childEnvironment = request.environment ? envp.data() : environ;

    // An empty program name runs argv[0].
    const char *program = request.program.empty() ? argv[0] : request.program.c_str();
    pid_t pid = -1;
    // searchPath selects posix_spawnp, which searches PATH when the name has no slash.
    if (failed == 0)
        failed = request.searchPath
                     ? ::posix_spawnp(&pid, program, &actions, &attributes, argv.data(), childEnvironment)
                     : ::posix_spawn(&pid, program, &actions, &attributes, argv.data(), childEnvironment);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) {
        // The spawn functions return their error instead of setting errno, so it is copied into
        // errno for the caller.
        errno = failed;
        return -1;
    }
    return pid;
}

}  // namespace phonora
