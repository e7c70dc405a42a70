// Runs the command-line program as its users do: a child process with its
// own standard input, output and error, an environment of the test's choice,
// and its exit status. Standard input is /dev/null, so the program finds no
// terminal and must answer its questions the safe way.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

extern char **environ;

namespace phonora::testing {

struct ProgramRun {
    int status = -1;  // the exit status; 128 + n when signal n ended it
    std::string out;
    std::string err;
};

class Program {
public:
    explicit Program(std::string path) : path_(std::move(path)) {
        // A clean environment: no user settings, English, no extra ports.
        for (char **e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            env_[name] = entry.substr(name.size() + 1);
        }
        for (const char *name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "PHONORA_PORT", "PHONORA_EXTRA_PORTS",
                                 "PHONORA_TRACE", "PHONORA_SYSFS_ROOT", "PHONORA_DEV_ROOT"})
            env_.erase(name);
        env_["LANG"] = "C";
    }

    void SetEnv(const std::string &name, const std::string &value) { env_[name] = value; }
    void UnsetEnv(const std::string &name) { env_.erase(name); }

    // Starts the program and returns when it has ended. `onStart` runs once
    // it has started, with its process id (a test may hand it to a thread
    // that signals the program).
    ProgramRun Run(const std::vector<std::string> &args,
                   const std::function<void(pid_t)> &onStart = {}) const {
        int outPipe[2], errPipe[2];
        if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
        posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
        std::vector<std::string> argStrings{path_};
        argStrings.insert(argStrings.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &a : argStrings)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envStrings;
        for (const auto &[name, value] : env_)
            envStrings.push_back(name + "=" + value);
        std::vector<char *> envp;
        for (std::string &e : envStrings)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = 0;
        const int spawned = ::posix_spawn(&pid, path_.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(outPipe[1]);
        ::close(errPipe[1]);
        if (spawned != 0)
            throw std::runtime_error("cannot start " + path_);
        if (onStart)
            onStart(pid);

        ProgramRun run;
        pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
        int open = 2;
        while (open > 0) {
            if (::poll(fds, 2, -1) < 0)
                continue;
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || fds[i].revents == 0)
                    continue;
                char buffer[4096];
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n <= 0) {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                    continue;
                }
                (i == 0 ? run.out : run.err).append(buffer, static_cast<size_t>(n));
            }
        }
        int wstatus = 0;
        while (::waitpid(pid, &wstatus, 0) < 0) {
        }
        run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        return run;
    }

private:
    std::string path_;
    std::map<std::string, std::string> env_;
};

}  // namespace phonora::testing
